#pragma once
// One serial port with a Sound Devices receiver (115200 baud, 8N1, ASCII
// commands ending in CR, replies ending in ">"). The device asks whether a
// receiver is there ("SUPERSLOT 1"), how many channels it has, and then runs
// an endless chain of requests, one at a time, each answered or timed out
// (0.5 s) before the next goes out: STATUS, GFREQ, TXBATT and TXPARAM for
// every channel, then 101 antenna-level requests (RSSIS) round the channels,
// then over again. Every receiver channel gets one record, named by its
// frequency and channel number. Main thread only.

#include "wireless/SerialReceiverDevice.h"

#include <QByteArray>
#include <QTimer>

#include <optional>

namespace ks {

class SoundDevicesDevice : public SerialReceiverDevice {
    Q_OBJECT
public:
    enum Tag { TagSuperslot = 1, TagChannels = 2, TagSingle = 3, TagDouble = 4, TagQuadrum = 5 };

    explicit SoundDevicesDevice(QObject* parent = nullptr);
    ~SoundDevicesDevice() override;

    void startDiscoveryFromPort(const SerialPortInfo& port) override;
    void stop() override;

    int channels() const { return channels_; }
    int channelNow() const { return channelNow_; }
    QString param() const { return param_; }

    // --- Reply texts ---
    // Whether a text is a complete reply (the matchers of the requests).
    static bool superslotResponse(const QByteArray& text);
    static bool channelResponse(const QByteArray& text);
    static bool paramResponse(const QByteArray& text, const QString& param);
    // Leading blanks, an optional sign, decimal digits; none give 0.
    static int readInt(const QString& text);
    // The record name: "606.500 MHz (1)".
    static QString nameForChannel(int freqKHz, int channel);

    struct SingleValue { int channel; QString value; };
    struct DoubleValue { int channel; int b; int a; };
    struct QuadrumValue { int channel; int flag; };
    static std::optional<SingleValue> readSingle(const QString& text);
    static std::optional<DoubleValue> readDouble(const QString& text);
    static std::optional<QuadrumValue> readQuadrum(const QString& text);

private:
    void openAndAsk();
    void setSuperslot();
    void askChannels();
    void askSingleParameter(const QString& p, int channel);
    void askDoubleParameter(const QString& p, int channel);
    void askQuadrumParameter(const QString& p, int channel);
    void ask(const QString& p, int channel, int tag);
    void restartChain();
    void replyReceived(int tag, const QByteArray& reply);
    void timedOut(int tag);
    void readValues(int tag, const QString& text);

    int channels_ = 0;
    int channelNow_ = 1;
    QString param_ = QStringLiteral("STATUS");
    int commandCounter_ = 0;
    bool stopped_ = false;
    QTimer openTimer_;
};

}  // namespace ks
