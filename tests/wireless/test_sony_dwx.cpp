// Sony DWX: the request codec on its own, and receivers against a fake on
// loopback (UDP hello, then status over TCP).
#include "support/FakeBinaryReceivers.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/SonyHandler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"
#include "wireless/sony_dwx/SonyDwx.h"

#include <QRandomGenerator>
#include <QUdpSocket>

#include <algorithm>

#include <gtest/gtest.h>

using namespace ks::sony_dwx;
using ks::WirelessDevice;
using ks::WirelessManager;
using kstest::FakeSonyReceiver;

namespace {

QByteArray request(WMAPI& api) {
    uint8_t buf[16];
    const int n = api.get(&api, buf, sizeof buf);
    return n < 0 ? QByteArray() : QByteArray(reinterpret_cast<char*>(buf), n);
}

void setReply(WMAPI& api, const QByteArray& r) {
    // An exact-size heap copy, so the sanitizers see any read past the end.
    std::vector<uint8_t> exact(r.begin(), r.end());
    api.set(&api, exact.data(), exact.size());
}

struct Calls {
    QStringList log;
};
void onName(int ch, const char* name, size_t n, void* ref) {
    static_cast<Calls*>(ref)->log.append(QStringLiteral("name %1 %2").arg(ch).arg(QString::fromUtf8(name, qsizetype(n))));
}
void onRf(int ch, int a, int b, int state, void* ref) {
    static_cast<Calls*>(ref)->log.append(QStringLiteral("rf %1 %2 %3 %4").arg(ch).arg(a).arg(b).arg(state));
}
void onBattery(int ch, int v, void* ref) { static_cast<Calls*>(ref)->log.append(QStringLiteral("battery %1 %2").arg(ch).arg(v)); }
void onTime(int ch, int v, void* ref) { static_cast<Calls*>(ref)->log.append(QStringLiteral("time %1 %2").arg(ch).arg(v)); }
void onQuality(int ch, int v, void* ref) { static_cast<Calls*>(ref)->log.append(QStringLiteral("quality %1 %2").arg(ch).arg(v)); }

void install(WMAPI& api, Calls& calls) {
    ASSERT_EQ(sony_dwx_init(&api, "10.0.0.9", &calls), 0);
    api.callback_name = onName;
    api.callback_rf_level = onRf;
    api.callback_battery = onBattery;
    api.callback_batteryTime = onTime;
    api.callback_quality = onQuality;
}

FakeSonyReceiver::Channel channel(const char* name, bool present = true) {
    FakeSonyReceiver::Channel c;
    c.name = name;
    c.present = present;
    return c;
}

}  // namespace

TEST(SonyDwxCodec, RequestsAndCheckBytes) {
    WMAPI api;
    Calls calls;
    install(api, calls);
    EXPECT_EQ(api.get_connection_type(&api), kConnectionUdp);
    EXPECT_EQ(api.get_connection_port(&api), 51010);
    EXPECT_STREQ(api.get_connection_host(&api), "10.0.0.9");
    EXPECT_EQ(request(api), QByteArray::fromHex("0101010000010B00FFF1"));
    setReply(api, FakeSonyReceiver::helloReply());
    EXPECT_EQ(api.get_connection_type(&api), kConnectionTcp);
    EXPECT_EQ(api.get_connection_port(&api), 51000);
    EXPECT_EQ(request(api), QByteArray::fromHex("0102000010000100FFEC"));
    uint8_t small[9];
    EXPECT_EQ(api.get(&api, small, sizeof small), -1);
    // A fresh set-up starts over: UDP and sequence 1.
    install(api, calls);
    EXPECT_EQ(request(api), QByteArray::fromHex("0101010000010B00FFF1"));
    sony_dwx_exit(&api);
    EXPECT_EQ(api.get(&api, small, sizeof small), -1);
}

