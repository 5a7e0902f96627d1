/*
 * Drives a ClientManager over real loopback TCP connections and checks what it delivers, relays,
 * refuses and closes. A frame is an 8-byte header, a little-endian marker and a body length,
 * followed by a keyed archive, here mostly a dictionary with a Command and a Value. Both ends of a
 * connection live in the test process and share its event loop, so a test acts and then waits for
 * a condition instead of blocking on a socket. The fixture starts a server without an announcement
 * on a free port and records its delegate calls and log lines, which the tests compare with what
 * the client side received. The tests after the fixture's own cover client mode, service type
 * names and the announcement through Avahi, and build their servers themselves.
 */
#include "clients/ClientManager.h"
#include "core/UserSettingsManager.h"
#include "platform/Clock.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "support/ArchiveCheck.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

using ks::ClientManager;
using ks::KeyedArchiver;
using ks::KeyedUnarchiver;
using ks::PlistValue;
using kstest::waitUntil;

namespace {

// The default value of 0 serves tests that look only at the command.
PlistValue message(const QString& command, const PlistValue& value = PlistValue::integer(0)) {
    return PlistValue::dictionary({{"Command", PlistValue(command)}, {"Value", value}});
}

// The marker fills bytes 0 to 3 and the length bytes 4 to 7, so no byte stays uninitialized.
// header(0) gives 7B 00 00 00 00 00 00 00. The length is a parameter of its own so that a test can
// announce a body it does not send.
QByteArray header(quint32 length, qint32 marker = 123) {
    QByteArray h(8, Qt::Uninitialized);
    qToLittleEndian<qint32>(marker, h.data());
    qToLittleEndian<quint32>(length, h.data() + 4);
    return h;
}

// The length counts the body alone, without the 8 header bytes. This overload sends the bytes as
// they are, which lets tests frame garbage and archives from elsewhere.
QByteArray frame(const QByteArray& body, qint32 marker = 123) { return header(quint32(body.size()), marker) + body; }
QByteArray frame(const PlistValue& msg, qint32 marker = 123) { return frame(KeyedArchiver::archive(msg), marker); }

// Stores each callback in order of arrival. The socket pointers are the server's connections, and
// storing them here does not keep them alive.
struct RecordingDelegate : ks::ClientManagerDelegate {
    struct Received {
        PlistValue message;
        QByteArray body;
        QTcpSocket* from;
    };
    struct Ended {
        QString error;
        // Empty when the ended connection was not the one registered for its address, as when a
        // newer connection from the same address has taken over.
        QString ip;
    };
    std::vector<QTcpSocket*> connections;
    std::vector<Received> received;
    std::vector<Ended> ended;
    // Runs inside the delivery of a message, after it has been recorded, so a test can make the
    // server answer from within the callback.
    std::function<void(const Received&)> onMessage;

    void connected(QTcpSocket* c) override { connections.push_back(c); }
    void messageReceived(const PlistValue& m, const QByteArray& body, QTcpSocket* from) override {
        received.push_back({m, body, from});
        // The reference points into the vector and holds only until the next message is recorded,
        // since push_back may move the elements.
        if (onMessage) onMessage(received.back());
    }
    void disconnected(const QString& error, const QString& ip) override { ended.push_back({error, ip}); }
};

// A remote client app: connects to the server and collects its frames.
struct TestClient {
    struct Frame {
        qint32 marker;
        QByteArray body;
    };
    QTcpSocket socket;
    // Bytes read from the socket that do not make a whole frame yet.
    QByteArray pending;
    std::vector<Frame> received;

