#pragma once
// A UDP socket over QUdpSocket, shaped the way the receiver families use it:
// port reuse, binding to one interface's address, broadcast, continuous
// receiving, sends without time-out that report failures as events, and
// dotted IPv4 addresses for the local side and for senders. Events are
// delivered on the owning (main) thread.

#include <QByteArray>
#include <QObject>
#include <QString>

class QUdpSocket;

namespace ks {

class UdpSocket : public QObject {
    Q_OBJECT
public:
    explicit UdpSocket(QObject* parent = nullptr);
    ~UdpSocket() override;

    // Before binding: let other sockets bind the same address and port.
    void setPortReuse(bool on) { reuse_ = on; }
    // Binds to port (0: the system chooses) on the local address given
    // (empty: every address). False with *error on failure.
    bool bindToPort(quint16 port, const QString& localAddress = {}, QString* error = nullptr);
    bool enableBroadcast(bool on, QString* error = nullptr);
    // Starts delivering datagrams; a socket never bound receives on the port
    // the system gives it at its first send.
    bool beginReceiving(QString* error = nullptr);
    // Sends without time-out; a failure comes back as `sendFailed` with the tag.
    void sendData(const QByteArray& data, const QString& host, quint16 port, long tag = 0);
    void close();

    bool isBound() const;
    QString localHost() const;  // dotted, empty when not bound
    quint16 localPort() const;

    // Datagrams larger than this are not read whole (UDP's own limit).
    static constexpr int kMaxDatagram = 65536;

signals:
    void datagramReceived(const QByteArray& data, const QString& senderHost, quint16 senderPort);
    void sendFailed(long tag, const QString& error);
    void closed(const QString& error);

private:
    void onReadyRead();

    QUdpSocket* socket_;
    bool reuse_ = false;
    bool receiving_ = false;
    bool closed_ = false;
};

}  // namespace ks
