/*
 * Runs one outgoing TCP connection as a one-way state machine: Idle, Connecting, Connected,
 * Closed. Socket signals and two single-shot timers drive it, and time-outs, errors, a close by
 * the peer and the owner's own disconnect all end in finish(), which acts only once. A read is a
 * pending flag with a tag that waits until bytes are there, while writes queue up with their byte
 * counts so that each tag is reported when its last byte has gone.
 */
#include "platform/TcpConnection.h"

#include "platform/NetworkInterfaces.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace ks {

TcpConnection::TcpConnection(QObject* parent) : QObject(parent) {
    connectTimer_.setSingleShot(true);
    readTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, [this] {
        if (state_ == State::Connecting) finish(QStringLiteral("Connect timed out"));
    });
    connect(&readTimer_, &QTimer::timeout, this, [this] {
        if (state_ == State::Connected && readPending_) finish(QStringLiteral("Read timed out"));
    });
}

TcpConnection::~TcpConnection() {
    // The socket is a child object and outlives this destructor body, so its signals are cut
    // before abort() can call back into a half-destroyed object.
    silenced_ = true;
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

bool TcpConnection::connectToHost(const QString& host, quint16 port, double timeoutSeconds,
                                  QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // No path leads back to Idle, so an object serves one connection. A call refused by these
    // checks leaves it Idle and may be repeated with better arguments.
    if (state_ != State::Idle) return fail(QStringLiteral("Connection already used"));
    if (host.trimmed().isEmpty()) return fail(QStringLiteral("No host"));
    if (port == 0) return fail(QStringLiteral("No port"));

    targetHost_ = host;
    targetPort_ = port;
    state_ = State::Connecting;
    socket_ = new QTcpSocket(this);
    socket_->setReadBufferSize(kReadBufferSize);
    connect(socket_, &QTcpSocket::connected, this, &TcpConnection::onConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &TcpConnection::onReadyRead);
    connect(socket_, &QTcpSocket::bytesWritten, this, &TcpConnection::onBytesWritten);
    connect(socket_, &QTcpSocket::disconnected, this, &TcpConnection::onSocketDisconnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, &TcpConnection::onErrorOccurred);
    if (timeoutSeconds > 0) connectTimer_.start(static_cast<int>(timeoutSeconds * 1000.0));

    QHostAddress literal;
    // A literal address is used as it is and needs no name lookup.
    if (literal.setAddress(host.trimmed()))
        socket_->connectToHost(literal, port);
    else
        socket_->connectToHost(host.trimmed(), port);
    return true;
}

QString TcpConnection::connectedHost() const { return state_ == State::Connected ? peerHost_ : QString(); }

quint16 TcpConnection::connectedPort() const { return state_ == State::Connected ? peerPort_ : 0; }

QString TcpConnection::localHost() const {
    return socket_ && state_ == State::Connected ? dottedAddress(socket_->localAddress()) : QString();
}

void TcpConnection::onConnected() {
    if (state_ != State::Connecting) return;
    connectTimer_.stop();
    state_ = State::Connected;
    peerHost_ = dottedAddress(socket_->peerAddress());
    peerPort_ = socket_->peerPort();
    if (!silenced_) emit connected(peerHost_, peerPort_);
    // Bytes may already wait (a peer that speaks first).
    if (readPending_ && socket_ && socket_->bytesAvailable() > 0) deliverPendingRead();
}

// One read can be pending at a time: a second call before the data arrives replaces the tag and
// time-out of the first.
void TcpConnection::readData(double timeoutSeconds, long tag) {
    if (state_ == State::Closed || silenced_) return;
    readPending_ = true;
    readTag_ = tag;
    if (timeoutSeconds > 0 && state_ == State::Connected)
        readTimer_.start(static_cast<int>(timeoutSeconds * 1000.0));
    else
        readTimer_.stop();
    if (state_ == State::Connected && socket_->bytesAvailable() > 0) deliverPendingRead();
}

void TcpConnection::deliverPendingRead() {
    // Always from the event loop, never inside the owner's own call.
    if (deliveryQueued_) return;
    // Several triggers, such as readyRead and a new readData(), share one queued delivery.
    deliveryQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            deliveryQueued_ = false;
            // The state is tested again because the connection may have closed or been silenced
            // while the call was queued.
            if (!readPending_ || state_ != State::Connected || silenced_) return;
            QByteArray bytes = socket_->readAll();
            if (bytes.isEmpty()) return;
            // Cleared before the event so that its handler can ask for the next chunk.
            readPending_ = false;
            readTimer_.stop();
            emit dataRead(bytes, readTag_);
        },
        Qt::QueuedConnection);
}

void TcpConnection::onReadyRead() {
    if (readPending_ && state_ == State::Connected) deliverPendingRead();
}

void TcpConnection::writeData(const QByteArray& bytes, long tag) {
    if (state_ != State::Connected || bytes.isEmpty()) return;
    qint64 n = socket_->write(bytes);
    if (n < 0) return;  // the socket's error event ends the connection
    writes_.push_back({n, tag});
}

// Shares the count out over the writes in order. With 100 and 50 bytes queued, a report of 120
// completes the first and leaves 30 of the second.
void TcpConnection::onBytesWritten(qint64 n) {
    while (n > 0 && !writes_.empty()) {
        PendingWrite& w = writes_.front();
        qint64 take = std::min(n, w.remaining);
        w.remaining -= take;
        n -= take;
        if (w.remaining == 0) {
            // The tag is copied since erase() invalidates w, and the entry is gone before a
            // handler can queue another write.
            long tag = w.tag;
            writes_.erase(writes_.begin());
            if (!silenced_) emit dataWritten(tag);
        }
    }
}

void TcpConnection::disconnectFromHost() {
    if (state_ == State::Idle || state_ == State::Closed) return;
    QMetaObject::invokeMethod(this, [this] { finish(QString()); }, Qt::QueuedConnection);
}

// Cuts the events but leaves the socket and state_ alone; disconnectFromHost() still closes the
// connection, quietly.
void TcpConnection::silence() {
    silenced_ = true;
    readPending_ = false;
    readTimer_.stop();
}

void TcpConnection::onErrorOccurred() {
    if (!socket_) return;
    lastError_ = socket_->errorString();
    // A failed connect never reaches the connected state, so QTcpSocket sends
    // no disconnected signal: report it here.
    if (state_ == State::Connecting) {
        finish(lastError_);
        return;
    }
    // If the socket is not yet unconnected, the error is only remembered, and
    // onSocketDisconnected() passes it on when the connection goes down.
    if (state_ == State::Connected && socket_->state() == QAbstractSocket::UnconnectedState)
        finish(lastError_);
}

void TcpConnection::onSocketDisconnected() {
    if (state_ == State::Connected || state_ == State::Connecting) finish(lastError_);
}

void TcpConnection::finish(const QString& error) {
    if (state_ == State::Closed) return;
    // Bytes that arrived just before the peer closed still reach a pending read.
    if (state_ == State::Connected && readPending_ && !silenced_ && socket_ &&
        socket_->bytesAvailable() > 0) {
        QByteArray bytes = socket_->readAll();
        readPending_ = false;
        emit dataRead(bytes, readTag_);
        // The dataRead handler runs arbitrary owner code, so the state is tested again to keep
        // disconnected from being sent twice.
        if (state_ == State::Closed) return;
    }
    state_ = State::Closed;
    connectTimer_.stop();
    readTimer_.stop();
    readPending_ = false;
    // Writes still waiting here get no dataWritten event.
    writes_.clear();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
    if (!silenced_) emit disconnected(error);
}

}  // namespace ks