    // receiveBuffer > 0 makes a client that hardly reads (a small kernel buffer and no read-ahead).
    explicit TestClient(quint16 port, int receiveBuffer = 0) {
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (receiveBuffer > 0) {
            socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
            // Qt stops reading from the kernel once this many bytes wait unread in its own buffer.
            // A test that never calls frames() on such a client therefore makes the data back up
            // towards the server.
            socket.setReadBufferSize(receiveBuffer);
        }
        // Returns before the connection is made. Tests wait with accepted() or for the greeting
        // before they rely on it.
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // Returns all frames since the client was made, not just the new ones, so front() stays the
    // greeting and repeated calls lose nothing. The socket is read only here, so a client whose
    // frames are never asked for is a client that does not read.
    const std::vector<Frame>& frames() {
        pending += socket.readAll();
        // A body of 20 bytes needs 28 in all: with 27 pending the loop waits for more, with 30 it
        // takes the frame and leaves 2 bytes for the next header.
        while (pending.size() >= 8) {
            const auto length = qFromLittleEndian<quint32>(pending.constData() + 4);
            if (pending.size() < 8 + qsizetype(length)) break;
            received.push_back({qFromLittleEndian<qint32>(pending.constData()), pending.mid(8, length)});
            pending.remove(0, 8 + qsizetype(length));
        }
        return received;
    }
    // Decodes the whole history on each call. A body that does not decode still gets an entry, so
    // that comparing lists shows it at its place instead of hiding it.
    QStringList commands() {
        QStringList out;
        for (const Frame& f : frames()) {
            auto m = KeyedUnarchiver::unarchive(f.body);
            out << (m ? m->value(u"Command").toString() : QStringLiteral("<undecodable>"));
        }
        return out;
    }
    // Looks through everything received so far, so a command that has come before is found at
    // once. A test that waits for a second broadcast needs a new command name for it.
    bool waitFor(const QString& command) {
        return waitUntil([&] { return commands().contains(command); });
    }
    // The flush hands the bytes to the kernel, as far as it takes them, without waiting for the
    // event loop.
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
};

// Each test gets a new server and delegate. The server holds a pointer to the delegate and the log
// sink captures the fixture, which is why TearDown keeps to a set order.
class ClientServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the server exists, so that lines logged during its start are caught too.
        ks::setSystemLogSink([this](const QString& line) { logs << line; });
        server = std::make_unique<ClientManager>(0);  // a free port: test processes run side by side
        server->setAnnounces(false);
        // The delegate is in place before listening starts, so no connection goes unrecorded.
        server->setDelegate(&delegate);
        server->startListening();
        ASSERT_TRUE(server->isListening());
        // Known only now, because the server asked for port 0 and the system picks the number when
        // it starts to listen.
        port = server->serverPort();
    }
    void TearDown() override {
        // The server goes first, while the delegate and the log sink it may still call are there.
        // The manual clock is shared by the whole process, so it is switched off for the tests
        // that follow.
        server.reset();
        ks::setSystemLogSink({});
        ks::Clock::setManualTime(std::nullopt);
    }
    // Searches all lines since the start of the test or the last clear of the list, so a line from
    // an earlier step also counts.
    bool logged(const QString& part) const {
        for (const QString& l : logs)
            if (l.contains(part)) return true;
        return false;
    }
    // Waits until the server has accepted `count` connections in all.
    bool accepted(size_t count) {
        return waitUntil([&] { return delegate.connections.size() >= count; });
    }

    QStringList logs;
    RecordingDelegate delegate;
    std::unique_ptr<ClientManager> server;
    quint16 port = 0;
};

}  // namespace

TEST_F(ClientServer, GreetsEachClientWithTheSlotNamesFirst) {
    const PlistValue names = PlistValue::array({PlistValue("Client 1"), PlistValue("Client 2"), PlistValue("Client 3"),
                                                PlistValue("Client 4")});
    TestClient client(port);
    // An accepted connection is greeted without having sent anything, so the client only listens
    // here.
    ASSERT_TRUE(waitUntil([&] { return !client.frames().empty(); }));
    const auto& first = client.frames().front();
    EXPECT_EQ(first.marker, 123);
    const PlistValue expected = message("ClientNames", names);
    EXPECT_EQ(KeyedUnarchiver::unarchive(first.body), expected);
    QString details;
    // Our own unarchiver could share a mistake with the archiver and hide it, so Python reads the
    // same bytes as well.
    EXPECT_TRUE(kstest::pythonReadsArchive(first.body, expected, &details)) << details.toStdString();
    // The check stops at the colon because the client's port, which follows it, differs from run
    // to run.
    EXPECT_TRUE(logged("Accepted new socket from 127.0.0.1:"));
    EXPECT_TRUE(logged(". Socket count now 1"));

    // The names come from the slot manager once it is wired in.
    server->setClientNamesProvider([] { return QStringList{"Stage", "FOH", "Band", "Spare"}; });
    TestClient second(port);
    ASSERT_TRUE(waitUntil([&] { return !second.frames().empty(); }));
    // Index 1 is the second slot. The name shows that a provider set while the server runs is used
    // for connections greeted afterwards.
    EXPECT_EQ(KeyedUnarchiver::unarchive(second.frames().front().body)->value(u"Value").at(1).toString(), "FOH");
}

TEST_F(ClientServer, DeliversSplitAndCoalescedFramesOnceAndInOrder) {
    TestClient client(port);
    ASSERT_TRUE(accepted(1));
    // Each value equals its index, so a lost, repeated or swapped frame shows up in the comparison
    // below.
    std::vector<QByteArray> bodies;
    for (int i = 0; i < 5; ++i) bodies.push_back(KeyedArchiver::archive(message("Test", PlistValue::integer(i))));

    // Two frames a byte at a time.
    const QByteArray split = frame(bodies[0]) + frame(bodies[1]);
    for (char byte : split) {
        client.send(QByteArray(1, byte));
        // Lets the server read between the bytes, so it has to carry partly received headers and
        // bodies over from one read to the next.
        QCoreApplication::processEvents();
    }
    // Three frames in one segment, the middle one with an unusual marker.
    client.send(frame(bodies[2]) + frame(bodies[3], 77) + frame(bodies[4]));

    ASSERT_TRUE(waitUntil([&] { return delegate.received.size() >= 5; }));
    // Gives a frame delivered twice the time to arrive. The wait above ends at five messages and
    // would miss a sixth.
    kstest::spin(50);
    ASSERT_EQ(delegate.received.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(delegate.received[i].message.value(u"Value").toInt(), i);
        // The delegate gets the body exactly as sent, and the frame with marker 77 counts like the
        // others.
        EXPECT_EQ(delegate.received[i].body, bodies[i]);
        EXPECT_EQ(delegate.received[i].from, delegate.connections[0]);
    }
}

