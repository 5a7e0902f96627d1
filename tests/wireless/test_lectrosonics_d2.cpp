// Lectrosonics D2 against a fake receiver on loopback, the status reading
// on its own, and the place of the text-protocol families among the
// manager's handlers.
#include "support/FakeTextReceivers.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/BeyerHandler.h"
#include "wireless/LectrosonicsD2Handler.h"
#include "wireless/LectrosonicsHandler.h"
#include "wireless/S6000Handler.h"
#include "wireless/S9000Handler.h"
#include "wireless/UHFRHandler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using ks::LectrosonicsD2Device;
using ks::LectrosonicsD2Handler;
using ks::LectrosonicsHandler;
using ks::WirelessDevice;
using ks::WirelessManager;
using kstest::FakeLectrosonicsReceiver;

namespace {

std::unique_ptr<FakeLectrosonicsReceiver> makeFake(const QString& address) {
    quint16 port = 0;
    auto servers = kstest::listenSamePort({address}, &port);
    // Must be set before discovery, which connects to this port. The D2 family uses the same port
    // setting as the Venue 2.
    ks::WirelessPorts::lectrosonicsTcp = port;
    return std::make_unique<FakeLectrosonicsReceiver>(servers[0]);
}

}  // namespace

TEST(LectrosonicsD2, NamesAndStatusRotationSurvivingReconnects) {
    // A short interval lets the rotation go round several times while the test waits.
    ks::WirelessTiming::d2StatMs = 20;
    kstest::WirelessEnvironment env;
    const QString address = "127.0.0.82";
    auto fake = makeFake(address);
    fake->setNames({"D1", "D2", "D3", "D4"});
    // Of the sixteen values, the third says that the transmitter is on, the fifth is the level,
    // the seventh the antenna (0 for A, 1 for B) and the last the battery.
    for (int n = 1; n <= 4; ++n)
        fake->values[QStringLiteral("chstat(%1)").arg(n)] = FakeLectrosonicsReceiver::list(
            {0, 0, 1, 0, 30 + n, 0, n == 3 ? 0 : 1, 0, 0, 0, 0, 0, 0, 0, 0, 70 + n});
    // Replaces the loop's reply for channel 3 with round figures: level 30 * 1.67 = 50.1 is read
    // as 50, and the battery is 80.
    fake->values["chstat(3)"] = FakeLectrosonicsReceiver::list({0, 0, 1, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 80});
    WirelessManager& m = env.manager();
    auto* h = kstest::handlerOf<LectrosonicsD2Handler>(m);
    ASSERT_NE(h, nullptr);
    m.deviceIPs() = {{address, 14}};
    m.doDiscovery();

    // Eight polls are two full turns over the four channels, enough to see the rotation wrap
    // around.
    ASSERT_TRUE(kstest::waitUntil([&] {
        return m.device("D4") && m.device("D3") && m.device("D3")->rf == 50 && m.device("D4")->rf == 56 &&
               fake->textsOn(0).filter("!chstat").size() >= 8;
    }));
    WirelessDevice* d3 = m.device("D3");
    EXPECT_EQ(d3->channel, "3");
    EXPECT_EQ(d3->deviceType, 14u);
    EXPECT_EQ(d3->ip, address);
    EXPECT_EQ(d3->rfA, 50);
    // The antenna not in use shows -1, no reading, and not 0.
    EXPECT_EQ(d3->rfB, -1);
    EXPECT_TRUE(d3->isA_active);
    EXPECT_FALSE(d3->isB_active);
    EXPECT_EQ(d3->battery, 80);
    EXPECT_EQ(m.device("D4")->rfB, 56);  // 34 * 1.67, antenna B
    EXPECT_EQ(m.device("D4")->rfA, -1);
    EXPECT_EQ(env.log.count("Found new Lectrosonics D2 device D1"), 1);

    // Names 1 to 4 once each, in order; the polls rotate 1, 2, 3, 4, 1, …
    const QStringList first = fake->textsOn(0);
    QStringList names, polls;
    // Sorted into two lists because polls may fall between name requests; order is only checked
    // within each kind.
    for (const QString& t : first) (t.startsWith("!rxname") ? names : polls).append(t);
    EXPECT_EQ(names, QStringList({"!rxname(1)?", "!rxname(2)?", "!rxname(3)?", "!rxname(4)?"}));
    ASSERT_GE(polls.size(), 4);
    // Character 8 is the digit after "!chstat(". The rotation may begin anywhere: from 3, the
    // formula below expects 3, 4, 1, 2.
    const int start = polls[0].mid(8, 1).toInt();
    for (int i = 0; i < polls.size(); ++i)
        EXPECT_EQ(polls[i], QStringLiteral("!chstat(%1)?").arg((start - 1 + i) % 4 + 1)) << i;

    // Dropped by the receiver: the next pass connects again and the
    // rotation goes on where it stood (repeated until it stood elsewhere
    // than at channel 1, so that a restart would show).
    LectrosonicsD2Device* device = h->d2Devices().at(address).get();
    // Index of the fake's current connection, so that each round looks only at the requests sent
    // since its own reconnect.
    int connection = 0;
    int next = 1;
    for (int attempt = 0; attempt < 8 && next == 1; ++attempt) {
        fake->dropConnections();
        // The device must be fully idle, neither connected nor connecting, or the next pass would
        // not open a new connection.
        ASSERT_TRUE(kstest::waitUntil([&] { return !device->isConnected() && !device->isConnecting(); }));
        // Read while disconnected and before the pass, when no poll can advance it.
        next = device->statChannel();
        m.doDiscovery();
        ++connection;
        ASSERT_TRUE(kstest::waitUntil([&] {
            for (const QString& t : fake->textsOn(connection))
                if (t.startsWith("!chstat")) return true;
            return false;
        }));
        QString firstPoll;
        // Name requests come first on a new connection, so the first status poll has to be
        // searched for.
        for (const QString& t : fake->textsOn(connection))
            if (t.startsWith("!chstat")) {
                firstPoll = t;
                break;
            }
        EXPECT_EQ(firstPoll, QStringLiteral("!chstat(%1)?").arg(next));
        EXPECT_EQ(fake->textsOn(connection).first(), "!rxname(1)?");
    }
    // Without a round that began away from channel 1, the loop could not tell a kept position from
    // a restart.
    EXPECT_NE(next, 1);
    EXPECT_GE(env.log.count("Disconnected"), 1);
    EXPECT_EQ(m.device("D3"), d3);
}

