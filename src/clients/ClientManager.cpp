/*
 * Accepts client sockets, cuts their bytes into frames and sends frames back. Each accepted socket
 * gets a Connection record in connections_, and methods look the socket up there before they use
 * its state. Incoming bytes go through readFrames() to the delegate; outgoing messages go through
 * archive() and frameHeader() to writeFrame(), which enforces the queue limit. To end an accepted
 * connection, closeConnection() marks it and aborts the socket, and handleDisconnect() removes it
 * later from the event loop, so a Connection reference stays valid while a read or write is under
 * way. connectedSockets_, socketIPs_ and connections_ must stay in step.
 */
#include "clients/ClientManager.h"

#include "core/UserSettingsManager.h"
#include "platform/Clock.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "platform/ServicePublisher.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <deque>

namespace ks {

namespace {

QStringList defaultClientNames() {
    QStringList names;
    for (int i = 1; i <= 4; ++i) names << QStringLiteral("Client %1").arg(i);
    return names;
}

// Gives one text per peer, because the result is a key in socketIPs_ and is compared with
// streamHost_. An IPv4 peer seen through an IPv6 socket gets the same dotted text as a plain IPv4
// one, and an IPv6 address loses its scope (the part after the percent sign). A null address gives
// an empty string.
QString normalizedAddress(const QHostAddress& address) {
    if (address.isNull()) return {};
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);  // also unwraps "::ffff:a.b.c.d"
    if (isV4) return QHostAddress(v4).toString();
    QHostAddress plain(address);
    plain.setScopeId(QString());
    return plain.toString();
}

}  // namespace

// State of one accepted socket. queued and written are running totals since the connection began,
// so a timed write can be described by its offsets in the outgoing byte stream. Example: with 100
// bytes queued so far, a timed frame with a 50-byte body gives the ranges 100 to 108 (header) and
// 108 to 158 (body).
struct ClientManager::Connection {
    QTcpSocket* socket = nullptr;
    QString ip;
    quint16 port = 0;
    bool readingBody = false;
    quint32 bodyLength = 0;
    bool closing = false;
    QString error;     // why the connection ended; empty when the peer closed it
    qint64 queued = 0;   // bytes handed to the socket so far
    qint64 written = 0;  // of those, bytes the socket has written
    struct TimedWrite {
        qint64 start = 0;
        qint64 end = 0;
        double begun = -1;  // clock time when the bytes before it were written
    };
    // In stream order, so only the front range can be in progress.
    std::deque<TimedWrite> timed;
    QTimer* frameTimer = nullptr;  // runs while a frame has begun but is not complete
    bool identified = false;       // a complete message has arrived
    QTimer* identifyTimer = nullptr;
};

ClientManager& ClientManager::sharedInstance() {
    return CurrentInstance<ClientManager>::get("ClientManager");
}

ClientManager::ClientManager(quint16 port, QObject* parent)
    : QObject(parent), port_(port), clientNames_(defaultClientNames) {
    // Created idle; writeFrame() starts it for a timed write and checkWriteTimeouts() stops it
    // when none is pending. With this interval an overdue write is noticed about a quarter of a
    // second late at worst, as long as the event loop runs.
    timeoutTimer_ = new QTimer(this);
    timeoutTimer_->setInterval(250);
    connect(timeoutTimer_, &QTimer::timeout, this, &ClientManager::checkWriteTimeouts);
}

ClientManager::~ClientManager() {
    netService_.reset();
    // The sockets are children of the server object, which the QObject base destroys only after
    // the members here are gone. Cutting their signals first keeps the handlers from running on
    // destroyed maps.
    for (QTcpSocket* s : std::as_const(connectedSockets_)) s->disconnect(this);
}

void ClientManager::setClientNamesProvider(std::function<QStringList()> provider) {
    // An empty provider restores the default names, so clientNames_ can be called without a check.
    clientNames_ = provider ? std::move(provider) : std::function<QStringList()>(defaultClientNames);
}

