// The once-a-second warning evaluation.
#include "core/ChannelStripManager.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "support/StripModelFixture.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

using namespace kstest;

// Gives each test one strip, a clock that stands still and a counter of chat alerts. Tests set
// counters or receiver values directly and then call updateWarnings by hand, one call standing for
// one second.
class WarningsTest : public StripModelTest {
protected:
    void SetUp() override {
        StripModelTest::SetUp();
        // A fixed time makes the age of a receiver exact, which the staleness limit in the last
        // test depends on.
        ks::Clock::setManualTime(10000.0);
        createStrips(1);
        alerts = 0;
        observer = ks::NotificationCenter::defaultCenter().addObserver(
            "ChatMessage", [this](const ks::Notification&) { ++alerts; }, this);
    }
    // Undoes the set-up before the base fixture is torn down. The observer captures this fixture,
    // so it must be removed before the fixture is destroyed.
    void TearDown() override {
        ks::NotificationCenter::defaultCenter().removeObservers(this);
        ks::WirelessManager::sharedInstance().removeDevice("rx");
        ks::Clock::setManualTime(std::nullopt);
        StripModelTest::TearDown();
    }
    // Adds a healthy receiver, just seen and with one antenna active, and ties the strip to it by
    // name. The manager takes ownership; the returned pointer is for changing readings and must
    // not be used once the device has been removed.
    ks::WirelessDevice* receiver() {
        auto d = std::make_unique<ks::WirelessDevice>();
        d->name = "rx";
        d->lastSeen = ks::Clock::now();
        d->rf = 90;
        d->battery = 80;
        d->isA_active = true;
        strip(0).model().setWirelessName("rx");
        return ks::WirelessManager::sharedInstance().addDevice(std::move(d));
    }
    static ks::UserSettingsManager& settings() { return ks::UserSettingsManager::sharedInstance(); }
    // Counts over everything recorded in sent, so the numbers expected within a test are running
    // totals.
    int scpMessages() const { return static_cast<int>(commandsTo(QString()).count("SCPOnChannel")); }
    int alerts = 0;
    ks::NotificationCenter::ObserverId observer{};
};

// With sensitivity 0 the total must be above 10 and come from three kinds of event; with 1 it must
// be above 6 from two kinds; with 2 it must be above 1. Three peaks, or a single low-frequency
// count, are enough by themselves.
TEST_F(WarningsTest, ScpTableAgainstSensitivity) {
    struct Case { int sens, peak, clip, sym, mean, hf, lpf; bool fires; };
    const Case cases[] = {
        {0, 1, 4, 6, 0, 0, 0, true},    // total 11, three kinds
        {0, 0, 6, 5, 0, 0, 0, false},   // total 11, two kinds
        {0, 1, 4, 5, 0, 0, 0, false},   // exactly 10: not above
        {0, 3, 0, 0, 0, 0, 0, true},    // three peaks alone
        {2, 3, 0, 0, 0, 0, 0, true},
        {0, 0, 0, 0, 0, 0, 1, true},    // low-frequency energy alone
        {1, 0, 4, 3, 0, 0, 0, true},    // 7 > 6, two kinds
        {1, 0, 6, 0, 0, 0, 0, false},   // one kind
        {2, 0, 0, 0, 2, 0, 0, true},    // 2 > 1
        {2, 0, 0, 0, 0, 1, 0, false},   // 1 is not above 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sens " << c.sens << " peak " << c.peak << " clip " << c.clip);
        // A warning stays on once raised, so without this a case that should not fire would still
        // see the one before it.
        strip(0).resetWarnings();
        settings().warningSensitivity = c.sens;
        auto& s = strip(0).state();
        s.peakWarnings = c.peak; s.clipWarnings = c.clip; s.symmetryWarnings = c.sym;
        s.meanWarnings = c.mean; s.hfWarnings = c.hf; s.lpfWarnings = c.lpf;
        strip(0).updateWarnings();
        EXPECT_EQ(s.warningOn, c.fires);
        if (c.fires) {
            EXPECT_TRUE(s.warningAck.load());
            EXPECT_FALSE(s.warningAddedToBuffer.load());
            // Firing uses up the counts, so the next warning message needs new events.
            EXPECT_EQ(s.peakWarnings + s.clipWarnings + s.symmetryWarnings + s.lpfWarnings, 0);
        } else {
            EXPECT_EQ(s.clipWarnings, c.clip);  // counters keep counting
        }
    }
}

TEST_F(WarningsTest, AlertOnlyWhenTheWarningStarts) {
    auto& s = strip(0).state();
    s.peakWarnings = 3;
    strip(0).updateWarnings();
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(scpMessages(), 1);
    // Filled again because the first call cleared the counter. The warning is already on, so this
    // second firing sends another message but posts no alert.
    s.peakWarnings = 3;
    strip(0).updateWarnings();
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(scpMessages(), 2);
    strip(0).updateWarnings();  // the condition no longer holds: no message, warning stays
    EXPECT_EQ(scpMessages(), 2);
    EXPECT_TRUE(s.warningOn);
}