TEST_F(ClientServer, RelaysTheReceivedBytesExactly) {
    // A body written by another archiver: re-archiving it would give other bytes.
    QTemporaryDir dir;
    ASSERT_TRUE(kstest::pythonWritesArchives(dir.path()));
    QFile f(dir.filePath("good_message.archive"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray foreign = f.readAll();
    auto decoded = KeyedUnarchiver::unarchive(foreign);
    ASSERT_TRUE(decoded.has_value());
    // Makes sure the sample can tell the two behaviours apart. If re-archiving gave the same
    // bytes, the comparison at the end would also pass for a server that re-archives.
    ASSERT_NE(KeyedArchiver::archive(*decoded), foreign);

    // Relays from inside the delegate call. The sender is among the receivers, so both clients are
    // checked.
    delegate.onMessage = [&](const RecordingDelegate::Received& r) { server->relayToEveryone(r.body); };
    TestClient a(port), b(port);
    ASSERT_TRUE(accepted(2));
    a.send(frame(foreign));
    for (TestClient* c : {&a, &b}) {
        // Frame 0 is the greeting, so the relayed body is frame 1.
        ASSERT_TRUE(waitUntil([&] { return c->frames().size() >= 2; }));
        EXPECT_EQ(c->frames()[1].body, foreign);
    }
}

TEST_F(ClientServer, TwoConnectionsFromOneAddress) {
    // An address maps to one connection at a time, the newest. The two rounds show what becomes of
    // that entry when the connection without it ends first, and when the one holding it does.
    for (bool olderEndsFirst : {true, false}) {
        SCOPED_TRACE(olderEndsFirst ? "older ends first" : "newer ends first");
        // The server lives on through both rounds. Fresh records make connections[0] the older
        // connection of this round.
        delegate = RecordingDelegate();
        auto older = std::make_unique<TestClient>(port);
        // The second client is made only after the first is accepted, so that older and newer are
        // certain.
        ASSERT_TRUE(accepted(1));
        auto newer = std::make_unique<TestClient>(port);
        ASSERT_TRUE(accepted(2));
        QTcpSocket* olderConn = delegate.connections[0];
        QTcpSocket* newerConn = delegate.connections[1];
        EXPECT_EQ(server->connectedSockets(), (QList<QTcpSocket*>{olderConn, newerConn}));
        EXPECT_EQ(server->socketIPs().value("127.0.0.1"), newerConn);  // dotted IPv4, not "::ffff:"

        // Sending a dictionary to an address reaches only the connection registered for it, here
        // the newer one. Stream data goes to both connections from that address, and a broadcast
        // to all.
        server->sendDictionaryTo(message("ToAddress"), "127.0.0.1");
        server->sendStream(message("StreamData"), "127.0.0.1");
        server->sendDictionaryToEveryone(message("ToEveryone"));
        // The broadcast was sent last and TCP keeps the order, so once it is here everything sent
        // before it on that connection is here too.
        ASSERT_TRUE(older->waitFor("ToEveryone"));
        ASSERT_TRUE(newer->waitFor("ToEveryone"));
        EXPECT_EQ(older->commands(), (QStringList{"ClientNames", "StreamData", "ToEveryone"}));
        EXPECT_EQ(newer->commands(), (QStringList{"ClientNames", "ToAddress", "StreamData", "ToEveryone"}));

        // The stream goes to the connection that is about to end, so that its end has to reset the
        // host to an empty string and the port to -1.
        server->startStreamTo(olderEndsFirst ? olderConn : newerConn);
        EXPECT_EQ(server->streamHost(), "127.0.0.1");
        EXPECT_EQ(server->streamPort(), 57575);

        (olderEndsFirst ? older : newer).reset();
        ASSERT_TRUE(waitUntil([&] { return delegate.ended.size() == 1; }));
        EXPECT_TRUE(delegate.ended[0].error.isEmpty()) << delegate.ended[0].error.toStdString();
        EXPECT_EQ(server->streamHost(), "");
        EXPECT_EQ(server->streamPort(), -1);
        if (olderEndsFirst) {
            // The address still belongs to the newer connection, so the end of the older one
            // reports no address and leaves the entry alone.
            EXPECT_EQ(delegate.ended[0].ip, "");
            EXPECT_EQ(server->socketIPs().value("127.0.0.1"), newerConn);
            EXPECT_EQ(server->connectedSockets(), QList<QTcpSocket*>{newerConn});
        } else {
            // The entry goes away with the newer connection and does not fall back to the older
            // one, although that is still connected.
            EXPECT_EQ(delegate.ended[0].ip, "127.0.0.1");
            EXPECT_TRUE(logged("IP WAS 127.0.0.1"));
            EXPECT_TRUE(server->socketIPs().isEmpty());
            // The older one now gets only broadcasts and stream messages.
            server->sendDictionaryTo(message("ToAddress"), "127.0.0.1");
            server->sendStream(message("StreamData"), "127.0.0.1");
            server->sendDictionaryToEveryone(message("Again"));
            ASSERT_TRUE(older->waitFor("Again"));
            EXPECT_EQ(older->commands(),
                      (QStringList{"ClientNames", "StreamData", "ToEveryone", "StreamData", "Again"}));
        }
        older.reset();
        newer.reset();
        // The next round expects exactly two connections, so both must be gone from the server
        // first.
        ASSERT_TRUE(waitUntil([&] { return server->connectedSockets().isEmpty(); }));
        EXPECT_EQ(delegate.ended.size(), 2u);
    }
}

TEST_F(ClientServer, DropsOrClosesOnMalformedFrames) {
    // closes tells whether the input must end the connection or only lose its own frame.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool closes;
        const char* logLine;
    };
    // The first case is one byte over the limit and sends only 100 bytes of body, so the server
    // has to judge by the header alone. In the other cases the length matches the body, so the
    // server can drop the content and still find the start of the next frame.
    const Case cases[] = {
        {"oversized length", header(ClientManager::kMaxBodyLength + 1) + QByteArray(100, 'x'), true, "exceeds the limit"},
        {"empty body", header(0), false, "Empty client message from 127.0.0.1 dropped"},
        {"garbage body", frame(QByteArray("certainly not an archive")), false, "Undecodable client message"},
        {"damaged archive", frame(KeyedArchiver::archive(message("X")).chopped(3)), false, "Undecodable client message"},
        {"array root", frame(PlistValue::array({PlistValue("Command")})), false, "is not a dictionary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        delegate = RecordingDelegate();
        TestClient client(port);
        ASSERT_TRUE(accepted(1));
        client.send(c.bytes);
        // A good frame after the bad one shows whether the server is still in step with the
        // stream. After a close it must not be delivered.
        client.send(frame(message("AfterIt")));
        if (c.closes) {
            ASSERT_TRUE(waitUntil([&] { return delegate.ended.size() == 1; }));
            EXPECT_TRUE(delegate.ended[0].error.contains("exceeds the limit")) << delegate.ended[0].error.toStdString();
            EXPECT_TRUE(waitUntil([&] { return client.socket.state() == QAbstractSocket::UnconnectedState; }));
            EXPECT_TRUE(delegate.received.empty());
        } else {
            ASSERT_TRUE(waitUntil([&] { return !delegate.received.empty(); }));
            ASSERT_EQ(delegate.received.size(), 1u);  // only the good frame after it
            EXPECT_EQ(delegate.received[0].message.value(u"Command").toString(), "AfterIt");
            EXPECT_TRUE(delegate.ended.empty());
        }
        EXPECT_TRUE(logged(c.logLine)) << logs.join("\n").toStdString();
        // Ends the connection at once, and the wait keeps it from leaking into the next case.
        client.socket.abort();
        ASSERT_TRUE(waitUntil([&] { return server->connectedSockets().isEmpty(); }));
    }
}

TEST_F(ClientServer, ClosesAClientThatStopsReading) {
    // 1 MiB. Sixteen bodies of 64 KiB would fill it without their headers, so at most 15 of these
    // messages can wait in the queue.
    server->setMaxQueuedBytes(1 << 20);
    TestClient stalled(port, 4096);
    ASSERT_TRUE(accepted(1));
    const PlistValue audio = PlistValue::dictionary(
        {{"Command", PlistValue("StreamData")}, {"LeftValue", PlistValue::data(QByteArray(64 * 1024, '\x11'))}});
    // 4000 messages of 64 KiB make about 250 MiB, meant to be far more than the kernel buffers
    // take in. The loop normally ends early, when the server closes the connection.
    for (int i = 0; i < 4000 && delegate.ended.empty(); ++i) {
        server->sendStream(audio, "127.0.0.1");
        // Checked after each send, so a message that would pass the limit must not be queued even
        // for a moment.
        for (QTcpSocket* s : server->connectedSockets()) ASSERT_LE(s->bytesToWrite(), 1 << 20);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return delegate.ended.size() == 1; }));
    EXPECT_TRUE(delegate.ended[0].error.contains("not reading")) << delegate.ended[0].error.toStdString();
    EXPECT_TRUE(logged("Closing the connection to 127.0.0.1:"));
}