QString ClientManager::serviceIdentifier() const {
    // The optional tells "not set" from "set to empty": even an empty identifier set here
    // overrides the user setting. Without an override the setting is read anew at each call.
    return serviceIdentifier_ ? *serviceIdentifier_ : UserSettingsManager::sharedInstance().ksIdentifier;
}

bool ClientManager::actAsClient() const {
    return actAsClient_ ? *actAsClient_ : UserSettingsManager::sharedInstance().actAsClient;
}

bool ClientManager::isValidServiceName(const QString& identifier) {
    if (identifier.isEmpty() || identifier.size() > 15) return false;
    bool letter = false;
    for (qsizetype i = 0; i < identifier.size(); ++i) {
        const QChar c = identifier[i];
        const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool isDigit = c >= '0' && c <= '9';
        if (c == '-') {
            // The test for i == 0 comes first, so identifier[i - 1] is never read before the
            // start. "a-b" passes, while "a--b" fails at its second hyphen.
            if (i == 0 || i == identifier.size() - 1 || identifier[i - 1] == '-') return false;
        } else if (!isLetter && !isDigit) {
            return false;
        }
        letter = letter || isLetter;
    }
    // Digits and hyphens alone are not enough: "123" gets through the loop but is rejected here.
    return letter;
}

QString ClientManager::serviceType(const QString& identifier) {
    QString word = identifier;
    if (!isValidServiceName(word)) {
        KS_LOG("Service identifier \"%s\" is not a valid DNS-SD service name; using \"%s\"", qUtf8Printable(identifier),
               qUtf8Printable(kDefaultServiceIdentifier));
        word = kDefaultServiceIdentifier;
    }
    return QStringLiteral("_%1._tcp.").arg(word);
}

bool ClientManager::isListening() const { return server_ && server_->isListening(); }

quint16 ClientManager::serverPort() const { return isListening() ? server_->serverPort() : 0; }

QString ClientManager::peerAddress(const QTcpSocket* connection) {
    return connection ? normalizedAddress(connection->peerAddress()) : QString();
}

ClientManager::Connection* ClientManager::connectionFor(const QTcpSocket* socket) {
    // A null socket is never a key, so it gives nullptr like an unknown one. Callers rely on this
    // when they pass the result of a failed address lookup.
    auto it = connections_.find(socket);  // by identity; the pointer is never dereferenced here
    return it == connections_.end() ? nullptr : it->second.get();
}

// --- listening and the announcement ---------------------------------------

void ClientManager::startListening() {
    if (actAsClient() || started_) return;
    // Set before listen(), so later calls do nothing even if listening fails. In client mode the
    // method returns before this, and a later call can still start the server.
    started_ = true;
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &ClientManager::acceptConnections);
    // Any accepts IPv4 and IPv6 on one socket where the system supports both, which is why IPv4
    // peers can appear in mapped form and need normalizedAddress().
    if (!server_->listen(QHostAddress::Any, port_)) {
        KS_LOG("Error in acceptOnPort:error: -> %s", qUtf8Printable(server_->errorString()));
        return;
    }
    publishService();
}

void ClientManager::publishService() {
    if (!announces_) return;
    const QString domain = QStringLiteral("local.");
    const QString type = serviceType(serviceIdentifier());
    // Taken from the listener and not from port_, which may be 0 for "pick a free port". The
    // announcement therefore has to come after a successful listen().
    const int port = serverPort();
    netService_ = std::make_unique<ServicePublisher>();
    // Both signals are connected before publish() is called, so an outcome reported during that
    // call is heard too.
    connect(netService_.get(), &ServicePublisher::published, this, [this, domain, type, port](const QString& name) {
        KS_LOG("Bonjour Service Published: domain(%s) type(%s) name(%s) port(%i)", qUtf8Printable(domain),
               qUtf8Printable(type), qUtf8Printable(name), port);
        emit servicePublished(name);
    });
    connect(netService_.get(), &ServicePublisher::failed, this, [this, domain, type](const QString& error) {
        KS_LOG("Failed to Publish Service: domain(%s) type(%s) name(%s) - %s", qUtf8Printable(domain),
               qUtf8Printable(type), "", qUtf8Printable(error));
        emit servicePublishFailed(error);
    });
    ServicePublisher::Service service;
    service.domain = domain;
    service.type = type;
    service.port = static_cast<quint16>(port);
    service.txt = {{"cow", "moo"}, {"duck", "quack"}};
    netService_->publish(service);
}

