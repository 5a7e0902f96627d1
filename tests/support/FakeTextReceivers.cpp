/*
 * Answers text requests over TCP and JSON requests over UDP from values a test can set. TCP bytes
 * gather in one buffer per connection, are cut at the request's end character, logged and passed
 * to answer(), whose text goes back on the same socket. An empty answer sends nothing. The JSON
 * fake takes each request as a whole text in onRequest(), remembers its sender and replies with
 * the parts of its state that the request names.
 */
#include "support/FakeTextReceivers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace kstest {

// The servers come back in the order of the addresses and have no parent; a FakeLineReceiver takes
// ownership of the one it is given. port may be null.
std::vector<QTcpServer*> listenSamePort(const QStringList& addresses, quint16* port) {
    QList<QTcpServer*> servers;
    for (int i = 0; i < addresses.size(); ++i) servers.append(new QTcpServer);
    const quint16 p = listenTcpSamePort(servers, addresses);
    if (port) *port = p;
    return {servers.begin(), servers.end()};
}

// ---------------------------------------------------------------- line TCP

FakeLineReceiver::FakeLineReceiver(QTcpServer* server, char requestEnd) : server_(server), end_(requestEnd) {
    server_->setParent(this);
    clock_.start();
    connect(server_, &QTcpServer::newConnection, this, &FakeLineReceiver::onNewConnection);
}

FakeLineReceiver::~FakeLineReceiver() = default;

QString FakeLineReceiver::address() const { return server_->serverAddress().toString(); }
quint16 FakeLineReceiver::port() const { return server_->serverPort(); }

void FakeLineReceiver::onNewConnection() {
    // One signal can stand for several waiting connections, so all of them are taken.
    while (QTcpSocket* s = server_->nextPendingConnection()) {
        s->setParent(this);
        // Indexes are not reused after a disconnect, so textsOn() can tell a reconnection from the
        // connection before it.
        const int index = accepted_++;
        sockets_.push_back(s);
        connect(s, &QTcpSocket::readyRead, this, [this, s, index] { onReadyRead(s, index); });
        // Both containers forget the socket before it goes. It is deleted later because this runs
        // inside the socket's own signal.
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            std::erase(sockets_, s);
            buffers_.remove(s);
            s->deleteLater();
        });
    }
}

void FakeLineReceiver::onReadyRead(QTcpSocket* s, int index) {
    // A read may bring part of a request or several at once; the unfinished rest waits here for
    // the next read.
    QByteArray& buf = buffers_[s];
    buf += s->readAll();
    for (;;) {
        const qsizetype end = buf.indexOf(end_);
        if (end < 0) break;
        const QString request = QString::fromUtf8(buf.left(end));
        buf.remove(0, end + 1);
        // Logged before the answering check, so a muted fake still shows what it was asked.
        received.append({request, clock_.elapsed(), s->peerAddress().toString(), index});
        if (!answering) continue;
        const QByteArray out = answer(request);
        if (!out.isEmpty()) s->write(out);
    }
    // Only an unfinished request is left here; past 1 MiB it is dropped to bound the buffer.
    if (buf.size() > 1 << 20) buf.clear();
}

int FakeLineReceiver::count(const QString& text) const {
    int n = 0;
    for (const auto& r : received) n += r.text == text;
    return n;
}

QStringList FakeLineReceiver::texts() const {
    QStringList out;
    for (const auto& r : received) out.append(r.text);
    return out;
}

QStringList FakeLineReceiver::textsOn(int connection) const {
    QStringList out;
    for (const auto& r : received)
        if (r.connection == connection) out.append(r.text);
    return out;
}

int FakeLineReceiver::openConnections() const { return static_cast<int>(sockets_.size()); }

void FakeLineReceiver::sendRaw(const QByteArray& bytes) {
    for (QTcpSocket* s : sockets_) {
        s->write(bytes);
        // Sends now, without waiting for the event loop.
        s->flush();
    }
}

void FakeLineReceiver::dropConnections() {
    // Iterates over a copy because disconnecting may emit disconnected at once, and that handler
    // erases from sockets_.
    const auto copy = sockets_;
    for (QTcpSocket* s : copy) s->disconnectFromHost();
}

// ---------------------------------------------------------------- Lectrosonics

void FakeLectrosonicsReceiver::setNames(const QStringList& names) {
    // Keys count from 1 and values carry their quotes. A shorter list leaves the entries beyond it
    // unchanged.
    for (int i = 0; i < names.size(); ++i) values[QStringLiteral("rxname(%1)").arg(i + 1)] = '"' + names[i] + '"';
}

