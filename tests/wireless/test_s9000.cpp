// Sennheiser 9000 against a fake receiver on loopback, and its reply
// reading on its own.
#include "support/FakeTextReceivers.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/S9000Handler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QJsonArray>
#include <QUdpSocket>

#include <gtest/gtest.h>

using ks::S9000Handler;
using ks::WirelessDevice;
using ks::WirelessManager;
using kstest::FakeSennheiserJsonReceiver;

namespace {

const QString kAddress = QStringLiteral("127.0.0.62");
// Compared byte for byte with the first two texts the fake receives, so both order and spacing
// matter. The first text goes out once per discovery pass, which lets the timer test count passes
// with it.
const QStringList kSearch = {R"({"rx*":{"name":null}})", R"({"m":{"sources":null}})"};
// One renewal group, in sending order. The texts address "*" and not a channel, so groups sent for
// different records look the same. The last text arriving shows that a whole group is through.
const QStringList kRenew = {
    R"({"mates":{"*":{"bat_lifetime":null}}})",
    R"({"mates":{"*":{"carrier_frequency":null}}})",
    R"({"osc":{"state":{"subscribe":[{"m":{"*":null}}]}}})",
    R"({"mates":{"*":{"bat_gauge":null}}})",
    R"({"mates":{"*":{"bat_bars":null}}})",
};

// Writes a JSON array without spaces. The reply test relies on this when it searches a finished
// report for "[-60,".
QString array(const QList<int>& v) {
    QStringList parts;
    for (int x : v) parts.append(QString::number(x));
    return '[' + parts.join(',') + ']';
}

// A meter report: element i of each list for channel i + 1.
QByteArray meters(const QList<int>& rssiA, const QList<int>& rssiB, const QList<int>& diviA, const QList<int>& diviB,
                  const QList<int>& rsqiA, const QList<int>& rsqiB, const QList<int>& af = QList<int>(8, -20)) {
    // af is the last parameter but fills %1. The seven texts go into one arg() call, which
    // replaces all the markers in a single pass.
    return QStringLiteral(R"({"m":{"af_level":%1,"rssi_a":%2,"rssi_b":%3,"divi_a":%4,"divi_b":%5,"rsqi_a":%6,"rsqi_b":%7}})")
        .arg(array(af), array(rssiA), array(rssiB), array(diviA), array(diviB), array(rsqiA), array(rsqiB))
        .toUtf8();
}

// Channel 1 gets first, the other seven channels get rest.
QList<int> eight(int first, int rest) {
    QList<int> v(8, rest);
    v[0] = first;
    return v;
}

}  // namespace