QString ClientManager::localDescription() const {
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
            const QString addr = entry.ip().toString();
            // Loopback addresses are left out. The interfaces only go to the log; the returned
            // text depends on the port alone.
            if (addr.startsWith("127")) continue;
            KS_LOG("Name: %s, addr: %s, mask : %s", qUtf8Printable(iface.name()), qUtf8Printable(addr),
                   qUtf8Printable(entry.netmask().toString()));
        }
    }
    return QStringLiteral("port %1").arg(serverPort());
}

// --- connections -------------------------------------------------------------

void ClientManager::acceptConnections() {
    // One newConnection signal may stand for several waiting sockets, so the loop takes them until
    // none is left.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // Connections being closed leave the lists a moment later; they no
        // longer count.
        qsizetype open = 0;
        Connection* oldestUnidentified = nullptr;
        for (QTcpSocket* s : std::as_const(connectedSockets_)) {
            Connection* c = connectionFor(s);
            if (!c || c->closing) continue;
            ++open;
            // connectedSockets_ is in order of acceptance, so the first unidentified connection
            // found is the oldest.
            if (!c->identified && !oldestUnidentified) oldestUnidentified = c;
        }
        // Example: with 64 open connections, displacing one leaves 63, and the new one makes 64
        // again. The displaced socket is still in connectedSockets_ until its queued disconnect is
        // handled, so that list can briefly be longer than the limit.
        if (open >= kMaxConnections) {
            if (!oldestUnidentified) {
                KS_LOG("Refused a connection from %s:%hu: %d clients are connected already",
                       qUtf8Printable(peerAddress(socket)), socket->peerPort(), kMaxConnections);
                // This socket was never entered in the lists, so the delegate hears neither
                // connected() nor disconnected() for it.
                socket->disconnect(this);
                socket->abort();
                socket->deleteLater();
                continue;
            }
            closeConnection(*oldestUnidentified,
                            QStringLiteral("displaced by a new connection: %1 connections are open and this one never "
                                           "identified itself")
                                .arg(kMaxConnections));
        }
        auto conn = std::make_unique<Connection>();
        conn->socket = socket;
        conn->ip = peerAddress(socket);
        conn->port = socket->peerPort();
        // A whole frame of the largest size fits; beyond that the peer waits.
        socket->setReadBufferSize(kMaxBodyLength + kHeaderSize);
        // Both timers are children of the socket and are deleted with it; Connection only points
        // to them.
        conn->frameTimer = new QTimer(socket);
        conn->frameTimer->setSingleShot(true);
        conn->frameTimer->setInterval(kFrameTimeoutMs);
        // The handlers capture the socket and look its Connection up when they run. A captured
        // Connection pointer would dangle once handleDisconnect() has erased the record.
        connect(conn->frameTimer, &QTimer::timeout, this, [this, socket] {
            if (Connection* c = connectionFor(socket))
                closeConnection(*c, QStringLiteral("frame not complete within %1 s").arg(kFrameTimeoutMs / 1000));
        });
        conn->identifyTimer = new QTimer(socket);
        conn->identifyTimer->setSingleShot(true);
        conn->identifyTimer->setInterval(kIdentifyTimeoutMs);
        connect(conn->identifyTimer, &QTimer::timeout, this, [this, socket] {
            if (Connection* c = connectionFor(socket); c && !c->identified)
                closeConnection(*c, QStringLiteral("no message within %1 s of connecting").arg(kIdentifyTimeoutMs / 1000));
        });
        conn->identifyTimer->start();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrames(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 n) {
            if (Connection* c = connectionFor(socket)) {
                c->written += n;
                // Retires finished ranges and starts the clock of the next one as soon as bytes
                // leave, without waiting for the timer's next tick.
                if (!c->timed.empty()) checkWriteTimeouts();
            }
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError e) {
            Connection* c = connectionFor(socket);
            // Keeps the first reason: closeConnection() stores its own before it aborts, and a
            // socket error after that does not replace it. A close by the peer is not recorded, so
            // error stays empty as the delegate expects.
            if (c && c->error.isEmpty() && e != QAbstractSocket::RemoteHostClosedError) c->error = socket->errorString();
        });
        // Queued, so that a connection closed while its frames are being read
        // or written leaves the lists only when that work is done.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { handleDisconnect(socket); },
                Qt::QueuedConnection);

        // Copied because conn is moved into the map below, while both values are still needed for
        // the log and the address table.
        const QString ip = conn->ip;
        const quint16 port = conn->port;
        KS_LOG("Accepted new socket from %s:%hu", qUtf8Printable(ip), port);
        connectedSockets_.append(socket);
        connections_.emplace(socket, std::move(conn));
        if (delegate_) delegate_->connected(socket);
        // Replaces the entry of an earlier connection from the same address. That one stays open
        // and still gets broadcasts and sendStream() messages, but a send by address now reaches
        // the new connection.
        if (!ip.isEmpty()) socketIPs_.insert(ip, socket);
        KS_LOG("Accepted new socket from %s:%hu. Socket count now %lu", qUtf8Printable(ip), port,
               static_cast<unsigned long>(connectedSockets_.size()));

        PlistValue::Array names;
        for (const QString& n : clientNames_()) names.push_back(PlistValue(n));
        // Works only after the record is in connections_, since sendDictionaryTo() ignores sockets
        // it cannot find there. As a timed send, the greeting also closes a peer that does not
        // take it in time.
        sendDictionaryTo(socket, PlistValue::dictionary({
                                     {"Command", PlistValue("ClientNames")},
                                     {"Value", PlistValue::array(std::move(names))},
                                 }));
        readFrames(socket);  // bytes that came with the connection
    }
}

