#pragma once
// One serial port with a bus of Sennheiser 3532 receivers (19200 baud,
// 8 data bits, even parity, 1 stop bit). A discovery pass asks every bus ID
// from 1 to 127 for its carrier frequency, one poll per tick (0.05 s), and
// creates a receiver record per answering receiver; then the found receivers
// are polled without end, one poll per tick: 80 RF polls in turn, then a
// sweep of battery polls, one per receiver.
//
// Replies have no framing but their length: the bytes that arrived since
// the last tick are the reply to the last poll when there are exactly as
// many as it expects. A reply cut by a tick (part of it before, the rest
// after) is dropped, and its late rest is not counted to the next poll: the
// next window holding exactly the missing bytes, or the missing bytes and a
// whole reply, loses them.
//
// A receiver may also answer a whole tick late, into the window of the next
// poll. So in steady polling a window that stayed empty is followed by a
// quiet tick (no poll; whatever arrives in it is dropped), and in discovery
// an ID that answered counts only once it answers the same frequency again
// after a quiet tick.
// Main thread only.

#include "wireless/SerialReceiverDevice.h"

#include <QByteArray>
#include <QTimer>

#include <cstdint>
#include <utility>
#include <vector>

namespace ks {

class WirelessDevice;

// What the bytes of one tick's window answer: exactly the last poll's reply,
// or nothing. Keeps count of the rest of a reply that the last tick cut, so
// that rest is not taken for the next poll's reply.
class S3532ReplyWindow {
public:
    enum class Outcome { Nothing, Reply, TooMuch, Cut };
    // `bytes` came in the window of a poll that expects `expected` reply
    // bytes (`quiet`: no poll went out, so they answer nothing). A whole reply
    // is put in `reply`.
    Outcome take(const QByteArray& bytes, int expected, bool quiet, QByteArray* reply);
    void reset() { lateBytes_ = 0; }

private:
    int lateBytes_ = 0;  // the rest of a reply cut by the last tick
};

class S3532Device : public SerialReceiverDevice {
    Q_OBJECT
public:
    explicit S3532Device(QObject* parent = nullptr);
    ~S3532Device() override;

    void startDiscoveryFromPort(const SerialPortInfo& port) override;
    void stop() override;
    // Every found receiver shows its bus address on its display.
    void showAddresses();
    // Every receiver on the bus stops showing it (one message per byte value).
    void hideAddresses();

    // [address byte, frequency in kHz] per receiver found, in the order found.
    using Pair = std::pair<int, int>;
    const std::vector<Pair>& detectedIDs() const { return detectedIDs_; }
    bool polling() const { return contTimer_ != nullptr; }
    bool discovering() const { return freqTimer_ != nullptr; }

    // --- The bus codec ---
    // The address byte of ID 1..127: the ID shifted left, its low bit making
    // the count of 1 bits odd.
    static uint8_t addressByte(int id);
    static int idOfAddress(int address) { return (address >> 1) & 0x7F; }
    // Applies a reply's correction byte (its last byte) to the bytes before it.
    static QByteArray corrected(const QByteArray& reply);
    // The record name of a receiver.
    static QString nameFromFreq(int freqKHz, int address, const QString& portName);
    // Raw RF level -> the level before the percent scale, and in percent (unbounded).
    static float rfSignal(int raw);
    static int rfPercent(float signal);
    // Raw audio level -> dB; 0 has no logarithm and gives the lowest level.
    static int audioLevel(int raw);
    // Battery byte -> percent (-1 above 20).
    static int batteryPercent(int b);

    static constexpr uint8_t kFrequencyPoll = 0x21;
    static constexpr uint8_t kBatteryPoll = 0x8E;
    static constexpr uint8_t kRfPoll = 0x95;
    static constexpr int kMinFrequency = 300001;
    static constexpr int kMaxFrequency = 999999;
    static constexpr int kBatteryEvery = 80;

private:
    void openAndScan();
    void pollNextDevice();
    void pollContinuous();
    // Takes in the window's bytes as the last poll's reply; how many came.
    qsizetype parsePreviousResponse();
    // This tick polls nothing; the window it opens answers nothing.
    void pollQuiet();
    void addReceiver(const Pair& pair);
    void parse(const QByteArray& reply);
    void sendPoll(int address, uint8_t command, int expected);
    WirelessDevice* recordOf(const Pair& pair) const;
    void bytesReceived(const QByteArray& bytes);

    int iidee_ = 1;
    int polledID_ = 0;
    Pair polledDevice_{0, 0};
    int expectedBytes_ = 0;
    QByteArray recBuffer_;
    S3532ReplyWindow window_;
    bool quietWindow_ = false;  // no poll went out at the last tick
    int heardFrequency_ = -1;   // the frequency of the window's reply, if it held one
    enum class Confirm { None, Quiet, Asked };
    Confirm confirm_ = Confirm::None;  // an ID that answered in discovery is asked again
    Pair candidate_{0, 0};
    std::vector<Pair> detectedIDs_;
    long long counter_ = 0;
    int batteryCounter_ = 0;
    QTimer* freqTimer_ = nullptr;
    QTimer* contTimer_ = nullptr;
    QTimer openTimer_;
};

}  // namespace ks