TEST(SonyDwxCodec, QualityWords) {
    const std::pair<unsigned, int> cases[] = {{5040, 5}, {5039, 4}, {5041, 3}, {4940, 3}, {4939, 2},
                                              {4540, 2}, {4539, 1}, {3540, 1}, {3539, 0}, {0, 0}};
    for (auto [v, q] : cases) EXPECT_EQ(sony_dwx_quality(v), q) << v;
}

TEST(SonyDwxCodec, BothLayoutsInTheirOrder) {
    FakeSonyReceiver fake("127.0.0.1");
    fake.channels[0] = channel("VOX");
    fake.channels[1] = channel("GTR", false);
    fake.channels[1].battery = 31;
    WMAPI api;
    Calls calls;
    install(api, calls);
    setReply(api, fake.statusReply());
    EXPECT_EQ(calls.log, QStringList({"name 1 VOX", "rf 1 40 90 1", "rf 2 40 90 -1", "battery 1 80", "time 1 125",
                                      "time 2 125", "quality 1 5", "quality 2 5"}));

    calls.log.clear();
    fake.channels[0].timeFlags = 0xC0;
    fake.channels[1].present = true;
    setReply(api, fake.statusReply());
    EXPECT_EQ(calls.log.filter("time"), QStringList({"time 1 -1", "time 2 125"}));
    EXPECT_TRUE(calls.log.contains("battery 2 -55"));

    calls.log.clear();
    fake.layoutA = false;
    setReply(api, fake.statusReply());
    EXPECT_EQ(calls.log, QStringList({"name 0 RECEIVER", "name 1 VOX", "name 2 GTR", "battery 1 80", "battery 2 -55",
                                      "rf 1 40 90 1", "rf 2 40 90 1", "quality 1 5", "quality 2 5"}));

    // Too short for layout B, and other types: nothing.
    calls.log.clear();
    fake.layoutBLength = 286;
    setReply(api, fake.statusReply());
    QByteArray other = fake.statusReply();
    other[4] = 12;
    setReply(api, other);
    setReply(api, QByteArray(4, '\x10'));
    EXPECT_TRUE(calls.log.isEmpty());
    sony_dwx_exit(&api);
}

TEST(SonyDwxCodec, ParserSurvivesRandomReplies) {
    WMAPI api;
    Calls calls;
    install(api, calls);
    QRandomGenerator rng(51000);
    FakeSonyReceiver fake("127.0.0.1");
    for (int i = 0; i < 4000; ++i) {
        QByteArray r;
        if (i % 2) {
            r.resize(static_cast<qsizetype>(rng.bounded(0, 500)));
            for (char& c : r) c = static_cast<char>(rng.bounded(256));
            if (r.size() > 4) r[4] = static_cast<char>(rng.bounded(2) ? 16 : 11);
        } else {
            fake.layoutA = rng.bounded(2);
            fake.layoutBLength = static_cast<int>(rng.bounded(250, 420));
            r = fake.statusReply();
            for (int k = 0; k < 8; ++k) r[rng.bounded(r.size())] = static_cast<char>(rng.bounded(256));
        }
        setReply(api, r);
        calls.log.clear();
    }
    sony_dwx_exit(&api);
    SUCCEED();
}