// Alternates between two states, waiting for a header and waiting for a body, and handles as many
// frames as the buffer holds. The state is kept in Connection because a frame may arrive over
// several readyRead signals. Example: for a 300-byte body, 8 bytes are read first, and nothing
// more is taken until all 300 are available.
void ClientManager::readFrames(QTcpSocket* socket) {
    // When reading stops with part of a frame here, that frame's clock runs
    // (from its first byte; a frame completed meanwhile stopped it).
    auto waitForRest = [socket](Connection* c) {
        if (c->closing) return;
        if (c->readingBody || socket->bytesAvailable() > 0) {
            // Started only when idle: if each new piece restarted the timer, a peer sending one
            // byte at a time would never run out of time.
            if (!c->frameTimer->isActive()) c->frameTimer->start();
        } else {
            c->frameTimer->stop();
        }
    };
    for (;;) {
        Connection* c = connectionFor(socket);
        if (!c || c->closing) return;
        if (!c->readingBody) {
            if (socket->bytesAvailable() < kHeaderSize) return waitForRest(c);
            uchar header[kHeaderSize];
            if (socket->read(reinterpret_cast<char*>(header), kHeaderSize) != kHeaderSize) return;
            // The marker (123) is not checked: the frame is read either way.
            const quint32 length = qFromLittleEndian<quint32>(header + 4);
            // Checked before waiting for the body, because the read buffer holds one largest frame
            // and a longer body could never become available in full. A body of exactly 1048576
            // bytes is still accepted.
            if (length > kMaxBodyLength) {
                closeConnection(*c, QStringLiteral("frame of %1 bytes exceeds the limit of %2").arg(length).arg(kMaxBodyLength));
                return;
            }
            // A body of no bytes has nothing to decode. The frame ends with its header, so reading
            // goes on with the next one, and the connection does not count as identified.
            if (length == 0) {
                KS_LOG("Empty client message from %s dropped", qUtf8Printable(c->ip));
                continue;
            }
            c->readingBody = true;
            c->bodyLength = length;
            continue;
        }
        if (socket->bytesAvailable() < c->bodyLength) return waitForRest(c);
        const QByteArray body = socket->read(c->bodyLength);
        if (body.size() != static_cast<qsizetype>(c->bodyLength)) return;
        // Reset before decoding, so the stream stands at a frame boundary whatever the body holds.
        // A body that cannot be decoded costs only its own message, and the connection stays open.
        c->readingBody = false;
        c->frameTimer->stop();
        QString error;
        std::optional<PlistValue> message =
            KeyedUnarchiver::unarchive(body, KeyedUnarchiver::kPropertyListClasses, &error);
        if (!message) {
            KS_LOG("Undecodable client message from %s dropped: %s", qUtf8Printable(c->ip), qUtf8Printable(error));
            continue;
        }
        if (!message->isDictionary()) {
            KS_LOG("Client message from %s is not a dictionary; dropped", qUtf8Printable(c->ip));
            continue;
        }
        // Reached only with a decoded dictionary. A peer that sends nothing but empty or
        // undecodable frames is therefore still closed when its identify timer fires.
        if (!c->identified) {
            c->identified = true;
            c->identifyTimer->stop();
        }
        if (delegate_) delegate_->messageReceived(*message, body, socket);
        // The delegate may have closed this connection; the loop start checks.
    }
}