QString FakeLectrosonicsReceiver::list(const QList<int>& v) {
    QStringList parts;
    for (int x : v) parts.append(QString::number(x));
    return '(' + parts.join(',') + ')';
}

QByteArray FakeLectrosonicsReceiver::answer(const QString& request) {
    // "!rxname(1)?" gives the key rxname(1), and the reply is "OK rxname(1)=" followed by the
    // stored value. A malformed request gets a bare ERR, an unknown key gets ERR with the key.
    static const QRegularExpression form(QStringLiteral(R"(^!([a-z]+\([^)]*\))\?$)"));
    const auto m = form.match(request);
    if (!m.hasMatch()) return "ERR" + lineEnd;
    const QString key = m.captured(1);
    if (!values.contains(key)) return "ERR " + key.toUtf8() + lineEnd;
    return "OK " + key.toUtf8() + '=' + values.value(key).toUtf8() + lineEnd;
}

// ---------------------------------------------------------------- Beyer

QStringList FakeBeyerReceiver::infoFields(const QString& name, const QString& frequency, int battery) {
    QStringList f;
    // The fields go by position, so those not set below are filled with "0" to keep the count at
    // 18.
    for (int i = 0; i < 18; ++i) f.append(QStringLiteral("0"));
    f[0] = name;
    f[3] = frequency;
    f[14] = QString::number(battery);
    return f;
}

QByteArray FakeBeyerReceiver::answer(const QString& request) {
    // An empty list makes the fake silent for that request.
    if (request == u"channel=0?info" && !info[0].isEmpty()) return "OK&info=" + info[0].join(',').toUtf8() + '\n';
    if (request == u"channel=1?info" && !info[1].isEmpty()) return "OK&info=" + info[1].join(',').toUtf8() + '\n';
    if (request == u"?status" && !status.isEmpty()) return "OK&status=" + status.join(',').toUtf8() + '\n';
    return {};
}

// ---------------------------------------------------------------- Sennheiser JSON

namespace {

bool keyMatches(const QString& pattern, const QString& key) {
    const qsizetype star = pattern.indexOf('*');
    if (star < 0) return pattern == key;
    // The first star stands for any run of characters, even none. The length check keeps the two
    // parts from overlapping: "a*a" must not match "a".
    return key.startsWith(pattern.left(star)) && key.endsWith(pattern.mid(star + 1)) &&
           key.size() >= pattern.size() - 1;
}

// The request's shape filled in from the state; false when nothing matched.
bool fill(const QJsonObject& request, const QJsonObject& state, QJsonObject& out) {
    // A null asks for a value and an object goes one level deeper: {"rx*":{"name":null}} on
    // {"rx1":{"name":"A"},"rx2":{"name":"B"}} returns both entries under their real keys.
    bool any = false;
    for (auto it = request.begin(); it != request.end(); ++it) {
        for (auto s = state.begin(); s != state.end(); ++s) {
            if (!keyMatches(it.key(), s.key())) continue;
            if (it.value().isNull()) {
                out.insert(s.key(), s.value());
                any = true;
            } else if (it.value().isObject() && s.value().isObject()) {
                QJsonObject sub;
                // Inserted only on a match, so the reply has no empty objects for branches where
                // nothing was found.
                if (fill(it.value().toObject(), s.value().toObject(), sub)) {
                    out.insert(s.key(), sub);
                    any = true;
                }
            }
        }
    }
    return any;
}

}  // namespace

// Goes to the sender of the latest request, as stored by onRequest().
void FakeSennheiserJsonReceiver::report(const QByteArray& json) { sendTo(json + terminator, peer.toString(), peerPort); }

void FakeSennheiserJsonReceiver::onRequest(const QString& text, const QHostAddress& from, quint16 fromPort) {
    // Stored before the answering check, so report() also reaches the peer of a muted fake.
    peer = from;
    peerPort = fromPort;
    if (!answering) return;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject() || doc.object().contains(QStringLiteral("osc"))) return;
    QJsonObject out;
    // Nothing matched means no datagram, not an empty object.
    if (!fill(doc.object(), state, out)) return;
    socket()->writeDatagram(QJsonDocument(out).toJson(QJsonDocument::Compact) + terminator, from, fromPort);
}

}  // namespace kstest
