#pragma once
// One receiver channel's record in the receiver table. Every family writes
// the same fields; readers (warnings, level routing, level history, main
// window, remote clients) look records up by name on their own timers and
// take the values as they are. Main thread only.

#include "platform/TcpConnection.h"
#include "platform/UdpSocket.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace ks {

// Make numbers: stored in each record's deviceType, in each address-list
// entry, and the row of the make popup of the address-list editor.
enum WirelessDeviceType : unsigned {
    DeviceTypeShure = 0,               // Shure ULX-D / QLX-D
    DeviceTypeShureAxient = 1,         // Shure Axient AXT400
    DeviceTypeShureUHF = 2,            // Shure UHF-R
    DeviceTypeSennheiserG3 = 3,        // Sennheiser G3
    DeviceTypeWisycomMRK960 = 4,       // Wisycom MRK960
    DeviceTypeSennheiserEM373 = 5,     // Sennheiser EM
    DeviceTypeSonyDWR = 6,             // Sony DWX
    DeviceTypeLectroSonicsVenue2 = 7,  // Lectrosonics Venue 2
    DeviceTypeShureAD4 = 8,            // Shure Axient Digital AD4D / AD4Q
    DeviceTypeSennheiser1046 = 9,      // Sennheiser 1046 rack interface, also the demo receiver
    DeviceTypeSennheiser6000 = 10,     // Sennheiser 6000
    DeviceTypeBeyer = 11,              // Beyer
    DeviceTypeSennheiser9000 = 12,     // Sennheiser 9000
    DeviceTypeWisycomMRK980 = 13,      // Wisycom MRK980
    DeviceTypeLectrosonicsD2 = 14,     // Lectrosonics D2
    DeviceTypeSennheiser3532 = 15,     // Sennheiser 3532 (serial bus)
    DeviceTypeSoundDevices = 16,       // Sound Devices (serial)
};
constexpr int kWirelessDeviceTypeCount = 17;

class WirelessDevice : public QObject {
    Q_OBJECT
public:
    WirelessDevice();
    ~WirelessDevice() override;

    // --- Fields (initial values are those of a new record) ---
    QString name;     // the record's key in the table
    QString ip;       // dotted IPv4 address; serial families: the port's name
    QString channel;  // channel within the receiver ("" for G3 and the demo receiver)
    unsigned deviceType = 0;
    QPointer<UdpSocket> socket;         // UDP families: the local socket to this receiver (not owned)
    QPointer<TcpConnection> tcpSocket;  // TCP families keeping one connection per receiver (not owned)
    double lastSeen = 0;                // ks::Clock seconds of the last accepted reply
    int rf = 0;                         // percent; -1 = no transmitter / not reported
    int rfA = 0, rfB = 0;               // percent per antenna; -1 = antenna not in use
    int afA = 0, afB = 0;               // audio level per diversity branch, dB
    int quality = 0;                    // link quality, nominally 0..5
    bool isA_active = false, isB_active = false, isC_active = false, isD_active = false;
    int battery = -1;         // percent; -1 not reported; -2 empty transmitter (9000 family)
    int batteryMinutes = -1;  // below 1: no time known
    int batteryMaxVoltage = 0;
    int freq = -1;  // kHz; -1 not reported
    QString interferenceStatus = QStringLiteral("NONE");
    int rejectedValues = 0;

    bool demo() const { return demo_; }
    bool active() const { return active_; }

    // Starts the record's own poll (once at once, then every 10 s); only
    // true has an effect.
    void setActive(bool on);
    // Makes this the simulated demo receiver.
    void setDemo(bool on);
    bool requestTimerRunning() const { return requestTimer_.isActive(); }

    // One poll request (G3 and UHF-R records; other makes send nothing).
    void doRequest();
    void sendUDPData(const QString& address, quint16 port, const QString& message, long tag = 0);
    // Stamps lastSeen, then parses a G3 status or UHF-R meter sample.
    void parseResponse(const QString& text);

    // 0 none, 1 A only, 2 B only, 3 both.
    int diversity() const;
    // "" without a known time, else minsToString(batteryMinutes).
    QString batteryString() const;
    // 95 -> "1:35", 65 -> "1:05".
    static QString minsToString(int minutes);

    // One step of the demo simulation (public for tests).
    void updateDemoValues();
    void setDemoStartTime(double t) { demoStart_ = t; }

private:
    void parseG3(const QString& text);
    void parseUhfr(const QString& text);

    bool active_ = false;
    bool demo_ = false;
    QTimer requestTimer_;
    QTimer demoTimer_;
    double demoStart_ = 0;
    int dropCountA_ = 0, dropValueA_ = 0, dropDurationA_ = 0;
    int dropCountB_ = 0, dropValueB_ = 0, dropDurationB_ = 0;
};

}  // namespace ks