// Marks the connection and aborts the socket but leaves the record in place, so callers may go on
// using c afterwards. The first call decides the reason; later ones return at once.
void ClientManager::closeConnection(Connection& c, const QString& reason) {
    if (c.closing) return;
    c.closing = true;
    c.error = reason;
    c.timed.clear();
    c.frameTimer->stop();
    c.identifyTimer->stop();
    KS_LOG("Closing the connection to %s:%hu: %s", qUtf8Printable(c.ip), c.port, qUtf8Printable(reason));
    c.socket->abort();  // disconnected() follows and takes the disconnect path
}

void ClientManager::handleDisconnect(QTcpSocket* socket) {
    auto it = connections_.find(socket);
    if (it == connections_.end()) return;
    KS_LOG("Disconnected");
    QString ip;
    // Searched by socket, not by address: if a newer connection from the same address has taken
    // the entry, nothing matches, the entry survives and the delegate gets an empty ip.
    for (auto e = socketIPs_.constBegin(); e != socketIPs_.constEnd(); ++e) {
        if (e.value() == socket) {
            ip = e.key();
            break;
        }
    }
    if (!ip.isEmpty()) {
        KS_LOG("IP WAS %s", qUtf8Printable(ip));
        socketIPs_.remove(ip);
    }
    // Must run before the record is erased, because it takes the address from there; a closed
    // socket no longer reports its peer.
    stopStreamTo(socket);
    connectedSockets_.removeAll(socket);
    // Copied out because the next statement destroys the Connection that holds it.
    const QString error = it->second->error;
    connections_.erase(it);
    socket->disconnect(this);
    // Called after the lists are updated, so a delegate that sends or counts connections from here
    // no longer meets this one.
    if (delegate_) delegate_->disconnected(error, ip);
    socket->deleteLater();
}

// --- streams -----------------------------------------------------------------

