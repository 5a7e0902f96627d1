#pragma once
// Sennheiser EM receivers (make 5): fixed binary datagrams from local UDP
// port 8138 on every IPv4 interface to port 8137 of the receiver. A receiver
// has two channels, "1" and "2". Every discovery pass asks each listed
// receiver for the names and data of both channels; name replies create the
// records. The data of both channels is asked for again once a second, so a
// receiver that answers keeps its records fresh well within the warning
// pass's 5 s.

#include "wireless/ReceiverFamilyHandler.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <vector>

namespace ks {

class UdpSocket;

class EMHandler : public ReceiverFamilyHandler {
    Q_OBJECT
public:
    explicit EMHandler(WirelessManager& manager, QObject* parent = nullptr);
    ~EMHandler() override;

    void connectTo() override;
    // The once-a-second data requests (from the first discovery pass on).
    void askData();
    bool dataTimerRunning() const { return dataTimer_.isActive(); }

    static QByteArray askName0();
    static QByteArray askName1();
    static QByteArray askData0();
    static QByteArray askData1();
    // Raw RF reading to percent (300 or more is 100).
    static int rfPercent(unsigned value);
    // Battery code to percent (-1 for 0).
    static int batteryPercent(unsigned code);

    // One datagram on one of the handler's sockets (public for tests).
    void handleDatagram(const QByteArray& data, const QString& sender, UdpSocket* socket);
    const std::vector<UdpSocket*>& sockets() const { return sockets_; }

private:
    void sendToListed(const std::vector<QByteArray>& requests, bool logSearch);

    std::vector<UdpSocket*> sockets_;
    QTimer dataTimer_;
};

}  // namespace ks
