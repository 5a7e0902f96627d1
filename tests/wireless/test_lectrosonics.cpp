// Lectrosonics Venue 2 against a fake receiver on loopback, and the reply
// reading on its own.
#include "support/FakeTextReceivers.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/LectrosonicsHandler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using ks::LectrosonicsHandler;
using ks::WirelessDevice;
using ks::WirelessManager;
using kstest::FakeLectrosonicsReceiver;

namespace {

std::unique_ptr<FakeLectrosonicsReceiver> makeFake(const QString& address) {
    quint16 port = 0;
    auto servers = kstest::listenSamePort({address}, &port);
    ks::WirelessPorts::lectrosonicsTcp = port;
    return std::make_unique<FakeLectrosonicsReceiver>(servers[0]);
}

// The Venue 2 timers stay out of the way; tests drive the queue by hand.
void quietVenueTimers() {
    ks::WirelessTiming::lectroQueueMs = 3600 * 1000;
    ks::WirelessTiming::lectroRfMs = 3600 * 1000;
    ks::WirelessTiming::lectroBatteryMs = 3600 * 1000;
}

}  // namespace

TEST(LectrosonicsVenue2, NamesThenLastInFirstOutRequests) {
    quietVenueTimers();
    kstest::WirelessEnvironment env;
    auto fake = makeFake("127.0.0.81");
    fake->setNames({"V1", "V2", "V3"});  // channels 4 to 6 unknown: "ERR"
    fake->values["rxstat(1)"] = "(1,0,1,0,40,0,0,0,0)";
    fake->values["rxstat(2)"] = "(1,0,1,0,30,0,1,0,0)";
    fake->values["rxstat(3)"] = "(1,0,0,0,30,0,1,0,0)";
    fake->values["txbatt(*)"] = "(0,2,5,1,1,1)";
    fake->values["txblevel(*)"] = "(12,72,35,0,0,0)";
    fake->values["rxfreq(*)"] = "(606250,520000,0,0,0,0)";
    fake->values["rxrmeter(*)"] = "(10,60,20,0,0,0)";
    WirelessManager& m = env.manager();
    auto* h = kstest::handlerOf<LectrosonicsHandler>(m);
    ASSERT_NE(h, nullptr);
    m.deviceIPs() = {{"127.0.0.81", 7}};
    m.doDiscovery();

    // Names one after the other, each after the reply to the one before.
    ASSERT_TRUE(kstest::waitUntil([&] { return fake->count("!rxname(4)?") == 1 && m.device("V3"); }));
    kstest::spin(100);
    EXPECT_EQ(fake->texts(), QStringList({"!rxname(1)?", "!rxname(2)?", "!rxname(3)?", "!rxname(4)?"}));
    WirelessDevice* v1 = m.device("V1");
    WirelessDevice* v2 = m.device("V2");
    WirelessDevice* v3 = m.device("V3");
    ASSERT_TRUE(v1 && v2);
    EXPECT_EQ(v2->channel, "2");
    EXPECT_EQ(v2->ip, "127.0.0.81");
    EXPECT_EQ(v2->deviceType, 7u);
    EXPECT_TRUE(v2->tcpSocket);
    EXPECT_EQ(env.log.count("Found new Lectrosonics device V2"), 1);

    // One second's batch: the receiver-wide requests, then one status per
    // record; the newest goes out first and each reply sends the next.
    h->askBatteryData();
    EXPECT_EQ(h->queuedCommands(), QStringList({"!txbatt(*)?\r", "!rxfreq(*)?\r", "!txblevel(*)?\r", "!rxstat(1)?\r",
                                                "!rxstat(2)?\r", "!rxstat(3)?\r"}));
    fake->received.clear();
    h->askNextCommand();
    ASSERT_TRUE(kstest::waitUntil([&] { return fake->received.size() == 6 && h->queuedCommands().isEmpty(); }));
    kstest::spin(50);
    EXPECT_EQ(fake->texts(), QStringList({"!rxstat(3)?", "!rxstat(2)?", "!rxstat(1)?", "!txblevel(*)?",
                                          "!rxfreq(*)?", "!txbatt(*)?"}));
    EXPECT_EQ(v1->rf, 80);
    EXPECT_TRUE(v1->isA_active);
    EXPECT_EQ(v2->rf, 60);
    EXPECT_FALSE(v2->isA_active);
    EXPECT_TRUE(v2->isB_active);
    EXPECT_EQ(v3->rf, -1);  // transmitter off
    EXPECT_EQ(v3->battery, -1);
    EXPECT_EQ(v1->battery, -1);  // the battery type came after the level
    EXPECT_EQ(v1->batteryMaxVoltage, 15);
    EXPECT_EQ(v2->batteryMaxVoltage, 90);
    EXPECT_EQ(v3->batteryMaxVoltage, 37);
    EXPECT_EQ(v1->freq, 606250);
    EXPECT_EQ(v2->freq, 520000);

    // The next batch reads the levels with the types known.
    h->askBatteryData();
    h->askNextCommand();
    ASSERT_TRUE(kstest::waitUntil([&] { return fake->received.size() == 12 && h->queuedCommands().isEmpty(); }));
    kstest::spin(50);
    EXPECT_EQ(v1->battery, 50);  // type 15: 12 -> 50
    EXPECT_EQ(v2->battery, 48);  // type 90: 72 -> 48
    EXPECT_EQ(v3->battery, -1);  // neither antenna

    // Meters.
    h->askRf();
    EXPECT_EQ(h->queuedCommands(), QStringList({"!rxrmeter(*)?\r"}));
    h->askNextCommand();
    ASSERT_TRUE(kstest::waitUntil([&] { return v2->rf == 100; }));
    EXPECT_EQ(v1->rf, 20);
    EXPECT_EQ(v1->rfA, 20);
    EXPECT_EQ(v1->rfB, 0);
    EXPECT_EQ(v2->rfA, 0);
    EXPECT_EQ(v2->rfB, 100);
    EXPECT_EQ(v3->rf, 40);
    EXPECT_EQ(v3->rfA, 0);  // kept

    // Lines end in LF then CR; CR then LF leaves a bare LF, which is ignored.
    // (The LF stays in the buffer until a CR, so the line after it goes too.)
    fake->sendRaw("OK txbatt(*)=(2,2,2)\r\n");
    fake->sendRaw("OK rxrmeter(*)=(1,2,3)\n\r");
    fake->sendRaw("OK rxrmeter(*)=(1,2,3)\n\r");
    ASSERT_TRUE(kstest::waitUntil([&] { return v1->rf == 2; }));
    EXPECT_EQ(v2->rf, 4);
    EXPECT_EQ(v1->batteryMaxVoltage, 15);
    // Long lines with a short second word, and a line over the cap.
    fake->sendRaw("OK rxname " + QByteArray(200, 'n') + "\n\r");
    fake->sendRaw("OK rxstat " + QByteArray(200, '1') + "\n\r");
    fake->sendRaw("OK rxrmeter(*)=(" + QByteArray(10000, '7') + ")\n\r");
    fake->sendRaw("OK rxrmeter(*)=(4,4,4)\n\r");
    ASSERT_TRUE(kstest::waitUntil([&] { return v1->rf == 8; }));
    EXPECT_EQ(m.devices().size(), 4u);
    EXPECT_EQ(env.log.countContaining("too long; dropped"), 1);

    // The receiver drops the connection; the next pass connects again, asks
    // the names, and the records follow the new connection.
    fake->dropConnections();
    ASSERT_TRUE(kstest::waitUntil([&] { return h->connectedCount() == 0; }));
    EXPECT_EQ(env.log.count("Disconnected"), 1);
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return fake->textsOn(1).contains("!rxname(4)?"); }));
    ASSERT_TRUE(kstest::waitUntil([&] { return v1->tcpSocket && v1->tcpSocket->isConnected(); }));
    h->askBatteryData();
    h->askNextCommand();
    ASSERT_TRUE(kstest::waitUntil([&] { return fake->textsOn(1).contains("!txbatt(*)?"); }));
    EXPECT_EQ(m.device("V1"), v1);
}

