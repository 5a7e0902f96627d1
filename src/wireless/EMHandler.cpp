/*
 * Polls Sennheiser EM373 receivers with fixed UDP requests and turns the binary replies into
 * WirelessDevice records. The constructor opens sockets on the machine's network interfaces;
 * connectTo() sends name and data requests and starts the timer, after which askData() repeats the
 * data requests alone. Replies come to handleDatagram(), which tells them apart by their first two
 * bytes. A name reply has to come first, because it creates the record that data replies then
 * fill.
 */
#include "wireless/EMHandler.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UdpSocket.h"
#include "wireless/ReceiverNames.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ks {

namespace {
QByteArray request(int size, std::initializer_list<std::pair<int, unsigned char>> bytes) {
    // The packet starts as zeros and the listed offsets are then set, so each offset must be below
    // size.
    QByteArray r(size, '\0');
    for (auto [at, value] : bytes) r[at] = static_cast<char>(value);
    return r;
}

QByteArray nameRequest(unsigned char first) {
    return request(364, {{0, first}, {1, 0x06}, {2, 0x12}, {3, 0x06}, {16, 0x54}, {17, 0xFD}, {18, 0xFE}, {19, 0xA9},
                         {346, 0x01}});
}

QByteArray dataRequest(unsigned char b1, unsigned char b2, unsigned char b3) {
    return request(44, {{0, 0x01}, {1, b1}, {2, b2}, {3, b3}, {4, 0x2C}, {31, 0x50}, {33, 0x10}, {34, 0x27},
                        {35, 0x01}, {42, 0x01}, {43, 0x01}});
}

// The cast through unsigned char keeps bytes from 0x80 up positive where char is signed; 0xFF
// becomes 255, not -1, which the shifts in handleDatagram() rely on.
unsigned byteAt(const QByteArray& d, qsizetype i) { return static_cast<unsigned char>(d[i]); }

QString socketList(const std::vector<UdpSocket*>& sockets) {
    QStringList names;
    for (UdpSocket* s : sockets) names.append(s->localHost());
    return names.join(QLatin1Char(','));
}
}  // namespace

QByteArray EMHandler::askName0() { return nameRequest(0x06); }
QByteArray EMHandler::askName1() { return nameRequest(0x01); }
QByteArray EMHandler::askData0() { return dataRequest(0x07, 0x01, 0x07); }
QByteArray EMHandler::askData1() { return dataRequest(0x10, 0x12, 0x06); }

EMHandler::EMHandler(WirelessManager& manager, QObject* parent) : ReceiverFamilyHandler(manager, parent) {
    const auto interfaces = WirelessManager::enumerateAndGetDetailsOfAllNetworkInterfaces();
    for (const NetworkInterfaceInfo& iface : interfaces) {
        // The loopback interface is left out, as no receiver can be reached through it.
        if (iface.address == u"127.0.0.1") continue;
        auto* s = new UdpSocket(this);
        s->setPortReuse(true);
        QString error;
        if (!s->bindToPort(WirelessPorts::emLocal, iface.address, &error))
            systemLog(QStringLiteral("BIND to %1 failed").arg(WirelessPorts::emLocal));
        if (!s->beginReceiving(&error)) {
            systemLog(QStringLiteral("Error receiving: %1").arg(error));
            delete s;
            continue;
        }
        // The lambda captures the socket so that a new record can remember which one its receiver
        // answered on.
        connect(s, &UdpSocket::datagramReceived, this,
                [this, s](const QByteArray& data, const QString& sender, quint16) { handleDatagram(data, sender, s); });
        connect(s, &UdpSocket::sendFailed, this,
                [this](long, const QString&) { systemLog(QStringLiteral("not sent. Connected %1").arg(socketList(sockets_))); });
        connect(s, &UdpSocket::closed, this,
                [this](const QString&) { systemLog(QStringLiteral("did close. Connected %1").arg(socketList(sockets_))); });
        // Sockets that could not start receiving have been deleted above, so the list holds no
        // dangling pointers for sendToListed() to use.
        sockets_.push_back(s);
    }
    connect(&dataTimer_, &QTimer::timeout, this, &EMHandler::askData);
}

EMHandler::~EMHandler() = default;

void EMHandler::sendToListed(const std::vector<QByteArray>& requests, bool logSearch) {
    const ReceiverAddressList entries = manager_.deviceIPs();
    for (UdpSocket* s : sockets_) {
        const QString local = s->localHost();
        if (local.size() < 6) continue;
        for (const ReceiverAddress& e : entries) {
            if (e.make != DeviceTypeSennheiserEM373) continue;
            // A receiver is asked from those sockets whose local address shares its first six
            // characters. This is a text comparison, not a subnet mask, and the length tests keep
            // shorter strings out of it.
            if (e.address.size() < 6 || local.left(6) != e.address.left(6)) continue;
            if (logSearch) systemLog(QStringLiteral("Searching Sennheiser EM373-II from %1").arg(e.address));
            for (const QByteArray& r : requests) s->sendData(r, e.address, WirelessPorts::emReceiver, 0);
        }
    }
}

