// Sennheiser 6000 against a fake receiver on loopback, and its reply
// reading on its own.
#include "support/FakeTextReceivers.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/S6000Handler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QJsonArray>
#include <QUdpSocket>

#include <gtest/gtest.h>

using ks::S6000Handler;
using ks::WirelessDevice;
using ks::WirelessManager;
using kstest::FakeSennheiserJsonReceiver;

namespace {

const QString kAddress = QStringLiteral("127.0.0.61");

const QStringList kSearch = {R"({"rx1":{"name":null}})", R"({"rx2":{"name":null}})"};
const QStringList kRenew = {
    R"({"osc":{"state":{"subscribe":[{"#":{"min":0, "max":5000,"count":1000,"lifetime":20},"rx1":{"skx":{"battery":null}}}]}}})",
    R"({"osc":{"state":{"subscribe":[{"#":{"min":0, "max":5000,"count":1000,"lifetime":20},"rx2":{"skx":{"battery":null}}}]}}})",
    R"({"osc":{"state":{"subscribe":[{"#":{"min":200, "max":200,"lifetime":20,"count":1000},"mm":null}]}}})",
};

QJsonObject named(const QString& one, const QString& two) {
    return {{"rx1", QJsonObject{{"name", one}}}, {"rx2", QJsonObject{{"name", two}}}};
}

}  // namespace

TEST(Sennheiser6000, SearchesSubscribesAndReadsReports) {
    ks::WirelessTiming::s6000RenewMs = 3600 * 1000;  // only the renewals after new records
    kstest::WirelessEnvironment env;
    FakeSennheiserJsonReceiver fake(kAddress);
    ASSERT_TRUE(fake.socket()->bind(QHostAddress(kAddress), 0));
    fake.start();
    fake.state = named("Vox 1", "Vox 2");
    ks::WirelessPorts::s6000Receiver = fake.port();
    WirelessManager& m = env.manager();
    auto* h = kstest::handlerOf<S6000Handler>(m);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->sockets().size(), 1u);  // 127.0.0.2; the loopback address is left out
    m.deviceIPs() = {{kAddress, 10}, {"10.1.2.3", 10}, {kAddress, 12}};
    m.doDiscovery();

    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("Vox 1") && m.device("Vox 2") && fake.received.size() >= 11; }));
    // The two name requests, byte for byte; then each new record sends the
    // three subscriptions for every record of the make (1 + 2 records).
    const QStringList texts = fake.texts();
    EXPECT_EQ(texts.mid(0, 2), kSearch);
    EXPECT_EQ(texts.mid(2), kRenew + kRenew + kRenew);
    EXPECT_EQ(env.log.count("Searching for Sennheiser 6000 from 127.0.0.61"), 1);  // 10.1.2.3 matches no interface
    for (const auto& r : fake.received) EXPECT_EQ(r.from, "127.0.0.2");

    WirelessDevice* one = m.device("Vox 1");
    WirelessDevice* two = m.device("Vox 2");
    EXPECT_EQ(one->ip, kAddress);
    EXPECT_EQ(one->channel, "1");
    EXPECT_EQ(two->channel, "2");
    EXPECT_EQ(one->deviceType, 10u);
    EXPECT_TRUE(one->active());
    EXPECT_EQ(one->socket, h->sockets()[0]);
    EXPECT_EQ(env.log.count("Found new device Vox 1, socket 127.0.0.2"), 1);

    // Meter report: channel 1 a0 = 100, a2 = 80, a4 = 1, a5 = 0, a6 = 160.
    fake.report(R"({"mm":[[100,0,80,0,1,0,160,0,0],[30,0,200,0,0,1,250,0,0]]})");
    ASSERT_TRUE(kstest::waitUntil([&] { return one->rf != 0; }));
    EXPECT_EQ(one->rfA, 65);
    EXPECT_EQ(one->rfB, 45);
    EXPECT_EQ(one->rf, 65);
    EXPECT_TRUE(one->isA_active);
    EXPECT_FALSE(one->isB_active);
    EXPECT_EQ(one->quality, 3);
    EXPECT_EQ(two->rfA, 0);  // raw 30
    EXPECT_EQ(two->rfB, 100);  // raw 200
    EXPECT_EQ(two->rf, 100);
    EXPECT_EQ(two->quality, 5);
    EXPECT_TRUE(two->isB_active);

    // Battery reports, each followed by a marker report so that the test
    // knows it was read.
    struct Case {
        const char* json;
        int channel, battery, minutes;
    } cases[] = {
        {R"({"rx1":{"skx":{"battery":["70%","3:05"]}}})", 1, 70, 185},
        {R"({"rx1":{"skx":{"battery":["low","-:--"]}}})", 1, 0, 185},
        {R"({"rx2":{"skx":{"battery":["40%","x:xx"]}},"rx1":{"skx":{"battery":["90%","0:10"]}}})", 2, 40, -1},
        {R"({"rx2":{"skx":{"battery":["40%"]}}})", 2, -1, -1},
        {R"({"rx1":{"skx":{"battery":[70,"1:00"]}}})", 1, 0, 185},     // a number where text belongs
        {R"({"rx1":{"skx":{"battery":"70%"}}})", 1, 0, 185},           // not a pair at all
        {R"({"rx1":{"skx":{"battery":["20%","45"]}}})", 1, 20, 45},
    };
    int marker = 0;
    for (const auto& c : cases) {
        fake.report(c.json);
        ++marker;
        fake.report(QStringLiteral(R"({"mm":[[%1,0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0,0]]})").arg(35 + marker).toUtf8());
        ASSERT_TRUE(kstest::waitUntil([&] { return one->rfA == marker; })) << c.json;
        WirelessDevice* d = c.channel == 1 ? one : two;
        EXPECT_EQ(d->battery, c.battery) << c.json;
        EXPECT_EQ(d->batteryMinutes, c.minutes) << c.json;
    }

    // The receiver's own announcement gives a channel "0" record.
    fake.report(R"({"device":{"name":"Rack A"}})");
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("Rack A") != nullptr; }));
    EXPECT_EQ(m.device("Rack A")->channel, "0");
    EXPECT_EQ(env.log.count("FOUND S6000 with name Rack A"), 1);
}