TEST_F(ClientServer, AtMostSixtyFourConnections) {
    // Sixty-four clients that have all identified themselves hold every place.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < ClientManager::kMaxConnections; ++i) clients.push_back(std::make_unique<TestClient>(port));
    ASSERT_TRUE(waitUntil([&] { return server->connectedSockets().size() == ClientManager::kMaxConnections; }));
    // A connection that has sent a message cannot be displaced. With one silent client among them,
    // the extra connection would get its place instead of being refused.
    for (auto& c : clients) c->send(frame(message("Hello")));
    // What counts is that the server has received the messages, not that the clients have sent
    // them.
    ASSERT_TRUE(waitUntil([&] { return delegate.received.size() == size_t(ClientManager::kMaxConnections); }));

    TestClient extra(port);
    EXPECT_TRUE(waitUntil([&] { return logged("Refused a connection from 127.0.0.1:"); }));
    EXPECT_TRUE(waitUntil([&] { return extra.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(server->connectedSockets().size(), ClientManager::kMaxConnections);
    // The refused connection is never reported to the delegate, neither as connected nor as ended.
    EXPECT_EQ(delegate.connections.size(), size_t(ClientManager::kMaxConnections));
    EXPECT_TRUE(delegate.ended.empty());

    // A place that comes free is taken again.
    clients.front()->socket.abort();
    ASSERT_TRUE(waitUntil([&] { return server->connectedSockets().size() == ClientManager::kMaxConnections - 1; }));
    TestClient later(port);
    // The greeting proves that the server took the connection in. A connected socket alone would
    // not, since the kernel completes the handshake by itself.
    EXPECT_TRUE(waitUntil([&] { return later.waitFor("ClientNames"); }));
    EXPECT_EQ(server->connectedSockets().size(), ClientManager::kMaxConnections);
}

// A program that opens every place and says nothing does not lock the
// clients out: a new connection displaces the oldest silent one, never one
// that has sent a message.
TEST_F(ClientServer, NewConnectionDisplacesTheOldestSilentOneAtTheLimit) {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < ClientManager::kMaxConnections; ++i) {
        clients.push_back(std::make_unique<TestClient>(port));
        // In order of acceptance, so that "oldest" is well defined.
        ASSERT_TRUE(accepted(size_t(i + 1)));
    }
    // The first one has spoken; the second one is the oldest silent one.
    clients[0]->send(frame(message("Hello")));
    // The server must have the message before the newcomer connects, or the first client would
    // still count as silent and be the oldest.
    ASSERT_TRUE(waitUntil([&] { return delegate.received.size() == 1; }));

    TestClient newcomer(port);
    ASSERT_TRUE(newcomer.waitFor("ClientNames"));
    // The second client goes, not the first, although the first has been connected longer.
    EXPECT_TRUE(waitUntil([&] { return clients[1]->socket.state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_TRUE(waitUntil([&] { return delegate.ended.size() == 1; }));
    EXPECT_TRUE(delegate.ended[0].error.contains("displaced")) << delegate.ended[0].error.toStdString();
    EXPECT_EQ(clients[0]->socket.state(), QAbstractSocket::ConnectedState);
    // One connection left and one came, so the server is again at its limit.
    EXPECT_EQ(server->connectedSockets().size(), ClientManager::kMaxConnections);
    // The newcomer is a full client: what it sends arrives.
    newcomer.send(frame(message("Newcomer")));
    ASSERT_TRUE(waitUntil([&] { return delegate.received.size() == 2; }));
    EXPECT_EQ(delegate.received[1].message.value("Command").toString(), "Newcomer");
}

// Waits out the real 10 s: nothing in the program sets another limit.
TEST_F(ClientServer, ConnectionSilentForTenSecondsIsClosed) {
    TestClient silent(port), speaking(port);
    ASSERT_TRUE(accepted(2));
    ASSERT_TRUE(silent.waitFor("ClientNames"));
    speaking.send(frame(message("Hello")));
    // From here on only one of the two clients is silent, so the single end awaited below must be
    // that of the silent one.
    ASSERT_TRUE(waitUntil([&] { return delegate.received.size() == 1; }));
    const double start = ks::Clock::now();
    ASSERT_TRUE(waitUntil([&] { return delegate.ended.size() == 1; }, 40000));
    // The server's 10 s began when it accepted the connection, before start was taken. The bound
    // of 8 s leaves room for the steps in between.
    EXPECT_GE(ks::Clock::now() - start, 8.0);
    EXPECT_TRUE(delegate.ended[0].error.contains("no message within 10 s")) << delegate.ended[0].error.toStdString();
    EXPECT_TRUE(waitUntil([&] { return silent.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(speaking.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server->connectedSockets().size(), 1);
}

// Waits out the real 10 s: nothing in the program sets another limit.
TEST_F(ClientServer, FrameNotCompleteWithinTenSecondsClosesItsConnection) {
    TestClient stalled(port), idle(port);
    ASSERT_TRUE(accepted(2));
    // Its first 12 bytes are the 8-byte header and 4 bytes of body, so the server knows the length
    // and waits for the rest.
    const QByteArray whole = frame(message("Whole"));
    stalled.send(whole + whole.left(12));  // one frame, then the start of another
    idle.send(whole);                      // one frame, then nothing
    // Both clients have now sent a message, so the limit for silent connections no longer applies
    // to them and only the unfinished frame can end one.
    ASSERT_TRUE(waitUntil([&] { return delegate.received.size() == 2; }));

    const double start = ks::Clock::now();
    ASSERT_TRUE(waitUntil([&] { return delegate.ended.size() == 1; }, 40000));
    // The second frame may have begun shortly before start was taken, hence 9 s and not the full
    // 10.
    EXPECT_GE(ks::Clock::now() - start, 9.0);
    EXPECT_TRUE(delegate.ended[0].error.contains("frame not complete within 10 s")) << delegate.ended[0].error.toStdString();
    EXPECT_TRUE(waitUntil([&] { return stalled.socket.state() == QAbstractSocket::UnconnectedState; }));
    // The client between frames stays.
    EXPECT_EQ(idle.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server->connectedSockets().size(), 1);
}

TEST_F(ClientServer, SingleConnectionSendTimesOutAfterFiveSeconds) {
    TestClient reading(port);
    // Accepting the clients one after the other makes connections[0] the reading client and
    // connections[1] the stalled one.
    ASSERT_TRUE(accepted(1));
    TestClient stalled(port, 4096);
    ASSERT_TRUE(accepted(2));
    QTcpSocket* stalledConn = delegate.connections[1];
    ASSERT_TRUE(reading.waitFor("ClientNames"));

    ASSERT_TRUE(waitUntil([&] { return stalledConn->bytesToWrite() == 0; }));  // its ClientNames is out

    // A small kernel send buffer on the server's side, and a first frame larger
    // than both kernel buffers together: its body cannot finish however fast or
    // slow the machine runs. The time-out checks are run by hand below, so
    // only the manual clock decides when 5 s have passed.
    stalledConn->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4096);
    // The sizes are read back because the kernel may set others than those asked for; Linux, for
    // one, doubles the value.
    const qint64 kernelRoom = stalledConn->socketOption(QAbstractSocket::SendBufferSizeSocketOption).toLongLong() +
                              stalled.socket.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toLongLong();
    // At least 1 MiB, or four times the kernel's room if that is more: room for 100,000 bytes
    // gives 1 MiB, room for 400,000 gives 1,600,000 bytes.
    const qsizetype bodySize = qsizetype(std::max<qint64>(qint64(1) << 20, 4 * kernelRoom));
    // Room for eight bodies, so that the three queued below do not close the connection for a full
    // queue before the time-out can.
    server->setMaxQueuedBytes(8 * qint64(bodySize));
    // Stops the clock at the present time. From here on time passes for the server only through
    // advance().
    ks::Clock::setManualTime(ks::Clock::now());
    const PlistValue bulk = PlistValue::dictionary(
        {{"Command", PlistValue("NewPlayer")}, {"Value", PlistValue::data(QByteArray(bodySize, '\x22'))}});
    // Sends that must each finish within 5 s of beginning.
    for (int i = 0; i < 3; ++i) server->sendDictionaryTo(stalledConn, bulk);
    const qint64 queued = stalledConn->bytesToWrite();
    ASSERT_GT(queued, 2 * qint64(bodySize));
    // Once the kernel has taken the first header and part of its body, the body's write has begun.
    ASSERT_TRUE(waitUntil([&] { return stalledConn->bytesToWrite() < queued - 8; }, 30000));
    // A stalled connection must not hold up the sends to another one.
    server->sendDictionaryTo(delegate.connections[0], message("Small"));
    ASSERT_TRUE(reading.waitFor("Small"));
    server->checkWriteTimeouts();
    // Three bodies were queued, so more than two left means that the first has not gone out whole
    // and its time is still running.
    EXPECT_GT(stalledConn->bytesToWrite(), 2 * qint64(bodySize));

    // Real time passes and the event loop runs, but the manual clock stands still, so nothing may
    // time out.
    kstest::spin(300);
    EXPECT_TRUE(delegate.ended.empty());  // no time has passed yet
    // 4.5 s after the write began is still within the limit. The next step makes it 5.5 s and so
    // passes it.
    ks::Clock::advance(4.5);
    server->checkWriteTimeouts();
    kstest::spin(100);
    EXPECT_TRUE(delegate.ended.empty());  // not yet 5 s
    ks::Clock::advance(1.0);
    server->checkWriteTimeouts();
    ASSERT_TRUE(waitUntil([&] { return delegate.ended.size() == 1; }, 30000));
    EXPECT_EQ(delegate.ended[0].error, "write time-out");
    EXPECT_EQ(server->connectedSockets(), QList<QTcpSocket*>{delegate.connections[0]});  // the reader stays
}

TEST_F(ClientServer, SendsToUnknownConnectionsDoNothing) {
    TestClient client(port);
    ASSERT_TRUE(accepted(1));
    server->sendDictionaryTo(&client.socket, message("NotOurs"));  // a socket the server does not hold
    // No connection has this address, so both this message and the stream data after it have
    // nowhere to go.
    server->sendDictionaryTo(message("Nobody"), "10.9.8.7");
    server->sendStream(message("Nobody"), "10.9.8.7");
    // Marks the end of the sequence. Had one of the earlier messages come through, it would stand
    // before this one in the client's list.
    server->sendDictionaryToEveryone(message("Everyone"));
    ASSERT_TRUE(client.waitFor("Everyone"));
    EXPECT_EQ(client.commands(), (QStringList{"ClientNames", "Everyone"}));
    EXPECT_EQ(server->localDescription(), QStringLiteral("port %1").arg(port));
}

TEST(ClientServerSettings, ClientModeOpensNothing) {
    // Client mode from the user settings, and set directly.
    ClientManager fromSettings(0), direct(0);
    direct.setActAsClient(true);
    // Set after both servers were built, so the setting has to take effect when listening starts,
    // not in the constructor.
    ks::UserSettingsManager::sharedInstance().actAsClient = true;
    for (ClientManager* server : {&fromSettings, &direct}) {
        server->setAnnounces(false);
        server->startListening();
        EXPECT_FALSE(server->isListening());
        EXPECT_EQ(server->serverPort(), 0);
        // With no connections, each way of sending must return without effect.
        server->sendDictionaryToEveryone(message("X"));
        server->sendDictionaryTo(message("X"), "127.0.0.1");
        server->sendStream(message("X"), "127.0.0.1");
        EXPECT_TRUE(server->connectedSockets().isEmpty());
    }
}

// A usable identifier becomes the type as it stands. Any other falls back to the default type and
// leaves one log line.
TEST(ClientServerSettings, ServiceTypeFromTheIdentifier) {
    QStringList logs;
    ks::setSystemLogSink([&](const QString& l) { logs << l; });
    // A service name has 1 to 15 letters, digits or hyphens and at least one letter, with no
    // hyphen at either end and no two in a row. The third case has exactly 15 characters and
    // passes, while "sixteen-letters1" has 16 and fails, and "12345" fails for want of a letter.
    const std::pair<const char*, const char*> cases[] = {
        {"kestrune", "_kestrune._tcp."},
        {"desk-2", "_desk-2._tcp."},
        {"ABCDEFGHIJKLMNO", "_ABCDEFGHIJKLMNO._tcp."},
        {"", "_kestrune._tcp."},
        {"has space", "_kestrune._tcp."},
        {"sixteen-letters1", "_kestrune._tcp."},
        {"-lead", "_kestrune._tcp."},
        {"trail-", "_kestrune._tcp."},
        {"a--b", "_kestrune._tcp."},
        {"12345", "_kestrune._tcp."},
        {"d\u00e9sk", "_kestrune._tcp."},
        {"x._udp", "_kestrune._tcp."},
    };
    for (const auto& [identifier, type] : cases) {
        logs.clear();
        const QString word = QString::fromUtf8(identifier);
        EXPECT_EQ(ClientManager::serviceType(word), type) << identifier;
        // A type built from the word itself means it was accepted and nothing may be logged. For
        // "kestrune" the result equals the default type, but it is no fallback and expects no line
        // either.
        EXPECT_EQ(logs.size(), QString(type) == "_" + word + "._tcp." ? 0 : 1) << identifier;
    }
    // The sink refers to the local list, so it must be removed before the list goes out of scope.
    ks::setSystemLogSink({});
}

// Avahi: scripts/test.sh starts a daemon confined to loopback and sets KESTRUNE_TEST_AVAHI.
namespace {
// When the variable is set, the daemon is taken to be running. Otherwise avahi-daemon --check
// tells by its exit code, and if the program cannot be started the wait fails and the answer is
// no.
bool avahiReachable() {
    if (qEnvironmentVariableIsSet("KESTRUNE_TEST_AVAHI")) return true;
    QProcess p;
    p.start("avahi-daemon", {"--check"});
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
}  // namespace

// A name as avahi-browse -p prints it: "\DDD" (decimal) and "\c" escapes,
// e.g. "desk\032\0352" for "desk #2", the name Avahi gives a second
// service of the same name (a desk announcing itself on this machine).
static QString avahiUnescaped(const QString& text) {
    QByteArray out;
    // Works on bytes, not characters, because an escape stands for one byte. A character of
    // several bytes is complete only when the whole name is converted back at the end.
    const QByteArray in = text.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        // The three digits must lie within the text. The cast is needed because isdigit is
        // undefined for negative values, which bytes above 127 have where char is signed.
        if (in[i] == '\\' && i + 3 < in.size() && std::isdigit(uchar(in[i + 1])) && std::isdigit(uchar(in[i + 2])) &&
            std::isdigit(uchar(in[i + 3]))) {
            // toInt reads base 10 even with a leading zero, so 032 gives 32, a space, and not the
            // octal 26. The index then skips the digits, and the loop steps past the last of them.
            out += char(in.mid(i + 1, 3).toInt());
            i += 3;
        } else if (in[i] == '\\' && i + 1 < in.size()) {
            // The backslash is dropped and the character after it taken as it is. A lone backslash
            // at the end of the text has no such character and is kept by the last branch.
            out += in[++i];
        } else {
            out += in[i];
        }
    }
    return QString::fromUtf8(out);
}

TEST(ClientAnnouncement, BrowsableOnTheClientPort) {
    if (!avahiReachable()) GTEST_SKIP() << "no Avahi daemon (scripts/test.sh starts one)";
    QStringList logs;
    ks::setSystemLogSink([&](const QString& l) { logs << l; });
    // A free port: a desk on this machine holds the real one.
    ClientManager server(0);
    // The type searched for below is written out for this identifier, so another default would
    // make the search fail for the wrong reason.
    ASSERT_EQ(server.serviceIdentifier(), "kestrune");  // the setting's default
    QString published, failed;
    // Avahi may publish under another name if the wanted one is taken, so the checks below use the
    // name reported here.
    QObject::connect(&server, &ClientManager::servicePublished, [&](const QString& n) { published = n; });
    QObject::connect(&server, &ClientManager::servicePublishFailed, [&](const QString& e) { failed = e; });
    server.startListening();
    ASSERT_TRUE(server.isListening()) << logs.join("\n").toStdString();
    const QString port = QString::number(server.serverPort());
    // Waiting for either outcome lets a failure end the test at once, with its message, and not
    // after the full 15 s.
    ASSERT_TRUE(waitUntil([&] { return !published.isEmpty() || !failed.isEmpty(); }, 15000));
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("Bonjour Service Published: domain(local.) type(_kestrune._tcp.) name(%1) port(%2)")
                                  .arg(published, port)))
        << logs.join("\n").toStdString();
    EXPECT_EQ(server.localDescription(), "port " + port);

    bool found = false;
    QString seen;
    // The service may not be visible right after it is published, so the search is repeated up to
    // ten times with a pause of half a second.
    for (int attempt = 0; attempt < 10 && !found; ++attempt) {
        QProcess browse;
        // The options resolve each service, print in a form meant for parsing, and end the program
        // after the list instead of watching for changes.
        browse.start("avahi-browse", {"-rpt", "_kestrune._tcp"});
        // Keeps the event loop running while the browser works, because the server under test
        // lives in this process. waitForFinished would block it.
        ASSERT_TRUE(waitUntil([&] { return browse.state() == QProcess::NotRunning; }, 20000));
        seen = QString::fromUtf8(browse.readAllStandardOutput());
        for (const QString& line : seen.split('\n')) {
            // Lines for services that are merely found, not resolved, are shorter. The size is
            // tested first so that the later fields exist when they are read.
            const QStringList f = line.split(';');
            // =;interface;protocol;name;type;domain;host;address;port;txt
            if (f.size() >= 10 && f[0] == "=" && avahiUnescaped(f[3]) == published && f[4] == "_kestrune._tcp" && f[8] == port &&
                f[9].contains("\"cow=moo\"") && f[9].contains("\"duck=quack\""))
                found = true;
        }
        if (!found) kstest::spin(500);
    }
    EXPECT_TRUE(found) << seen.toStdString();

    // The announced port must also lead to a server that answers.
    TestClient client(server.serverPort());
    EXPECT_TRUE(client.waitFor("ClientNames"));
    ks::setSystemLogSink({});
}

// Without a reachable daemon the failure is logged and the server runs on.
// libdbus keeps the bus address for the life of a process, so the check runs
// in a child process of this test binary with a bus address that leads nowhere.
TEST(ClientAnnouncement, NoDaemonIsLoggedAndTheServerRunsOn) {
    // The parent starts this same test again with the variable set, and the child, seeing it,
    // skips this block and runs the check itself. Without the variable each child would start
    // another.
    if (!qEnvironmentVariableIsSet("KESTRUNE_TEST_NO_BUS_CHILD")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRUNE_TEST_NO_BUS_CHILD", "1");
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestrune-test-bus");
        child.setProcessEnvironment(env);
        // Puts standard output and errors into one text, so that a failure in the child is shown
        // whole in the parent's message.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=ClientAnnouncement.NoDaemonIsLoggedAndTheServerRunsOn"});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // The exit code alone is not enough, since a run whose filter matches no test can also end
        // with 0.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        return;
    }
    // From here on the code runs only in the child.
    QStringList logs;
    ks::setSystemLogSink([&](const QString& l) { logs << l; });
    ClientManager server(0);
    QString failed;
    QObject::connect(&server, &ClientManager::servicePublishFailed, [&](const QString& e) { failed = e; });
    server.startListening();
    ASSERT_TRUE(waitUntil([&] { return !failed.isEmpty(); }));
    // The reason after the dash depends on the system's error text, so only the start of the line
    // is compared. The name in it is empty.
    bool logLine = false;
    for (const QString& l : logs)
        logLine = logLine || l.startsWith("Failed to Publish Service: domain(local.) type(_kestrune._tcp.) name() - ");
    EXPECT_TRUE(logLine) << logs.join("\n").toStdString();
    // The failed announcement must leave the listening socket open, and the client below shows
    // that it still serves connections.
    ASSERT_TRUE(server.isListening());
    TestClient client(server.serverPort());
    EXPECT_TRUE(client.waitFor("ClientNames"));
    ks::setSystemLogSink({});
}
