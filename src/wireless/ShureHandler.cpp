/*
 * Holds TCP connections to Shure receivers and turns their "< ... >" text messages into fields of
 * WirelessDevice records. connectTo opens the connections and asks for channel names; a CHAN_NAME
 * reply creates the device record and requests metering, while askTimer_ regularly asks for
 * battery and interference values. Received bytes go from onDataRead through receiveBytes, which
 * cuts out messages, to processMessage, which handles REP replies itself and passes SAMPLE
 * messages to the parser for the device type. links_ is the shared state: callbacks carry just the
 * connection pointer and look its Link up again, because handling a message may drop it.
 */
#include "wireless/ShureHandler.h"
#include "wireless/TcpLinks.h"

#include "core/UserSettingsManager.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/TcpConnection.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"
#include "wireless/WirelessServices.h"
#include "wireless/WirelessText.h"

#include <algorithm>
#include <cmath>

namespace ks {

using namespace wtext;

ShureHandler::ShureHandler(WirelessManager& manager, QObject* parent) : ReceiverFamilyHandler(manager, parent) {
    // The timer repeats from construction on; askData sends nothing until a link is connected.
    connect(&askTimer_, &QTimer::timeout, this, &ShureHandler::askData);
    askTimer_.start(WirelessTiming::shureAskMs);
}

// The connections are children of this object, and QObject would delete them only after links_ is
// gone. Deleting them here happens while the members still exist.
ShureHandler::~ShureHandler() {
    for (auto& l : links_) {
        l->connection->silence();
        delete l->connection;
    }
}

// Each parameter asked for here has a branch in processMessage; a new one needs a branch there
// too, or its replies are ignored.
const QStringList& ShureHandler::askRequests() {
    // The receivers' own battery time is "BATT_RUN_TIME" (the same name the
    // replies carry).
    static const QStringList r = {
        QStringLiteral("< GET 0 BATT_BARS >"),        QStringLiteral("< GET 0 TX_BATT_BARS >"),
        QStringLiteral("< GET 0 TX_BATT_MINS >"),     QStringLiteral("< GET 0 BATT_RUN_TIME >"),
        QStringLiteral("< GET 0 TX_BATT_RUN_TIME >"), QStringLiteral("< GET 0 INTERFERENCE_STATUS >"),
        QStringLiteral("< GET 0 RF_INT_DET >"),
    };
    return r;
}

int ShureHandler::connectingCount() const {
    return static_cast<int>(std::count_if(links_.begin(), links_.end(), [](const auto& l) { return !l->connected; }));
}

int ShureHandler::connectedCount() const {
    return static_cast<int>(std::count_if(links_.begin(), links_.end(), [](const auto& l) { return l->connected; }));
}

ShureHandler::Link* ShureHandler::linkFor(TcpConnection* connection) { return tcplinks::find(links_, connection); }

void ShureHandler::dropLink(TcpConnection* connection) { tcplinks::drop(links_, connection); }

// Meant to be called repeatedly: a pass opens the connections that are missing and asks the
// connected receivers for their names again, so new channel names are picked up.
void ShureHandler::connectTo() {
    const ReceiverAddressList entries = manager_.deviceIPs();
    for (const ReceiverAddress& e : entries) {
        if (e.make != DeviceTypeShure && e.make != DeviceTypeShureAxient && e.make != DeviceTypeShureAD4) continue;
        // A connect still under way counts as linked, so a pass within the
        // connect time-out opens no second connection.
        const bool linked = std::any_of(links_.begin(), links_.end(), [&](const auto& l) {
            return l->connection->targetHost() == e.address;
        });
        systemLog(QStringLiteral("Searching for SHURE ULX-D / Axient from %1").arg(e.address));
        if (linked) continue;
        auto* c = new TcpConnection(this);
        auto link = std::make_unique<Link>();
        link->connection = c;
        // Stored before the connect starts, since onConnected and onDataRead ignore a connection
        // that has no link.
        links_.push_back(std::move(link));
        connect(c, &TcpConnection::connected, this,
                [this, c](const QString& host, quint16 port) { onConnected(c, host, port); });
        connect(c, &TcpConnection::dataRead, this, [this, c](const QByteArray& bytes, long) { onDataRead(c, bytes); });
        connect(c, &TcpConnection::disconnected, this, [this, c](const QString& error) {
            if (!error.isEmpty()) systemLog(QStringLiteral("Shure %1: %2").arg(c->targetHost(), error));
            dropLink(c);
        });
        systemLog(QStringLiteral("Connecting..."));
        QString error;
        if (!c->connectToHost(e.address, WirelessPorts::shureTcp, WirelessTiming::shureConnectTimeout, &error)) {
            systemLog(QStringLiteral("Shure connect to %1 failed: %2").arg(e.address, error));
            // Dropping the link at once lets the next pass try this address again.
            dropLink(c);
        }
    }
    for (auto& l : links_)
        if (l->connected) l->connection->writeData(QByteArrayLiteral("< GET 0 CHAN_NAME >"));
}

void ShureHandler::onConnected(TcpConnection* c, const QString& host, quint16 port) {
    Link* l = linkFor(c);
    if (!l) return;
    systemLog(QStringLiteral("Socket:DidConnectToHost: %1 Port: %2").arg(host).arg(port));
    l->connected = true;
    c->writeData(QByteArrayLiteral("< GET 0 CHAN_NAME >"));
    // Starts the first read; onDataRead starts the next one after each chunk.
    c->readData();
}

void ShureHandler::onDataRead(TcpConnection* c, const QByteArray& bytes) {
    if (!linkFor(c)) return;
    receiveBytes(c, c->connectedHost(), bytes);
    // Looked up again because the messages just handled may have dropped the connection.
    if (linkFor(c)) c->readData();
}

void ShureHandler::askData() {
    for (auto& l : links_) {
        if (!l->connected) continue;
        // The requests go out back to back; replies are recognised by their parameter name, not by
        // their order.
        for (const QString& r : askRequests()) l->connection->writeData(r.toUtf8());
    }
}

void ShureHandler::receiveBytes(TcpConnection* c, const QString& peer, const QByteArray& bytes) {
    // Framing works on bytes ("<" and ">" never occur inside a UTF-8
    // sequence), so a message split anywhere, even inside a character, is
    // put together whole before it is decoded.
    Link scratch;
    // Without a connection the state lasts for this call alone, so an unfinished message at the
    // end of bytes is lost. With one, the Link carries it over to the next chunk.
    Link* l = c ? linkFor(c) : &scratch;
    if (!l) return;
    for (char ch : bytes) {
        if (ch == '<') {
            // A new "<" replaces whatever was collected, so line breaks between messages and a
            // message that was cut off both disappear here.
            l->reply = QByteArray(1, '<');
            l->discarding = false;
        } else if (l->discarding) {
            continue;
        } else if (ch == '>') {
            l->reply.append('>');
            QByteArray message;
            // Empties the link's buffer before processing, which may remove the link.
            message.swap(l->reply);
            auto text = decodeUtf8(message);
            if (!text)
                systemLog(QStringLiteral("Shure message from %1 is not UTF-8; dropped").arg(peer));
            else
                processMessage(*text, peer, c);
            // The connection may have been dropped meanwhile.
            if (c && !linkFor(c)) return;
        } else {
            l->reply.append(ch);
            // After an overlong message everything is skipped up to the next "<", so its tail is
            // not taken for a message of its own.
            if (l->reply.size() > kMaxMessage) {
                systemLog(QStringLiteral("Shure message from %1 too long; dropped").arg(peer));
                l->reply.clear();
                l->discarding = true;
            }
        }
    }
}

void ShureHandler::processMessage(const QString& message, const QString& peer, TcpConnection* c) {
    // In "< REP 1 BATT_BARS 004 >" word 1 is the kind, word 2 the channel, word 3 the parameter
    // and word 4 the value.
    const QStringList w = words(message);
    // Word 4 is the value; a message that ends before it carries none.
    if (w.size() <= 4 || w[4].isEmpty() || w[4] == u">") return;

    if (w[1] == u"REP") {
        const QString& param = w[3];
        if (param == u"CHAN_NAME") {
            // The name is cut from the whole message, not from the words, because it may contain
            // spaces: "{Vox 1}" would be split in two. Spaces at its ends stay part of it.
            const qsizetype open = message.indexOf(QLatin1Char('{'));
            const qsizetype close = open < 0 ? -1 : message.indexOf(QLatin1Char('}'), open + 1);
            if (open < 0 || close < 0) {
                systemLog(QStringLiteral("Shure channel name from %1 without braces; dropped").arg(peer));
                return;
            }
            const QString name = message.mid(open + 1, close - open - 1);
            if (name.isEmpty()) {
                systemLog(QStringLiteral("Shure channel %1 from %2 has an empty name; dropped").arg(w[2], peer));
                return;
            }
            // Devices are looked up by name here, so address, channel and type are set when a name
            // is first seen.
            WirelessDevice* d = manager_.device(name);
            if (!d) {
                auto rec = std::make_unique<WirelessDevice>();
                rec->name = name;
                rec->ip = peer;
                rec->channel = w[2];
                // The make comes from the configured address list and stays 0 if the peer is not
                // in it. It later selects the parser for SAMPLE messages.
                unsigned make = 0;
                for (const ReceiverAddress& e : std::as_const(manager_.deviceIPs())) {
                    if (e.address == peer) {
                        make = static_cast<unsigned>(e.make);
                        break;
                    }
                }
                rec->deviceType = make;
                d = manager_.addDevice(std::move(rec));
                if (!d) return;
                systemLog(QStringLiteral("Found new device %1").arg(name));
            }
            // Sent for known devices too, so a receiver that has reconnected is asked for its
            // meter reports again.
            if (c) c->writeData(QStringLiteral("< SET %1 METER_RATE 00200 >").arg(w[2]).toUtf8());
            d->lastSeen = Clock::now();
            return;
        }
        WirelessDevice* d = manager_.getDevice(peer, w[2]);
        // Values for a channel whose name has not arrived yet are dropped; askData will request
        // them again.
        if (!d) return;
        if (param == u"BATT_BARS" || param == u"TX_BATT_BARS") {
            const int v = leadingInt(w[4]);
            // 4 bars give 80 percent and 5 give 100, while 255 gives -1. The product is formed in
            // long long so that it cannot overflow.
            d->battery = v == 255 ? -1 : saturate(20LL * v);
            d->lastSeen = Clock::now();
        } else if (param == u"TX_BATT_MINS" || param == u"BATT_RUN_TIME" || param == u"TX_BATT_RUN_TIME") {
            const int v = leadingInt(w[4]);
            // Values above 65531 are not times and become -1; 125 stays 125 minutes.
            d->batteryMinutes = v <= 65531 ? v : -1;
            d->lastSeen = Clock::now();
        } else if (param == u"INTERFERENCE_STATUS" || param == u"RF_INT_DET") {
            interferenceAlert(*d, w[4]);
        }
        return;
    }

    if (w[1] == u"SAMPLE") {
        WirelessDevice* d = manager_.getDevice(peer, w[2]);
        if (!d) return;
        if (d->deviceType == DeviceTypeShureAD4)
            parseAD4D(w, *d);
        else
            parseAxientULXD(w, *d);
    }
}

void ShureHandler::interferenceAlert(WirelessDevice& d, const QString& state) {
    const double now = Clock::now();
    // An alert needs a changed state other than NONE. The interval is shared by all devices of
    // this handler, so an alert for one channel also holds back those for the others.
    if (state != d.interferenceStatus && state != u"NONE" && now - lastAlertTime_ > kAlertInterval) {
        QString text = QStringLiteral("RF interference on ch %1!").arg(d.name);
        // The lookup is optional: if it is unset or finds no strip, the text names the receiver
        // channel. audioInput counts from 0, hence the 1 added for display.
        if (WirelessServices::stripForReceiver) {
            if (auto strip = WirelessServices::stripForReceiver(d.name))
                text = QStringLiteral("RF interference on ch %1 (%2)").arg(strip->name).arg(strip->audioInput + 1);
        }
        const QString sender = UserSettingsManager::sharedInstance().chatUsername;
        NotificationCenter::defaultCenter().post(QStringLiteral("ChatMessage"),
                                                 {{QStringLiteral("message"), text},
                                                  {QStringLiteral("sender"), sender},
                                                  {QStringLiteral("type"), 1},
                                                  {QStringLiteral("recipient"), QStringLiteral("All")}});
        lastAlertTime_ = now;
    }
    // Stored even when the alert was held back, so the same state does not raise one after the
    // interval has passed.
    d.interferenceStatus = state;
}

void ShureHandler::parseAxientULXD(const QStringList& w, WirelessDevice& d) {
    // Words 5 and 6 are read below, so shorter messages are ignored before any field changes.
    if (w.size() < 7) return;
    const auto nonEmpty = std::count_if(w.begin(), w.end(), [](const QString& s) { return !s.isEmpty(); });
    d.lastSeen = Clock::now();
    const double a = leadingDouble(w[5]);
    const QString& state = w[4];
    // Word 5 is the level unless a state below picks another; an unknown state also leaves the
    // antenna flags as they were.
    double level = a;
    if (state == u"XX") {
        d.isA_active = false;
        d.isB_active = false;
    } else if (state == u"AX") {
        d.isA_active = true;
        d.isB_active = false;
    } else if (state == u"XB") {
        d.isA_active = false;
        d.isB_active = true;
        // With nine or more filled words, as in "< SAMPLE 1 ALL XB 040 055 020 >", word 6 is the
        // level of B, here 55. A shorter message has a single level, in word 5.
        if (nonEmpty >= 9) level = leadingDouble(w[6]);
    } else if (state == u"AB") {
        d.isA_active = true;
        d.isB_active = true;
        level = std::max(a, leadingDouble(w[6]));
    }
    // Maps levels from 35 to about 71 onto 0 to 100: 35 gives 0, 50 gives about 41.7 before the
    // conversion to int, and 72 is limited to 100.
    d.rf = truncSaturate(std::clamp((level - 35.0) * 2.7777, 0.0, 100.0));
    // This type shows one level, on the active antenna, and the other gets -1. When both are
    // active, A carries the larger level and B gets -1.
    if (d.deviceType == DeviceTypeShure) {
        if (d.isA_active) {
            d.rfA = d.rf;
            d.rfB = -1;
        } else if (d.isB_active) {
            d.rfA = -1;
            d.rfB = d.rf;
        } else {
            d.rfA = -1;
            d.rfB = -1;
        }
    } else {
        // The other types get a value per antenna from words 5 and 6, whatever the active flags
        // say.
        auto branch = [](int v) {
            return std::clamp(truncSaturate((static_cast<double>(v) - 35.0) * 2.77777), 0, 100);
        };
        d.rfA = branch(leadingInt(w[5]));
        d.rfB = branch(leadingInt(w[6]));
    }
}

// Up to 20 a level stays as it is, from 21 to 40 it grows by a quarter and from 41 by half: 30
// gives 37, 40 gives 50, 41 gives 61 and 67 reaches the limit of 100. Negative levels pass
// unchanged.
int ShureHandler::scaleRF(int v) {
    long long r = v;
    if (v >= 21 && v <= 40)
        r = static_cast<long long>(1.25 * v);
    else if (v >= 41)
        r = static_cast<long long>(1.5 * v);
    return static_cast<int>(std::min(r, 100LL));
}

void ShureHandler::parseAD4D(const QStringList& w, WirelessDevice& d) {
    const qsizetype n = w.size();
    // The word count tells which layout the message has and keeps the fixed indexes below in
    // range. Any other count changes nothing in the device.
    if (n != 14 && n != 18 && n != 19 && n != 27) {
        systemLog(QStringLiteral("Wrong amount of parameters from Axient D!!"));
        return;
    }
    auto v = [&](qsizetype i) { return intWord(w, i); };
    const int q = v(4);
    d.quality = q >= 0 && q <= 5 ? q : 0;
    const QString& ant = w[8];
    bool* flags[4] = {&d.isA_active, &d.isB_active, &d.isC_active, &d.isD_active};
    // One character per antenna, in the order A to D: "AX" means A is active and B is not.
    // Antennas beyond the end of the word count as inactive.
    for (int i = 0; i < 4; ++i) *flags[i] = i < ant.size() && ant[i] != u'X';

    int p = 0, qq = 0, m = 0;
    if (n == 14) {
        p = v(10);
        qq = v(12);
        m = std::max(p, qq);
    } else if (n == 18) {
        p = v(10);
        qq = v(12);
        // Four levels are present; the third and fourth count towards rf but have no field of
        // their own.
        m = std::max({v(10), v(12), v(14), v(16)});
    } else if (n == 19) {
        // Two groups of levels, five words apart, are merged by taking the larger. With words 10
        // and 15 at 30 and 52, and words 12 and 17 at 25 and 20, rfA is 78, rfB is 31 and rf is
        // 78.
        p = std::max(v(10), v(15));
        qq = std::max(v(12), v(17));
        m = std::max(p, qq);
    } else {
        // The same merging for two groups of four levels, nine words apart.
        p = std::max(v(10), v(19));
        qq = std::max(v(12), v(21));
        m = std::max({p, qq, std::max(v(14), v(23)), std::max(v(16), v(25))});
    }
    d.rf = scaleRF(m);
    d.rfA = scaleRF(p);
    d.rfB = scaleRF(qq);
}

}  // namespace ks
