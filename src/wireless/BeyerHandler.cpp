/*
 * Polls two-channel receivers over TCP and turns their text replies into WirelessDevice records.
 * connectTo() opens a link to each listed receiver that has none, and the timer drives askData(),
 * which writes requests to the connected links. Replies reach onDataRead(), are cut into lines by
 * the link's buffer and go to processMessage(), where info replies create or update a record and
 * status replies update existing ones. No channel is read from an info reply, so it depends on
 * currentInfoChannel_ as askData() last set it. A closed connection loses its link, and a later
 * connectTo() opens a new one.
 */
#include "wireless/BeyerHandler.h"
#include "wireless/TcpLinks.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/TcpConnection.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <algorithm>

namespace ks {

using namespace wtext;

BeyerHandler::BeyerHandler(WirelessManager& manager, QObject* parent) : ReceiverFamilyHandler(manager, parent) {
    connect(&tickTimer_, &QTimer::timeout, this, &BeyerHandler::askData);
    tickTimer_.start(WirelessTiming::beyerTickMs);
}

BeyerHandler::~BeyerHandler() {
    for (auto& l : links_) {
        // The disconnected signal leads to dropLink(), which works on the list being walked here,
        // so the connection is silenced before it is deleted.
        l->connection->silence();
        delete l->connection;
    }
}

int BeyerHandler::connectedCount() const {
    return static_cast<int>(std::count_if(links_.begin(), links_.end(), [](const auto& l) { return l->connected; }));
}

BeyerHandler::Link* BeyerHandler::linkFor(TcpConnection* connection) { return tcplinks::find(links_, connection); }

void BeyerHandler::dropLink(TcpConnection* connection) { tcplinks::drop(links_, connection); }

void BeyerHandler::connectTo() {
    const ReceiverAddressList entries = manager_.deviceIPs();
    for (const ReceiverAddress& e : entries) {
        if (e.make != DeviceTypeBeyer) continue;
        // A connect still under way counts, so a pass within the connect
        // time-out opens no second connection.
        const bool linked = std::any_of(links_.begin(), links_.end(),
                                        [&](const auto& l) { return l->connection->targetHost() == e.address; });
        if (linked) continue;
        auto* c = new TcpConnection(this);
        auto link = std::make_unique<Link>();
        link->connection = c;
        // The link is stored before connectToHost() runs, because the signal handlers look it up
        // by its connection and ignore one that is not in the list.
        links_.push_back(std::move(link));
        connect(c, &TcpConnection::connected, this,
                [this, c](const QString& host, quint16 port) { onConnected(c, host, port); });
        connect(c, &TcpConnection::dataRead, this, [this, c](const QByteArray& bytes, long) { onDataRead(c, bytes); });
        connect(c, &TcpConnection::disconnected, this, [this, c](const QString&) { dropLink(c); });
        systemLog(QStringLiteral("Connecting..."));
        systemLog(QStringLiteral("Connecting to port %1...").arg(WirelessPorts::beyerTcp));
        QString error;
        if (!c->connectToHost(e.address, WirelessPorts::beyerTcp, WirelessTiming::tcpConnectTimeout, &error)) {
            systemLog(QStringLiteral("Beyer connect to %1 failed: %2").arg(e.address, error));
            dropLink(c);
        }
    }
}

void BeyerHandler::onConnected(TcpConnection* c, const QString& host, quint16 port) {
    Link* l = linkFor(c);
    if (!l) return;
    systemLog(QStringLiteral("Socket:DidConnectToHost: %1 Port: %2").arg(host).arg(port));
    l->connected = true;
    l->lines.clear();
    // Starts the chain of reads; onDataRead() asks for the next one after each chunk.
    c->readData(WirelessTiming::beyerReadTimeout);
}

void BeyerHandler::onDataRead(TcpConnection* c, const QByteArray& bytes) {
    Link* l = linkFor(c);
    if (!l) return;
    const QString host = c->connectedHost();
    // A change of this counter across append() is how a line longer than kMaxLine shows itself.
    const int overflows = l->lines.overflows();
    const QList<QByteArray> lines = l->lines.append(bytes);
    if (l->lines.overflows() != overflows) systemLog(QStringLiteral("Beyer line from %1 too long; dropped").arg(host));
    for (const QByteArray& line : lines) {
        auto text = decodeUtf8(line);
        if (!text) {
            systemLog(QStringLiteral("Beyer line from %1 is not UTF-8; dropped").arg(host));
            continue;
        }
        processMessage(*text, host);
    }
    // If the link was dropped while the lines were handled, l no longer points to a live object.
    // It is therefore looked up again, and a dropped link gets no further read.
    if (linkFor(c)) c->readData(WirelessTiming::beyerReadTimeout);
}

void BeyerHandler::writeToAll(const QByteArray& bytes) {
    for (auto& l : links_)
        if (l->connected) l->connection->writeData(bytes);
}

void BeyerHandler::askData() {
    // Ticks 0, 10, 20 ask for channel 0 and ticks 5, 15, 25 for channel 1. The five ticks in
    // between are the time a reply has to arrive before currentInfoChannel_ moves on and it would
    // be booked to the other channel.
    if (counter_ % 10 == 0) {
        currentInfoChannel_ = 0;
        writeToAll(QByteArrayLiteral("channel=0?info\n"));
    }
    if (counter_ % 10 == 5) {
        currentInfoChannel_ = 1;
        writeToAll(QByteArrayLiteral("channel=1?info\n"));
    }
    writeToAll(QByteArrayLiteral("?status\n"));
    ++counter_;
}

int BeyerHandler::rssiToPercent(int rssi) {
    // -82 gives 0, -72 gives 50, and -62 or more gives 100. The sum is done in long long so that
    // an extreme number in a reply can't overflow int.
    const long long x = static_cast<long long>(rssi) + 82;
    if (x < 0) return 0;
    return static_cast<int>(std::min(5 * x, 100LL));
}

int BeyerHandler::frequencyKHz(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 2) return 0;
    // The part after the "." is a decimal fraction of a megahertz: its first
    // three digits are kilohertz ("25" is 250 kHz, "025" is 25 kHz).
    const long long mhz = leadingInt(parts[0]);
    // For "606.25" the loop reads two digits, giving 25, and the padding below makes it 250, so
    // the result is 606000 + 250 = 606250. A fourth digit is cut off, not rounded.
    int khz = 0, digits = 0;
    for (QChar ch : parts[1]) {
        if (digits == 3 || ch < u'0' || ch > u'9') break;
        khz = khz * 10 + (ch.unicode() - u'0');
        ++digits;
    }
    for (; digits < 3; ++digits) khz *= 10;
    // The sign is taken from the text because a whole part of "-0" parses to 0 and loses it;
    // "-0.5" gives -500.
    const bool negative = parts[0].trimmed().startsWith(QLatin1Char('-'));
    return saturate(mhz * 1000 + (negative ? -khz : khz));
}

