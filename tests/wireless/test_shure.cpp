// Shure ULX-D, QLX-D, Axient and Axient Digital against fake receivers on
// loopback, and the meter parsers on their own.
#include "core/UserSettingsManager.h"
#include "platform/NotificationCenter.h"
#include "support/FakeReceivers.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/ShureHandler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using ks::ShureHandler;
using ks::WirelessDevice;
using ks::WirelessManager;
using kstest::FakeShureReceiver;

namespace {

// Runs the Shure handler against fake TCP receivers and also feeds its message and meter parsers
// directly. In the network tests a discovery pass connects to the listed addresses and asks for
// channel names; a name reply creates the record and triggers the meter request, and later replies
// and samples fill that record. Tests that call the parsers directly pass a null socket or a bare
// record, so they need no event loop. Ports, timings and service hooks are static, so they are set
// before the discovery or message that uses them.
std::vector<std::unique_ptr<FakeShureReceiver>> makeFakes(const QStringList& addresses) {
    QList<QTcpServer*> servers;
    for (int i = 0; i < addresses.size(); ++i) servers.append(new QTcpServer);
    // There is one port setting for all receivers, so the servers must share a port number and
    // differ only in their address.
    ks::WirelessPorts::shureTcp = kstest::listenTcpSamePort(servers, addresses);
    std::vector<std::unique_ptr<FakeShureReceiver>> out;
    for (QTcpServer* s : servers) out.push_back(std::make_unique<FakeShureReceiver>(s));
    return out;
}

struct ChatCatcher {
    ChatCatcher() {
        // The callback keeps a pointer to this object, so the destructor has to remove the
        // observer; a later notification would otherwise write into a destroyed list.
        id = ks::NotificationCenter::defaultCenter().addObserver(
            "ChatMessage", [this](const ks::Notification& n) { messages.append(n.userInfo); });
    }
    ~ChatCatcher() { ks::NotificationCenter::defaultCenter().removeObserver(id); }
    ks::NotificationCenter::ObserverId id;
    QList<QVariantMap> messages;
};

}  // namespace

TEST(ShureNetwork, ConnectsNamesChannelsAndAsksOnceASecond) {
    ks::WirelessTiming::shureAskMs = 200;
    kstest::WirelessEnvironment env;
    auto fakes = makeFakes({"127.0.0.41"});
    FakeShureReceiver& fake = *fakes[0];
    fake.channels = {FakeShureReceiver::healthy("1", "Lead Vox"), FakeShureReceiver::healthy("2", "Gtr")};
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.41", 1}};
    m.doDiscovery();

    // Channel 2 is the last one the fake was given, and its battery values come only after its
    // name, so waiting for them leaves channel 1 time to be named too.
    ASSERT_TRUE(kstest::waitUntil([&] {
        WirelessDevice* d = m.device("Gtr");
        return d && d->batteryMinutes == 95 && d->battery == 60;
    }));
    WirelessDevice* vox = m.device("Lead Vox");
    ASSERT_NE(vox, nullptr);
    EXPECT_EQ(vox->ip, "127.0.0.41");
    EXPECT_EQ(vox->channel, "1");
    EXPECT_EQ(vox->deviceType, 1u);  // from the address list
    EXPECT_FALSE(vox->socket);
    EXPECT_EQ(env.log.count("Found new device Lead Vox"), 1);
    EXPECT_EQ(env.log.countContaining("Socket:DidConnectToHost: 127.0.0.41 Port: "), 1);

    // Wait for a few request passes, then check the requests exactly.
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.count("< GET 0 RF_INT_DET >") >= 4; }, 20000));
    const QStringList texts = fake.texts();
    ASSERT_GE(texts.size(), 3);
    EXPECT_EQ(texts[0], "< GET 0 CHAN_NAME >");
    // The meter requests follow the name replies, in channel order; the
    // once-a-second requests come in whole groups of seven, in order.
    QStringList meter, rest;
    // The meter requests are sent when names arrive and can fall between the timed ones, so the
    // two kinds are separated before their order is checked. The first text was compared above and
    // is skipped.
    for (const QString& t : texts.mid(1)) (t.contains("METER_RATE") ? meter : rest).append(t);
    EXPECT_EQ(meter, QStringList({"< SET 1 METER_RATE 00200 >", "< SET 2 METER_RATE 00200 >"}));
    const QStringList& ask = ShureHandler::askRequests();
    EXPECT_EQ(ask, QStringList({"< GET 0 BATT_BARS >", "< GET 0 TX_BATT_BARS >", "< GET 0 TX_BATT_MINS >",
                                "< GET 0 BATT_RUN_TIME >", "< GET 0 TX_BATT_RUN_TIME >",
                                "< GET 0 INTERFERENCE_STATUS >", "< GET 0 RF_INT_DET >"}));
    ASSERT_GE(rest.size(), 28);
    // The last group may still be incomplete when the texts are copied. With 30 entries, the step
    // at 28 compares the two that are left with the first two of the list; for a full group the
    // length exceeds six and the whole list is compared.
    for (int i = 0; i < rest.size(); i += 7) EXPECT_EQ(rest.mid(i, 7), ask.mid(0, rest.size() - i)) << i;
    // About one pass per 200 ms (a loaded machine may stretch it, but not to the 1 s default).
    QList<qint64> passes;
    for (const auto& r : fake.received)
        if (r.text == "< GET 0 BATT_BARS >") passes.append(r.atMs);
    ASSERT_GE(passes.size(), 4);
    // The number of gaps is one less than the number of passes: four passes over 600 ms give a
    // mean of 200.
    const double mean = double(passes.last() - passes.first()) / (passes.size() - 1);
    EXPECT_GT(mean, 120);
    EXPECT_LT(mean, 900);

    EXPECT_EQ(vox->battery, 60);
    EXPECT_EQ(vox->batteryMinutes, 95);
    EXPECT_GT(vox->lastSeen, 0);

    // Every pass asks the connected receiver for its names again, on the same connection.
    m.doDiscovery();
    // The count includes the request from the first pass, so exactly two means one for each pass
    // and none from the timer.
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.count("< GET 0 CHAN_NAME >") == 2; }));
    EXPECT_EQ(fake.connectionsAccepted(), 1);
}