void EMHandler::connectTo() {
    // The data requests run from the first discovery pass on (never in client
    // mode, where no pass runs).
    if (!dataTimer_.isActive()) dataTimer_.start(WirelessTiming::emDataMs);
    sendToListed({askName0(), askData0(), askName1(), askData1()}, true);
}

void EMHandler::askData() { sendToListed({askData0(), askData1()}, false); }

int EMHandler::rfPercent(unsigned v) {
    if (v == 0) return 0;  // the logarithm of 0 is minus infinity
    const float lg = std::log10(static_cast<float>(v));
    // A value of 10 gives 40, 100 gives 80 and 300 just about 100; larger values are held at 100
    // by the clamp.
    const float percent = static_cast<float>(static_cast<double>(lg) * 40.3694408618);
    return static_cast<int>(std::clamp(percent, 0.0f, 100.0f));
}

int EMHandler::batteryPercent(unsigned c) {
    // 0 gives -1 instead of a percentage. The codes 1, 2, 3 give 0, 50, 100 in steps of 50, and
    // from 4 on the steps are 20: 4 gives 0, 5 gives 20, 9 gives 100.
    if (c == 0) return -1;
    if (c <= 3) return static_cast<int>(50 * c) - 50;
    return static_cast<int>(20 * c) - 80;
}

void EMHandler::handleDatagram(const QByteArray& data, const QString& sender, UdpSocket* socket) {
    if (data.size() < 2) return;
    const unsigned t0 = byteAt(data, 0);
    const unsigned t1 = byteAt(data, 1);
    if (t1 == 0x06 && (t0 == 0x02 || t0 == 0x07)) {
        // The name ends at byte 333, so 334 bytes are the least that can be read; the 60 in the
        // data branch follows in the same way from byte 59.
        if (data.size() < 334) return;
        const QString channel = t0 == 0x02 ? QStringLiteral("1") : QStringLiteral("2");
        if (t0 == 0x02) std::printf("channel 1 name: \n");
        // The six name bytes, without the zero bytes that pad them.
        auto name = rxname::fromUtf8(rxname::withoutNulPadding(data.mid(328, 6)));
        if (name) name->replace(QLatin1Char('?'), QLatin1Char(' '));
        WirelessDevice* d = manager_.getDevice(sender, channel);
        // An existing record is not renamed by a later name reply, which just refreshes lastSeen.
        // Text that can't be decoded creates no record but still counts as a sign of life for a
        // known one.
        if (!d && name) {
            auto rec = std::make_unique<WirelessDevice>();
            rec->name = *name;
            rec->ip = sender;
            rec->socket = socket;
            rec->channel = channel;
            rec->deviceType = DeviceTypeSennheiserEM373;
            d = manager_.addDevice(std::move(rec));
            if (!d) return;
            systemLog(QStringLiteral("Found new device %1, socket %2").arg(d->name, socket ? socket->localHost() : QString()));
        } else if (!d) {
            systemLog(QStringLiteral("Sennheiser EM name from %1 is not usable text; dropped").arg(sender));
        }
        if (d) d->lastSeen = Clock::now();
    } else if (t1 == 0x06 && (t0 == 0x05 || t0 == 0x10)) {
        if (data.size() < 60) return;
        const QString channel = t0 == 0x05 ? QStringLiteral("1") : QStringLiteral("2");
        WirelessDevice* d = manager_.getDevice(sender, channel);
        // A data reply carries no name to create a record with, so it is dropped until a name
        // reply has been handled.
        if (!d) return;
        const unsigned c = byteAt(data, 55);
        // Both levels are 16-bit numbers with the low byte first: bytes 0x2C and 0x01 make 44 +
        // 256 = 300.
        const unsigned a = byteAt(data, 56) | (byteAt(data, 57) << 8);
        const unsigned b = byteAt(data, 58) | (byteAt(data, 59) << 8);
        d->battery = batteryPercent(c);
        d->rf = rfPercent(a > b ? a : b);
        d->rfA = rfPercent(a);
        d->rfB = rfPercent(b);
        // The sides are compared by their raw values, since different values can give the same
        // percentage. On a tie B counts as active, so exactly one flag is set after each data
        // reply.
        d->isA_active = a > b;
        d->isB_active = !d->isA_active;
        d->lastSeen = Clock::now();
    } else if (t0 == 0x09 && t1 == 0x06) {
        std::printf("0609 ignored\n");
    } else {
        std::printf("Unknown message 0x%02x 0x%02x\n", t0, t1);
    }
}

}  // namespace ks