void ClientManager::startStreamTo(QTcpSocket* connection) {
    Connection* c = connectionFor(connection);
    // Only records the destination; nothing is sent here. There is one stream host at a time, so a
    // new call replaces the previous one. For a socket that is not held, the address comes from
    // the socket itself, and a null pointer gives an empty host.
    streamHost_ = c ? c->ip : peerAddress(connection);
    streamPort_ = kDefaultStreamPort;
    KS_LOG("Streaming to %s:%d", qUtf8Printable(streamHost_), streamPort_);
}

void ClientManager::stopStreamTo(QTcpSocket* connection) {
    Connection* c = connectionFor(connection);
    const QString ip = c ? c->ip : peerAddress(connection);
    // A stop for some other host leaves the current stream alone. The empty test keeps an unknown
    // address from matching the empty streamHost_ of a stopped stream.
    if (ip.isEmpty() || ip != streamHost_) return;
    KS_LOG("Stopping stream to %s", qUtf8Printable(ip));
    streamPort_ = -1;
    streamHost_.clear();
}

// --- writing -----------------------------------------------------------------

QByteArray ClientManager::frameHeader(qsizetype bodyLength) {
    // Left uninitialized because the two 4-byte writes below cover all 8 bytes. Example: a
    // 300-byte body gives 7B 00 00 00 2C 01 00 00.
    QByteArray header(kHeaderSize, Qt::Uninitialized);
    qToLittleEndian<qint32>(kFrameMarker, header.data());
    qToLittleEndian<quint32>(static_cast<quint32>(bodyLength), header.data() + 4);
    return header;
}

QByteArray ClientManager::archive(const PlistValue& message) const {
    QString error;
    QByteArray body = archiver_.archive(message, &error);
    // An empty body is the sign of failure, and callers must test for it before they build a
    // header.
    if (body.isEmpty()) KS_LOG("Client message not sent: %s", qUtf8Printable(error));
    return body;
}

bool ClientManager::writeFrame(Connection& c, const QByteArray& header, const QByteArray& body, bool timed) {
    // Also false for a socket that has left the connected state but whose queued disconnect has
    // not been handled yet.
    if (c.closing || c.socket->state() != QAbstractSocket::ConnectedState) return false;
    const qint64 frame = header.size() + body.size();
    // Counts the new frame too, so the queue never passes the limit. Example: with the default
    // limit of 33554432, 33554400 bytes waiting and a frame of 108 bytes, the sum is 33554508 and
    // the connection is closed with nothing of this frame written.
    if (c.socket->bytesToWrite() + frame > maxQueuedBytes_) {
        closeConnection(c, QStringLiteral("the client is not reading (%1 bytes waiting)").arg(c.socket->bytesToWrite()));
        return false;
    }
    if (timed) {
        // The offsets must be taken before queued grows below. Header and body are separate
        // ranges, so each has the full time allowance from its own beginning.
        c.timed.push_back({c.queued, c.queued + header.size(), -1});
        c.timed.push_back({c.queued + header.size(), c.queued + frame, -1});
    }
    // Back to back, so that the body follows its own header on the wire.
    c.socket->write(header);
    c.socket->write(body);
    c.queued += frame;
    if (timed) {
        // If nothing was waiting ahead of this frame, the header's clock starts here. The timer is
        // started after the check because the check may stop it.
        checkWriteTimeouts();
        if (!timeoutTimer_->isActive()) timeoutTimer_->start();
    }
    return true;
}