TEST(SonyDwx, HelloThenStatusOverTcpInBothLayouts) {
    ks::WirelessTiming::sonyPollMs = 50;
    kstest::WirelessEnvironment env;
    FakeSonyReceiver fake("127.0.0.81");
    ASSERT_TRUE(fake.listen());
    ASSERT_TRUE(fake.bindUdp());
    ks::WirelessPorts::sonyTcp = fake.port();
    ks::WirelessPorts::sonyUdp = fake.udpPort();
    fake.channels[0] = channel("SONY 1");
    fake.channels[1] = channel("SONY 2", false);
    fake.splitAt = 200;  // every 409-byte reply arrives in two parts
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.81", 6}, {"127.0.0.81", 6}};
    m.doDiscovery();

    ASSERT_TRUE(kstest::waitUntil([&] {
        WirelessDevice* d = m.device("SONY 1");
        return d && d->batteryMinutes == 125 && fake.statusRequests >= 3;
    }));
    ASSERT_EQ(m.sonyHandler()->sonyDevices().size(), 1u);
    WirelessDevice* d = m.device("SONY 1");
    EXPECT_EQ(d->ip, "127.0.0.81");
    EXPECT_EQ(d->channel, "1");
    EXPECT_EQ(d->deviceType, 6u);
    EXPECT_EQ(d->rfA, 50);
    EXPECT_EQ(d->rfB, 100);
    EXPECT_EQ(d->rf, 100);
    EXPECT_FALSE(d->isA_active);
    EXPECT_TRUE(d->isB_active);
    EXPECT_EQ(d->quality, 5);
    EXPECT_EQ(d->battery, 80);
    EXPECT_EQ(m.device("SONY 2"), nullptr);  // absent: no record
    EXPECT_EQ(env.log.countContaining("gives a length"), 0);
    // The first requests: two hellos (creation and the pass), then status requests 01 s 00 00 10 ...
    ASSERT_GE(fake.requests.size(), 3);
    EXPECT_EQ(fake.requests[0].toHex(), "0101010000010b00fff1");

    // Layout B replies, channel 2 now present; the minutes stay as they were.
    fake.layoutA = false;
    fake.splitAt = 0;
    fake.channels[1].present = true;
    fake.channels[0].rfA = 90;
    fake.channels[0].rfB = 8;
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("SONY 2") && d->rfA == 100; }));
    EXPECT_EQ(d->rfB, 10);
    EXPECT_TRUE(d->isA_active);
    EXPECT_EQ(d->batteryMinutes, 125);

    // Channel 2 reported absent again.
    WirelessDevice* d2 = m.device("SONY 2");
    fake.channels[1].present = false;
    ASSERT_TRUE(kstest::waitUntil([&] { return d2->rf == -1; }));
    EXPECT_EQ(d2->battery, -1);
    EXPECT_EQ(d2->rfA, 0);
    EXPECT_FALSE(d2->isA_active || d2->isB_active);
    EXPECT_TRUE(kstest::waitUntil([&] { return fake.openConnections() == 1; }));
}

TEST(SonyDwx, RepliesAreCutByTheirHeaderLength) {
    ks::WirelessTiming::sonyPollMs = 100;
    kstest::WirelessEnvironment env;
    FakeSonyReceiver fake("127.0.0.82");
    ASSERT_TRUE(fake.listen());
    ASSERT_TRUE(fake.bindUdp());
    ks::WirelessPorts::sonyTcp = fake.port();
    ks::WirelessPorts::sonyUdp = fake.udpPort();
    fake.channels[0] = channel("ONE");
    fake.channels[1] = channel("TWO");
    fake.lengthField = FakeSonyReceiver::LengthField::Total;

    // a1: layout A without a battery time; a2: layout A with one (2:05);
    // b, c: layout B with channel 2's antenna B at 20 and 50.
    fake.channels[0].timeFlags = 0xC0;
    const QByteArray a1 = fake.statusReply();
    fake.channels[0].timeFlags = 0x80;
    const QByteArray a2 = fake.statusReply();
    fake.layoutA = false;
    fake.channels[1].rfB = 16;
    const QByteArray b = fake.statusReply();
    fake.channels[1].rfB = 40;
    const QByteArray c = fake.statusReply();
    QByteArray bad = a1;
    bad[2] = char(0xFF);  // a length no reply has
    // Two replies joined with a part of a third; its rest; the bad one; c.
    fake.scriptedMode = true;
    fake.scripted = {a1 + b + a2.left(100), a2.mid(100), bad, c};

    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.82", 6}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.scripted.isEmpty() && m.device("TWO") && m.device("TWO")->rfB == 50; }));
    WirelessDevice* one = m.device("ONE");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->batteryMinutes, 125);  // a2, put together from two reads
    EXPECT_EQ(env.log.countContaining("gives a length of 65433; dropped"), 1);
    EXPECT_EQ(m.sonyHandler()->sonyDevices()[0]->pendingReplyBytes(), 0);
}

