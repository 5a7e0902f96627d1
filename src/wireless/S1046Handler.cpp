/*
 * Turns the byte stream of each rack interface into receiver records. The handler keeps one box
 * per address, and the box's socket callbacks feed a ring buffer and ask for the next read. A sync
 * mark ends the packet before it, which is then copied out, checked, decoded into the box's
 * devices and published. A failed check flags all known devices, and each stays unpublished until
 * a later packet decodes it again.
 */
#include "wireless/S1046Handler.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/TcpConnection.h"
#include "wireless/ReceiverNames.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ks {

void S1046Device::setName(const QString& name) {
    if (prevName && *prevName == name)
        text = name;
    else
        systemLog(QStringLiteral("Rejecting %1").arg(name));
    // Kept even after a refusal, since the next message is compared with it. With "Vox", "Bass",
    // "Bass" only the last call changes text.
    prevName = name;
}

// Until a value repeats, freq stays -1, and updateDevices leaves the record's frequency alone.
void S1046Device::setFreq(int kHz) {
    if (prevFreq && *prevFreq == kHz)
        freq = kHz;
    else
        systemLog(QStringLiteral("Rejecting freq %1").arg(kHz));
    prevFreq = kHz;
}

S1046Box::S1046Box(WirelessManager& manager, QObject* parent) : QObject(parent), manager_(manager) {}

S1046Box::~S1046Box() {
    if (socket_) socket_->silence();
}

