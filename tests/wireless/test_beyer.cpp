// Beyer receivers against a fake receiver on loopback, and the reply
// reading on its own.
#include "support/FakeTextReceivers.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/BeyerHandler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using ks::BeyerHandler;
using ks::WirelessDevice;
using ks::WirelessManager;
using kstest::FakeBeyerReceiver;

namespace {

// Binds a fake receiver to a loopback address and points the Beyer port, a static setting, at the
// port it got. It has to run before doDiscovery(), which connects to that port.
std::unique_ptr<FakeBeyerReceiver> makeFake(const QString& address) {
    quint16 port = 0;
    auto servers = kstest::listenSamePort({address}, &port);
    ks::WirelessPorts::beyerTcp = port;
    return std::make_unique<FakeBeyerReceiver>(servers[0]);
}

}  // namespace

// The two channels are asked in turn. One information request goes out on each fifth tick, so a
// given channel is asked on each tenth.
TEST(Beyer, TickScheduleAsksInformationEveryTenthTickInTurn) {
    ks::WirelessTiming::beyerTickMs = 20;
    kstest::WirelessEnvironment env;
    auto fake = makeFake("127.0.0.71");  // records requests, answers none
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.71", 11}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return fake->count("?status") >= 32; }));

    // Cut the requests into ticks: each tick ends with its status request.
    QList<QStringList> ticks;
    QStringList tick;
    for (const QString& t : fake->textsOn(0)) {
        tick.append(t);
        if (t == "?status") {
            ticks.append(tick);
            tick.clear();
        }
    }
    ASSERT_GE(ticks.size(), 31);
    int first = -1;
    // The starting tick isn't assumed: the first tick with two requests, which must lie within one
    // cycle of five, sets the phase for the rest.
    for (int i = 0; i < 5 && first < 0; ++i)
        if (ticks[i].size() == 2) first = i;
    ASSERT_GE(first, 0);
    const int firstChannel = ticks[first][0] == "channel=0?info" ? 0 : 1;
    for (int i = 0; i < 31; ++i) {
        if ((i - first) % 5 != 0 || i < first) {
            EXPECT_EQ(ticks[i], QStringList({"?status"})) << i;
        } else {
            // With first = 0 and channel 0 asked first, tick 5 asks channel (0 + 1) % 2 = 1 and
            // tick 10 asks channel 0 again.
            const int channel = (firstChannel + (i - first) / 5) % 2;
            EXPECT_EQ(ticks[i], QStringList({QStringLiteral("channel=%1?info").arg(channel), "?status"})) << i;
        }
    }
}

TEST(Beyer, RecordsFromInformationAndStatusAndReconnect) {
    kstest::WirelessEnvironment env;
    auto fake = makeFake("127.0.0.72");
    fake->info[0] = FakeBeyerReceiver::infoFields("Lead", "606.25", 13);
    fake->info[1] = FakeBeyerReceiver::infoFields("Bass", "614.025", 26);
    // Each channel has its two antenna levels followed by a state. For channel 0, -70 and -75 give
    // 60 and 35 percent, and state 0 marks A as active. For channel 1, -90 and -60 give 0 and 100,
    // and state 1 marks B.
    fake->status = QString("0,0,-70,-75,0,0,0,-90,-60,1,0").split(',');
    WirelessManager& m = env.manager();
    auto* h = kstest::handlerOf<BeyerHandler>(m);
    ASSERT_NE(h, nullptr);
    m.deviceIPs() = {{"127.0.0.72", 11}};
    m.doDiscovery();

    // The records come from information replies and the levels from status replies, so the wait
    // covers both.
    ASSERT_TRUE(kstest::waitUntil([&] {
        return m.device("Lead") && m.device("Bass") && m.device("Bass")->rf == 100 && m.device("Lead")->rf == 60;
    }));
    WirelessDevice* lead = m.device("Lead");
    WirelessDevice* bass = m.device("Bass");
    EXPECT_EQ(lead->channel, "0");
    EXPECT_EQ(bass->channel, "1");
    EXPECT_EQ(lead->ip, "127.0.0.72");
    EXPECT_EQ(lead->deviceType, 11u);
    EXPECT_EQ(lead->freq, 606250);  // "606.25": a quarter megahertz
    EXPECT_EQ(bass->freq, 614025);
    // The battery value is out of 26: 13 is 50 percent and 26 is 100. In the next test 25 gives
    // 96.15, cut to 96.
    EXPECT_EQ(lead->battery, 50);
    EXPECT_EQ(bass->battery, 100);
    EXPECT_EQ(lead->rfA, 60);
    EXPECT_EQ(lead->rfB, 35);
    EXPECT_TRUE(lead->isA_active);
    EXPECT_FALSE(lead->isB_active);
    EXPECT_EQ(bass->rfA, 0);
    EXPECT_EQ(bass->rfB, 100);
    EXPECT_TRUE(bass->isB_active);
    EXPECT_EQ(env.log.count("Found new Beyer device Lead"), 1);
    EXPECT_EQ(env.log.count("Connecting..."), 1);

    // The receiver drops the connection; the next pass connects again and
    // the records go on being refreshed.
    fake->dropConnections();
    // A pass run before the handler noticed the drop could take the receiver as still connected.
    ASSERT_TRUE(kstest::waitUntil([&] { return h->connectedCount() == 0; }));
    // -72 gives 50 percent instead of 60, so the new value must have come over the second
    // connection.
    fake->status = QString("0,0,-72,-75,0,0,0,-90,-60,1,0").split(',');
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return lead->rfA == 50; }));
    EXPECT_EQ(fake->connectionsAccepted(), 2);
    EXPECT_EQ(m.device("Lead"), lead);
}

