// The OSC chat listener with real senders: oscsend (liblo-tools) over UDP, and
// SLIP-framed TCP packets written by python3 (tests/support/osc_send.py).
#include "ChatTestSupport.h"

#include "chat/OSCManager.h"

#include <QProcess>
#include <QUdpSocket>

#include <thread>

using namespace ks;
using chattest::ChatRecorder;
using kstest::waitUntil;

namespace {

class OscListener : public chattest::ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        osc = std::make_unique<OSCManager>(0);  // a free port for both transports
        ASSERT_TRUE(osc->start());
        ASSERT_TRUE(osc->isActive());
        ASSERT_NE(osc->listeningPort(), 0);
    }
    void TearDown() override {
        osc.reset();
        ChatFixture::TearDown();
    }
    static bool run(const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(20000)) return false;
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool oscsend(const QString& transport, const QStringList& args) {
        return run("oscsend", QStringList{QStringLiteral("osc.%1://127.0.0.1:%2").arg(transport).arg(osc->listeningPort())} + args);
    }
    bool slip(const QStringList& args) {
        return run("python3", QStringList{kstest::supportScript("osc_send.py"), QString::number(osc->listeningPort())} + args);
    }
    std::unique_ptr<OSCManager> osc;
};

QVariantMap payload(const QString& text, const QString& sender, const QString& recipient, int type) {
    return {{"message", text}, {"sender", sender}, {"type", type}, {"recipient", recipient}};
}

}  // namespace