// The cases share one record and run in order, so a value that a message leaves alone is carried
// over from the case before. Bars count 20 percent apiece, so 3 gives 60, and 255 clears the
// battery to -1. A huge bar count stops at the largest int instead of wrapping round. For minutes
// 65531 is still a real value, while 65532 and 65535 give -1.
TEST(ShureNetwork, RepliesSetTheRecordFields) {
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"10.9.9.9", 8}};
    ShureHandler* h = m.shureHandler();
    const QString peer = "10.9.9.9";
    h->processMessage("< REP 3 CHAN_NAME {Lead  Vox } >", peer, nullptr);
    WirelessDevice* d = m.device("Lead  Vox ");  // exactly the text between the braces
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->deviceType, 8u);
    EXPECT_EQ(d->channel, "3");

    struct Case {
        const char* message;
        int battery, minutes;
    } cases[] = {
        {"< REP 3 BATT_BARS 255 >", -1, -1},
        {"< REP 3 TX_BATT_BARS 3 >", 60, -1},
        {"< REP 3 TX_BATT_MINS 65531 >", 60, 65531},
        {"< REP 3 BATT_RUN_TIME 65532 >", 60, -1},
        {"< REP 3 TX_BATT_RUN_TIME 120 >", 60, 120},
        {"< REP 3 TX_BATT_RUN_TIME 65535 >", 60, -1},
        {"< REP 3 TX_BATT_BARS 99999999999 >", 2147483647, -1},
        {"< REP 4 TX_BATT_BARS 1 >", 2147483647, -1},  // no record for channel 4
        {"< REP 3 TX_BATT_BARS >", 2147483647, -1},    // too few words
        {"< REP 3 TX_BATT_BARS  1 >", 2147483647, -1}, // empty word 4
    };
    for (const auto& c : cases) {
        h->processMessage(c.message, peer, nullptr);
        EXPECT_EQ(d->battery, c.battery) << c.message;
        EXPECT_EQ(d->batteryMinutes, c.minutes) << c.message;
    }
}

