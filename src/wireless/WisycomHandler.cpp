/*
 * Takes each MRK960 unit from a listed address to polled records. connectTo() opens the
 * connections, and onConnected() starts a chain in which each reply handled by parseCommand()
 * triggers the next request. The progress of that chain lives in the unit's WisycomHelper, found
 * by host address. The status timer both moves a stalled chain on and, once enough receivers are
 * bound, sends the STATUS requests whose replies update the records. A connection is in
 * connecting_ or connected_ until drop() removes it.
 */
#include "wireless/WisycomHandler.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/TcpConnection.h"
#include "wireless/ReceiverNames.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"
#include "wireless/WirelessText.h"

#include <algorithm>

namespace ks {

WisycomHandler::WisycomHandler(WirelessManager& manager, QObject* parent) : ReceiverFamilyHandler(manager, parent) {}

// The connections are children of this object and are deleted by the QObject base, after the lists
// and helpers are gone. They are silenced here while those members still exist.
WisycomHandler::~WisycomHandler() {
    for (TcpConnection* c : connected_) c->silence();
    for (TcpConnection* c : connecting_) c->silence();
}

// Can be called repeatedly: addresses that already have a connection, established or under way,
// are skipped. The timer is created once, at the first MRK960 entry, so a setup without such units
// never runs it.
void WisycomHandler::connectTo() {
    const ReceiverAddressList entries = manager_.deviceIPs();
    for (const ReceiverAddress& e : entries) {
        if (e.make != DeviceTypeWisycomMRK960) continue;
        if (!queryTimer_) {
            queryTimer_ = new QTimer(this);
            connect(queryTimer_, &QTimer::timeout, this, &WisycomHandler::queryStatus);
            queryTimer_->start(WirelessTiming::wisycomStatusMs);
        }
        auto belongs = [&](TcpConnection* c) {
            return c->connectedHost() == e.address || c->targetHost() == e.address;
        };
        if (std::any_of(connected_.begin(), connected_.end(), belongs) ||
            std::any_of(connecting_.begin(), connecting_.end(), belongs))
            continue;
        systemLog(QStringLiteral("Searching for WISYCOM from %1").arg(e.address));
        auto* c = new TcpConnection(this);
        connect(c, &TcpConnection::connected, this,
                [this, c](const QString& host, quint16 port) { onConnected(c, host, port); });
        connect(c, &TcpConnection::dataRead, this, [this, c](const QByteArray& bytes, long) { onDataRead(c, bytes); });
        connect(c, &TcpConnection::disconnected, this, [this, c](const QString&) { drop(c); });
        // Listed before the attempt starts, so that onConnected() and drop() find it in
        // connecting_ whenever they run.
        connecting_.push_back(c);
        if (!c->connectToHost(e.address, WirelessPorts::wisycomTcp, WirelessTiming::binaryTimeout)) drop(c);
    }
}

// Takes c out of whichever list holds it. Deletion is deferred because this can run inside a
// signal of c itself. The helper stays in helpers_ until the next connection to that host replaces
// it.
void WisycomHandler::drop(TcpConnection* c) {
    std::erase(connected_, c);
    std::erase(connecting_, c);
    c->silence();
    c->deleteLater();
}

void WisycomHandler::onConnected(TcpConnection* c, const QString& host, quint16 port) {
    systemLog(QStringLiteral("Socket:DidConnectToHost: %1 Port: %2").arg(host).arg(port));
    std::erase(connecting_, c);
    connected_.push_back(c);
    auto& helper = helpers_[host];
    // A fresh helper discards any half-received frame and the opening progress of an earlier
    // connection to this host.
    helper = std::make_unique<WisycomHelper>();
    ask(*helper, c, kMrkOpen, kMrkUnitAddress);
    // A unit that takes the connection and never answers lets it go by the
    // read time-out; the next discovery pass tries again.
    c->readData(WirelessTiming::binaryTimeout);
}

// Sends an opening request and notes whom it went to and when. parseCommand() matches replies
// against awaiting, and passOverStalledOpening() measures from askedAt. STATUS requests go through
// send() directly, so they do not disturb this.
void WisycomHandler::ask(WisycomHelper& h, TcpConnection* c, uint8_t command, int destination) {
    h.awaiting = destination;
    h.askedAt = Clock::now();
    send(c, command, static_cast<uint8_t>(destination));
}

void WisycomHandler::send(TcpConnection* c, uint8_t command, uint8_t destination) {
    uint8_t frame[kMrkFrameBufferSize];
    // Escaping at most doubles a frame, so mrk_escape cannot run out of room and return 0 here.
    uint8_t escaped[2 * kMrkFrameBufferSize];
    const size_t len = mrk_build_command(command, destination, frame);
    const size_t n = mrk_escape(frame, len, escaped, sizeof escaped);
    c->writeData(QByteArray(reinterpret_cast<const char*>(escaped), static_cast<qsizetype>(n)));
}

void WisycomHandler::onDataRead(TcpConnection* c, const QByteArray& bytes) {
    const QString host = c->connectedHost();
    auto it = helpers_.find(host);
    if (it == helpers_.end()) {
        systemLog(QStringLiteral("Helper not found"));
    } else {
        // The helper outlives this call: it is replaced only when a new
        // connection to the address is made, which never happens in here.
        it->second->frames.feed(bytes, [&](const uint8_t* frame, size_t len) {
            // Large enough for any frame, since the assembler hands on at most kCapacity bytes and
            // unescaping never lengthens them.
            uint8_t plain[MrkFrameAssembler::kCapacity];
            const size_t n = mrk_unescape(frame, len, plain, sizeof plain);
            parseCommand(plain, n, c, host);
        });
    }
    // Asked for again after every chunk, even without a helper, which also renews the time-out.
    c->readData(WirelessTiming::binaryTimeout);
}

// Opens the next receiver, or marks the opening as over when none is left. A from of -1 means no
// NAME reply led here and only suppresses the log line.
void WisycomHandler::openNext(WisycomHelper& h, TcpConnection* c, int from) {
    if (h.addresses.empty()) {
        h.awaiting = -1;
        h.openingOver = true;
        return;
    }
    const int a = h.addresses.back();
    h.addresses.pop_back();
    ask(h, c, kMrkOpen, a);
    if (from >= 0) systemLog(QStringLiteral("NAME received from %1 sending OPEN to %2").arg(from).arg(a));
}

void WisycomHandler::passOverStalledOpening(WisycomHelper& h, TcpConnection* c, const QString& host) {
    // While allAddresses is empty the unit has not yet answered its own OPEN or NETBUILD, so there
    // is no receiver to pass over and the read time-out decides.
    if (h.openingOver || h.awaiting < 0 || h.allAddresses.empty()) return;
    // Well before the read time-out would end the connection.
    const double stall = std::min(WirelessTiming::wisycomOpenStall, WirelessTiming::binaryTimeout / 2);
    if (Clock::now() - h.askedAt < stall) return;
    systemLog(QStringLiteral("WISYCOM %1: receiver %2 does not answer; passed over").arg(host).arg(h.awaiting));
    openNext(h, c, -1);
}

void WisycomHandler::parseCommand(const uint8_t* f, size_t len, TcpConnection* c, const QString& host) {
    auto it = helpers_.find(host);
    if (it == helpers_.end()) return;
    WisycomHelper& h = *it->second;
    // Every reply this handler reads starts with the start byte and names its
    // command in byte 6; anything shorter is not a reply.
    if (len < 7 || f[0] != kMrkStart) return;
    const uint8_t command = f[6];

    if (command == kMrkOpen) {
        const uint8_t s = f[1];
        if (s != h.awaiting) return;  // a late answer to a request passed over
        // The unit's own answer leads on to NETBUILD; a receiver's answer leads to its NAME
        // request.
        if (s == kMrkUnitAddress)
            ask(h, c, kMrkNetbuild, kMrkUnitAddress);
        else
            ask(h, c, kMrkName, s);
    } else if (command == kMrkNetbuild) {
        if (len < 10) {
            systemLog(QStringLiteral("Too long netbuild!!"));
            return;
        }
        const int n = f[9];
        h.addresses.clear();
        h.allAddresses.clear();
        // Adds two addresses per step of four. With n = 8, k is 1 and 5, giving 2, 3, 6 and 7;
        // openNext() takes 7 first. With n of 0 or 1 the list stays empty and opening ends at
        // once.
        for (int k = 1; k < n; k += 4) {
            h.addresses.push_back(k + 1);
            h.addresses.push_back(k + 2);
            h.allAddresses.push_back(k + 1);
            h.allAddresses.push_back(k + 2);
        }
        openNext(h, c, -1);
    } else if (command == kMrkName) {
        QByteArray raw;
        uint8_t s = 0;
        const uint32_t flags = mrk_decode_name(f, len, &raw, &s);
        const QString channel = QString::number(s);
        // A damaged reply or a name that cannot be converted creates no record, but the chain
        // still moves on below.
        const auto name = flags == 0 ? rxname::fromUtf8(raw) : std::nullopt;
        if (name) {
            WirelessDevice* d = manager_.getDevice(host, channel);
            if (!d) {
                auto rec = std::make_unique<WirelessDevice>();
                rec->name = *name;
                rec->ip = host;
                rec->channel = channel;
                rec->deviceType = DeviceTypeWisycomMRK960;
                rec->tcpSocket = c;
                rec->lastSeen = Clock::now();
                d = manager_.addDevice(std::move(rec));
                if (!d) return;
                systemLog(QStringLiteral("Found new device %1").arg(d->name));
                systemLog(QStringLiteral("NAME received from %1").arg(s));
                ++h.devicesFound;
            } else if (d->tcpSocket != c) {
                // A record left from an earlier connection to this unit:
                // bind it to this one, so the unit is polled again at once.
                d->tcpSocket = c;
                ++h.devicesFound;
            }
            if (h.devicesFound == static_cast<int>(h.allAddresses.size()))
                systemLog(QStringLiteral("All names received, start receiving status"));
        }
        // A late NAME still gets its record above, but must not advance the chain: that would
        // abandon the receiver now being asked.
        if (s == h.awaiting) openNext(h, c, s);
    } else if (command == kMrkStatus) {
        mrk_960_status st;
        if (!mrk_decode_status(f, len, &st)) return;
        // Byte 1 is the receiver's address, the same value the NAME branch used as the channel;
        // the decoder has already ensured that the frame reaches it.
        WirelessDevice* d = manager_.getDevice(host, QString::number(f[1]));
        if (!d) {
            systemLog(QStringLiteral("DEVICE NOT FOUND!!!"));
            return;
        }
        d->battery = st.battery_level_percentage;
        d->isA_active = st.led_rf_a_on != 0;
        d->isB_active = st.led_rf_b_on != 0;
        // The overall level is the stronger antenna: 40 and 65 give 65.
        d->rf = std::max(st.rssi_a_percentage, st.rssi_b_percentage);
        d->rfA = st.rssi_a_percentage;
        d->rfB = st.rssi_b_percentage;
        d->lastSeen = Clock::now();
    }
}

void WisycomHandler::queryStatus() {
    // A copy, because drop() erases from connected_ and would upset the loop if a call in here led
    // to it.
    const std::vector<TcpConnection*> connections = connected_;
    for (TcpConnection* c : connections) {
        auto it = helpers_.find(c->connectedHost());
        if (it == helpers_.end()) {
            systemLog(QStringLiteral("Not found helper"));
            continue;
        }
        WisycomHelper& h = *it->second;
        const int count = static_cast<int>(h.allAddresses.size());
        // Comes before the test below, so an opening that ends in this tick is polled in the same
        // tick.
        passOverStalledOpening(h, c, it->first);
        // Polled once every receiver has its record, or once opening is over
        // with at least one: then only the receivers that answered are asked.
        if (h.devicesFound == 0 || (h.devicesFound != count && !h.openingOver)) continue;
        // Counts the records of receiver a that are bound to this very connection; records still
        // holding an earlier socket do not count.
        auto bound = [&](int a) {
            int n = 0;
            for (const auto& [key, d] : manager_.devices())
                n += d->deviceType == DeviceTypeWisycomMRK960 && wtext::leadingInt(d->channel) == a && d->tcpSocket == c;
            return n;
        };
        // Looks for the next receiver with a record, going round at most once. With addresses 2,
        // 3, 6, 7 and only 3 and 7 bound, successive ticks ask 3, 7, 3. A count of 0 never enters
        // the loop, so the remainder is never taken by zero.
        for (int tries = 0; tries < count; ++tries) {
            const int a = h.allAddresses[static_cast<size_t>(h.deviceIndex % count)];
            // Advanced before sending, so the next tick starts after this receiver.
            h.deviceIndex = (h.deviceIndex + 1) % count;
            const int records = bound(a);
            for (int k = 0; k < records; ++k) send(c, kMrkStatus, static_cast<uint8_t>(a));
            if (records > 0) break;
        }
    }
}

}  // namespace ks
