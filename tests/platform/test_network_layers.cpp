// The socket adapters over Qt Network, the injectable interface list and
// ICMP echo, on loopback.
#include "platform/IcmpEcho.h"
#include "platform/NetworkInterfaces.h"
#include "platform/TcpConnection.h"
#include "platform/UdpSocket.h"
#include "support/TestSupport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using ks::TcpConnection;
using ks::UdpSocket;

namespace {

// Turns a connection's signals into counters and lists, so a test can run the event loop and then
// check how often, in what order and with which tags events came. The handlers hold this object's
// address, so it has to stay where it was built.
struct TcpEvents {
    explicit TcpEvents(TcpConnection& c) {
        QObject::connect(&c, &TcpConnection::connected, [this](const QString& h, quint16 p) {
            connected++;
            host = h;
            port = p;
        });
        QObject::connect(&c, &TcpConnection::dataRead, [this, &c](const QByteArray& d, long tag) {
            chunks.append(d);
            tags.append(tag);
            // Each delivered chunk asks for the next one under a tag one higher, so a single
            // readData() with tag 7 starts a chain of 7, 8 and so on. With rearm off, just the
            // reads the test asks for are made.
            if (rearm) c.readData(-1, tag + 1);
        });
        QObject::connect(&c, &TcpConnection::dataWritten, [this](long tag) { written.append(tag); });
        QObject::connect(&c, &TcpConnection::disconnected, [this](const QString& e) {
            disconnected++;
            error = e;
        });
    }
    int connected = 0, disconnected = 0;
    QString host, error;
    quint16 port = 0;
    QList<QByteArray> chunks;
    QList<long> tags, written;
    bool rearm = true;
    // TCP may split or merge what the peer wrote, so tests compare the joined bytes and not single
    // chunks.
    QByteArray all() const { return chunks.join(); }
};

// The far end of a connection. Port 0 lets the system pick a free port, which tests read back
// through serverPort(). The socket stays null until the event loop delivers newConnection, so
// tests wait for it before use; the server owns it.
struct Peer {
    QTcpServer server;
    QTcpSocket* socket = nullptr;
    Peer() {
        server.listen(QHostAddress("127.0.0.1"), 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] { socket = server.nextPendingConnection(); });
    }
};

}  // namespace

TEST(TcpConnection, ConnectsReadsChunksWritesAndReportsThePeerClosing) {
    Peer peer;
    TcpConnection c;
    TcpEvents ev(c);
    ASSERT_TRUE(c.connectToHost("127.0.0.1", peer.server.serverPort(), 2.0));
    EXPECT_TRUE(c.isConnecting());
    EXPECT_EQ(c.targetHost(), "127.0.0.1");
    EXPECT_EQ(ev.connected, 0);  // never inside the call
    // The two ends learn of the connection through separate events in no fixed order, so the wait
    // covers both.
    ASSERT_TRUE(kstest::waitUntil([&] { return ev.connected == 1 && peer.socket; }));
    EXPECT_EQ(ev.host, "127.0.0.1");
    EXPECT_EQ(c.connectedHost(), "127.0.0.1");
    EXPECT_EQ(ev.port, peer.server.serverPort());

    // Bytes that arrive before anyone reads wait for the read.
    peer.socket->write("early");
    peer.socket->flush();
    // Time for the bytes to arrive, so the empty list below shows they are being held and not
    // merely late.
    kstest::spin(50);
    EXPECT_TRUE(ev.chunks.isEmpty());
    c.readData(-1, 7);
    ASSERT_TRUE(kstest::waitUntil([&] { return ev.all() == "early"; }));
    EXPECT_EQ(ev.tags.first(), 7);

    c.writeData("hello", 3);
    c.writeData("world", 4);
    // Two writes of 5 bytes may arrive together or apart, so the wait is for the total of 10.
    ASSERT_TRUE(kstest::waitUntil([&] { return peer.socket->bytesAvailable() >= 10; }));
    EXPECT_EQ(peer.socket->readAll(), "helloworld");
    ASSERT_TRUE(kstest::waitUntil([&] { return ev.written.size() == 2; }));
    // Write tags come back in the order of the calls, one for each write, even if the bytes
    // travelled together.
    EXPECT_EQ(ev.written, QList<long>({3, 4}));

    // Data just before the close still reaches the pending read, then one disconnect event.
    peer.socket->write("last words");
    peer.socket->flush();
    // Qt sends what is still buffered before it closes, so the data precedes the close. The read
    // that takes it is the one TcpEvents re-armed after "early".
    peer.socket->disconnectFromHost();
    ASSERT_TRUE(kstest::waitUntil([&] { return ev.disconnected == 1; }));
    EXPECT_EQ(ev.all(), "earlylast words");
    EXPECT_FALSE(c.isConnected());
    kstest::spin(50);
    EXPECT_EQ(ev.disconnected, 1);
}