TEST(ShureNetwork, MessagesAreFramedPerConnectionWhateverTheSegments) {
    // An hour between timed requests keeps them out of this test, and with the name answers off
    // the only replies are the ones sent by hand below.
    ks::WirelessTiming::shureAskMs = 3600 * 1000;
    kstest::WirelessEnvironment env;
    auto fakes = makeFakes({"127.0.0.42", "127.0.0.43"});
    fakes[0]->answerNames = false;
    fakes[1]->answerNames = false;
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.42", 0}, {"127.0.0.43", 0}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return m.shureHandler()->connectedCount() == 2; }));
    // The client can count as connected before the fake has accepted it, so both ends are awaited
    // before anything is sent.
    ASSERT_TRUE(kstest::waitUntil([&] { return fakes[0]->openConnections() == 1 && fakes[1]->openConnections() == 1; }));

    // Halves of two messages interleaved over two receivers: each connection
    // keeps its own buffer. A name may even be cut inside a UTF-8 character.
    const QByteArray a = QString("< REP 1 CHAN_NAME {Sänger} >").toUtf8();
    const QByteArray b = QString("< REP 1 CHAN_NAME {Bass} >").toUtf8();
    // The letter ä takes two bytes, c3 a4, and the cut falls between them: the first 21 bytes end
    // in c3. Decoding each segment on arrival would spoil the name, so text may be decoded only
    // once the message is whole.
    const qsizetype cut = a.indexOf("\xc3") + 1;
    fakes[0]->sendRaw(a.left(cut));
    kstest::spin(60);
    fakes[1]->sendRaw(b.left(9));
    kstest::spin(60);
    // The last "<" already opens the next message, whose remainder follows below. Dropping the
    // junk must therefore stop at the bracket.
    fakes[0]->sendRaw(a.mid(cut) + "junk outside<");  // text outside the brackets is dropped
    kstest::spin(60);
    fakes[1]->sendRaw(b.mid(9) + "< REP 2 CHAN_NAME {Keys} >< REP 3 CHAN_NAME {Drums} >");
    kstest::spin(60);
    fakes[0]->sendRaw(" REP 2 CHAN_NAME {Choir} >");

    // These are the last messages on their connections. TCP keeps the order, so once both records
    // exist the earlier names have been handled as well.
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("Choir") && m.device("Drums"); }));
    for (const char* n : {"Sänger", "Choir"}) {
        ASSERT_NE(m.device(QString::fromUtf8(n)), nullptr) << n;
        EXPECT_EQ(m.device(QString::fromUtf8(n))->ip, "127.0.0.42") << n;
    }
    for (const char* n : {"Bass", "Keys", "Drums"}) {
        ASSERT_NE(m.device(n), nullptr) << n;
        EXPECT_EQ(m.device(n)->ip, "127.0.0.43") << n;
    }
    ASSERT_TRUE(kstest::waitUntil([&] { return fakes[1]->count("< SET 3 METER_RATE 00200 >") == 1; }));
    EXPECT_EQ(fakes[0]->count("< SET 1 METER_RATE 00200 >"), 1);

    // Meter samples: two in one segment, one split in three.
    fakes[1]->sendRaw("< SAMPLE 1 ALL AX 080 070 >< SAMPLE 2 ALL XB 050 060 >");
    fakes[1]->sendRaw("< SAMPLE 3 ");
    kstest::spin(40);
    fakes[1]->sendRaw("ALL AB 050 ");
    kstest::spin(40);
    fakes[1]->sendRaw("060 >");
    // The split sample is the last one sent on this connection, so when it shows up the two before
    // it have been parsed.
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("Drums")->rf != 0; }));
    EXPECT_EQ(m.device("Bass")->rf, 100);  // (80 - 35) * 2.7777 = 124.99, limited to 100
    EXPECT_EQ(m.device("Bass")->rfA, 100);
    EXPECT_EQ(m.device("Bass")->rfB, -1);
    EXPECT_EQ(m.device("Keys")->rf, 41);  // XB with 8 words takes word 5: (50 - 35) * 2.7777
    EXPECT_EQ(m.device("Keys")->rfA, -1);
    EXPECT_EQ(m.device("Keys")->rfB, 41);
    EXPECT_EQ(m.device("Drums")->rf, 69);  // AB: the larger, (60 - 35) * 2.7777
    // For device type 0 an AB sample stores only the larger value, under A, and leaves B at -1.
    // Type 1 keeps both values, as the sample table at the end shows.
    EXPECT_EQ(m.device("Drums")->rfA, 69);
    EXPECT_EQ(m.device("Drums")->rfB, -1);
}