TEST(Sennheiser9000, SearchesSubscribesAndReadsReports) {
    ks::WirelessTiming::s9000RenewMs = 3600 * 1000;  // only the renewals after new records
    kstest::WirelessEnvironment env;
    FakeSennheiserJsonReceiver fake(kAddress);
    ASSERT_TRUE(fake.socket()->bind(QHostAddress(kAddress), 0));
    fake.start();
    // The channels must follow each other without a gap, because name reading stops at the first
    // missing one.
    for (int n = 1; n <= 4; ++n)
        fake.state.insert(QStringLiteral("rx%1").arg(n), QJsonObject{{"name", QStringLiteral("Ch %1").arg(n)}});
    // Binding to port 0 lets the system pick a free port, so the number can only be read after the
    // bind, and it must be set before discovery sends anything.
    ks::WirelessPorts::s9000Receiver = fake.port();  // in place of the privileged port 45
    WirelessManager& m = env.manager();
    auto* h = kstest::handlerOf<S9000Handler>(m);
    ASSERT_NE(h, nullptr);
    m.deviceIPs() = {{kAddress, 12}};
    m.doDiscovery();

    // One reply names four channels; each new record sends the five texts
    // for every record of the make: (1 + 2 + 3 + 4) x 5.
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.received.size() >= 52; }));
    // The 52 texts are 2 searches plus 10 groups of 5.
    const QStringList texts = fake.texts();
    EXPECT_EQ(texts.mid(0, 2), kSearch);
    QStringList renew;
    for (int i = 0; i < 10; ++i) renew += kRenew;
    EXPECT_EQ(texts.mid(2), renew);
    for (int n = 1; n <= 4; ++n) {
        WirelessDevice* d = m.device(QStringLiteral("Ch %1").arg(n));
        ASSERT_NE(d, nullptr) << n;
        EXPECT_EQ(d->channel, QString::number(n));
        EXPECT_EQ(d->deviceType, 12u);
        EXPECT_EQ(d->ip, kAddress);
        EXPECT_TRUE(d->active());
    }
    EXPECT_EQ(env.log.count("Searching for Sennheiser 9000 from 127.0.0.62"), 1);

    // Meters: channel 1 the worked example, channels 2 to 4 rssi -100, -120, -40.
    fake.report(meters({-60, -100, -120, -40, 0, 0, 0, 0}, eight(-80, -100), eight(1, 1), eight(0, 1),
                       eight(45, 0), eight(70, 0)));
    WirelessDevice* one = m.device("Ch 1");
    // rf starts at 0, so a change shows that the report has arrived. The checks on channels 2 to 4
    // rely on that same report.
    ASSERT_TRUE(kstest::waitUntil([&] { return one->rf != 0; }));
    EXPECT_EQ(one->rfA, 71);
    EXPECT_EQ(one->rfB, 25);
    EXPECT_EQ(one->rf, 71);
    // rsqi is 45 on A and 70 on B. With B at 0 the reply test gets quality 3 for the same A, so B
    // counts here although it is not active.
    EXPECT_EQ(one->quality, 4);
    EXPECT_TRUE(one->isA_active);
    // rssi_b is -80, well above the floor, but divi_b is 0: an antenna needs both its divi flag
    // and a level to be active.
    EXPECT_FALSE(one->isB_active);
    WirelessDevice* two = m.device("Ch 2");
    EXPECT_EQ(two->rfA, 0);
    EXPECT_FALSE(two->isA_active);  // divi 1 but rssi -100
    EXPECT_FALSE(two->isB_active);
    EXPECT_EQ(m.device("Ch 3")->rfA, 0);  // -120: no NaN
    EXPECT_EQ(m.device("Ch 4")->rfA, 100);
    EXPECT_TRUE(m.device("Ch 4")->isA_active);

    // Transmitters: channel 1 is received, channel 2 is not.
    fake.report(R"({"mates":{"tx1":{"bat_lifetime":5430,"carrier_frequency":606250},"tx2":{"carrier_frequency":520000,"bat_gauge":80}}})");
    // 5430 seconds are 90.5 minutes, cut to 90. The value was not 90 before, so it also marks the
    // report as read.
    ASSERT_TRUE(kstest::waitUntil([&] { return one->batteryMinutes == 90; }));
    EXPECT_EQ(one->freq, 606250);
    // The frequency is taken even for a channel that is not received, while the gauge of 80 in the
    // same report is not.
    EXPECT_EQ(two->freq, 520000);
    EXPECT_EQ(two->battery, -1);
    EXPECT_EQ(two->batteryMinutes, -1);

    // The receiver's own announcement.
    fake.report(R"({"device":{"name":"EM 9046"}})");
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("EM 9046") != nullptr; }));
    EXPECT_EQ(m.device("EM 9046")->channel, "0");
    EXPECT_EQ(env.log.count("FOUND S9000 with name EM 9046"), 1);
}

