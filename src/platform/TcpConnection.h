#pragma once
// One outgoing TCP connection over QTcpSocket, shaped the way the receiver
// families use it:
//  - connect with or without a time-out; a refused or timed-out connect ends
//    in a `disconnected` event (QTcpSocket emits none for those); a connect
//    call that fails at once returns false and no event follows;
//  - reads are asked for one at a time: each `readData` delivers the bytes
//    that are there (or the next that arrive) once, in one `dataRead` event;
//    a read with a time-out that sees no data in time ends the connection;
//  - peer addresses are dotted IPv4 texts;
//  - `silence()` cuts every event, so a connection that is being replaced or
//    dropped can never call its owner again.
// Every event is delivered on the thread that owns the object (the main
// thread), never from inside a call made by the owner. An owner that drops
// the connection from one of its events uses deleteLater(), never delete.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

namespace ks {

class TcpConnection : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Connecting, Connected, Closed };

    explicit TcpConnection(QObject* parent = nullptr);
    ~TcpConnection() override;

    // Starts connecting; timeoutSeconds <= 0 means no time-out. Returns false
    // when the call fails at once (already used, empty host, port 0); then no
    // event follows and *error says why.
    bool connectToHost(const QString& host, quint16 port, double timeoutSeconds = -1,
                       QString* error = nullptr);

    State state() const { return state_; }
    bool isConnected() const { return state_ == State::Connected; }
    bool isConnecting() const { return state_ == State::Connecting; }
    // The host text and port given to connectToHost (also while connecting).
    QString targetHost() const { return targetHost_; }
    quint16 targetPort() const { return targetPort_; }
    // The peer's dotted address and port while connected, else empty / 0.
    QString connectedHost() const;
    quint16 connectedPort() const;
    QString localHost() const;

    // Asks for the next chunk; timeoutSeconds <= 0 means no time-out.
    void readData(double timeoutSeconds = -1, long tag = 0);
    // Queues bytes for sending; `dataWritten` follows once they are all handed to the system.
    void writeData(const QByteArray& bytes, long tag = 0);
    // Ends the connection; a `disconnected` event follows unless silenced.
    void disconnectFromHost();
    // No event of this object reaches anyone from now on.
    void silence();
    bool isSilenced() const { return silenced_; }

    // Bytes the system may hold for us before reading pauses.
    static constexpr qint64 kReadBufferSize = 1 << 20;

signals:
    void connected(const QString& host, quint16 port);
    void dataRead(const QByteArray& data, long tag);
    void dataWritten(long tag);
    // error is empty for a clean close asked for by the owner.
    void disconnected(const QString& error);

private:
    void onConnected();
    void onReadyRead();
    void onBytesWritten(qint64 n);
    void onSocketDisconnected();
    void onErrorOccurred();
    void deliverPendingRead();
    void finish(const QString& error);

    QTcpSocket* socket_ = nullptr;
    State state_ = State::Idle;
    QString targetHost_;
    quint16 targetPort_ = 0;
    QString peerHost_;
    quint16 peerPort_ = 0;
    QTimer connectTimer_;
    QTimer readTimer_;
    bool readPending_ = false;
    long readTag_ = 0;
    bool deliveryQueued_ = false;
    bool silenced_ = false;
    QString lastError_;
    struct PendingWrite {
        qint64 remaining;
        long tag;
    };
    std::vector<PendingWrite> writes_;
};

}  // namespace ks