TEST(SonyDwx, DatagramsFromOtherAddressesStartNoConnection) {
    kstest::WirelessEnvironment env;
    FakeSonyReceiver fake("127.0.0.83");
    ASSERT_TRUE(fake.listen());
    ASSERT_TRUE(fake.bindUdp());
    fake.answerHello = false;
    ks::WirelessPorts::sonyTcp = fake.port();
    ks::WirelessPorts::sonyUdp = fake.udpPort();
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.83", 6}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.hellos >= 1; }));

    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress("127.0.0.84"), 0));
    stranger.writeDatagram(FakeSonyReceiver::helloReply(), QHostAddress("127.0.0.1"), fake.helloFromPort);
    ASSERT_TRUE(kstest::waitUntil([&] { return env.log.countContaining("Sony datagram from 127.0.0.84") == 1; }));
    kstest::spin(200);
    EXPECT_EQ(fake.connectionsAccepted(), 0);
    EXPECT_EQ(m.sonyHandler()->sonyDevices()[0]->tcpSocket(), nullptr);

    // The receiver itself may.
    fake.answerHello = true;
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.connectionsAccepted() == 1; }));
}

// Receivers differ in what header bytes 2-3 hold: 00 00 or the length less
// the header, as well as the whole length. Whatever they hold, replies that
// arrive alone, split over two reads or two in one read all reach the records.
TEST(SonyDwx, RepliesReachTheRecordsWhateverTheHeaderLengthHolds) {
    using LF = FakeSonyReceiver::LengthField;
    const struct {
        LF field;
        int readsAreReplies;  // the one log line of a connection without lengths
    } cases[] = {{LF::Zero, 1}, {LF::TotalMinus10, 1}, {LF::Total, 0}};
    quint8 host = 90;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.field));
        ks::WirelessTiming::sonyPollMs = 100;
        kstest::WirelessEnvironment env;
        const QString address = QStringLiteral("127.0.0.%1").arg(host++);
        FakeSonyReceiver fake(address);
        ASSERT_TRUE(fake.listen());
        ASSERT_TRUE(fake.bindUdp());
        ks::WirelessPorts::sonyTcp = fake.port();
        ks::WirelessPorts::sonyUdp = fake.udpPort();
        fake.lengthField = c.field;
        fake.scriptedMode = true;
        fake.channels[0] = channel("ONE");
        fake.channels[1] = channel("TWO", false);
        fake.channels[0].timeFlags = 0xC0;  // no battery time yet
        fake.scripted = {fake.statusReply()};
        WirelessManager& m = env.manager();
        m.deviceIPs() = {{address, 6}};
        m.doDiscovery();

        // Alone.
        ASSERT_TRUE(kstest::waitUntil([&] { return m.device("ONE") && m.device("ONE")->battery == 80; }));
        WirelessDevice* one = m.device("ONE");
        EXPECT_EQ(one->batteryMinutes, -1);
        // Split over two reads (two requests apart).
        fake.channels[0].timeFlags = 0x80;  // 2:05
        const QByteArray split = fake.statusReply();
        fake.scripted = {split.left(200), split.mid(200)};
        ASSERT_TRUE(kstest::waitUntil([&] { return one->batteryMinutes == 125; }));
        // Two in one read: the first brings channel 2, the second reports it gone.
        fake.channels[0].battery = 0x08;  // 60 %
        fake.channels[1].present = true;
        const QByteArray first = fake.statusReply();
        fake.channels[0].battery = 0x0C;  // 40 %
        fake.channels[1].present = false;
        fake.scripted = {first + fake.statusReply()};
        ASSERT_TRUE(kstest::waitUntil([&] { return m.device("TWO") && m.device("TWO")->rf == -1 && one->battery == 40; }));
        EXPECT_EQ(env.log.countContaining("give no length; each read is taken as one reply"), c.readsAreReplies);
        EXPECT_EQ(env.log.countContaining("dropped"), 0);
        EXPECT_EQ(m.sonyHandler()->sonyDevices()[0]->pendingReplyBytes(), 0);
    }
}