// Looks at the front range of each connection. Its clock starts when the bytes before it have been
// written, so a backlog of broadcasts ahead of it does not count against it. Example: the range
// 108 to 158 starts its clock when written reaches 108 and has expired if more than 5 s pass
// before written reaches 158.
void ClientManager::checkWriteTimeouts() {
    const double now = Clock::now();
    bool pending = false;
    // Collected first and closed after the walk, so whatever abort() sets off does not run in the
    // middle of the iteration.
    std::vector<Connection*> expired;
    for (auto& [socket, c] : connections_) {
        while (!c->timed.empty() && c->written >= c->timed.front().end) c->timed.pop_front();
        if (c->timed.empty() || c->closing) continue;
        auto& front = c->timed.front();
        if (front.begun < 0 && c->written >= front.start) front.begun = now;
        if (front.begun >= 0 && now - front.begun > kWriteTimeoutMs / 1000.0)
            expired.push_back(c.get());
        else
            pending = true;
    }
    for (Connection* c : expired) closeConnection(*c, QStringLiteral("write time-out"));
    // The timer runs for all connections together, so it stops only when none of them has an
    // unexpired range left.
    if (!pending) timeoutTimer_->stop();
}

void ClientManager::sendDictionaryToEveryone(const PlistValue& message) {
    if (connectedSockets_.isEmpty()) return;
    const QByteArray body = archive(message);
    if (body.isEmpty()) return;
    const QByteArray header = frameHeader(body.size());
    // A copy, so the iteration does not depend on the member list staying unchanged while frames
    // are written. Each socket is looked up again before its turn.
    const QList<QTcpSocket*> targets = connectedSockets_;
    for (QTcpSocket* s : targets)
        if (Connection* c = connectionFor(s)) writeFrame(*c, header, body, false);
}

void ClientManager::sendDictionaryTo(const PlistValue& message, const QString& ip) {
    // An unknown address gives a null pointer and ends at the check below, before the message is
    // archived.
    QTcpSocket* s = socketIPs_.value(ip);
    Connection* c = connectionFor(s);
    if (!c) return;
    const QByteArray body = archive(message);
    if (body.isEmpty()) return;
    writeFrame(*c, frameHeader(body.size()), body, false);
}

// An address that appears twice in ips gets the message twice; one without a connection is
// skipped. If archiving fails, the whole send ends, since the same message would fail for the
// others too.
void ClientManager::sendDictionaryTo(const PlistValue& message, const QList<QString>& ips) {
    QByteArray body, header;
    for (const QString& ip : ips) {
        Connection* c = connectionFor(socketIPs_.value(ip));
        if (!c) continue;
        if (body.isEmpty()) {  // encoded once, and only when someone receives it
            body = archive(message);
            if (body.isEmpty()) return;
            header = frameHeader(body.size());
        }
        writeFrame(*c, header, body, false);
    }
}

void ClientManager::sendStream(const PlistValue& message, const QString& host) {
    QByteArray body, header;
    const QList<QTcpSocket*> targets = connectedSockets_;
    for (QTcpSocket* s : targets) {
        Connection* c = connectionFor(s);
        // Compares with the text stored at acceptance, so host must be in the form peerAddress()
        // gives.
        if (!c || c->ip != host) continue;
        if (body.isEmpty()) {  // archived once, and only when someone receives it
            body = archive(message);
            if (body.isEmpty()) return;
            header = frameHeader(body.size());
        }
        writeFrame(*c, header, body, false);
    }
}

void ClientManager::sendDictionaryTo(QTcpSocket* connection, const PlistValue& message) {
    Connection* c = connectionFor(connection);
    if (!c) return;
    const QByteArray body = archive(message);
    if (body.isEmpty()) return;
    // The only send that passes timed as true; the others are limited by the size of the queue
    // alone.
    writeFrame(*c, frameHeader(body.size()), body, true);
}

// Skips decoding and archiving: only the header is new. The connection the body came from is not
// left out, so it gets its own message back. An empty body or one above the incoming limit is
// dropped silently.
void ClientManager::relayToEveryone(const QByteArray& body) {
    if (body.isEmpty() || body.size() > static_cast<qsizetype>(kMaxBodyLength)) return;
    const QByteArray header = frameHeader(body.size());
    const QList<QTcpSocket*> targets = connectedSockets_;
    for (QTcpSocket* s : targets)
        if (Connection* c = connectionFor(s)) writeFrame(*c, header, body, false);
}

}  // namespace ks