TEST(LectrosonicsVenue2, QueueIsClearedAtThreeHundredAndOne) {
    quietVenueTimers();
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    auto* h = kstest::handlerOf<LectrosonicsHandler>(m);
    const QString ip = "10.0.0.7";
    h->processMessage("OK rxname(1)=\"R1\"\n", ip, nullptr);
    ASSERT_NE(m.device("R1"), nullptr);

    for (int i = 0; i < 296; ++i) h->askRf();
    h->askBatteryData();  // 296 + 4 = 300
    ASSERT_EQ(h->queuedCommands().size(), 300);
    h->askBatteryData();  // 300 is kept: 304
    EXPECT_EQ(h->queuedCommands().size(), 304);
    EXPECT_EQ(env.log.count("Array too full -> clear"), 0);
    h->askBatteryData();  // 304: cleared, then the new batch
    EXPECT_EQ(h->queuedCommands().size(), 4);
    EXPECT_EQ(env.log.count("Array too full -> clear"), 1);
    for (int i = 0; i < 297; ++i) h->askRf();  // 301
    h->askBatteryData();
    EXPECT_EQ(h->queuedCommands().size(), 4);
    EXPECT_EQ(env.log.count("Array too full -> clear"), 2);
}

TEST(LectrosonicsVenue2, RepliesAreReadByTheirRules) {
    quietVenueTimers();
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    auto* h = kstest::handlerOf<LectrosonicsHandler>(m);
    const QString ip = "10.0.0.8";
    auto line = [&](const QString& text) { h->processMessage(text + "\n", ip, nullptr); };
    line("OK rxname(1)=\"One\"");
    line("OK rxname(2)=\"Two\"");
    WirelessDevice* one = m.device("One");
    WirelessDevice* two = m.device("Two");
    ASSERT_TRUE(one && two);

    // An existing name is neither changed nor refreshed.
    const double seen = two->lastSeen;
    ks::Clock::setManualTime(ks::Clock::now() + 5);
    line("OK rxname(3)=\"Two\"");
    EXPECT_EQ(two->channel, "2");
    EXPECT_EQ(two->lastSeen, seen);

    // Battery levels per type (both records received on antenna A).
    line("OK rxstat(1)=(1,0,1,0,30,0,0,0,0)");
    line("OK rxstat(2)=(1,0,1,0,30,0,0,0,0)");
    struct Case {
        const char* types;
        const char* levels;
        int one, two;
    } cases[] = {
        {"(0,4)", "(12,35)", 50, 50},   // 15: 12 -> 50; 37: 35 -> 50
        {"(3,2)", "(72,100)", 48, 117},  // 90: 72 -> 48, 100 -> 117 (no limit)
        {"(1,-1)", "(8,29)", -1, -1},   // below the type's minimum
        {"(1,7)", "(0,-5)", -1, -1},    // no reading
    };
    for (const auto& c : cases) {
        line(QStringLiteral("OK txbatt(*)=%1").arg(c.types));
        line(QStringLiteral("OK txblevel(*)=%1").arg(c.levels));
        EXPECT_EQ(one->battery, c.one) << c.levels;
        EXPECT_EQ(two->battery, c.two) << c.levels;
    }

    // Status with three values, and replies too short for their positions.
    const char* dropped[] = {
        "OK rxstat(1)=(1,0,0)", "OK rxstat", "OK rxstat(1)", "OK rxname", "OK rxname(1)=\"\"", "OK rxname(1)=",
        "OK txblevel(*)=", "OK txblevel(*)=(", "OK txblevel(*)=(1)=(2)", "OK rxfreq(*)=", "OK rxrmeter(*)",
        "OK txbatt(*)=", "OK", "", "OK rxstat(2)=(0,0,0,0,0,0,0,0,0,0)",
    };
    for (const char* d : dropped) line(d);
    EXPECT_EQ(one->rf, 60);
    EXPECT_EQ(two->rf, 60);
    EXPECT_EQ(m.devices().size(), 3u);
    EXPECT_EQ(env.log.count("Wrong amount of components in rxstat"), 2);

    // Numbers saturate.
    line("OK rxfreq(*)=(99999999999,-99999999999)");
    EXPECT_EQ(one->freq, 2147483647);
    EXPECT_EQ(two->freq, -2147483647 - 1);
    line("OK rxrmeter(*)=(-99999999999,7)");
    EXPECT_EQ(one->rf, -2147483647 - 1);
    EXPECT_EQ(two->rf, 14);
}

