/*
 * Keeps one connection object per listed address and turns its text replies into wireless records.
 * The handler creates a device on the first discovery pass that lists the address, and later
 * passes only retry its connection. Once connected, each name reply triggers the request for the
 * next name and may add a record, while a timer asks for status on its own. Status replies update
 * records that the name replies created, so a channel without a record is ignored.
 */
#include "wireless/LectrosonicsD2Handler.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/TcpConnection.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"
#include "wireless/WirelessText.h"

#include <algorithm>

namespace ks {

using namespace wtext;

// ---------------------------------------------------------------- handler

LectrosonicsD2Handler::LectrosonicsD2Handler(WirelessManager& manager, QObject* parent)
    : ReceiverFamilyHandler(manager, parent) {}

LectrosonicsD2Handler::~LectrosonicsD2Handler() = default;

void LectrosonicsD2Handler::connectTo() {
    const ReceiverAddressList entries = manager_.deviceIPs();
    for (const ReceiverAddress& e : entries) {
        if (e.make != DeviceTypeLectrosonicsD2 || e.address.isEmpty()) continue;
        // A new address gets an empty pointer here, which the next line fills; a known address
        // keeps its device along with its place in the status rotation.
        auto& device = d2Devices_[e.address];
        if (!device) device = std::make_unique<LectrosonicsD2Device>(manager_, e.address);
        device->connectTo();
    }
}

// ---------------------------------------------------------------- device

LectrosonicsD2Device::LectrosonicsD2Device(WirelessManager& manager, const QString& ipAddress, QObject* parent)
    : QObject(parent), manager_(manager), ipAddress_(ipAddress) {
    // The timer runs for the device's whole life, connected or not; askStat() does nothing while
    // there is no connection.
    connect(&statTimer_, &QTimer::timeout, this, &LectrosonicsD2Device::askStat);
    statTimer_.start(WirelessTiming::d2StatMs);
}

LectrosonicsD2Device::~LectrosonicsD2Device() {
    if (socket_) {
        // Silenced first, so that deleting the connection cannot call back into a device that is
        // being destroyed.
        socket_->silence();
        delete socket_;
    }
}

bool LectrosonicsD2Device::isConnected() const { return socket_ && socket_->isConnected(); }

void LectrosonicsD2Device::connectTo() {
    if (isConnected() || isConnecting_) return;
    systemLog(QStringLiteral("Trying to connect to %1").arg(ipAddress_));
    // Holds off further attempts until onConnected(), onDisconnected() or an immediate failure
    // below clears it.
    isConnecting_ = true;
    // A connection object serves one attempt; the last one's events are cut.
    if (socket_) {
        socket_->silence();
        socket_->deleteLater();
    }
    socket_ = new TcpConnection(this);
    TcpConnection* c = socket_;
    connect(c, &TcpConnection::connected, this, &LectrosonicsD2Device::onConnected);
    connect(c, &TcpConnection::dataRead, this, [this](const QByteArray& bytes, long) { onDataRead(bytes); });
    connect(c, &TcpConnection::disconnected, this, &LectrosonicsD2Device::onDisconnected);
    // Half a line left from the previous connection must not be joined to the first bytes of this
    // one.
    reply_.clear();
    QString error;
    if (!c->connectToHost(ipAddress_, WirelessPorts::lectrosonicsTcp, WirelessTiming::tcpConnectTimeout, &error)) {
        systemLog(QStringLiteral("Lectrosonics D2 connect to %1 failed: %2").arg(ipAddress_, error));
        isConnecting_ = false;
    }
}

void LectrosonicsD2Device::onConnected(const QString& host, quint16 port) {
    isConnecting_ = false;
    systemLog(QStringLiteral("Socket:DidConnectToHost: %1 Port: %2").arg(host).arg(port));
    askNames();
    socket_->readData(WirelessTiming::d2FirstReadTimeout);
}

void LectrosonicsD2Device::onDisconnected(const QString& error) {
    isConnecting_ = false;
    systemLog(QStringLiteral("Disconnected"));
    systemLog(QStringLiteral("SocketDidDisconnect:WithError: %1").arg(error));
}

void LectrosonicsD2Device::askNames() {
    rollingChannel_ = 1;
    askName(1);
}

void LectrosonicsD2Device::askName(int channel) {
    if (isConnected()) socket_->writeData(QStringLiteral("!rxname(%1)?\r").arg(channel).toUtf8());
}

void LectrosonicsD2Device::askStat() {
    if (!isConnected()) return;
    socket_->writeData(QStringLiteral("!chstat(%1)?\r").arg(statChannel_).toUtf8());
    // Steps 1, 2, 3, 4 and back to 1, since 4 % 4 + 1 is 1. It moves on when the request is sent,
    // so a lost reply does not hold up the other channels.
    statChannel_ = statChannel_ % kChannels + 1;
}

void LectrosonicsD2Device::onDataRead(const QByteArray& bytes) {
    // Remembered so that reading goes on only if socket_ is still the connection that was current
    // before the lines were handled.
    TcpConnection* c = socket_;
    const int overflows = reply_.overflows();
    const QList<QByteArray> lines = reply_.append(bytes);
    // append() tells of a dropped line only through its counter, so the count is compared before
    // and after.
    if (reply_.overflows() != overflows)
        systemLog(QStringLiteral("Lectrosonics D2 line from %1 too long; dropped").arg(ipAddress_));
    for (const QByteArray& line : lines) {
        auto text = decodeUtf8(line);
        if (!text) {
            systemLog(QStringLiteral("Lectrosonics D2 line from %1 is not UTF-8; dropped").arg(ipAddress_));
            continue;
        }
        processMessage(*text);
    }
    if (c == socket_ && c->isConnected()) c->readData(WirelessTiming::lectroReadTimeout);
}

void LectrosonicsD2Device::processMessage(const QString& line) {
    const QStringList parts = words(line);
    if (parts.size() < 2 || parts[0] != u"OK") return;
    const QString& second = parts[1];

    if (second.contains(u"rxname")) {
        const auto reply = lectro::nameReply(line, second);
        if (!reply) {
            systemLog(QStringLiteral("Lectrosonics D2 name reply from %1 too short; dropped").arg(ipAddress_));
            return;
        }
        // A name that already has a record adds no second one, whichever receiver it came from;
        // the next name is asked for all the same.
        if (!manager_.device(reply->name)) {
            auto rec = std::make_unique<WirelessDevice>();
            rec->name = reply->name;
            rec->ip = ipAddress_;
            rec->tcpSocket = socket_;
            rec->channel = reply->channel;
            rec->deviceType = DeviceTypeLectrosonicsD2;
            rec->lastSeen = Clock::now();
            manager_.addDevice(std::move(rec));
            systemLog(QStringLiteral("Found new Lectrosonics D2 device %1").arg(reply->name));
        }
        // Replies to channels 1, 2 and 3 ask for 2, 3 and 4; after that the chain ends.
        if (rollingChannel_ < kChannels) askName(++rollingChannel_);
        return;
    }

    if (second.contains(u"chstat")) {
        // "chstat(n)=(" is 11 characters; the list ends with ")" and the LF.
        if (second.size() < 13) {
            systemLog(QStringLiteral("Lectrosonics D2 status reply from %1 too short; dropped").arg(ipAddress_));
            return;
        }
        const QString channel(second.at(7));
        // In "chstat(2)=(5,0,1)" + LF, character 7 is "2", and cutting 11 characters in front and
        // 2 behind leaves "5,0,1".
        const QStringList v = second.mid(11).chopped(2).split(QLatin1Char(','));
        if (v.size() < kStatusValues) return;
        WirelessDevice* d = manager_.getDevice(ipAddress_, channel);
        if (!d) return;
        d->lastSeen = Clock::now();
        // A zero third value clears both antennas and levels and marks the battery unknown with
        // -1; the other values are not read.
        if (leadingInt(v[2]) == 0) {
            d->isB_active = false;
            d->isA_active = false;
            d->battery = -1;
            d->rf = 0;
            d->rfA = 0;
            d->rfB = 0;
            return;
        }
        // Scales 0 to 60 up to percent, cutting fractions: 31 gives 51 and 60 gives 100. Larger
        // readings stay at 100, negative ones stop at -1.
        const int r = std::clamp(truncSaturate(leadingInt(v[4]) * 1.6666666666666667), -1, 100);
        const int antenna = leadingInt(v[6]);
        // The reading belongs to the active antenna and the other one gets -1. A value other than
        // 0 or 1 leaves antennas and levels as they were.
        if (antenna == 1) {
            d->isA_active = false;
            d->isB_active = true;
            d->rfB = r;
            d->rfA = -1;
            d->rf = r;
        } else if (antenna == 0) {
            d->isA_active = true;
            d->isB_active = false;
            d->rfA = r;
            d->rfB = -1;
            d->rf = r;
        }
        const int battery = leadingInt(v[15]);
        // A value outside 0 to 100 keeps the last good battery reading.
        if (battery >= 0 && battery <= 100) d->battery = battery;
    }
}

}  // namespace ks