TEST(Beyer, RepliesAreReadByTheirRules) {
    ks::WirelessTiming::beyerTickMs = 3600 * 1000;  // ticks by hand
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    auto* h = kstest::handlerOf<BeyerHandler>(m);
    const QString ip = "10.0.0.11";
    auto info = [](const QString& name, const QString& freq, int battery) {
        return "OK&info=" + FakeBeyerReceiver::infoFields(name, freq, battery).join(',');
    };

    // Status before any information: no records.
    h->processMessage("OK&status=0,0,-70,-75,0,0,0,-90,-60,1,0", ip);
    EXPECT_EQ(m.getDevice(ip, "0"), nullptr);

    // An information reply doesn't name its channel, so the handler files it under the channel it
    // last asked for. That is why a tick has to come first.
    h->askData();  // tick 0: channel 0
    ASSERT_EQ(h->currentInfoChannel(), 0);
    h->processMessage(info("A", "606.250", 25), ip);
    WirelessDevice* a = m.device("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->battery, 96);
    EXPECT_EQ(a->freq, 606250);

    // Information for a renamed channel keeps the record and its name.
    h->processMessage(info("A renamed", "606", 13), ip);
    EXPECT_EQ(m.device("A renamed"), nullptr);
    EXPECT_EQ(a->battery, 50);
    EXPECT_EQ(a->freq, 0);  // no "."

    // Another receiver's channel with a name already in the table is not
    // added over it.
    h->processMessage(info("A", "606.5", 13), "10.0.0.12");
    EXPECT_EQ(m.device("A"), a);
    EXPECT_EQ(a->ip, ip);
    EXPECT_EQ(env.log.countContaining("the name A is taken by 10.0.0.11 channel 0"), 1);

    // Wrong counts and forms change nothing.
    const char* ignored[] = {
        "OK&status=0,0,-90,-90,2,0,0,-90,-60,1",  // 10 values
        "OK&info=X,0,0,606.1,0,0,0,0,0,0,0,0,0,0,26,0,0",  // 17 values
        "ok&status=0,0,-90,-90,2,0,0,-90,-60,1,0",
        "OK&status&x=0,0,-90,-90,2,0,0,-90,-60,1,0",
        "OK&status=0,0,-90,-90,2,0,0,-90,-60,1,0=",
        "OK",
        "",
    };
    for (const char* line : ignored) h->processMessage(line, ip);
    // A status or information line from the list would show here if it were read: the status lines
    // carry state 2, which sets the battery to -1, and the information line carries 26, which is
    // 100 percent.
    EXPECT_EQ(a->battery, 50);
    EXPECT_EQ(a->rf, 0);

    // State 2: nothing received.
    h->processMessage("OK&status=0,63,-70,-75,0,0,63,-90,-60,1,0", ip);
    // The two 63s raise the clip messages, which number the channels from 1. The second channel's
    // message is logged although that channel has no record yet.
    EXPECT_EQ(a->rf, 60);
    EXPECT_EQ(env.log.count("Audio clip channel 1!"), 1);
    EXPECT_EQ(env.log.count("Audio clip channel 2!"), 1);
    h->processMessage("OK&status=0,0,-70,-75,2,0,0,-90,-60,1,0", ip);
    EXPECT_EQ(a->rf, 0);
    EXPECT_EQ(a->rfA, 0);
    EXPECT_EQ(a->rfB, 0);
    EXPECT_EQ(a->battery, -1);
    EXPECT_FALSE(a->isA_active);
    EXPECT_FALSE(a->isB_active);

    // The information channel follows the ticks: 5 ticks later channel 1.
    for (int i = 0; i < 5; ++i) h->askData();
    EXPECT_EQ(h->currentInfoChannel(), 1);
    h->processMessage(info("B", "1.5", 26), ip);
    ASSERT_NE(m.device("B"), nullptr);
    EXPECT_EQ(m.device("B")->channel, "1");
    EXPECT_EQ(m.device("B")->freq, 1500);
}

TEST(Beyer, Scales) {
    // The scale is 5 * (v + 82) held to 0..100, so -72 gives 5 * 10 = 50. The int limits are
    // included because the arithmetic would overflow if it were done before the value is limited.
    const std::pair<int, int> rssi[] = {{-82, 0}, {-90, 0}, {-72, 50}, {-62, 100}, {-10, 100},
                                        {-2147483647 - 1, 0}, {2147483647, 100}};
    for (auto [v, pct] : rssi) EXPECT_EQ(BeyerHandler::rssiToPercent(v), pct) << v;
    // The fraction is read as three digits, padded or cut: ".2" is 200, ".025" is 25, ".12345" is
    // 123. No dot or two dots give 0, an empty side counts as 0, and too large a value stops at
    // the int maximum.
    const std::pair<const char*, int> freq[] = {
        {"606.25", 606250}, {"606.250", 606250}, {"606.025", 606025}, {"606.2", 606200}, {"606.12345", 606123},
        {"606", 0},         {"606.1.2", 0},      {"606.", 606000},    {".5", 500},        {"x.y", 0},
        {"99999999999.9", 2147483647},
    };
    for (auto [t, khz] : freq) EXPECT_EQ(BeyerHandler::frequencyKHz(t), khz) << t;
}