TEST(Sennheiser6000, RecordsComeBackAfterTheyTimedOut) {
    kstest::WirelessEnvironment env;
    ks::Clock::setManualTime(1000.0);
    FakeSennheiserJsonReceiver fake(kAddress);
    ASSERT_TRUE(fake.socket()->bind(QHostAddress(kAddress), 0));
    fake.start();
    fake.state = named("Vox 1", "Vox 2");
    ks::WirelessPorts::s6000Receiver = fake.port();
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{kAddress, 10}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("Vox 2") != nullptr; }));

    // The receiver goes quiet: the records time out.
    fake.answering = false;
    ks::Clock::advance(15.5);
    m.doDiscovery();
    EXPECT_EQ(m.device("Vox 1"), nullptr);
    EXPECT_EQ(m.device("Vox 2"), nullptr);

    // Back again: the next pass finds it.
    fake.answering = true;
    fake.state = named("Vox 1", "Lead");
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("Lead") && m.device("Vox 1"); }));
    EXPECT_EQ(m.device("Lead")->channel, "2");
    EXPECT_EQ(fake.count(kSearch[0]), 3);
}

TEST(Sennheiser6000, RepliesAreReadByTheirRules) {
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    auto* h = kstest::handlerOf<S6000Handler>(m);
    const QString ip = "10.0.0.5";
    auto send = [&](const QByteArray& json) { h->handleDatagram(json, ip, nullptr); };

    // A meter report before any name creates nothing.
    send(R"({"mm":[[100,0,80,0,1,0,160,0,0],[100,0,80,0,1,0,160,0,0]]})");
    EXPECT_EQ(m.getDevice(ip, "1"), nullptr);
    // Both names: only channel 2's record.
    send(R"({"rx1":{"name":"A"},"rx2":{"name":"B"}})");
    EXPECT_EQ(m.device("A"), nullptr);
    ASSERT_NE(m.device("B"), nullptr);
    send(R"({"rx1":{"name":"A"}})");
    ASSERT_NE(m.device("A"), nullptr);
    WirelessDevice* a = m.device("A");

    // An "mm" of 3 elements is no meter report; its names are read.
    send(R"({"mm":[[200,0,200,0,1,1,200,0,0],[],[]],"rx2":{"name":"B2"}})");
    EXPECT_EQ(a->rf, 0);
    EXPECT_EQ(m.device("B"), m.getDevice(ip, "2"));  // the channel's record keeps its old name
    EXPECT_EQ(m.device("B2"), nullptr);

    // Wrong types and short arrays change nothing.
    const char* ignored[] = {
        R"({"mm":[["100",0,80,0,1,0,160,0,0],[100,0,80,0,1,0,160,0,0]]})",
        R"({"mm":[[100,0,80,0,1,0,160,0],[100,0,80,0,1,0,160,0]]})",  // 8 values each
        R"({"mm":[[100,0,80,0,true,0,160,0,0],{}]})",
        R"({"rx1":{"name":5}})",
        R"({"rx3":{"name":"C"}})",
        R"({"rx1":{"name":""}})",
        R"({"rx1":"A"})",
        R"({"device":{"name":7}})",
        R"({"device":{}})",
        R"([1,2,3])",
        R"(not json)",
        "",
        "\xff\xfe",
    };
    for (const char* j : ignored) {
        send(QByteArray(j));
        EXPECT_EQ(a->rf, 0) << j;
        EXPECT_EQ(a->quality, 0) << j;
    }
    EXPECT_EQ(m.devices().size(), 3u);  // A, B and the demo receiver

    // A receiver reporting a name another receiver's channel holds takes
    // the table entry over.
    h->handleDatagram(R"({"rx1":{"name":"A"}})", "10.0.0.6", nullptr);
    EXPECT_EQ(m.device("A")->ip, "10.0.0.6");
}

TEST(Sennheiser6000, RfScale) {
    const std::pair<int, int> cases[] = {{30, 0}, {35, 0}, {36, 1}, {100, 65}, {134, 99}, {135, 100}, {200, 100},
                                         {-2147483647 - 1, 0}, {2147483647, 100}};
    for (auto [raw, pct] : cases) EXPECT_EQ(S6000Handler::scaleRf(raw), pct) << raw;
}