void S1046Box::tryToConnect(const QString& address) {
    systemLog(QStringLiteral("Searching for Sennheiser 1046 from %1").arg(address));
    // Discovery passes repeat, so a live connection is left alone. One that is still unconnected
    // is dropped and dialled afresh.
    if (socket_ && socket_->isConnected()) return;
    if (socket_) {
        socket_->silence();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    address_ = address;
    auto* c = new TcpConnection(this);
    socket_ = c;
    connect(c, &TcpConnection::connected, this, [this, c](const QString& host, quint16 port) {
        systemLog(QStringLiteral("Socket:DidConnectToHost: %1 Port: %2").arg(host).arg(port));
        c->readData(WirelessTiming::binaryTimeout);
    });
    connect(c, &TcpConnection::dataRead, this, [this, c](const QByteArray& bytes, long) {
        addToRingBuf(bytes);
        c->readData(WirelessTiming::binaryTimeout);
    });
    connect(c, &TcpConnection::disconnected, this, [this, c](const QString& error) {
        systemLog(QStringLiteral("SocketDidDisconnect:WithError: %1").arg(error));
        // tryToConnect may already have put another connection in socket_, which must not be
        // cleared by the end of the old one.
        if (socket_ == c) socket_ = nullptr;
        c->silence();
        // Deleted later because this connection is still emitting the signal being handled.
        c->deleteLater();
    });
    if (!c->connectToHost(address, WirelessPorts::s1046Tcp)) {
        socket_ = nullptr;
        c->deleteLater();
    }
}

void S1046Box::addToRingBuf(const QByteArray& bytes) {
    for (const char ch : bytes) {
        const uint8_t byte = static_cast<uint8_t>(ch);
        ringBuf_[ringBufPos_] = byte;
        // The two bytes before are looked up modulo the ring size, so a mark split over the ring's
        // end is found too: at position 0 they lie at 2047 and 2046.
        if (byte == 0xC2 && ringBuf_[(ringBufPos_ + kRingSize - 1) % kRingSize] == 0 &&
            ringBuf_[(ringBufPos_ + kRingSize - 2) % kRingSize] == 0) {
            const int s = prevBufStart_;
            prevBufStart_ = ringBufPos_;
            // Before the first mark no start is known, so the bytes ahead of it are dropped.
            if (s != -1) {
                int len = ringBufPos_ - s;
                // The packet may run over the ring's end: start 2000 and position 50 give -1950,
                // plus 2048 is 98 bytes.
                if (len < 0) len += kRingSize;
                checkPacket(s, len);
            }
        }
        ringBufPos_ = (ringBufPos_ + 1) % kRingSize;
    }
}

void S1046Box::checkPacket(int start, int n) {
    // packet_ holds kPacketSize bytes, so this limit must come before the copy.
    if (n > kPacketSize) {
        breakChain();
        return;
    }
    for (int i = 0; i < n; ++i) packet_[i] = ringBuf_[(start + i) % kRingSize];
    bool ok = n >= 100 && packet_[0] == 0xC2;
    // Compares the first side-channel byte of all eight receivers in the block at offset 0: they
    // lie at 15, 27 and so on to 99. The length test before it keeps index 99 inside the packet.
    for (int s = 27; ok && s <= 99; s += 12) ok = packet_[s] == packet_[15];
    if (ok) {
        parsePacket(n);
        updateDevices();
    } else {
        systemLog(QStringLiteral("Check failed"));
        breakChain();
    }
}

void S1046Box::breakChain() {
    for (auto& [key, d] : devices_) d->chain_broken = true;
}

// Slots count from 0 inside the code and from 1 in the key: rack 3, slot 0 is "3|1". displayName
// splits the key at the bar again.
QString S1046Box::keyForRack(int rack, int slot) { return QStringLiteral("%1|%2").arg(rack).arg(slot + 1); }

S1046Device& S1046Box::deviceForRack(int rack, int slot) {
    const QString key = keyForRack(rack, slot);
    auto it = devices_.find(key);
    if (it == devices_.end()) {
        systemLog(QStringLiteral("Creating device %1, %2").arg(rack).arg(slot));
        it = devices_.emplace(key, std::make_unique<S1046Device>()).first;
    }
    return *it->second;
}

// Raw 255 gives about 6.2 dB and 27 about -49.9; 26 would fall below the floor and becomes -50.
float S1046Box::afLevel(int raw) {
    // ln(0) is minus infinity: a raw 0 is the floor itself.
    if (raw <= 0) return -50.0f;
    const double db = std::log(static_cast<double>(raw)) * 24.977 - 132.2;
    return db < -50.0 ? -50.0f : static_cast<float>(db);
}

// 121 gives 18 / 7 * 20, cut to 51. Values from 65 to 104 end at 100, and 139 or more gives 0.
int S1046Box::batteryPercent(int batt) {
    if (batt <= 64) return -1;
    const int v = static_cast<int>(std::max(0.0, (139 - batt) / 7.0) * 20.0);
    return v >= 101 ? 100 : v;
}

void S1046Box::parsePacket(int n) {
    if (n <= 100) return;
    const uint8_t* p = packet_;
    int i = 0;
    // A rack block spans 101 bytes, and its last read is i + 100 (slot 7, k = 11), so i must stay
    // below n - 100.
    while (i < n - 100) {
        const int rack = p[i + 1];
        if (rack < 1 || rack > 15) {
            // No rack number here: the search slides on by one byte until one fits.
            ++i;
            continue;
        }
        for (int slot = 0; slot < 8; ++slot) {
            const int s = i + 5 + 12 * slot;
            S1046Device& d = deviceForRack(rack, slot);
            d.chain_broken = false;
            d.rf_a = p[s];
            d.rf_b = p[s + 1];
            d.af_a = afLevel(p[s + 2]);
            d.af_b = afLevel(p[s + 3]);
            // Must run before status is overwritten: the bit tested is the previous packet's, so
            // the first packet with the bit set still shows the floor.
            if ((d.status & 0x01) == 0) d.af_a = d.af_b = -50.0f;  // squelch was closed
            d.status = p[s + 4];
            d.present = d.status != 0;
            // Each packet carries two side-channel bytes per receiver, so the 64-byte ring turns
            // over in 32 packets.
            for (int k = 10; k <= 11; ++k) {
                d.count = (d.count + 1) % 64;
                d.b[static_cast<size_t>(d.count)] = p[s + k];
                // at(0) is the newest byte, at(63) the one before it and at(1) the oldest. Once
                // the end mark D6 D7 D8 is in, message byte k is therefore at(k + 1).
                auto at = [&](int back) { return d.b[static_cast<size_t>((d.count + back) % 64)]; };
                if (at(0) == 0xD8 && at(63) == 0xD7 && at(62) == 0xD6) {
                    d.batt = at(36);
                    // Message bytes 28-30: the carrier frequency in kHz, most significant first.
                    d.setFreq((at(29) << 16) | (at(30) << 8) | at(31));
                    QByteArray raw;
                    for (int c = 49; c <= 56; ++c) raw.append(static_cast<char>(at(c)));
                    // Latin-1 decoding accepts any byte, so isStorable has to do the refusing.
                    // Battery and frequency of the message are already taken by then.
                    const QString name = QString::fromLatin1(rxname::withoutNulPadding(raw));
                    if (!rxname::isStorable(name)) {
                        systemLog(QStringLiteral("Rack %1 receiver %2 sends a name that is not usable text; ignored")
                                      .arg(rack)
                                      .arg(slot + 1));
                        continue;
                    }
                    if (name != d.text) {
                        systemLog(QStringLiteral("Different name from last time"));
                        systemLog(QStringLiteral("Name was %1").arg(name));
                    }
                    d.setName(name);
                }
            }
        }
        i += 101;
    }
}

std::optional<QString> S1046Box::displayName(const S1046Device& d, const QString& key) const {
    if (d.text == u"Unknown") return std::nullopt;
    const QStringList parts = key.split(QLatin1Char('|'));
    if (parts.size() != 2) return std::nullopt;
    // The three-argument arg() fills all places in one pass, so a "%2" inside a receiver's name
    // stays as it is.
    return QStringLiteral("%1 (Rack: %2 - Receiver %3)").arg(d.text, parts[0], parts[1]);
}

void S1046Box::updateDevices() {
    if (!socket_ || !socket_->isConnected()) return;
    const double now = Clock::now();
    for (const auto& [key, dp] : devices_) {
        const S1046Device& d = *dp;
        if (!d.present || d.chain_broken) continue;
        const auto name = displayName(d, key);
        if (!name) continue;
        // Records are found by display name, so a renamed receiver gets a new record.
        WirelessDevice* rec = manager_.device(*name);
        if (!rec) {
            auto r = std::make_unique<WirelessDevice>();
            r->name = *name;
            r->channel = *name;
            r->ip = address_;
            r->deviceType = DeviceTypeSennheiser1046;
            r->lastSeen = now;
            rec = manager_.addDevice(std::move(r));
            if (!rec) continue;
            systemLog(QStringLiteral("Found new S1046 device %1").arg(key));
        }
        // A record level of 0 gives ratio 1, so a rise from nothing is never a jump. With 20 on
        // record, raw 200 means 80, ratio 4, and is held back.
        const float ratioA = rec->rfA <= 0 ? 1.0f : static_cast<float>((d.rf_a / 2.5) / rec->rfA);
        const float ratioB = rec->rfB <= 0 ? 1.0f : static_cast<float>((d.rf_b / 2.5) / rec->rfB);
        const bool jump = ratioA > 3.0f || ratioA < 0.3f || ratioB > 3.0f || ratioB < 0.3f;
        // Three jumps in a row are refused and the fourth is believed. An accepted value resets
        // the count.
        if (jump && rec->rejectedValues < 3) {
            ++rec->rejectedValues;
            systemLog(QStringLiteral("Rejecting %1").arg(rec->rejectedValues));
        } else {
            rec->battery = batteryPercent(d.batt);
            rec->rejectedValues = 0;
            rec->rfA = static_cast<int>(d.rf_a / 2.5);
            rec->rfB = static_cast<int>(d.rf_b / 2.5);
            rec->afA = static_cast<int>(d.af_a);  // finite: never below -50, at most about 6
            rec->afB = static_cast<int>(d.af_b);
            if (d.status & 0x02) {
                rec->rf = rec->rfA;
                rec->isA_active = true;
                rec->isB_active = false;
            } else {
                rec->rf = rec->rfB;
                rec->isA_active = false;
                rec->isB_active = true;
            }
        }
        if (d.freq > 0) rec->freq = d.freq;
        // Set even when the levels were held back, because the receiver was heard.
        rec->lastSeen = now;
    }
}

S1046Handler::S1046Handler(WirelessManager& manager, QObject* parent) : ReceiverFamilyHandler(manager, parent) {}

S1046Handler::~S1046Handler() = default;

S1046Box* S1046Handler::box(const QString& address) const {
    auto it = boxes_.find(address);
    return it == boxes_.end() ? nullptr : it->second;
}

void S1046Handler::connectTo() {
    const ReceiverAddressList entries = manager_.deviceIPs();
    for (const ReceiverAddress& e : entries) {
        if (e.make != DeviceTypeSennheiser1046) continue;
        // Entries with the same address share one box. Boxes are children of the handler and are
        // not erased from the map while it lives.
        S1046Box*& b = boxes_[e.address];
        if (!b) b = new S1046Box(manager_, this);
        b->tryToConnect(e.address);
    }
}

}  // namespace ks