TEST(Sennheiser9000, RenewsOnItsTimerAndFindsTheReceiverAgain) {
    ks::WirelessTiming::s9000RenewMs = 100;
    kstest::WirelessEnvironment env;
    // Record ages follow this clock, which stands still until it is advanced, so waiting below
    // cannot time a record out. The renewal timer runs on regardless.
    ks::Clock::setManualTime(5000.0);
    FakeSennheiserJsonReceiver fake(kAddress);
    ASSERT_TRUE(fake.socket()->bind(QHostAddress(kAddress), 0));
    fake.start();
    fake.state.insert("rx1", QJsonObject{{"name", "Solo"}});
    ks::WirelessPorts::s9000Receiver = fake.port();
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{kAddress, 12}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("Solo") != nullptr; }));
    // The timer renews the subscriptions for the record, whole groups in order.
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.count(kRenew[4]) >= 4; }));
    // Skips the two searches. At least four groups are in: one from the new record and the rest
    // from the timer. The loop leaves out a last group that is still arriving.
    const QStringList texts = fake.texts().mid(2);
    for (int i = 0; i + 5 <= texts.size(); i += 5) EXPECT_EQ(texts.mid(i, 5), kRenew) << i;

    // Silent receiver: the record times out; back again, the next pass finds it.
    fake.answering = false;
    ks::Clock::advance(15.5);
    // This pass drops the aged record. Its search still reaches the fake, which counts it without
    // answering.
    m.doDiscovery();
    EXPECT_EQ(m.device("Solo"), nullptr);
    fake.answering = true;
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("Solo") != nullptr; }));
    // One search for each of the three passes: the first, the silent one and the one after the
    // return.
    EXPECT_EQ(fake.count(kSearch[0]), 3);
}

