#pragma once
// Sony DWX receivers (make 6): a 10-byte hello datagram to UDP port 51010,
// whose reply tells the program to use TCP, then a connection to port 51000
// over which the receiver is asked for its status every 0.3 s. One
// SonyDevice per listed address owns both sockets, the poll timer and its
// request codec (sony_dwx/SonyDwx.h), whose callbacks write the records.
//
// Receivers differ in what header bytes 2-3 of a status reply hold (the
// reply's length, 00 00, or another count), so each connection's reads are
// cut into replies by a ReplyFramer: by that length once it has proved
// itself, otherwise one read per reply. Datagrams from any address but the
// device's own are ignored.

#include "wireless/ReceiverFamilyHandler.h"
#include "wireless/sony_dwx/SonyDwx.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

namespace ks {

class TcpConnection;
class UdpSocket;
class WirelessDevice;

class SonyDevice : public QObject {
    Q_OBJECT
public:
    SonyDevice(WirelessManager& manager, const QString& address, QObject* parent = nullptr);
    ~SonyDevice() override;

    // A new codec state and a hello.
    void resetAPI();
    // On a discovery pass: a new hello unless connected.
    void tryToConnect();
    void poll();

    const QString& ip() const { return ip_; }
    TcpConnection* tcpSocket() const { return tcpsocket_; }
    bool polling() const { return pollTimer_.isActive(); }
    // Reply bytes waiting for the rest of their reply.
    qsizetype pendingReplyBytes() const { return static_cast<qsizetype>(framer_.pendingBytes()); }

    // Codec callbacks (the owning device comes last).
    static void sonyDeviceFound(int channel, const char* name, size_t length, void* ref);
    static void sonyRfChanged(int channel, int a, int b, int state, void* ref);
    static void sonyBatteryChanged(int channel, int percent, void* ref);
    static void sonyBatteryMinutesChanged(int channel, int minutes, void* ref);
    static void sonyQualityChanged(int channel, int quality, void* ref);

private:
    void createUDPSocket();
    void createTCPSocket();
    void onDatagram(const QByteArray& data, const QString& sender);
    void onTcpData(const QByteArray& bytes);
    void onTcpDisconnected(TcpConnection* c);
    WirelessDevice* record(int channel) const;

    WirelessManager& manager_;
    QString ip_;
    QByteArray host_;  // ip_ as UTF-8, for the codec
    UdpSocket* udpsocket_ = nullptr;
    TcpConnection* tcpsocket_ = nullptr;
    QTimer pollTimer_;
    sony_dwx::WMAPI wmapi_;
    bool apiReady_ = false;
    uint8_t tx_buffer_[256] = {};
    sony_dwx::ReplyFramer framer_;  // cuts this connection's reads into replies
    int noticesLogged_ = 0;         // framing notices already logged on this connection
};

class SonyHandler : public ReceiverFamilyHandler {
    Q_OBJECT
public:
    explicit SonyHandler(WirelessManager& manager, QObject* parent = nullptr);
    ~SonyHandler() override;

    // The Sony pass: a device for each newly listed address, then every
    // device tries to connect (also those no longer listed).
    void updateDevices();
    void connectTo() override { updateDevices(); }

    const std::vector<SonyDevice*>& sonyDevices() const { return devices_; }

private:
    std::vector<SonyDevice*> devices_;
};

}  // namespace ks
