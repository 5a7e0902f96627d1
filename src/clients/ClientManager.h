#pragma once
// The client server. Remote client apps connect over TCP (port 57576) and
// exchange client messages in frames: an 8-byte header (the 32-bit marker 123
// and the 32-bit body length, both little-endian) followed by the body, a
// keyed archive whose root is one dictionary. The server accepts and keeps
// the connections, greets each with the client slot names, reads frames and
// hands each decoded message to its delegate, frames and writes outgoing
// messages, and announces itself by DNS-SD ("_kestrune._tcp.").
//
// Everything runs on the main thread.

#include "platform/CurrentInstance.h"
#include "platform/KeyedArchive.h"
#include "platform/PlistValue.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace ks {

class ServicePublisher;

// The receiver of what the server hears; called on the main thread.
class ClientManagerDelegate {
public:
    virtual ~ClientManagerDelegate() = default;
    // Right after a connection has been accepted.
    virtual void connected(QTcpSocket* connection) = 0;
    // Once per complete incoming frame whose body decoded to a dictionary.
    // body is the frame's body exactly as received, for an exact relay.
    virtual void messageReceived(const PlistValue& message, const QByteArray& body, QTcpSocket* connection) = 0;
    // After a connection has ended. error is empty when the peer closed it;
    // ip is the address under which the server held this very connection, or
    // empty (a newer connection of the address replaced it).
    virtual void disconnected(const QString& error, const QString& ip) = 0;
};

class ClientManager : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kClientPort = 57576;
    static constexpr qint32 kFrameMarker = 123;
    static constexpr int kHeaderSize = 8;
    // Incoming bodies above this close the connection.
    static constexpr quint32 kMaxBodyLength = 1u << 20;
    // Open connections at most. At the limit a new connection displaces the
    // oldest one that has not identified itself yet; when every connection
    // has, the new one is closed at once.
    static constexpr int kMaxConnections = 64;
    // A connection identifies itself with its first complete message; one
    // that has not within this time is closed (an idle program must not hold
    // the desk's client port).
    static constexpr int kIdentifyTimeoutMs = 10000;
    // A frame must be complete this soon after its first byte arrived, or its
    // connection is closed (a client that trickles or stalls must not hold a
    // connection and its buffers for ever).
    static constexpr int kFrameTimeoutMs = 10000;
    // Bytes waiting to be written to one connection above this close it
    // (a client that stops reading must not make the desk's memory grow).
    static constexpr qint64 kMaxQueuedBytes = qint64(32) << 20;
    // Each write of the single-connection send must finish this soon after it begins.
    static constexpr int kWriteTimeoutMs = 5000;
    static constexpr int kDefaultStreamPort = 57575;
    static inline const QString kDefaultServiceIdentifier = QStringLiteral("kestrune");

    static ClientManager& sharedInstance();

    // port 0 picks a free port (tests).
    explicit ClientManager(quint16 port = kClientPort, QObject* parent = nullptr);
    ~ClientManager() override;

    // Opens the listener and publishes the announcement, once; does nothing in
    // client mode.
    void startListening();
    bool isListening() const;
    // The port startListening() will listen on (tests use 0 for a free one);
    // no effect once listening.
    void setListenPort(quint16 port) { port_ = port; }
    // The listener's local port (0 before listening).
    quint16 serverPort() const;

    // One frame to every connection, in order of acceptance.
    void sendDictionaryToEveryone(const PlistValue& message);
    // One frame to the most recent connection of the address.
    void sendDictionaryTo(const PlistValue& message, const QString& ip);
    // The same message to each of these addresses, encoded once.
    void sendDictionaryTo(const PlistValue& message, const QList<QString>& ips);
    // One frame to every connection of the address (audio stream messages).
    void sendStream(const PlistValue& message, const QString& host);
    // One frame on one connection; each of its writes must finish within 5 s
    // of beginning or the connection is closed. Does nothing for a connection
    // the server does not hold (any more).
    void sendDictionaryTo(QTcpSocket* connection, const PlistValue& message);
    // A received body, unchanged, in a new frame to every connection.
    void relayToEveryone(const QByteArray& body);

    void startStreamTo(QTcpSocket* connection);
    void stopStreamTo(QTcpSocket* connection);
    QString streamHost() const { return streamHost_; }
    int streamPort() const { return streamPort_; }

    // "port %d" with the listener's port; logs the machine's IPv4 interfaces first.
    QString localDescription() const;

    // Open connections in order of acceptance.
    const QList<QTcpSocket*>& connectedSockets() const { return connectedSockets_; }
    // Peer address to its most recently accepted connection.
    const QHash<QString, QTcpSocket*>& socketIPs() const { return socketIPs_; }
    // The dotted IPv4 text (or IPv6 text) of a connection's peer.
    static QString peerAddress(const QTcpSocket* connection);

    ClientManagerDelegate* delegate() const { return delegate_; }
    // Not owned; the delegate clears itself (setDelegate(nullptr)) before it goes away.
    void setDelegate(ClientManagerDelegate* delegate) { delegate_ = delegate; }

    // The names sent as "ClientNames" (the four client slots).
    void setClientNamesProvider(std::function<QStringList()> provider);

    // Settings: the word of the service type (ksIdentifier) and client mode
    // (actAsClient: no listener, no announcement). Read from the user settings
    // unless set here (tests).
    void setServiceIdentifier(const QString& identifier) { serviceIdentifier_ = identifier; }
    QString serviceIdentifier() const;
    void setActAsClient(bool on) { actAsClient_ = on; }
    bool actAsClient() const;
    // "_<identifier>._tcp."; an identifier that is not a DNS-SD service name
    // (1 to 15 letters, digits and hyphens, at least one letter, no hyphen at
    // either end or twice in a row) gives the default with a log line.
    static QString serviceType(const QString& identifier);
    static bool isValidServiceName(const QString& identifier);

    // Whether startListening() publishes the announcement (tests on spare ports turn it off).
    void setAnnounces(bool on) { announces_ = on; }
    void setMaxQueuedBytes(qint64 bytes) { maxQueuedBytes_ = bytes; }
    // Ends the connections whose timed write has run past its 5 s. A 250 ms
    // timer runs this while timed writes are pending; callers may run it at once.
    void checkWriteTimeouts();