TEST(TcpConnection, RefusedTimedOutAndImmediateFailures) {
    // Refused: a disconnect event, which QTcpSocket alone does not give.
    quint16 closedPort;
    {
        QTcpServer s;
        s.listen(QHostAddress("127.0.0.1"), 0);
        // The port is noted while the server holds it; leaving the scope closes the listener, so a
        // connect to that port is refused.
        closedPort = s.serverPort();
    }
    TcpConnection refused;
    TcpEvents ev(refused);
    ASSERT_TRUE(refused.connectToHost("127.0.0.1", closedPort, 2.0));
    ASSERT_TRUE(kstest::waitUntil([&] { return ev.disconnected == 1; }));
    EXPECT_EQ(ev.connected, 0);
    EXPECT_FALSE(ev.error.isEmpty());

    // A connect that cannot finish in time: a listener whose backlog is
    // full and that never accepts lets further handshakes hang.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The system completes the filler's handshake without any accept() call, and that one
    // connection takes up the whole queue.
    ASSERT_EQ(::listen(fd, 0), 0);
    // The port was left at 0 for bind(), so the one really assigned has to be asked for; it comes
    // in network byte order.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const quint16 fullPort = ntohs(addr.sin_port);
    QTcpSocket filler;
    filler.connectToHost(QHostAddress("127.0.0.1"), fullPort);
    // The filler must be connected before the slow attempt starts, or that attempt could take the
    // free place and succeed.
    ASSERT_TRUE(filler.waitForConnected(2000));
    TcpConnection slow;
    TcpEvents ev2(slow);
    ASSERT_TRUE(slow.connectToHost("127.0.0.1", fullPort, 0.3));
    // The connection gives up after 0.3 seconds; the far larger limit here only keeps a busy
    // machine from failing the test.
    ASSERT_TRUE(kstest::waitUntil([&] { return ev2.disconnected == 1; }, 20000));
    EXPECT_EQ(ev2.connected, 0);
    EXPECT_EQ(ev2.error, "Connect timed out");
    ::close(fd);

    // Failures at once: no event follows.
    TcpConnection bad;
    TcpEvents ev3(bad);
    QString why;
    // An empty host and port 0 are refused by the return value, with a reason for callers that
    // pass a string for it.
    EXPECT_FALSE(bad.connectToHost("", 80, 1.0, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(bad.connectToHost("127.0.0.1", 0));
    kstest::spin(50);
    EXPECT_EQ(ev3.disconnected, 0);
}

TEST(TcpConnection, ReadTimeOutEndsTheConnectionAndSilenceCutsEvents) {
    Peer peer;
    TcpConnection c;
    TcpEvents ev(c);
    ev.rearm = false;
    c.connectToHost("127.0.0.1", peer.server.serverPort());
    ASSERT_TRUE(kstest::waitUntil([&] { return ev.connected == 1 && peer.socket; }));
    c.readData(0.2);
    ASSERT_TRUE(kstest::waitUntil([&] { return ev.disconnected == 1; }, 20000));
    EXPECT_EQ(ev.error, "Read timed out");
    // The peer sees the close too, so a read that times out really ends the connection and does
    // not just report it.
    ASSERT_TRUE(kstest::waitUntil([&] { return peer.socket->state() == QAbstractSocket::UnconnectedState; }));

    Peer peer2;
    TcpConnection d;
    TcpEvents ev2(d);
    d.connectToHost("127.0.0.1", peer2.server.serverPort());
    ASSERT_TRUE(kstest::waitUntil([&] { return ev2.connected == 1 && peer2.socket; }));
    d.readData();
    // A read is pending when the events are cut, so both the late bytes and the peer's close would
    // otherwise be reported.
    d.silence();
    peer2.socket->write("late");
    peer2.socket->disconnectFromHost();
    kstest::spin(150);
    EXPECT_TRUE(ev2.chunks.isEmpty());
    EXPECT_EQ(ev2.disconnected, 0);

    // The owner's own disconnect gives a clean event.
    Peer peer3;
    TcpConnection e;
    TcpEvents ev3(e);
    e.connectToHost("127.0.0.1", peer3.server.serverPort());
    ASSERT_TRUE(kstest::waitUntil([&] { return ev3.connected == 1; }));
    e.disconnectFromHost();
    // As with connecting, the event comes from the event loop and not inside the call, so a caller
    // may finish its own work first.
    EXPECT_EQ(ev3.disconnected, 0);
    ASSERT_TRUE(kstest::waitUntil([&] { return ev3.disconnected == 1; }));
    // An empty error is what tells the owner's own disconnect from a time-out or a refusal, which
    // carry a text.
    EXPECT_TRUE(ev3.error.isEmpty());
}

TEST(UdpSocket, BindsOnAnAddressSendsReceivesAndReportsFailures) {
    UdpSocket a, b;
    // Reuse has to be set before the bind to have an effect on it, and both sockets sharing the
    // port need it.
    a.setPortReuse(true);
    ASSERT_TRUE(a.bindToPort(0, "127.0.0.2"));
    ASSERT_TRUE(a.enableBroadcast(true));
    ASSERT_TRUE(a.beginReceiving());
    EXPECT_EQ(a.localHost(), "127.0.0.2");
    EXPECT_NE(a.localPort(), 0);
    // Port reuse: a second socket on the same address and port.
    {
        UdpSocket a2;
        a2.setPortReuse(true);
        // The scope closes this socket before any datagram is sent; with a shared port the system
        // could hand the ping to it instead.
        EXPECT_TRUE(a2.bindToPort(a.localPort(), "127.0.0.2"));
    }

    QList<std::pair<QByteArray, QString>> got;
    QObject::connect(&a, &UdpSocket::datagramReceived,
                     [&](const QByteArray& d, const QString& from, quint16) { got.append({d, from}); });
    // An unbound socket receives on the port its first send gave it.
    QList<QByteArray> replies;
    QObject::connect(&b, &UdpSocket::datagramReceived,
                     [&](const QByteArray& d, const QString&, quint16) { replies.append(d); });
    ASSERT_TRUE(b.beginReceiving());
    // This first send gives b its port, which the reply further down needs.
    b.sendData("ping", "127.0.0.2", a.localPort());
    ASSERT_TRUE(kstest::waitUntil([&] { return !got.isEmpty(); }));
    EXPECT_EQ(got.first().first, "ping");
    EXPECT_EQ(got.first().second, "127.0.0.1");  // dotted, never "::ffff:"

    QUdpSocket raw;
    raw.writeDatagram("pong", QHostAddress("127.0.0.1"), b.localPort());
    ASSERT_TRUE(kstest::waitUntil([&] { return !replies.isEmpty(); }));
    EXPECT_EQ(replies.first(), "pong");

    QList<long> failed;
    QObject::connect(&a, &UdpSocket::sendFailed, [&](long tag, const QString&) { failed.append(tag); });
    a.sendData("x", "not an address", 9, 41);
    a.sendData("x", "127.0.0.1", 0, 42);
    EXPECT_TRUE(failed.isEmpty());  // reported from the event loop
    ASSERT_TRUE(kstest::waitUntil([&] { return failed.size() == 2; }));
    // The tags name the sends that failed: 41 for the unreadable address, 42 for port 0.
    EXPECT_EQ(failed, QList<long>({41, 42}));

    UdpSocket c;
    QString error;
    EXPECT_FALSE(c.bindToPort(0, "nonsense", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(NetworkInterfaces, ProviderReplacesTheSystemList) {
    // Kept so that the list can be compared again once the provider is gone.
    const auto system = ks::NetworkInterfaces::current();
    bool loopback = false;
    for (const auto& i : system) loopback |= i.address == "127.0.0.1";
    EXPECT_TRUE(loopback);
    ks::NetworkInterfaces::setProvider([] {
        return QList<ks::NetworkInterfaceInfo>{{"kt0", "127.0.0.9", "255.0.0.0"}};
    });
    ASSERT_EQ(ks::NetworkInterfaces::current().size(), 1);
    EXPECT_EQ(ks::NetworkInterfaces::current().first().address, "127.0.0.9");
    // An empty provider brings the system list back. The provider is shared by the whole process,
    // so leaving it set would change what later tests see.
    ks::NetworkInterfaces::setProvider({});
    EXPECT_EQ(ks::NetworkInterfaces::current(), system);
    // An IPv4 address wrapped in IPv6 form comes out as plain dotted text.
    EXPECT_EQ(ks::dottedAddress(QHostAddress("::ffff:10.1.2.3")), "10.1.2.3");
}

TEST(IcmpEcho, LoopbackAnswersAndBadHostsFail) {
    ks::IcmpEcho echo("127.0.0.1");
    int replies = 0;
    QString failure;
    QObject::connect(&echo, &ks::IcmpEcho::replyReceived, [&](int) { ++replies; });
    QObject::connect(&echo, &ks::IcmpEcho::failed, [&](const QString& e) { failure = e; });
    echo.start();
    // Either outcome ends the wait, so a machine that refuses ICMP sockets reaches the skip below
    // instead of running into the limit.
    ASSERT_TRUE(kstest::waitUntil([&] { return replies > 0 || !failure.isEmpty(); }, 20000));
    if (echo.socketKind() == ks::IcmpEcho::SocketKind::None)
        GTEST_SKIP() << "no ICMP socket here: " << failure.toStdString();
    EXPECT_EQ(replies, 1) << failure.toStdString();
    // Leaves time for a second reply that must not come.
    kstest::spin(50);
    EXPECT_EQ(replies, 1);

    // Several probes at once each get their own reply.
    std::vector<std::unique_ptr<ks::IcmpEcho>> many;
    int answered = 0;
    for (const char* a : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        // Held by pointer because a QObject can be neither copied nor moved, which a growing
        // vector would need.
        many.push_back(std::make_unique<ks::IcmpEcho>(a));
        QObject::connect(many.back().get(), &ks::IcmpEcho::replyReceived, [&](int) { ++answered; });
        many.back()->start();
    }
    ASSERT_TRUE(kstest::waitUntil([&] { return answered == 3; }, 20000));
    // Probes running at once carry different sequence numbers, by which their replies can be told
    // apart.
    EXPECT_NE(many[0]->sequence(), many[1]->sequence());

    // The ending .invalid is reserved and never resolves, so the failure does not depend on the
    // network.
    ks::IcmpEcho bad("no.such.host.invalid");
    QString badFailure;
    QObject::connect(&bad, &ks::IcmpEcho::failed, [&](const QString& e) { badFailure = e; });
    bad.start();
    ASSERT_TRUE(kstest::waitUntil([&] { return !badFailure.isEmpty(); }, 20000));
}
