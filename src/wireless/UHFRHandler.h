#pragma once
// Shure UHF-R receivers (make 2): ASCII datagrams on UDP port 2202. Every
// discovery pass asks each listed receiver for the names of its two
// channels; the first name report creates the channel's record, which from
// then on asks for meter samples by itself (WirelessDevice::doRequest).

#include "wireless/ReceiverFamilyHandler.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace ks {

class UdpSocket;

class UHFRHandler : public ReceiverFamilyHandler {
    Q_OBJECT
public:
    explicit UHFRHandler(WirelessManager& manager, QObject* parent = nullptr);
    ~UHFRHandler() override;

    void connectTo() override;
    // One datagram on one of the handler's sockets (public for tests).
    void handleDatagram(const QByteArray& data, const QString& sender, UdpSocket* socket);

    const std::vector<UdpSocket*>& sockets() const { return sockets_; }

private:
    std::vector<UdpSocket*> sockets_;
};

}  // namespace ks