TEST(ShureNetwork, MalformedNamesAndOverlongMessagesChangeNothing) {
    ks::WirelessTiming::shureAskMs = 3600 * 1000;
    kstest::WirelessEnvironment env;
    auto fakes = makeFakes({"127.0.0.44"});
    fakes[0]->answerNames = false;
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.44", 0}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return fakes[0]->openConnections() == 1; }));
    ASSERT_TRUE(kstest::waitUntil([&] { return m.shureHandler()->connectedCount() == 1; }));

    // Three names lack one or both braces, one is empty and one has a byte that is not UTF-8,
    // which gives the log counts below. The reply with too few words and the sample for an unknown
    // channel add nothing to those counts.
    fakes[0]->sendRaw("< REP 1 CHAN_NAME {} >< REP 2 CHAN_NAME NoBraces >< REP 3 CHAN_NAME {Open >"
                      "< REP 4 CHAN_NAME Close} >< REP 5 >< SAMPLE 9 ALL AB 1 2 >< REP 6 CHAN_NAME \xff{Bad} >");
    // A peer that never sends ">" cannot grow the buffer without end.
    const QByteArray big(300 * 1024, 'x');
    fakes[0]->sendRaw("< REP 7 CHAN_NAME {" + big);
    fakes[0]->sendRaw(big + "} >< REP 8 CHAN_NAME {After} >");
    // This name follows the overlong message on the same connection, so its record proves that
    // parsing picked up again at the next "<" and that all the earlier messages are done.
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("After") != nullptr; }));
    EXPECT_EQ(m.devices().size(), 2u);  // "After" and the demo receiver
    EXPECT_EQ(env.log.countContaining("without braces"), 3);
    EXPECT_EQ(env.log.countContaining("empty name"), 1);
    EXPECT_EQ(env.log.countContaining("not UTF-8"), 1);
    EXPECT_GE(env.log.countContaining("too long"), 1);
    EXPECT_EQ(m.shureHandler()->connectedCount(), 1);
}

TEST(ShureNetwork, ReconnectsOnThePassAfterTheReceiverDrops) {
    ks::WirelessTiming::shureAskMs = 3600 * 1000;
    kstest::WirelessEnvironment env;
    auto fakes = makeFakes({"127.0.0.45"});
    FakeShureReceiver& fake = *fakes[0];
    fake.channels = {FakeShureReceiver::healthy("1", "Vox")};
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.45", 0}, {"127.0.0.45", 8}};
    // Two passes in a row: the connect under way counts, so only one connection.
    m.doDiscovery();
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("Vox") != nullptr; }));
    // A second connection that should not come cannot be waited for, so some time is allowed for
    // it to appear before the count is checked.
    kstest::spin(100);
    EXPECT_EQ(fake.connectionsAccepted(), 1);
    EXPECT_EQ(m.device("Vox")->deviceType, 0u);  // the first entry of the address

    fake.dropConnections();
    ASSERT_TRUE(kstest::waitUntil([&] { return m.shureHandler()->connectedCount() == 0; }));
    EXPECT_EQ(m.shureHandler()->connectingCount(), 0);
    m.doDiscovery();
    // The counts run on from the first connection, so two meter requests mean that the new
    // connection was set up again with its own; the receiver is not taken to remember the rate.
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.connectionsAccepted() == 2 && fake.count("< SET 1 METER_RATE 00200 >") == 2; }));
    EXPECT_EQ(m.shureHandler()->connectedCount(), 1);

    // A receiver that refuses: the attempt ends and the next pass tries again.
    m.deviceIPs() = {{"127.0.0.46", 0}};
    m.doDiscovery();
    // A pass skips an address whose connect is still under way, so the first attempt must have
    // ended for the second pass to log another search.
    ASSERT_TRUE(kstest::waitUntil([&] { return m.shureHandler()->connectingCount() == 0; }));
    m.doDiscovery();
    EXPECT_EQ(env.log.count("Searching for SHURE ULX-D / Axient from 127.0.0.46"), 2);
    ASSERT_TRUE(kstest::waitUntil([&] { return m.shureHandler()->connectingCount() == 0; }));
}