TEST(Sennheiser9000, RepliesAreReadByTheirRules) {
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    auto* h = kstest::handlerOf<S9000Handler>(m);
    const QString ip = "10.0.0.9";
    // Calls the handler directly with no socket, so results can be checked as soon as send
    // returns.
    auto send = [&](const QByteArray& json) { h->handleDatagram(json, ip, nullptr); };

    // Names stop at the first channel without one.
    send(R"({"rx1":{"name":"One"},"rx3":{"name":"Three"}})");
    ASSERT_NE(m.device("One"), nullptr);
    EXPECT_EQ(m.device("Three"), nullptr);
    // A number as the name of rx4 ends the reading like a missing channel, leaving three records.
    send(R"({"rx1":{"name":"One"},"rx2":{"name":"Two"},"rx3":{"name":"Three"},"rx4":{"name":7}})");
    ASSERT_NE(m.device("Three"), nullptr);
    WirelessDevice* one = m.device("One");

    // Meters with channel 1 received on A (rsqi 45 -> quality 3).
    const QByteArray good = meters(eight(-60, -100), eight(-80, -100), eight(1, 0), eight(0, 0), eight(45, 0), eight(0, 0));
    send(good);
    // The loop below compares against these values, so the test stops here if they were not
    // reached.
    ASSERT_EQ(one->rfA, 71);
    ASSERT_EQ(one->quality, 3);

    // Meter reports that change nothing, and go to no name reading either.
    QList<QByteArray> ignored = {
        meters(QList<int>(7, -40), eight(-40, -40), eight(1, 1), eight(1, 1), eight(99, 99), eight(99, 99)),
        meters(eight(-40, -40), eight(-40, -40), eight(1, 1), eight(1, 1), eight(99, 99), eight(99, 99), QList<int>(7, 0)),
        R"({"m":{"rssi_a":[-40,-40,-40,-40,-40,-40,-40,-40]},"rx1":{"name":"Other"}})",
        R"({"m":[1,2,3],"rx1":{"name":"One"},"rx2":{"name":"Two"},"rx3":{"name":"Three"},"rx4":{"name":"Four"}})",
        QByteArray(good).replace("[-60,", "[\"-40\","),
        QByteArray(good).replace("[-60,", "[null,"),
        R"({"m":{"rssi_a":"all"}})",
    };
    // The lists of 7 values carry -40, which would show as 100 if they were read. "[-60," occurs
    // only in rssi_a, so the replacements spoil just channel 1's level. A report with an "m" key
    // is not searched for names, even when "m" is an array.
    for (const QByteArray& j : ignored) {
        send(j);
        EXPECT_EQ(one->rfA, 71) << j.constData();
        EXPECT_EQ(one->quality, 3) << j.constData();
    }
    EXPECT_EQ(m.device("Four"), nullptr);
    EXPECT_EQ(m.device("Other"), nullptr);

    // Transmitter reports for the received channel 1.
    struct Case {
        const char* json;
        // Expected values after the report. The cases build on each other: a field the report does
        // not set keeps its value from the case before, so their order matters.
        int battery, minutes;
    } cases[] = {
        {R"({"mates":{"tx1":{"bat_lifetime":5430}}})", -1, 90},
        {R"({"mates":{"tx1":{"bat_gauge":55}}})", 55, 90},
        {R"({"mates":{"tx1":{"bat_gauge":0}}})", 55, 90},
        {R"({"mates":{"tx1":{"bat_bars":2}}})", 67, 90},
        {R"({"mates":{"tx1":{"bat_bars":1}}})", 34, 90},
        {R"({"mates":{"tx1":{"bat_bars":5}}})", 100, 90},
        {R"({"mates":{"tx1":{"bat_bars":0}}})", -1, 90},
        {R"({"mates":{"tx1":{"bat_lifetime":0}}})", -2, -1},
        {R"({"mates":{"tx1":{"bat_lifetime":"600","bat_gauge":"50","bat_bars":[3]}}})", -2, -1},
        {R"({"mates":{"tx1":{"bat_lifetime":61.9}}})", -2, 1},
        {R"({"mates":{"tx1":"full"}})", -2, 1},
        {R"({"mates":[{"tx1":{"bat_gauge":50}}]})", -2, 1},
        {R"({"mates":{"tx1":{"bat_lifetime":1e300}}})", -2, 35791394},  // saturated seconds
    };
    // Bars count a third each, rounded up and capped: 1 gives 34, 2 gives 67, 5 gives 100. A
    // lifetime of 0 sets battery to -2 and minutes to -1, and wrong types then leave both alone.
    // 61.9 seconds make 1 minute, and 1e300 is held at 2147483647 seconds, which is 35791394
    // minutes.
    for (const auto& c : cases) {
        send(c.json);
        EXPECT_EQ(one->battery, c.battery) << c.json;
        EXPECT_EQ(one->batteryMinutes, c.minutes) << c.json;
    }
    // Carrier frequency: only positive numbers.
    send(R"({"mates":{"tx1":{"carrier_frequency":-5}}})");
    EXPECT_EQ(one->freq, -1);
    send(R"({"mates":{"tx1":{"carrier_frequency":"606250"}}})");
    // Text is not converted, even when it spells a valid frequency.
    EXPECT_EQ(one->freq, -1);
    send(R"({"mates":{"tx1":{"carrier_frequency":606250}}})");
    EXPECT_EQ(one->freq, 606250);

    // A channel with neither antenna: -1 in both battery fields whatever the report says.
    WirelessDevice* two = m.device("Two");
    send(R"({"mates":{"tx2":{"bat_gauge":90,"bat_lifetime":600}}})");
    // The good meter report gave channel 2 a level of -100 and divi 0 on both antennas, so the
    // gauge of 90 and the 10 minutes are dropped.
    EXPECT_EQ(two->battery, -1);
    EXPECT_EQ(two->batteryMinutes, -1);

    // Empty and broken datagrams.
    for (const char* j : {"", "{", "\xc3", "null", "[]", R"({"device":{"name":""}})"}) send(QByteArray(j));
    // An unchanged count shows that neither broken JSON, valid JSON that is no object, nor an
    // empty device name made a record.
    EXPECT_EQ(m.devices().size(), 4u);  // One, Two, Three and the demo receiver
}

// The expected values fit ((raw + 100) / 50) to the power 1.5, times 100, cut to an integer: -60
// gives 0.8, then 71.5, then 71. Below -100 the base is negative and the power would be NaN, so
// such levels must give 0. The two int limits check that the ends hold without overflow.
TEST(Sennheiser9000, RfScale) {
    const std::pair<int, int> cases[] = {{-100, 0}, {-120, 0}, {-40, 100}, {-50, 100}, {-75, 35}, {-60, 71},
                                         {-80, 25}, {-99, 0},  {-2147483647 - 1, 0}, {2147483647, 100}};
    for (auto [raw, pct] : cases) EXPECT_EQ(S9000Handler::scaleRf(raw), pct) << raw;
}
