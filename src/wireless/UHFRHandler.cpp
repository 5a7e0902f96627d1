/*
 * Finds Shure UHF-R channels over UDP and feeds their records. The constructor opens a socket per
 * non-loopback interface, connectTo queries the listed receivers, and handleDatagram turns a name
 * report into a record in the manager's table. The record then polls through the socket that
 * received the report, and its meter samples come back through handleDatagram, which passes them
 * on to the record's parser.
 */
#include "wireless/UHFRHandler.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UdpSocket.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"
#include "wireless/WirelessText.h"

namespace ks {

using namespace wtext;

UHFRHandler::UHFRHandler(WirelessManager& manager, QObject* parent) : ReceiverFamilyHandler(manager, parent) {
    const auto interfaces = WirelessManager::enumerateAndGetDetailsOfAllNetworkInterfaces();
    for (const NetworkInterfaceInfo& iface : interfaces) {
        if (iface.address == u"127.0.0.1") continue;
        auto* s = new UdpSocket(this);
        // Port reuse has to be set before the bind to have an effect on it.
        s->setPortReuse(true);
        QString error;
        if (!s->bindToPort(WirelessPorts::uhfrLocal, iface.address, &error))
            systemLog(QStringLiteral("BIND to %1 failed").arg(WirelessPorts::uhfrLocal));
        if (!s->beginReceiving(&error)) {
            systemLog(QStringLiteral("Error receiving: %1").arg(error));
            // The socket is deleted before it reaches sockets_, so connectTo and the log lines
            // below never see one that could not start receiving.
            delete s;
            continue;
        }
        // The lambda captures the socket so that a new record can remember which interface reaches
        // its receiver.
        connect(s, &UdpSocket::datagramReceived, this,
                [this, s](const QByteArray& data, const QString& sender, quint16) { handleDatagram(data, sender, s); });
        connect(s, &UdpSocket::sendFailed, this, [this](long, const QString&) {
            QStringList names;
            for (UdpSocket* x : sockets_) names.append(x->localHost());
            systemLog(QStringLiteral("not sent. Connected %1").arg(names.join(QLatin1Char(','))));
        });
        connect(s, &UdpSocket::closed, this, [this](const QString&) {
            QStringList names;
            for (UdpSocket* x : sockets_) names.append(x->localHost());
            systemLog(QStringLiteral("did close. Connected %1").arg(names.join(QLatin1Char(','))));
        });
        sockets_.push_back(s);
    }
}

UHFRHandler::~UHFRHandler() = default;

void UHFRHandler::connectTo() {
    const ReceiverAddressList entries = manager_.deviceIPs();
    for (UdpSocket* s : sockets_) {
        const QString local = s->localHost().left(6);
        for (const ReceiverAddress& e : entries) {
            if (e.make != DeviceTypeShureUHF) continue;
            if (local.isEmpty() || local != e.address.left(6)) continue;
            systemLog(QStringLiteral("Searching for SHURE UHF-R from %1").arg(e.address));
            s->sendData(QByteArrayLiteral("* GET 1 CHAN_NAME *"), e.address, WirelessPorts::uhfrReceiver, 0);
            s->sendData(QByteArrayLiteral("* GET 2 CHAN_NAME *"), e.address, WirelessPorts::uhfrReceiver, 0);
        }
    }
}

void UHFRHandler::handleDatagram(const QByteArray& data, const QString& sender, UdpSocket* socket) {
    auto decoded = decodeUtf8(data);
    if (!decoded) {
        systemLog(QStringLiteral("UHF-R datagram from %1 is not UTF-8; dropped").arg(sender));
        return;
    }
    QString text = *decoded;
    text.remove(QLatin1Char('\r'));
    text = text.trimmed();
    const QStringList w = words(text);
    if (w.size() < 6) return;

    if (w[1] == u"REPORT" && w[3] == u"CHAN_NAME") {
        const qsizetype at = text.indexOf(QStringLiteral("CHAN_NAME"));
        // CHAN_NAME is nine characters, so adding 10 also skips the separator after it. The name
        // is cut by position as exactly 12 characters, not taken from the word list, so spaces
        // inside it and its padding stay part of the record's key.
        const qsizetype start = at + 10;
        if (at < 0 || start + 12 > text.size()) {
            systemLog(QStringLiteral("UHF-R name report from %1 too short; dropped").arg(sender));
            return;
        }
        const QString name = text.mid(start, 12);
        const QString& ch = w[2];
        WirelessDevice* d = manager_.device(name);
        if (!d) {
            auto rec = std::make_unique<WirelessDevice>();
            rec->name = name;
            rec->ip = sender;
            rec->socket = socket;
            rec->channel = ch;
            rec->deviceType = DeviceTypeShureUHF;
            d = manager_.addDevice(std::move(rec));
            // Everything the poll needs (socket, address, channel, make) is filled in before
            // addDevice takes ownership; when it returns null there is nothing to start.
            if (!d) return;
            if (socket)
                socket->sendData(QStringLiteral("* METER %1 ALL STOP *").arg(ch).toUtf8(), sender,
                                 WirelessPorts::uhfrReceiver, 0);
            // The stop command goes out first because setActive sends a METER request at once; in
            // the other order the stop would follow the new request.
            d->setActive(true);
            systemLog(QStringLiteral("Found new device %1, socket %2, ch %3, ip %4")
                          .arg(name, socket ? socket->localHost() : QString(), ch, sender));
        }
        // A known name only gets its time stamp renewed here; its address, channel and socket stay
        // as first recorded.
        d->lastSeen = Clock::now();
        return;
    }

    if (w.size() >= 10 && w[1] == u"SAMPLE") {
        // Samples carry no name, so the record is looked up by sender address and channel number.
        if (WirelessDevice* d = manager_.getDevice(sender, w[2])) d->parseResponse(text);
    }
}

}  // namespace ks