TEST(LectrosonicsD2, StatusRepliesAreReadByTheirRules) {
    // An hour between polls keeps the timer out of the way; the device is built directly and fed
    // lines by hand, with no connection.
    ks::WirelessTiming::d2StatMs = 3600 * 1000;
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    LectrosonicsD2Device device(m, "10.0.0.14");
    auto line = [&](const QString& text) { device.processMessage(text + "\n"); };
    line("OK rxname(3)=\"Three\"");
    WirelessDevice* d = m.device("Three");
    ASSERT_NE(d, nullptr);
    auto stat = [&](const QList<int>& v) { line("OK chstat(3)=" + FakeLectrosonicsReceiver::list(v)); };

    stat({0, 0, 1, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 80});
    EXPECT_EQ(d->rf, 50);
    EXPECT_EQ(d->battery, 80);
    // 70 * 1.67 is about 117 and is capped at 100. The antenna changes to B, which also resets A
    // to -1.
    stat({0, 0, 1, 0, 70, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 255});
    EXPECT_EQ(d->rf, 100);
    EXPECT_EQ(d->rfB, 100);
    EXPECT_EQ(d->rfA, -1);
    EXPECT_EQ(d->battery, 80);  // 255 is no reading
    // A negative level ends at -1, while battery 0 is a real reading and replaces the 80.
    stat({0, 0, 1, 0, -9, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(d->rf, -1);
    EXPECT_EQ(d->battery, 0);
    // Fifteen values: ignored.
    stat({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // If this short list were accepted, its zero in third place would mean transmitter off and
    // give rf 0 and battery -1, so the unchanged values show that it was dropped.
    EXPECT_EQ(d->rf, -1);
    EXPECT_EQ(d->battery, 0);
    // Transmitter off.
    ks::Clock::setManualTime(ks::Clock::now() + 3);
    // With the transmitter off, the level 40 and battery 50 in the reply are disregarded: levels
    // become 0, the battery -1.
    stat({0, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50});
    EXPECT_EQ(d->rf, 0);
    EXPECT_EQ(d->rfA, 0);
    EXPECT_EQ(d->rfB, 0);
    EXPECT_EQ(d->battery, -1);
    EXPECT_FALSE(d->isA_active);
    EXPECT_FALSE(d->isB_active);
    // The receiver did answer, so the record counts as seen even with its transmitter off. The
    // clock was moved by 3 s to tell this from the earlier replies.
    EXPECT_DOUBLE_EQ(d->lastSeen, ks::Clock::now());
    // Short replies.
    for (const char* s : {"OK chstat", "OK chstat(3)=(", "OK chstat(3)=()", "OK rxname(4)", "OK chstat(9)=(1,1)"})
        line(s);
    // "Three" and one record the manager holds besides; none of the short replies added another.
    EXPECT_EQ(m.devices().size(), 2u);
}

TEST(TextReceiverFamilies, HandlersComeInDiscoveryOrder) {
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    // Gives the position in the manager's list; a handler that is not there gets the list's size,
    // as if it came after the last.
    auto index = [&](ks::ReceiverFamilyHandler* h) {
        const auto& all = m.handlers();
        return std::find(all.begin(), all.end(), h) - all.begin();
    };
    const std::vector<ks::ReceiverFamilyHandler*> order = {
        kstest::handlerOf<LectrosonicsHandler>(m), kstest::handlerOf<LectrosonicsD2Handler>(m),
        kstest::handlerOf<ks::S6000Handler>(m), kstest::handlerOf<ks::BeyerHandler>(m),
        kstest::handlerOf<ks::S9000Handler>(m)};
    EXPECT_GT(index(order[0]), index(m.uhfrHandler()));
    for (size_t i = 0; i < order.size(); ++i) {
        // Checked before the comparison, since a null handler would otherwise count as last and
        // could pass.
        ASSERT_NE(order[i], nullptr) << i;
        if (i > 0) {
            // Only the relative order is fixed, so handlers of other families may stand in
            // between.
            EXPECT_LT(index(order[i - 1]), index(order[i])) << i;
        }
    }
}
