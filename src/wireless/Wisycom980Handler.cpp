/*
 * Keeps a TCP connection to each listed MRK980 address and turns its replies into receiver
 * records. connectTo, called at each discovery pass, opens what is lacking; onConnected then sends
 * the first queries, and two timers repeat them on the open connections. Incoming bytes go through
 * the host's helper, which cuts them into frames, and then to parseCommand. Name replies create
 * records and status replies fill and refresh them.
 */
#include "wireless/Wisycom980Handler.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/TcpConnection.h"
#include "wireless/ReceiverNames.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <algorithm>

namespace ks {

namespace {
// The escaped copy gets twice the room of a plain frame. QByteArray copies the bytes, so the local
// buffer may go when this returns.
void writeFrame(TcpConnection* c, const uint8_t* frame, size_t len) {
    uint8_t escaped[2 * kMrkFrameBufferSize];
    const size_t n = mrk_escape(frame, len, escaped, sizeof escaped);
    c->writeData(QByteArray(reinterpret_cast<const char*>(escaped), static_cast<qsizetype>(n)));
}
}  // namespace

Wisycom980Handler::Wisycom980Handler(WirelessManager& manager, QObject* parent)
    : ReceiverFamilyHandler(manager, parent) {}

// The connections are children of this object, so they outlive the vectors and helpers that their
// signals would use; they are silenced while those still exist.
Wisycom980Handler::~Wisycom980Handler() {
    for (TcpConnection* c : connected_) c->silence();
    for (TcpConnection* c : connecting_) c->silence();
}

void Wisycom980Handler::connectTo() {
    // Works on a copy, so a change to the manager's list during the loop cannot disturb it.
    const ReceiverAddressList entries = manager_.deviceIPs();
    for (const ReceiverAddress& e : entries) {
        if (e.make != DeviceTypeWisycomMRK980) continue;
        // Both timers start with the first MRK980 entry, so a setup without one runs no timers.
        if (!queryTimer_) {
            queryTimer_ = new QTimer(this);
            connect(queryTimer_, &QTimer::timeout, this, &Wisycom980Handler::queryStatus);
            queryTimer_->start(WirelessTiming::wisycomStatusMs);
            nameTimer_ = new QTimer(this);
            connect(nameTimer_, &QTimer::timeout, this, &Wisycom980Handler::queryName);
            nameTimer_->start(WirelessTiming::wisycomNameMs);
        }
        auto belongs = [&](TcpConnection* c) {
            return c->connectedHost() == e.address || c->targetHost() == e.address;
        };
        // Connections still being set up count too; otherwise a slow receiver would get another
        // connection at every pass.
        if (std::any_of(connected_.begin(), connected_.end(), belongs) ||
            std::any_of(connecting_.begin(), connecting_.end(), belongs))
            continue;
        systemLog(QStringLiteral("Searching for WISYCOM from %1").arg(e.address));
        auto* c = new TcpConnection(this);
        connect(c, &TcpConnection::connected, this,
                [this, c](const QString& host, quint16 port) { onConnected(c, host, port); });
        connect(c, &TcpConnection::dataRead, this, [this, c](const QByteArray& bytes, long) { onDataRead(c, bytes); });
        connect(c, &TcpConnection::disconnected, this, [this, c](const QString& error) { drop(c, error); });
        // Listed before connectToHost, so that onConnected, drop and the failure branch below find
        // it in connecting_.
        connecting_.push_back(c);
        if (!c->connectToHost(e.address, WirelessPorts::wisycomTcp, WirelessTiming::binaryTimeout)) {
            systemLog(QStringLiteral("Failed to connect to Wisycom 980"));
            std::erase(connecting_, c);
            c->silence();
            c->deleteLater();
        }
    }
}

// Runs inside the connection's own disconnected signal, hence deleteLater instead of delete. With
// the connection out of both lists, the next connectTo tries the address again.
void Wisycom980Handler::drop(TcpConnection* c, const QString& error) {
    systemLog(QStringLiteral("SocketDidDisconnect:WithError: %1").arg(error));
    std::erase(connected_, c);
    std::erase(connecting_, c);
    c->silence();
    c->deleteLater();
}

void Wisycom980Handler::onConnected(TcpConnection* c, const QString& host, quint16 port) {
    systemLog(QStringLiteral("Socket:DidConnectToHost: %1 Port: %2").arg(host).arg(port));
    std::erase(connecting_, c);
    connected_.push_back(c);
    // A fresh helper replaces that of an earlier connection, so half a frame left from before is
    // not joined to the new bytes.
    helpers_[host] = std::make_unique<Wisycom980Helper>();
    sendCommand(c, 0);
    sendNameQueries(c);
    c->readData();
}

void Wisycom980Handler::sendCommand(TcpConnection* c, uint8_t code) {
    uint8_t frame[kMrkFrameBufferSize];
    // The builder fills frame and returns its length while the arguments are evaluated, before
    // writeFrame reads the buffer.
    writeFrame(c, frame, mrk_980_build_command(code, frame));
}

void Wisycom980Handler::sendNameQueries(TcpConnection* c) {
    uint8_t frame[kMrkFrameBufferSize];
    writeFrame(c, frame, mrk_980_build_name_query(0, frame));
    writeFrame(c, frame, mrk_980_build_name_query(1, frame));
}

void Wisycom980Handler::onDataRead(TcpConnection* c, const QByteArray& bytes) {
    const QString host = c->connectedHost();
    auto it = helpers_.find(host);
    if (it == helpers_.end()) {
        systemLog(QStringLiteral("Helper not found"));
    } else {
        Wisycom980Helper& h = *it->second;
        // A chunk need not match frame borders: the callback runs for each frame completed, and an
        // unfinished one waits in the helper. Unescaping comes after the cutting, on whole frames.
        h.frames.feed(bytes, [&](const uint8_t* frame, size_t len) {
            uint8_t plain[MrkFrameAssembler::kCapacity];
            const size_t n = mrk_unescape(frame, len, plain, sizeof plain);
            parseCommand(h, plain, n, host, c);
        });
    }
    // Asked for again after each chunk, also when no helper was found, so that reading goes on.
    c->readData(WirelessTiming::binaryTimeout);
}

// A unit has two receivers, stored as separate records with the channels "0" and "1" under the
// same address.
void Wisycom980Handler::parseCommand(Wisycom980Helper& h, const uint8_t* f, size_t len, const QString& host,
                                     TcpConnection* c) {
    const int kind = mrk_980_classify(f, len);
    if (kind == kMrk980StatusReply) {
        if (!mrk_980_decode_status(f, len, &h.status)) return;
        for (int r = 0; r < 2; ++r) {
            WirelessDevice* d = manager_.getDevice(host, QString::number(r));
            // Until a name reply has created the record, the status of that receiver is kept only
            // in the helper.
            if (!d) continue;
            const mrk_980_status_rxn& x = h.status.rx[r];
            d->rfA = x.rssi_a_percentage;
            d->rfB = x.rssi_b_percentage;
            d->rf = std::max(d->rfA, d->rfB);
            d->isA_active = x.rf_a_on;
            d->isB_active = x.rf_b_on;
            // The better of the two links is scaled down and truncated: 200 / 25.4 is 7.87 and is
            // stored as 7.
            d->quality = static_cast<int>(std::max(x.link_quality_a, x.link_quality_b) / 25.4);
            // -1 marks an unknown battery level, used unless detection is active and valid data
            // has come in.
            d->battery = x.tx_battery_detection_active && x.tx_battery_data_valid_received
                             ? x.battery_level_percentage
                             : -1;
            d->lastSeen = Clock::now();
        }
    } else if (kind == kMrk980NameReply) {
        QByteArray raw;
        uint8_t r = 0;
        if (!mrk_980_decode_name(f, len, &raw, &r)) return;
        const QString channel = QString::number(r);
        const auto name = rxname::fromUtf8(raw);
        if (!name) {
            systemLog(QStringLiteral("Name empty???? %1 -> %2, %3").arg(QStringLiteral("(null)"), channel).arg(r));
            return;
        }
        // Only a reply for an address and channel without a record creates one; later replies
        // leave it alone. It is the status replies that keep lastSeen fresh.
        if (!manager_.getDevice(host, channel)) {
            auto rec = std::make_unique<WirelessDevice>();
            rec->name = *name;
            rec->ip = host;
            rec->channel = channel;
            rec->deviceType = DeviceTypeWisycomMRK980;
            rec->tcpSocket = c;
            rec->lastSeen = Clock::now();
            WirelessDevice* d = manager_.addDevice(std::move(rec));
            if (!d) return;
            systemLog(QStringLiteral("Found new device %1").arg(d->name));
            systemLog(QStringLiteral("NAME received from %1").arg(r));
        }
    }
}

// The code that classifies a status reply is also the command that requests one.
void Wisycom980Handler::queryStatus() {
    for (TcpConnection* c : connected_) sendCommand(c, kMrk980StatusReply);
}

// Repeating the name queries brings back a record that timed out while its connection stayed open.
void Wisycom980Handler::queryName() {
    for (TcpConnection* c : connected_) sendNameQueries(c);
}

}  // namespace ks
