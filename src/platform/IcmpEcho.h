#pragma once
// One ICMP echo ("ping") to one host. Uses an unprivileged datagram ICMP
// socket where the system allows it (net.ipv4.ping_group_range), else a raw
// socket (needs root or CAP_NET_RAW), else reports failure. Replies are matched
// by sequence number (the kernel rewrites the identifier of datagram ICMP
// sockets), and on raw sockets also by identifier and source address.
// Results arrive on the owning thread through the signals, at most one of
// `replyReceived` / `failed`; the object never times out by itself.

#include <QHostAddress>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace ks {

class IcmpEcho : public QObject {
    Q_OBJECT
public:
    enum class SocketKind { None, Datagram, Raw };

    explicit IcmpEcho(const QString& host, QObject* parent = nullptr);
    ~IcmpEcho() override;

    QString hostName() const { return host_; }
    // Resolves the host, opens the socket and sends one echo request.
    void start();
    // Closes the socket; no further signal.
    void stop();

    SocketKind socketKind() const { return kind_; }
    quint16 sequence() const { return seq_; }

    // Bytes of payload after the 8-byte ICMP header (the usual ping size).
    static constexpr int kPayloadSize = 56;

signals:
    void sent();
    void replyReceived(int roundTripMs);
    void failed(const QString& error);

private:
    void sendTo(const QHostAddress& address);
    void onReadable();
    void fail(const QString& error);

    QString host_;
    QHostAddress target_;
    int fd_ = -1;
    SocketKind kind_ = SocketKind::None;
    QSocketNotifier* notifier_ = nullptr;
    quint16 ident_ = 0;
    quint16 seq_ = 0;
    qint64 sentAtMs_ = 0;
    bool done_ = false;
    int lookupId_ = -1;
};

}  // namespace ks