TEST(OscChatPayload, AddressAndArgumentTable) {
    struct Case {
        QString path;
        QStringList args;
        std::optional<QVariantMap> expected;
    } cases[] = {
        {"/kschat/Bob/All", {"hello", "3"}, payload("hello, 3", "Bob", "All", 0)},
        {"/kschatflash/Bob/All", {}, payload("", "Bob", "All", 5)},
        {"/kschat/Bob/Desk/extra/parts", {"x"}, payload("x", "Bob", "Desk", 0)},  // parts after the third ignored
        {"/kschat/Bob", {"x"}, std::nullopt},                                      // fewer than three parts
        {"/KSCHAT/Bob/All", {"x"}, std::nullopt},                                  // exact case only
        {"/chat/Bob/All", {"x"}, std::nullopt},
        {"/kschatflashy/Bob/All", {"x"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = OSCManager::chatPayload(c.path, c.args);
        EXPECT_EQ(got, c.expected) << c.path.toStdString();
    }
    EXPECT_EQ(OSCManager::addressParts("/a/b/c"), (QStringList{"a", "b", "c"}));
}

TEST_F(OscListener, OscsendOverUdpPostsJoinedArguments) {
    ChatRecorder rec;
    ASSERT_TRUE(oscsend("udp", {"/kschat/Bob/All", "si", "hello", "3"}));
    ASSERT_TRUE(waitUntil([&] { return !rec.posted.empty(); }));
    EXPECT_EQ(rec.posted[0], payload("hello, 3", "Bob", "All", 0));
    // A number first, a float, then text; a paging message without arguments.
    ASSERT_TRUE(oscsend("udp", {"/kschat/Bob/Desk", "ifs", "7", "2.5", "go"}));
    ASSERT_TRUE(oscsend("udp", {"/kschatflash/Stage/All"}));
    ASSERT_TRUE(waitUntil([&] { return rec.posted.size() >= 3; }));
    EXPECT_EQ(rec.posted[1].value("message").toString(), "7, 2.5, go");
    EXPECT_EQ(rec.posted[2], payload("", "Stage", "All", 5));
    // oscsend over TCP (size-prefixed packets) reaches the same listener.
    ASSERT_TRUE(oscsend("tcp", {"/kschat/Tcp/All", "s", "framed by size"}));
    ASSERT_TRUE(waitUntil([&] { return rec.posted.size() >= 4; }));
    EXPECT_EQ(rec.posted[3], payload("framed by size", "Tcp", "All", 0));
}

TEST_F(OscListener, SlipOverTcpAndABundlePostInOrder) {
    ChatRecorder rec;
    // 192 is sent as an int32 whose last byte is the SLIP END byte (escaped).
    ASSERT_TRUE(slip({"message", "/kschat/Lx/All", "cue", "192"}));
    ASSERT_TRUE(waitUntil([&] { return !rec.posted.empty(); }));
    EXPECT_EQ(rec.posted[0], payload("cue, 192", "Lx", "All", 0));
    // A bundle whose time tag lies an hour ahead is delivered at once, in
    // order: over TCP, over UDP, and over TCP after a first message.
    int n = 1;
    for (const QString& kind : {"bundle", "udpbundle", "afterhello"}) {
        ASSERT_TRUE(slip({kind, "/kschat/Sm/All", "first " + kind, "/kschatflash/Sm/Desk", "second " + kind}));
        ASSERT_TRUE(waitUntil([&] { return int(rec.posted.size()) >= n + 2; })) << kind.toStdString();
        EXPECT_EQ(rec.posted[n], payload("first " + kind, "Sm", "All", 0));
        EXPECT_EQ(rec.posted[n + 1], payload("second " + kind, "Sm", "Desk", 5));
        n += 2;
    }
    EXPECT_EQ(logs.count("Unknown OSC message received"), 1);  // the "/hello"
}

TEST_F(OscListener, OtherMessagesAreOnlyLogged) {
    ChatRecorder rec;
    ASSERT_TRUE(oscsend("udp", {"/KSCHAT/Bob/All", "s", "caps"}));
    ASSERT_TRUE(oscsend("udp", {"/kschat/Bob", "s", "two parts"}));
    ASSERT_TRUE(oscsend("udp", {"/kschat/Bob/All", "s", "marker"}));
    ASSERT_TRUE(waitUntil([&] { return !rec.posted.empty(); }));
    EXPECT_EQ(logs.count("Unknown OSC message received"), 2);
    ASSERT_EQ(rec.posted.size(), 1u);
    EXPECT_EQ(rec.posted[0].value("message").toString(), "marker");
    // Malformed datagrams are dropped without a crash.
    QUdpSocket raw;
    for (const QByteArray& junk : {QByteArray("\x00\x01", 2), QByteArray("/kschat/x/All\0\0\0,s\0\0abc", 20),
                                   QByteArray("#bundle\0", 8), QByteArray(70000 / 2, 'x')})
        raw.writeDatagram(junk, QHostAddress::LocalHost, osc->listeningPort());
    ASSERT_TRUE(oscsend("udp", {"/kschat/Bob/All", "s", "still listening"}));
    ASSERT_TRUE(waitUntil([&] { return rec.posted.size() >= 2; }));
    EXPECT_EQ(rec.posted.back().value("message").toString(), "still listening");
}

TEST_F(OscListener, StartStopAndPortInUse) {
    // A second start while listening fails and listening goes on.
    EXPECT_FALSE(osc->start());
    EXPECT_TRUE(osc->isActive());
    // Another listener on the same port cannot open it: an error line, not active.
    OSCManager other(osc->listeningPort());
    EXPECT_FALSE(other.start());
    EXPECT_FALSE(other.isActive());
    EXPECT_FALSE(logs.filter(QStringLiteral("cannot listen on port %1").arg(osc->listeningPort())).isEmpty());
    // Stopped, nothing arrives; started again, it listens.
    const quint16 port = osc->listeningPort();
    osc->stop();
    EXPECT_FALSE(osc->isActive());
    OSCManager again(port);
    ASSERT_TRUE(again.start());
    ChatRecorder rec;
    ASSERT_TRUE(run("oscsend", {QStringLiteral("osc.udp://127.0.0.1:%1").arg(port), "/kschat/A/All", "s", "again"}));
    ASSERT_TRUE(waitUntil([&] { return !rec.posted.empty(); }));
    EXPECT_EQ(rec.posted[0].value("message").toString(), "again");
}

// Messages arriving faster than the main thread takes them: the first ones
// up to the queue's capacity are posted in order, the rest are dropped, and
// the drops are logged as one count. Long texts and addresses are cut on the
// way in.
TEST_F(OscListener, FloodIsQueuedUpToItsCapacityAndTheDropsAreCounted) {
    ChatRecorder rec;
    constexpr int kSent = OSCManager::kQueueCapacity + 500;
    // The listener's own threads deliver this way; the main thread is not
    // running its event loop meanwhile, as when it is busy.
    std::thread sender([&] {
        for (int i = 0; i < kSent; ++i)
            osc->takeMessage(QStringLiteral("/kschat/Flood/All"), {QString::number(i), QString(20000, QChar('t'))});
    });
    sender.join();
    ASSERT_TRUE(waitUntil([&] { return rec.posted.size() >= size_t(OSCManager::kQueueCapacity); }));
    ASSERT_TRUE(waitUntil([&] { return !logs.filter("messages dropped").isEmpty(); }, 5000));
    EXPECT_EQ(logs.filter("messages dropped").first(),
              QStringLiteral("OSC chat listener: 500 messages dropped, the desk could not keep up"));
    kstest::spin(50);
    ASSERT_EQ(rec.posted.size(), size_t(OSCManager::kQueueCapacity));
    for (int i = 0; i < OSCManager::kQueueCapacity; i += 97)
        EXPECT_TRUE(rec.posted[size_t(i)].value("message").toString().startsWith(QString::number(i) + ", ")) << i;
    EXPECT_EQ(rec.posted.front().value("message").toString().size(), ChatManager::kMaxTextLength);

    // A real sender's long address and text are cut too.
    ASSERT_TRUE(oscsend("udp", {"/kschat/" + QString(300, QChar('S')) + "/All", "s", QString(6000, QChar('m'))}));
    ASSERT_TRUE(waitUntil([&] { return rec.posted.size() == size_t(OSCManager::kQueueCapacity) + 1; }));
    EXPECT_EQ(rec.posted.back().value("sender").toString().size(), ChatManager::kMaxNameLength);
    EXPECT_EQ(rec.posted.back().value("message").toString().size(), ChatManager::kMaxTextLength);
    EXPECT_FALSE(logs.filter("Chat message from OSC of").filter("cut to 4000").isEmpty());
    EXPECT_FALSE(logs.filter("Chat sender from OSC of").isEmpty());
}
