/*
 * Plays text-speaking receivers for tests, over UDP for the G3 and UHF-R kinds and over TCP for
 * the Shure kind. Each request is logged with its time and sender before any reply is considered,
 * so unanswered ones can be counted too. UDP datagrams are handled as whole requests, while TCP
 * bytes are buffered per socket and cut at angle brackets. Two helpers give several sockets on
 * different addresses one shared port, as a client that uses a single port number for all its
 * receivers needs.
 */
#include "support/FakeReceivers.h"

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace kstest {

// The first socket takes any free port and the others must get the same number on their own
// addresses. If one fails, all are closed and a new port is tried, up to 50 times; 0 means no
// common port was found. Needs an address for each socket.
quint16 bindUdpSamePort(const QList<QUdpSocket*>& sockets, const QStringList& addresses) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        quint16 port = 0;
        bool ok = true;
        for (int i = 0; i < sockets.size() && ok; ++i) {
            ok = sockets[i]->bind(QHostAddress(addresses[i]), port);
            if (ok && i == 0) port = sockets[i]->localPort();
        }
        if (ok) return port;
        for (QUdpSocket* s : sockets) s->close();
    }
    return 0;
}

// Works like bindUdpSamePort, with listening servers. On success they are already accepting, so
// clients may queue up before a FakeShureReceiver takes a server over.
quint16 listenTcpSamePort(const QList<QTcpServer*>& servers, const QStringList& addresses) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        quint16 port = 0;
        bool ok = true;
        for (int i = 0; i < servers.size() && ok; ++i) {
            ok = servers[i]->listen(QHostAddress(addresses[i]), port);
            if (ok && i == 0) port = servers[i]->serverPort();
        }
        if (ok) return port;
        for (QTcpServer* s : servers) s->close();
    }
    return 0;
}

// ------------------------------------------------------------------ UDP

FakeUdpReceiver::FakeUdpReceiver(const QString& address) : socket_(new QUdpSocket(this)), address_(address) {
    // The times in received count from construction, not from start().
    clock_.start();
}

FakeUdpReceiver::~FakeUdpReceiver() = default;

quint16 FakeUdpReceiver::port() const { return socket_->localPort(); }

// Nothing is read or logged until this is called; it must be called once only, as a second call
// would connect a second handler.
void FakeUdpReceiver::start() {
    connect(socket_, &QUdpSocket::readyRead, this, [this] {
        while (socket_->hasPendingDatagrams()) {
            QNetworkDatagram d = socket_->receiveDatagram();
            const QString text = QString::fromUtf8(d.data());
            received.append({text, clock_.elapsed(), d.senderAddress().toString(), 0});
            onRequest(text, d.senderAddress(), static_cast<quint16>(d.senderPort()));
        }
    });
}

int FakeUdpReceiver::count(const QString& text) const {
    int n = 0;
    for (const auto& r : received) n += r.text == text;
    return n;
}

QStringList FakeUdpReceiver::texts() const {
    QStringList out;
    for (const auto& r : received) out.append(r.text);
    return out;
}

void FakeUdpReceiver::sendTo(const QByteArray& bytes, const QString& host, quint16 port) {
    socket_->writeDatagram(bytes, QHostAddress(host), port);
}

// G3 ---------------------------------------------------------------------

FakeG3Receiver::FakeG3Receiver(const QString& address, const QString& n) : FakeUdpReceiver(address), name(n) {}

QByteArray FakeG3Receiver::statusDatagram() const {
    return QStringLiteral("RF1 0 %1 0\rRF2 0 %2 0\rRF %3 %4 0\rBat %5\r")
        .arg(rfA)
        .arg(rfB)
        .arg(rf)
        .arg(antenna)
        .arg(bat)
        .toUtf8();
}

void FakeG3Receiver::onRequest(const QString& text, const QHostAddress& from, quint16 fromPort) {
    // Requests must match to the last character, closing carriage return included; anything else
    // is logged by start() and gets no reply.
    if (text == QStringLiteral("Name\r") && answerName)
        socket()->writeDatagram(QStringLiteral("Name %1\r").arg(name).toUtf8(), from, fromPort);
    else if (text == QStringLiteral("Push 20 100 3\r") && answerPush)
        socket()->writeDatagram(statusDatagram(), from, fromPort);
}

// UHF-R ------------------------------------------------------------------

FakeUhfrReceiver::FakeUhfrReceiver(const QString& address) : FakeUdpReceiver(address) {}

QByteArray FakeUhfrReceiver::sample(const QString& ch) const {
    // An unknown channel yields a default Channel here; onRequest has already turned such names
    // away.
    const Channel c = channels.value(ch);
    return QStringLiteral("* SAMPLE %1 ALL %2 %3 %4 %5 000 000 *")
        .arg(ch, c.antennas)
        .arg(c.levelA, 3, 10, QLatin1Char('0'))
        .arg(c.levelB, 3, 10, QLatin1Char('0'))
        .arg(c.bars)
        .toUtf8();
}