TEST(LectrosonicsVenue2, TimersKeepTheRecordsCurrent) {
    kstest::WirelessEnvironment env;  // the receivers' own intervals
    auto fake = makeFake("127.0.0.83");
    fake->setNames({"T1", "T2"});
    fake->values["rxstat(1)"] = "(1,0,1,0,40,0,0,0,0)";
    fake->values["rxstat(2)"] = "(1,0,1,0,20,0,1,0,0)";
    fake->values["txbatt(*)"] = "(4,4)";
    fake->values["txblevel(*)"] = "(35,38)";
    fake->values["rxfreq(*)"] = "(512000,513000)";
    fake->values["rxrmeter(*)"] = "(45,15)";
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.83", 7}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] {
        WirelessDevice* t1 = m.device("T1");
        WirelessDevice* t2 = m.device("T2");
        return t1 && t2 && t1->battery == 50 && t2->battery == 80 && t1->rfA == 90 && t2->rfB == 30;
    }));
    EXPECT_EQ(m.device("T2")->freq, 513000);
    EXPECT_EQ(m.device("T1")->rfB, 0);
    EXPECT_EQ(m.device("T2")->rfA, 0);
    // Meters are asked about five times as often as the battery.
    ASSERT_TRUE(kstest::waitUntil([&] { return fake->count("!txbatt(*)?") >= 3; }));
    EXPECT_GE(fake->count("!rxrmeter(*)?"), 2 * fake->count("!txbatt(*)?"));
}
