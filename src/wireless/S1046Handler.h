#pragma once
// Sennheiser 1046 rack interfaces (make 9): each streams the state of up to
// 15 racks of 8 receivers over TCP port 9001; the program only listens.
// Per listed interface an S1046Box cuts the stream into packets at the sync
// 00 00 C2, checks each packet, decodes its rack blocks into one S1046Device
// per rack and receiver, assembles each receiver's slow side channel (name
// and battery) and, after every good packet, publishes every named, present
// receiver as a record, holding back sudden RF jumps for up to three packets.

#include "wireless/ReceiverFamilyHandler.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace ks {

class TcpConnection;

// One receiver of one rack, as the stream reports it.
struct S1046Device {
    bool present = false;
    bool chain_broken = false;
    int rf_a = 0, rf_b = 0;
    float af_a = 0, af_b = 0;
    int status = 0;
    std::array<uint8_t, 64> b{};  // side-channel ring
    int count = 0;                // ring position of the newest byte
    int batt = 0;
    QString text = QStringLiteral("Unknown");
    std::optional<QString> prevName;
    int freq = -1;  // kHz, once two messages in a row carried it
    std::optional<int> prevFreq;

    // A name from a complete side-channel message: taken only when the
    // previous message carried the same one.
    void setName(const QString& name);
    // The carrier frequency of a message (kHz), by the same rule.
    void setFreq(int kHz);
};

class S1046Box : public QObject {
    Q_OBJECT
public:
    S1046Box(WirelessManager& manager, QObject* parent = nullptr);
    ~S1046Box() override;

    void tryToConnect(const QString& address);
    void addToRingBuf(const QByteArray& bytes);

    static constexpr int kRingSize = 2048;
    static constexpr int kPacketSize = 1024;

    static QString keyForRack(int rack, int slot);
    S1046Device& deviceForRack(int rack, int slot);
    std::optional<QString> displayName(const S1046Device& device, const QString& key) const;
    const std::map<QString, std::unique_ptr<S1046Device>>& devices() const { return devices_; }
    TcpConnection* connection() const { return socket_; }

    // AF raw byte to dB (floor -50; a raw 0 gives -50).
    static float afLevel(int raw);
    // Battery byte to percent (-1 for 64 or less).
    static int batteryPercent(int batt);

private:
    void checkPacket(int start, int len);
    void parsePacket(int len);
    void updateDevices();
    void breakChain();

    WirelessManager& manager_;
    QString address_;
    TcpConnection* socket_ = nullptr;
    uint8_t ringBuf_[kRingSize] = {};
    int ringBufPos_ = 0;
    int prevBufStart_ = -1;
    uint8_t packet_[kPacketSize] = {};
    std::map<QString, std::unique_ptr<S1046Device>> devices_;
};

class S1046Handler : public ReceiverFamilyHandler {
    Q_OBJECT
public:
    explicit S1046Handler(WirelessManager& manager, QObject* parent = nullptr);
    ~S1046Handler() override;

    void connectTo() override;
    S1046Box* box(const QString& address) const;

private:
    std::map<QString, S1046Box*> boxes_;
};

}  // namespace ks