TEST_F(WarningsTest, RfThresholdClampAndRecover) {
    ks::WirelessDevice* rx = receiver();
    struct Case { int threshold, rf; bool warn; };
    // A warning needs a level below the threshold: 79 warns at 80, but 80 does not. A threshold of
    // 90 is out of range and is not treated as 80, since a level of 25 would then warn. The case
    // of 80 against 80 also needs rfRecover on, because the case before it left the warning set.
    const Case cases[] = {{90, 25, false}, {90, 19, true}, {20, 19, true}, {80, 79, true},
                          {80, 80, false}, {50, -1, true}, {50, 0, true}};
    for (const Case& c : cases) {
        settings().rfThreshold = c.threshold;
        rx->rf = c.rf;
        strip(0).updateWarnings();
        EXPECT_EQ(strip(0).state().rfWarningOn, c.warn) << c.threshold << " " << c.rf;
    }
    settings().rfThreshold = 50;
    // Without recovery a good level no longer clears the warning; it stays until resetWarnings is
    // called.
    settings().rfRecover = false;
    rx->rf = 10;
    strip(0).updateWarnings();
    rx->rf = 90;
    strip(0).updateWarnings();
    EXPECT_TRUE(strip(0).state().rfWarningOn);
    strip(0).resetWarnings();
    strip(0).updateWarnings();
    EXPECT_FALSE(strip(0).state().rfWarningOn);
}

TEST_F(WarningsTest, BatteryTable) {
    ks::WirelessDevice* rx = receiver();
    settings().batThreshold = 30;
    settings().batTimeThreshold = 90;
    struct Case { int minutes, battery; bool antenna, before, warn; };
    // Known minutes decide before the percentage does: 120 minutes do not warn even at 10 percent,
    // and exactly 90 minutes do. With minutes at -1 the percentage counts, so 25 warns against a
    // threshold of 30 and 31 does not. A battery of -1 clears the warning, while -2 raises it.
    const Case cases[] = {
        {120, 10, true, true, false}, {90, 100, true, false, true}, {-1, 25, true, false, true},
        {-1, 25, false, false, false}, {-1, 25, false, true, true},   // no antenna: unchanged
        {-1, 31, true, true, false}, {-1, -1, true, true, false},
        {-1, -2, true, false, true},  // empty transmitter battery
    };
    for (const Case& c : cases) {
        rx->batteryMinutes = c.minutes;
        rx->battery = c.battery;
        rx->isA_active = c.antenna;
        strip(0).state().batWarningOn = c.before;
        strip(0).updateWarnings();
        EXPECT_EQ(strip(0).state().batWarningOn, c.warn) << c.minutes << " " << c.battery << " " << c.antenna;
    }
    // A receiver that is gone clears the warning, unlike one without an active antenna, which
    // leaves it as it was.
    ks::WirelessManager::sharedInstance().removeDevice("rx");
    strip(0).state().batWarningOn = true;
    strip(0).updateWarnings();
    EXPECT_FALSE(strip(0).state().batWarningOn);
}

TEST_F(WarningsTest, CodesRotateOneStepPerSecond) {
    auto& s = strip(0).state();
    s.warningOn = true;
    s.batWarningOn = true;
    std::vector<int> sent;
    // Each call returns one active code and moves on, so two active warnings take turns: 2 for the
    // battery, 1 for the strip. With nothing active the result is 0 and the counter stands still.
    for (int i = 0; i < 4; ++i) sent.push_back(strip(0).warningStatus());
    EXPECT_EQ(sent, (std::vector<int>{2, 1, 2, 1}));
    s.batWarningOn = false;
    EXPECT_EQ(strip(0).warningStatus(), 1);
    s.warningOn = false;
    const int before = strip(0).warningCounter;
    EXPECT_EQ(strip(0).warningStatus(), 0);
    EXPECT_EQ(strip(0).warningCounter, before);
}

TEST_F(WarningsTest, PerSecondListsAndStaleness) {
    ks::WirelessDevice* rx = receiver();
    rx->battery = -2;
    rx->batteryMinutes = 95;
    rx->isB_active = true;
    rx->quality = 4;
    ASSERT_TRUE(clientSlots().addClient("10.0.0.7", 0));
    const int64_t id = strip(0).csID();
    struct Case { double age; int battery; QString time, antennas; int quality; };
    // The empty transmitter (-2) reads 0 % as on the tile; -2 is left for a
    // receiver that is missing.
    const Case cases[] = {{0.0, 0, "1:35", "AB", 4}, {5.0, 0, "1:35", "AB", 4}, {5.01, -2, "", "", 0}};
    for (const Case& c : cases) {
        sent.clear();
        rx->lastSeen = ks::Clock::now() - c.age;
        manager().updateWarnings();
        EXPECT_EQ(commandsTo("10.0.0.7"),
                  (QStringList{"ChannelWarnings", "BatteryData", "BatteryTimeData", "AntennaData"}));
        const auto bat = lastValue("10.0.0.7", "BatteryData").items();
        // Two items are one pair, the strip's id and its value, as only one strip exists.
        ASSERT_EQ(bat.size(), 2u);
        EXPECT_EQ(bat[0].toInt(), id);
        EXPECT_EQ(bat[1].toInt(), c.battery);
        EXPECT_EQ(lastValue("10.0.0.7", "BatteryTimeData").items().at(1).toString(), c.time);
        EXPECT_EQ(lastValue("10.0.0.7", "AntennaData").items().at(1).toString(), c.antennas);
        EXPECT_EQ(rx->quality, c.quality);
        EXPECT_EQ(lastValue("10.0.0.7", "ChannelWarnings").items().at(0).toInt(), id);
    }
    // An empty battery warns (the record keeps its last values when stale).
    rx->batteryMinutes = -1;
    manager().updateWarnings();
    EXPECT_TRUE(strip(0).state().batWarningOn);
    EXPECT_TRUE(manager().isWarningOn());
    manager().reset();
    EXPECT_FALSE(manager().isWarningOn());
    // A disabled strip is left out of the lists.
    strip(0).model().setChannelEnabled(false);
    // Cleared so that the check below cannot pick up a list from an earlier round.
    sent.clear();
    manager().updateWarnings();
    EXPECT_TRUE(lastValue("10.0.0.7", "BatteryData").items().empty());
}
