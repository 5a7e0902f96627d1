#pragma once
// Shure network receivers: ULX-D and QLX-D (make 0), Axient AXT400 (make 1)
// and Axient Digital AD4D / AD4Q (make 8). One TCP connection per listed
// receiver (port 2202) carries "<"…">" framed ASCII messages: channel names
// on every discovery pass, meter reports switched on per channel, and seven
// battery and interference values asked once a second. A change of a
// channel's interference state posts a chat alert, at most one every 10 s.

#include "wireless/ReceiverFamilyHandler.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

namespace ks {

class TcpConnection;
class WirelessDevice;

class ShureHandler : public ReceiverFamilyHandler {
    Q_OBJECT
public:
    explicit ShureHandler(WirelessManager& manager, QObject* parent = nullptr);
    ~ShureHandler() override;

    void connectTo() override;
    // The once-a-second request pass.
    void askData();

    // Bytes received on a connection from peer (framing; public for tests).
    void receiveBytes(TcpConnection* connection, const QString& peer, const QByteArray& bytes);
    // One complete "<"…">" message (public for tests); connection may be null.
    void processMessage(const QString& message, const QString& peer, TcpConnection* connection);

    static void parseAxientULXD(const QStringList& words, WirelessDevice& device);
    static void parseAD4D(const QStringList& words, WirelessDevice& device);
    static int scaleRF(int value);

    int connectingCount() const;
    int connectedCount() const;

    // The requests of the once-a-second pass, in order.
    static const QStringList& askRequests();
    // A message longer than this without its ">" is dropped.
    static constexpr qsizetype kMaxMessage = 64 * 1024;
    static constexpr double kAlertInterval = 10.0;

private:
    struct Link {
        TcpConnection* connection = nullptr;
        bool connected = false;
        QByteArray reply;         // the message being assembled, from its "<"
        bool discarding = false;  // an over-long message is being skipped
    };
    Link* linkFor(TcpConnection* connection);
    void dropLink(TcpConnection* connection);
    void onConnected(TcpConnection* connection, const QString& host, quint16 port);
    void onDataRead(TcpConnection* connection, const QByteArray& bytes);
    void interferenceAlert(WirelessDevice& device, const QString& state);

    std::vector<std::unique_ptr<Link>> links_;
    double lastAlertTime_ = 0;
    QTimer askTimer_;
};

}  // namespace ks