TEST(ShureNetwork, InterferenceAlertAtMostOnceIn10Seconds) {
    kstest::WirelessEnvironment env;
    ChatCatcher chat;
    ks::UserSettingsManager::sharedInstance().chatUsername = "Desk";
    // Only Vox has a strip. Its index 6 counts from zero and appears as 7 in the alert, next to
    // the strip's name; Gtr has none, so its alert falls back to the receiver name.
    ks::WirelessServices::stripForReceiver = [](const QString& name) -> std::optional<ks::WirelessServices::StripRef> {
        if (name == "Vox") return ks::WirelessServices::StripRef{"Lead", 6};
        return std::nullopt;
    };
    WirelessManager& m = env.manager();
    ShureHandler* h = m.shureHandler();
    h->processMessage("< REP 1 CHAN_NAME {Vox} >", "10.1.1.1", nullptr);
    h->processMessage("< REP 2 CHAN_NAME {Gtr} >", "10.1.1.1", nullptr);
    double t = 50000.0;
    ks::Clock::setManualTime(t);

    // The time limit is shared by all channels: the alert for Vox at 1 also holds back the one for
    // Gtr at 11.0, where the gap is exactly 10 s. At 11.5 it is 10.5 s and the alert goes out. The
    // status is stored in every step, whether or not an alert is sent.
    struct Step {
        double at;
        const char* message;
        const char* alert;  // nullptr: none
        const char* status;
    } steps[] = {
        {0, "< REP 1 INTERFERENCE_STATUS NONE >", nullptr, "NONE"},
        {1, "< REP 1 INTERFERENCE_STATUS CRITICAL >", "RF interference on ch Lead (7)", "CRITICAL"},
        {2, "< REP 1 INTERFERENCE_STATUS CRITICAL >", nullptr, "CRITICAL"},
        {3, "< REP 1 INTERFERENCE_STATUS NONE >", nullptr, "NONE"},
        {6, "< REP 1 RF_INT_DET WARNING >", nullptr, "WARNING"},  // 5 s after the alert: stored silently
        {11.0, "< REP 2 RF_INT_DET CRITICAL >", nullptr, "CRITICAL"},  // exactly 10 s: not more
        {11.5, "< REP 2 RF_INT_DET DETECTED >", "RF interference on ch Gtr!", "DETECTED"},
    };
    int expected = 0;
    for (const auto& s : steps) {
        ks::Clock::setManualTime(t + s.at);
        h->processMessage(s.message, "10.1.1.1", nullptr);
        if (s.alert) {
            ++expected;
            // This has to stop the test on a mismatch, because taking the last element of an empty
            // list is not allowed. Nothing is waited for, so the alert must be delivered before
            // processMessage returns.
            ASSERT_EQ(chat.messages.size(), expected) << s.message;
            const QVariantMap& msg = chat.messages.last();
            EXPECT_EQ(msg.value("message").toString(), s.alert);
            EXPECT_EQ(msg.value("sender").toString(), "Desk");
            EXPECT_EQ(msg.value("type").toInt(), 1);
            EXPECT_EQ(msg.value("recipient").toString(), "All");
        }
        EXPECT_EQ(chat.messages.size(), expected) << s.message;
        const char* ch = QString(s.message).contains(" 1 ") ? "Vox" : "Gtr";
        EXPECT_EQ(m.device(ch)->interferenceStatus, s.status) << s.message;
    }
}

// Words count from 0, and the number of words decides where the levels are. Each level goes
// through scaleRF, so 30 becomes 37 and 50 becomes 75 in the first case. The overall value is the
// largest of all levels, not just of A and B: with 27 words, A is max(w10, w19) = 5 and B is
// max(w12, w21) = 6, but word 25 holds 80 and gives 100. Quality is word 4; 5 is kept, while 9 is
// stored as 0.
TEST(ShureMeters, AxientDigitalWordCounts) {
    kstest::LogCapture log;
    auto words = [](const QString& s) { return s.split(' '); };
    struct Case {
        const char* sample;
        int quality, rf, rfA, rfB;
        const char* antennas;  // A B C D flags
    } cases[] = {
        // 14 words: p = w10, q = w12
        {"< SAMPLE 1 ALL 4 x x x AX x 30 x 50 >", 4, 75, 37, 75, "1000"},
        // 18 words: m over w10, w12, w14, w16
        {"< SAMPLE 1 ALL 9 x x x ABCD x 20 x 30 x 60 x 10 >", 0, 90, 20, 37, "1111"},
        // 19 words: p = max(w10, w15), q = max(w12, w17)
        {"< SAMPLE 1 ALL 5 x x x XB x 10 x 12 x x 41 x 5 >", 5, 61, 61, 12, "0100"},
        // 27 words
        {"< SAMPLE 1 ALL 2 x x x XXXD x 1 x 2 x 3 x 4 x x 5 x 6 x 7 x 80 >", 2, 100, 5, 6, "0001"},
    };
    for (const auto& c : cases) {
        WirelessDevice d;
        d.deviceType = ks::DeviceTypeShureAD4;
        const QStringList w = words(c.sample);
        ShureHandler::parseAD4D(w, d);
        EXPECT_EQ(d.quality, c.quality) << c.sample << " (" << w.size() << " words)";
        EXPECT_EQ(d.rf, c.rf) << c.sample;
        EXPECT_EQ(d.rfA, c.rfA) << c.sample;
        EXPECT_EQ(d.rfB, c.rfB) << c.sample;
        const QString flags = QString("%1%2%3%4").arg(int(d.isA_active)).arg(int(d.isB_active)).arg(int(d.isC_active)).arg(int(d.isD_active));
        EXPECT_EQ(flags, c.antennas) << c.sample;
        EXPECT_EQ(d.lastSeen, 0);  // the meter parser does not refresh
    }
    // 15 words: logged, nothing changes.
    WirelessDevice d;
    d.deviceType = ks::DeviceTypeShureAD4;
    // The word count is checked before any field is written, so even the antenna flags in word 8,
    // which is in its usual place, are not taken over.
    ShureHandler::parseAD4D(words("< SAMPLE 1 ALL 4 x x x AB x 50 x 50 x >"), d);
    EXPECT_EQ(log.count("Wrong amount of parameters from Axient D!!"), 1);
    EXPECT_EQ(d.rf, 0);
    EXPECT_EQ(d.quality, 0);
    EXPECT_FALSE(d.isA_active);
}