// The framer on its own: what a receiver without lengths may also send.
TEST(SonyDwxFraming, ReadsWithoutLengthsAreCheckedForTheSizesOfStatusReplies) {
    auto reply = [](int size, uint8_t type = kTypeStatusReply) {
        QByteArray r(size, '\0');
        r[0] = 0x01;
        if (size > 4) r[4] = static_cast<char>(type);
        return r;
    };
    std::vector<size_t> got;
    std::vector<ReplyFramer::Notice> notices;
    ReplyFramer f;
    auto feed = [&](const QByteArray& b) {
        f.feed(reinterpret_cast<const uint8_t*>(b.constData()), static_cast<size_t>(b.size()),
               [&](const uint8_t*, size_t n) { got.push_back(n); },
               [&](ReplyFramer::Notice n, size_t) { notices.push_back(n); });
    };
    feed(reply(409));
    feed(reply(300));                 // layout B
    feed(reply(100));                 // a short start waits for its rest
    feed(QByteArray(200, '\x07'));    // ... which this read is
    feed(reply(100));                 // a start whose rest never comes ...
    feed(reply(409) + reply(409));    // ... is dropped when a new reply begins
    feed(QByteArray(250, '\x07'));    // neither a reply nor the rest of one
    feed(reply(3));
    EXPECT_EQ(got, (std::vector<size_t>{409, 300, 300, 409, 409}));
    EXPECT_EQ(f.pendingBytes(), 0u);
    using N = ReplyFramer::Notice;
    EXPECT_EQ(std::count(notices.begin(), notices.end(), N::ReadDropped), 3);

    // Header bytes that give more than the read holds: the read waits for
    // its rest, and is a reply of its own when the next read begins one.
    auto withField = [&](int size, int field) {
        QByteArray r = reply(size);
        r[2] = static_cast<char>(field >> 8);
        r[3] = static_cast<char>(field & 0xFF);
        return r;
    };
    got.clear();
    ReplyFramer g;
    auto feedG = [&](const QByteArray& b) {
        g.feed(reinterpret_cast<const uint8_t*>(b.constData()), static_cast<size_t>(b.size()),
               [&](const uint8_t*, size_t n) { got.push_back(n); });
    };
    const QByteArray whole = withField(409, 409);
    feedG(whole.left(300));  // a length not proved yet, cut before its end
    feedG(whole.mid(300));
    feedG(withField(300, 1000));  // a field that is no length
    feedG(withField(300, 1000));
    feedG(reply(409));
    EXPECT_EQ(got, (std::vector<size_t>{409, 300, 300, 409}));

    // Random reads, some beginning like replies: every reply handed on fits
    // the bounds, and what is kept stays bounded.
    QRandomGenerator rng(28);
    ReplyFramer h;
    for (int i = 0; i < 3000; ++i) {
        QByteArray b(static_cast<qsizetype>(rng.bounded(1, 1200)), '\0');
        for (char& c : b) c = static_cast<char>(rng.bounded(256));
        if (rng.bounded(2)) {
            b[0] = 0x01;
            if (b.size() > 4) b[4] = static_cast<char>(rng.bounded(2) ? kTypeStatusReply : kTypeHelloReply);
        }
        h.feed(reinterpret_cast<const uint8_t*>(b.constData()), static_cast<size_t>(b.size()),
               [&](const uint8_t* r, size_t n) {
                   ASSERT_GE(n, kMinReplyLength);
                   ASSERT_LE(n, kMaxReplyLength);
                   volatile uint8_t sink = r[0] ^ r[n - 1];
                   (void)sink;
               });
        ASSERT_LE(h.pendingBytes(), 2 * kMaxReplyLength);
    }
}