signals:
    // The announcement's outcome (also logged).
    void servicePublished(const QString& name);
    void servicePublishFailed(const QString& error);

private:
    struct Connection;

    void acceptConnections();
    void readFrames(QTcpSocket* socket);
    void handleDisconnect(QTcpSocket* socket);
    void closeConnection(Connection& c, const QString& reason);
    // Queues one frame; false when the connection had to be closed.
    bool writeFrame(Connection& c, const QByteArray& header, const QByteArray& body, bool timed);
    Connection* connectionFor(const QTcpSocket* socket);
    QByteArray archive(const PlistValue& message) const;
    static QByteArray frameHeader(qsizetype bodyLength);
    void publishService();

    quint16 port_;
    // Stream and level messages (hundreds a second) are archived from their
    // shape's kept objects with the new data put in.
    mutable PatchingArchiver archiver_;
    QTcpServer* server_ = nullptr;
    std::unique_ptr<ServicePublisher> netService_;
    QList<QTcpSocket*> connectedSockets_;
    QHash<QString, QTcpSocket*> socketIPs_;
    std::unordered_map<const QTcpSocket*, std::unique_ptr<Connection>> connections_;
    ClientManagerDelegate* delegate_ = nullptr;
    QString streamHost_;
    int streamPort_ = kDefaultStreamPort;
    std::function<QStringList()> clientNames_;
    std::optional<QString> serviceIdentifier_;
    std::optional<bool> actAsClient_;
    bool announces_ = true;
    bool started_ = false;
    qint64 maxQueuedBytes_ = kMaxQueuedBytes;
    QTimer* timeoutTimer_ = nullptr;
};

}  // namespace ks