void BeyerHandler::processMessage(const QString& line, const QString& host) {
    const QStringList parts = line.split(QLatin1Char('&'));
    if (parts.size() != 2 || parts[0] != u"OK") return;
    const QStringList pieces = parts[1].split(QLatin1Char('='));
    if (pieces.size() != 2) return;
    const QString& key = pieces[0];
    const QStringList v = pieces[1].split(QLatin1Char(','));

    if (key == u"info" && v.size() == 18) {
        const QString channel = QString::number(currentInfoChannel_);
        const QString& name = v[0];
        WirelessDevice* d = manager_.getDevice(host, channel);
        // The name matters just for a new record. A known address and channel keeps the name it
        // has, even when the reply brings another.
        if (!d) {
            if (name.isEmpty()) {
                systemLog(QStringLiteral("Beyer channel %1 of %2 has no name; not added").arg(channel, host));
                return;
            }
            // A name another record holds stays with that record.
            if (WirelessDevice* other = manager_.device(name)) {
                systemLog(QStringLiteral("Beyer channel %1 of %2: the name %3 is taken by %4 channel %5; not added")
                              .arg(channel, host, name, other->ip, other->channel));
                return;
            }
            auto rec = std::make_unique<WirelessDevice>();
            rec->name = name;
            rec->ip = host;
            rec->channel = channel;
            rec->deviceType = DeviceTypeBeyer;
            d = manager_.addDevice(std::move(rec));
            // The record has been moved into the manager by now, so d is the pointer to go on
            // with, and null means there is nothing to fill.
            if (!d) return;
            systemLog(QStringLiteral("Found new Beyer device %1").arg(name));
        }
        // The factor is 100/26: a field of 26 gives 100, and 20 gives 76 because the fraction is
        // cut.
        d->battery = truncSaturate(leadingInt(v[14]) * 3.8461538461538463);
        d->lastSeen = Clock::now();
        d->freq = frequencyKHz(v[3]);
        return;
    }

    if (key == u"status" && v.size() == 11) {
        if (leadingInt(v[1]) == 63) systemLog(QStringLiteral("Audio clip channel 1!"));
        if (leadingInt(v[6]) == 63) systemLog(QStringLiteral("Audio clip channel 2!"));
        for (int ch = 0; ch < 2; ++ch) {
            WirelessDevice* d = manager_.getDevice(host, QString::number(ch));
            if (!d) continue;
            // Channel 0 has its two levels and its state in fields 2, 3 and 4, channel 1 in fields
            // 7, 8 and 9.
            const int base = ch == 0 ? 2 : 7;
            d->rfA = rssiToPercent(leadingInt(v[base]));
            d->rfB = rssiToPercent(leadingInt(v[base + 1]));
            const int state = leadingInt(v[base + 2]);
            // State 2 clears the levels and sets the battery to -1 until the next info reply
            // writes it again. State 1 takes B as the active side and state 0 takes A. With
            // another state the flags and rf keep their old values, while rfA and rfB are already
            // the new ones.
            if (state == 2) {
                d->isA_active = false;
                d->isB_active = false;
                d->battery = -1;
                d->rf = 0;
                d->rfA = 0;
                d->rfB = 0;
            } else if (state == 1) {
                d->isA_active = false;
                d->isB_active = true;
                d->rf = d->rfB;
            } else if (state == 0) {
                d->isA_active = true;
                d->rf = d->rfA;
                d->isB_active = false;
            }
            d->lastSeen = Clock::now();
        }
    }
}

}  // namespace ks
