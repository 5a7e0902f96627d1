/*
 * Wraps a QUdpSocket so that datagrams, failed sends and closing reach the owner as signals.
 * Datagrams are passed on only between beginReceiving() and close(); until then they wait in the
 * socket. Send failures and the closed event are queued, so they never arrive inside the owner's
 * own call. Closing is final for sending and receiving.
 */
#include "platform/UdpSocket.h"

#include "platform/NetworkInterfaces.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace ks {

UdpSocket::UdpSocket(QObject* parent) : QObject(parent), socket_(new QUdpSocket(this)) {
    connect(socket_, &QUdpSocket::readyRead, this, &UdpSocket::onReadyRead);
}

// The child socket is deleted after this body, so its signals must no longer reach this object.
UdpSocket::~UdpSocket() { socket_->disconnect(this); }

bool UdpSocket::bindToPort(quint16 port, const QString& localAddress, QString* error) {
    // Without a local address the socket listens on every IPv4 interface.
    QHostAddress addr = QHostAddress::AnyIPv4;
    if (!localAddress.isEmpty() && !addr.setAddress(localAddress)) {
        if (error) *error = QStringLiteral("Not an address: %1").arg(localAddress);
        return false;
    }
    QAbstractSocket::BindMode mode = QAbstractSocket::DefaultForPlatform;
    if (reuse_) mode = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
    if (!socket_->bind(addr, port, mode)) {
        if (error) *error = socket_->errorString();
        return false;
    }
    return true;
}

bool UdpSocket::enableBroadcast(bool on, QString* error) {
    // The option is set on the system's descriptor, which exists only once the socket is bound, so
    // bindToPort() comes first.
    qintptr fd = socket_->socketDescriptor();
    if (fd < 0) {
        if (error) *error = QStringLiteral("Socket not bound");
        return false;
    }
    int v = on ? 1 : 0;
    if (::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_BROADCAST, &v, sizeof v) != 0) {
        if (error) *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return true;
}

bool UdpSocket::beginReceiving(QString* error) {
    if (closed_) {
        if (error) *error = QStringLiteral("Socket closed");
        return false;
    }
    receiving_ = true;
    // The readyRead for datagrams that came earlier was ignored by onReadyRead(), and Qt does not
    // repeat it while they stay unread. This queued call fetches them.
    if (isBound() && socket_->hasPendingDatagrams())
        QMetaObject::invokeMethod(this, &UdpSocket::onReadyRead, Qt::QueuedConnection);
    return true;
}

void UdpSocket::sendData(const QByteArray& data, const QString& host, quint16 port, long tag) {
    QHostAddress addr;
    QString why;
    // The first reason that applies is reported; the datagram is sent only when the checks before
    // it pass.
    if (closed_)
        why = QStringLiteral("Socket closed");
    else if (!addr.setAddress(host.trimmed()))
        why = QStringLiteral("Not an address: %1").arg(host);
    else if (port == 0)
        why = QStringLiteral("No port");
    else if (socket_->writeDatagram(data, addr, port) < 0)
        why = socket_->errorString();
    if (why.isEmpty()) return;
    QMetaObject::invokeMethod(
        this, [this, tag, why] { emit sendFailed(tag, why); }, Qt::QueuedConnection);
}

void UdpSocket::close() {
    if (closed_) return;
    closed_ = true;
    receiving_ = false;
    socket_->close();
    QMetaObject::invokeMethod(this, [this] { emit closed(QString()); }, Qt::QueuedConnection);
}

bool UdpSocket::isBound() const { return socket_->state() == QAbstractSocket::BoundState; }

QString UdpSocket::localHost() const { return isBound() ? dottedAddress(socket_->localAddress()) : QString(); }

quint16 UdpSocket::localPort() const { return isBound() ? socket_->localPort() : 0; }

void UdpSocket::onReadyRead() {
    if (!receiving_) return;
    // Reads until nothing is left, or readyRead would not fire again. The conditions are tested
    // every round because a handler may call close().
    while (receiving_ && isBound() && socket_->hasPendingDatagrams()) {
        QNetworkDatagram d = socket_->receiveDatagram(kMaxDatagram);
        if (!d.isValid()) break;
        emit datagramReceived(d.data(), dottedAddress(d.senderAddress()), static_cast<quint16>(d.senderPort()));
    }
}

}  // namespace ks
