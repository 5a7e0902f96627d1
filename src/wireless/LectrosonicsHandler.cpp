/*
 * Polls receivers over TCP and writes their replies into the manager's wireless records. Each
 * connection has a Link with its own line buffer, while all connections share one command stack.
 * After connecting, name replies create the records and each asks for the next name. The timers
 * then walk those records to stack requests, so nothing is polled before a name is known. Replies
 * are matched to records by host and channel, and each one that parses sends the next command at
 * once. The antenna flags and battery type stored by some replies decide how later meter and
 * battery level replies are read.
 */
#include "wireless/LectrosonicsHandler.h"
#include "wireless/TcpLinks.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/TcpConnection.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"
#include "wireless/WirelessText.h"

#include <QSet>

#include <algorithm>

namespace ks {

using namespace wtext;

// ---------------------------------------------------------------- shared with D2

namespace lectro {

// The unfinished line stays in buf_ between calls, so a reply split over two reads comes out
// whole: "OK rxna" returns nothing, and the rest up to the LF then returns one line.
QList<QByteArray> LineBuffer::append(const QByteArray& bytes) {
    QList<QByteArray> out;
    for (char ch : bytes) {
        if (ch == '\r') {
            buf_.clear();
            discarding_ = false;
            continue;
        }
        if (discarding_) continue;
        buf_.append(ch);
        // Tested before the LF, so the LF counts towards the cap: with 4096, a line of 4096 bytes
        // passes and one of 4097 is dropped. Discarding then skips the rest, so a line counts as
        // one overflow however long it grows.
        if (buf_.size() > cap_) {
            buf_.clear();
            discarding_ = true;
            ++overflows_;
            continue;
        }
        if (ch == '\n') out.append(buf_);
    }
    return out;
}

std::optional<NameReply> nameReply(const QString& line, const QString& second) {
    // "OK rxname(n)=" is 13 characters, then one delimiter, the name, one
    // delimiter and the LF.
    if (second.size() < 8 || line.size() < 17) return std::nullopt;
    // The name is cut from the whole line, because a name with a space in it would end early in
    // the second word. For OK rxname(3)="Vox" + LF, character 7 of the second word is "3" and the
    // line from character 14, less two, is Vox. The minimum of 17 leaves room for a name of one
    // letter.
    NameReply r{QString(second.at(7)), line.mid(14).chopped(2)};
    if (r.name.isEmpty()) return std::nullopt;
    return r;
}

std::optional<QStringList> valueList(const QString& second) {
    const QStringList pieces = second.split(QLatin1Char('='));
    if (pieces.size() != 2 || pieces[1].size() < 2) return std::nullopt;
    // Only one character is cut at the end, so with the LF present the last value keeps its
    // parenthesis: "(5,7)" + LF gives "5" and "7)". Callers therefore read the numbers with
    // leadingInt() and not with a strict conversion.
    return pieces[1].mid(1).chopped(1).split(QLatin1Char(','));
}

}  // namespace lectro

// ---------------------------------------------------------------- Venue 2

LectrosonicsHandler::LectrosonicsHandler(WirelessManager& manager, QObject* parent)
    : ReceiverFamilyHandler(manager, parent) {
    // The timers start before any connection exists; without records the first two queue nothing
    // and the third finds an empty stack.
    connect(&batTimer_, &QTimer::timeout, this, &LectrosonicsHandler::askBatteryData);
    connect(&rfTimer_, &QTimer::timeout, this, &LectrosonicsHandler::askRf);
    connect(&qTimer_, &QTimer::timeout, this, &LectrosonicsHandler::askNextCommand);
    batTimer_.start(WirelessTiming::lectroBatteryMs);
    rfTimer_.start(WirelessTiming::lectroRfMs);
    qTimer_.start(WirelessTiming::lectroQueueMs);
}

LectrosonicsHandler::~LectrosonicsHandler() {
    for (auto& l : links_) {
        // Silenced first, because a disconnect event during deletion would call dropLink() and
        // change links_ while this loop walks it.
        l->connection->silence();
        delete l->connection;
    }
}

int LectrosonicsHandler::connectedCount() const {
    return static_cast<int>(std::count_if(links_.begin(), links_.end(), [](const auto& l) { return l->connected; }));
}

QStringList LectrosonicsHandler::queuedCommands() const {
    QStringList out;
    for (const Command& c : rollingCommands_) out.append(QString::fromUtf8(c.text));
    return out;
}

LectrosonicsHandler::Link* LectrosonicsHandler::linkFor(TcpConnection* connection) { return tcplinks::find(links_, connection); }

void LectrosonicsHandler::dropLink(TcpConnection* connection) { tcplinks::drop(links_, connection); }

void LectrosonicsHandler::connectTo() {
    const ReceiverAddressList entries = manager_.deviceIPs();
    for (const ReceiverAddress& e : entries) {
        if (e.make != DeviceTypeLectroSonicsVenue2) continue;
        systemLog(QStringLiteral("Searching for Lectrosonics Venue 2 %1").arg(e.address));
        // A connect still under way counts, so a pass within the connect
        // time-out opens no second connection.
        const bool linked = std::any_of(links_.begin(), links_.end(),
                                        [&](const auto& l) { return l->connection->targetHost() == e.address; });
        if (linked) continue;
        auto* c = new TcpConnection(this);
        auto link = std::make_unique<Link>();
        link->connection = c;
        // Stored before the connect starts, since onConnected() and dropLink() find a connection
        // only through links_.
        links_.push_back(std::move(link));
        connect(c, &TcpConnection::connected, this,
                [this, c](const QString& host, quint16 port) { onConnected(c, host, port); });
        connect(c, &TcpConnection::dataRead, this, [this, c](const QByteArray& bytes, long) { onDataRead(c, bytes); });
        connect(c, &TcpConnection::disconnected, this, [this, c](const QString&) {
            systemLog(QStringLiteral("Disconnected"));
            dropLink(c);
        });
        QString error;
        if (!c->connectToHost(e.address, WirelessPorts::lectrosonicsTcp, WirelessTiming::tcpConnectTimeout, &error)) {
            systemLog(QStringLiteral("Lectrosonics connect to %1 failed: %2").arg(e.address, error));
            // With the link gone, the next discovery pass is free to try this address again.
            dropLink(c);
        }
    }
}

void LectrosonicsHandler::onConnected(TcpConnection* c, const QString& host, quint16 port) {
    Link* l = linkFor(c);
    // An event from a connection that has already been dropped is ignored.
    if (!l) return;
    systemLog(QStringLiteral("Socket:DidConnectToHost: %1 Port: %2").arg(host).arg(port));
    l->connected = true;
    l->lines.clear();
    // Names are asked again from channel 1 after every connect, which also lets existing records
    // move to the new connection in processMessage().
    rollingChannels_[host] = 1;
    askNextDeviceName(c, host);
    c->readData(WirelessTiming::lectroReadTimeout);
}

// rollingChannels_ holds the next channel to ask, not the last one asked. It goes from 1 to 7, and
// at 7 all six names have been requested and this does nothing.
void LectrosonicsHandler::askNextDeviceName(TcpConnection* c, const QString& host) {
    const int n = rollingChannels_.value(host, 1);
    if (n > kNames) return;
    if (c) c->writeData(QStringLiteral("!rxname(%1)?\r").arg(n).toUtf8());
    systemLog(QStringLiteral("Asking name from %1").arg(n));
    rollingChannels_[host] = n + 1;
}

void LectrosonicsHandler::onDataRead(TcpConnection* c, const QByteArray& bytes) {
    Link* l = linkFor(c);
    if (!l) return;
    // Taken before the lines are handled, so that every line of this read is credited to the same
    // host.
    const QString host = c->connectedHost();
    const int overflows = l->lines.overflows();
    const QList<QByteArray> lines = l->lines.append(bytes);
    if (l->lines.overflows() != overflows)
        systemLog(QStringLiteral("Lectrosonics line from %1 too long; dropped").arg(host));
    for (const QByteArray& line : lines) {
        auto text = decodeUtf8(line);
        if (!text) {
            systemLog(QStringLiteral("Lectrosonics line from %1 is not UTF-8; dropped").arg(host));
            continue;
        }
        processMessage(*text, host, c);
        // Handling a line can send a command, and a connection that fails on it may lose its link.
        // The link is looked up again each time, because neither l nor c may be used once it is
        // gone.
        if (!linkFor(c)) return;
    }
    c->readData(WirelessTiming::lectroReadTimeout);
}

void LectrosonicsHandler::queue(const QPointer<TcpConnection>& connection, const QString& text) {
    rollingCommands_.push_back({connection, text.toUtf8() + '\r'});
}

void LectrosonicsHandler::askRf() {
    QSet<QString> met;
    for (const auto& [key, d] : manager_.devices()) {
        // One request per address is enough, as "*" covers all channels of the receiver. The first
        // record met for an address decides whether it is asked.
        if (met.contains(d->ip)) continue;
        met.insert(d->ip);
        if (d->deviceType == DeviceTypeLectroSonicsVenue2) queue(d->tcpSocket, QStringLiteral("!rxrmeter(*)?"));
    }
}

void LectrosonicsHandler::askBatteryData() {
    // Requests can pile up: a receiver with six records adds 5 meter, 3 list and 6 status requests
    // a second, 14 in all, while the send timer alone takes away 10. The limit is tested only
    // here, so the stack may pass it between two runs.
    if (rollingCommands_.size() >= static_cast<size_t>(kQueueLimit)) {
        systemLog(QStringLiteral("Array too full -> clear"));
        rollingCommands_.clear();
    }
    QSet<QString> met;
    for (const auto& [key, d] : manager_.devices()) {
        const bool first = !met.contains(d->ip);
        met.insert(d->ip);
        if (d->deviceType != DeviceTypeLectroSonicsVenue2) continue;
        // The stack turns this order round, so txblevel goes out before rxfreq and txbatt. A level
        // reply is thus usually scaled by the battery type from an earlier round.
        if (first) {
            queue(d->tcpSocket, QStringLiteral("!txbatt(*)?"));
            queue(d->tcpSocket, QStringLiteral("!rxfreq(*)?"));
            queue(d->tcpSocket, QStringLiteral("!txblevel(*)?"));
        }
        // Status has no "*" form here and is asked once per record, with the record's own channel.
        queue(d->tcpSocket, QStringLiteral("!rxstat(%1)?").arg(d->channel));
    }
}

void LectrosonicsHandler::askNextCommand() {
    if (rollingCommands_.empty()) return;
    // The newest request goes first; a connection that has gone takes its
    // commands with it.
    const Command c = rollingCommands_.back();
    // A command whose connection has gone is removed unsent and still uses up this turn.
    if (c.connection) c.connection->writeData(c.text);
    rollingCommands_.pop_back();
}

void LectrosonicsHandler::processMessage(const QString& line, const QString& host, TcpConnection* connection) {
    const QStringList parts = words(line);
    if (parts.size() < 2 || parts[0] != u"OK") return;
    const QString& second = parts[1];

    if (second.contains(u"rxname")) {
        const auto reply = lectro::nameReply(line, second);
        if (!reply) {
            systemLog(QStringLiteral("Lectrosonics name reply from %1 too short; dropped").arg(host));
            return;
        }
        WirelessDevice* d = manager_.device(reply->name);
        // A name already held by another receiver or channel adds no record and changes nothing in
        // the existing one.
        if (!d) {
            auto rec = std::make_unique<WirelessDevice>();
            rec->name = reply->name;
            rec->ip = host;
            rec->tcpSocket = connection;
            rec->channel = reply->channel;
            rec->deviceType = DeviceTypeLectroSonicsVenue2;
            rec->lastSeen = Clock::now();
            manager_.addDevice(std::move(rec));
            systemLog(QStringLiteral("Found new Lectrosonics device %1").arg(reply->name));
        } else if (d->deviceType == DeviceTypeLectroSonicsVenue2 && d->ip == host && d->channel == reply->channel &&
                   connection && (!d->tcpSocket || !d->tcpSocket->isConnected())) {
            // The same channel after a reconnection: its record follows the
            // new connection (the old one is gone), nothing else changes.
            d->tcpSocket = connection;
        }
        if (rollingChannels_.value(host, 1) <= kNames) askNextDeviceName(connection, host);
        return;
    }

    bool parsed = false;
    if (second.contains(u"rxstat"))
        parsed = parseStatus(second, host);
    else if (second.contains(u"txblevel"))
        parsed = parseBatteryLevel(second, host);
    else if (second.contains(u"rxrmeter"))
        parsed = parseMeters(second, host);
    else if (second.contains(u"txbatt"))
        parsed = parseBatteryType(second, host);
    else if (second.contains(u"rxfreq"))
        parsed = parseFrequency(second, host);
    // A good reply sends the next command without waiting for the timer, so a receiver that
    // answers quickly empties the stack faster. After a dropped or unknown reply the timer carries
    // on alone.
    if (parsed && !rollingCommands_.empty()) askNextCommand();
}

bool LectrosonicsHandler::parseStatus(const QString& second, const QString& host) {
    // "rxstat(n)=(" is 11 characters; the list ends with ")" and the LF.
    if (second.size() < 13) {
        systemLog(QStringLiteral("Lectrosonics status reply from %1 too short; dropped").arg(host));
        return false;
    }
    const QString channel(second.at(7));
    const QStringList v = second.mid(11).chopped(2).split(QLatin1Char(','));
    if (v.size() != 9) {
        systemLog(QStringLiteral("Wrong amount of components in rxstat"));
        return false;
    }
    WirelessDevice* d = manager_.getDevice(host, channel);
    // A channel without a record still counts as parsed, so the stack keeps moving.
    if (!d) return true;
    const int s2 = leadingInt(v[2]), s4 = leadingInt(v[4]), s6 = leadingInt(v[6]);
    // Readings of 0 to 50 are doubled to percent: 30 gives 60, and 51 or more gives 100. The long
    // long keeps a very low number from overflowing when doubled.
    d->rf = s4 > 50 ? 100 : saturate(2LL * s4);
    // A zero third value overrides the level just set and clears both antenna flags.
    // parseBatteryLevel() then reports no battery, and parseMeters() leaves the two antenna levels
    // alone.
    if (s2 == 0) {
        d->isA_active = false;
        d->isB_active = false;
        d->rf = -1;
        d->rfA = 0;
        d->rfB = 0;
        d->battery = -1;
    } else if (s6 == 1) {
        d->isA_active = false;
        d->isB_active = true;
    } else if (s6 == 0) {
        d->isA_active = true;
        d->isB_active = false;
    }
    d->lastSeen = Clock::now();
    return true;
}

bool LectrosonicsHandler::parseBatteryLevel(const QString& second, const QString& host) {
    const auto v = lectro::valueList(second);
    if (!v) {
        systemLog(QStringLiteral("Wrong amount of components in txblevel"));
        return false;
    }
    for (qsizetype k = 0; k < v->size(); ++k) {
        // The place in the list is the channel: the first value belongs to channel "1".
        WirelessDevice* d = manager_.getDevice(host, QString::number(k + 1));
        if (!d) continue;
        // A level means something only with an active antenna from parseStatus() and a battery
        // type from parseBatteryType(). Until both have arrived the battery stays unknown.
        if ((!d->isA_active && !d->isB_active) || d->batteryMaxVoltage < 1) {
            d->battery = -1;
            continue;
        }
        const int level = leadingInt(v->at(k));
        int min = 0, range = 0;
        // Each type has its own empty point and span, so 9 to 15, 30 to 40 and 52 to 93 each map
        // to 0 to 100 percent.
        if (d->batteryMaxVoltage == 15) {
            min = 9;
            range = 6;
        } else if (d->batteryMaxVoltage == 37) {
            min = 30;
            range = 10;
        } else if (d->batteryMaxVoltage == 90) {
            min = 52;
            range = 41;
        }
        int battery = -1;
        // Another type leaves range at 0, which this test keeps out of the division; a level below
        // the empty point gives -1. With type 15, level 12 gives (12 - 9) * 100 / 6 = 50; with
        // type 90, level 72 gives 48 after the fraction is cut.
        if (level >= 1 && range > 0 && level >= min) {
            const float above = static_cast<float>(static_cast<long long>(level) - min);
            battery = truncSaturate(static_cast<double>(above) * 100.0 / range);
        }
        if (battery != d->battery) systemLog(QStringLiteral("Battery now %1").arg(battery));
        d->battery = battery;
        d->lastSeen = Clock::now();
    }
    return true;
}

bool LectrosonicsHandler::parseMeters(const QString& second, const QString& host) {
    const auto v = lectro::valueList(second);
    if (!v) {
        systemLog(QStringLiteral("Wrong amount of components in rxrmeter"));
        return false;
    }
    for (qsizetype k = 0; k < v->size(); ++k) {
        WirelessDevice* d = manager_.getDevice(host, QString::number(k + 1));
        if (!d) continue;
        const int value = leadingInt(v->at(k));
        const int r = value > 50 ? 100 : saturate(2LL * value);
        d->rf = r;
        d->lastSeen = Clock::now();
        // There is one reading per channel, so it is credited to the antenna that parseStatus()
        // last found active, and the other is set to 0.
        if (d->isA_active) {
            d->rfA = r;
            d->rfB = 0;
        } else if (d->isB_active) {
            d->rfA = 0;
            d->rfB = r;
        }
    }
    return true;
}

bool LectrosonicsHandler::parseBatteryType(const QString& second, const QString& host) {
    const auto v = lectro::valueList(second);
    if (!v) return false;
    for (qsizetype k = 0; k < v->size(); ++k) {
        WirelessDevice* d = manager_.getDevice(host, QString::number(k + 1));
        if (!d) continue;
        const int type = leadingInt(v->at(k));
        // The results 15, 90 and 37 are the very keys parseBatteryLevel() tests for, so a new
        // value here needs a matching range there.
        d->batteryMaxVoltage = type == 0 || type == 1 ? 15 : type == 2 || type == 3 ? 90 : 37;
        d->lastSeen = Clock::now();
    }
    return true;
}

bool LectrosonicsHandler::parseFrequency(const QString& second, const QString& host) {
    const auto v = lectro::valueList(second);
    if (!v) {
        systemLog(QStringLiteral("Wrong amount of components in rxfreq"));
        return false;
    }
    for (qsizetype k = 0; k < v->size(); ++k) {
        // Unlike the other replies, a frequency does not renew lastSeen, so it does not keep a
        // record fresh by itself.
        if (WirelessDevice* d = manager_.getDevice(host, QString::number(k + 1))) d->freq = leadingInt(v->at(k));
    }
    return true;
}

}  // namespace ks