// The factor grows in bands and the result is cut to a whole number: up to 20 it is 1, from 21 to
// 40 it is 1.25 and from 41 on 1.5. So 40 gives 50, while 41 gives 61.5 and thus 61. The top is
// limited to 100, reached at 67, but negative input passes unchanged.
TEST(ShureMeters, ScaleRF) {
    const std::pair<int, int> cases[] = {{20, 20}, {21, 26}, {40, 50}, {41, 61}, {66, 99},
                                         {67, 100}, {1000, 100}, {-5, -5}, {0, 0}, {2147483647, 100}};
    for (auto [in, out] : cases) EXPECT_EQ(ShureHandler::scaleRF(in), out) << in;
}

// A level v becomes (v - 35) * 2.7777, cut to a whole number and kept within 0 to 100: 45 gives
// 27, 20 gives 0 and 99 gives 100. The fraction is dropped before scaling, since 50.5 gives 41 and
// not 43. Type 1 stores both antennas whatever the flags say, but the overall value follows the
// active one: with AX it is 0 although B reads 100. Type 0 leaves an inactive antenna at -1.
TEST(ShureMeters, UlxdAndAxientSamples) {
    struct Case {
        unsigned make;
        const char* sample;
        int rf, rfA, rfB;
        bool a, b;
    } cases[] = {
        {0, "< SAMPLE 1 ALL XB 050 060 >", 41, -1, 41, false, true},          // 8 words: word 5
        {0, "< SAMPLE 1 ALL XB 050 060 x >", 69, -1, 69, false, true},        // 9 words: word 6
        {0, "< SAMPLE 1 ALL XX 050 060 >", 41, -1, -1, false, false},
        {1, "< SAMPLE 1 ALL AB 050.5 060 >", 69, 41, 69, true, true},
        {1, "< SAMPLE 1 ALL AX 20 99 >", 0, 0, 100, true, false},
        {1, "< SAMPLE 1 ALL ?? 045 >", 27, 27, 0, false, false},              // word 6 missing reads 0
    };
    for (const auto& c : cases) {
        WirelessDevice d;
        d.deviceType = c.make;
        ShureHandler::parseAxientULXD(QString(c.sample).split(' '), d);
        EXPECT_EQ(d.rf, c.rf) << c.sample;
        EXPECT_EQ(d.rfA, c.rfA) << c.sample;
        EXPECT_EQ(d.rfB, c.rfB) << c.sample;
        EXPECT_EQ(d.isA_active, c.a) << c.sample;
        EXPECT_EQ(d.isB_active, c.b) << c.sample;
        // Unlike the Axient Digital parser, this one also refreshes the time the device was last
        // seen.
        EXPECT_GT(d.lastSeen, 0);
    }
    WirelessDevice d;
    ShureHandler::parseAxientULXD(QString("< SAMPLE 1 ALL AB >").split(' '), d);  // 6 words: ignored
    EXPECT_EQ(d.lastSeen, 0);
}