void FakeUhfrReceiver::onRequest(const QString& text, const QHostAddress& from, quint16 fromPort) {
    const QStringList w = text.split(QLatin1Char(' '));
    // The word count is tested first, since the indexing below relies on it. "* GET 1 CHAN_NAME *"
    // splits into five words, a METER request into six.
    if (w.size() < 5 || w.first() != u"*" || w.last() != u"*") return;
    const QString ch = w[2];
    if (!channels.contains(ch)) return;
    if (w.size() == 5 && w[1] == u"GET" && w[3] == u"CHAN_NAME") {
        // The name field is exactly 12 characters: shorter names are padded with spaces, longer
        // ones cut.
        const QString field = channels[ch].name.leftJustified(12, QLatin1Char(' '), true);
        socket()->writeDatagram(QStringLiteral("* REPORT %1 CHAN_NAME %2 *").arg(ch, field).toUtf8(), from, fromPort);
    } else if (w.size() == 6 && w[1] == u"METER" && w[3] == u"ALL" && w[4] == u"005") {
        socket()->writeDatagram(sample(ch), from, fromPort);
    }
}

// Shure TCP ---------------------------------------------------------------

FakeShureReceiver::FakeShureReceiver(QTcpServer* server) : server_(server) {
    server_->setParent(this);
    clock_.start();
    connect(server_, &QTcpServer::newConnection, this, &FakeShureReceiver::onNewConnection);
}

FakeShureReceiver::~FakeShureReceiver() = default;

FakeShureReceiver::Channel FakeShureReceiver::healthy(const QString& number, const QString& name) {
    // Battery and interference values are given under several parameter names, because onReadyRead
    // answers a GET only for names found in the channel's params.
    return {number, name,
            {{"BATT_BARS", "3"},
             {"TX_BATT_BARS", "3"},
             {"TX_BATT_MINS", "95"},
             {"BATT_RUN_TIME", "95"},
             {"TX_BATT_RUN_TIME", "95"},
             {"INTERFERENCE_STATUS", "NONE"},
             {"RF_INT_DET", "NONE"}}};
}

QString FakeShureReceiver::address() const { return server_->serverAddress().toString(); }
quint16 FakeShureReceiver::port() const { return server_->serverPort(); }

void FakeShureReceiver::onNewConnection() {
    while (QTcpSocket* s = server_->nextPendingConnection()) {
        s->setParent(this);
        // The index numbers connections in order of acceptance and is never reused, so a logged
        // request can be traced to its connection even after a reconnect.
        const int index = accepted_++;
        sockets_.push_back(s);
        connect(s, &QTcpSocket::readyRead, this, [this, s, index] { onReadyRead(s, index); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            std::erase(sockets_, s);
            // The buffer goes with its socket, so half a request cannot leak into a later socket
            // allocated at the same address.
            buffers_.remove(s);
            s->deleteLater();
        });
    }
}

void FakeShureReceiver::onReadyRead(QTcpSocket* s, int index) {
    QByteArray& buf = buffers_[s];
    buf += s->readAll();
    for (;;) {
        const qsizetype open = buf.indexOf('<');
        const qsizetype close = open < 0 ? -1 : buf.indexOf('>', open);
        // An incomplete request stays in the buffer until its closing bracket arrives.
        if (close < 0) break;
        const QString request = QString::fromUtf8(buf.mid(open, close - open + 1));
        buf.remove(0, close + 1);
        received.append({request, clock_.elapsed(), s->peerAddress().toString(), index});

        // "< GET 0 PARAM >" / "< SET ch PARAM value >"
        const QStringList w = request.split(QLatin1Char(' '));
        QByteArray out;
        // Channel 0 asks for all channels: the reports of those that have the parameter are joined
        // and sent in one write. "< GET 0 BATT_BARS >" splits into five words, brackets included.
        if (w.size() == 5 && w[1] == u"GET" && w[2] == u"0") {
            const QString param = w[3];
            for (const Channel& c : std::as_const(channels)) {
                if (param == u"CHAN_NAME" && answerNames)
                    out += QStringLiteral("< REP %1 CHAN_NAME {%2} >").arg(c.number, c.name).toUtf8();
                else if (answerParams && c.params.contains(param))
                    out += QStringLiteral("< REP %1 %2 %3 >").arg(c.number, param, c.params.value(param)).toUtf8();
            }
        } else if (w.size() == 6 && w[1] == u"SET" && w[3] == u"METER_RATE") {
            // The rate is echoed as confirmation: "< SET 1 METER_RATE 100 >" gets "< REP 1
            // METER_RATE 100 >".
            out += QStringLiteral("< REP %1 METER_RATE %2 >").arg(w[2], w[4]).toUtf8();
        }
        if (!out.isEmpty()) s->write(out);
    }
    // What is left here holds no complete request; beyond 1 MiB (1048576 bytes) it is thrown away
    // so that it cannot grow without end.
    if (buf.size() > 1 << 20) buf.clear();
}

int FakeShureReceiver::count(const QString& text) const {
    int n = 0;
    for (const auto& r : received) n += r.text == text;
    return n;
}

QStringList FakeShureReceiver::texts() const {
    QStringList out;
    for (const auto& r : received) out.append(r.text);
    return out;
}

int FakeShureReceiver::openConnections() const { return static_cast<int>(sockets_.size()); }

void FakeShureReceiver::sendRaw(const QByteArray& bytes) {
    for (QTcpSocket* s : sockets_) {
        s->write(bytes);
        s->flush();
    }
}

void FakeShureReceiver::dropConnections() {
    // A copy, because the disconnected handler erases from sockets_ and may run during the loop.
    const auto copy = sockets_;
    for (QTcpSocket* s : copy) s->disconnectFromHost();
}

}  // namespace kstest
