// The receiver record: initial values, derived values, the G3 and UHF-R
// parsers and the demo simulation.
#include "platform/Clock.h"
#include "support/WirelessTestSupport.h"
#include "wireless/WirelessDevice.h"

#include <gtest/gtest.h>

#include <cmath>

using ks::WirelessDevice;

// A fresh record tells "no reading yet" from a real zero: battery, batteryMinutes and freq start
// at -1, while rf starts at 0. The parser tests below rely on these values whenever a reply must
// leave a field alone.
TEST(WirelessDevice, StartsWithTheInitialValues) {
    WirelessDevice d;
    EXPECT_EQ(d.deviceType, 0u);
    EXPECT_EQ(d.lastSeen, 0);
    EXPECT_EQ(d.rf, 0);
    EXPECT_EQ(d.battery, -1);
    EXPECT_EQ(d.batteryMinutes, -1);
    EXPECT_EQ(d.freq, -1);
    EXPECT_EQ(d.interferenceStatus, "NONE");
    EXPECT_FALSE(d.demo());
    EXPECT_FALSE(d.active());
    EXPECT_FALSE(d.isA_active || d.isB_active || d.isC_active || d.isD_active);
}

// Covers two values worked out from other fields. batteryString() splits minutes into hours and
// two-digit minutes, so 95 is 1 * 60 + 35 and gives "1:35", and 9 gives "0:09". Both 0 and -1 give
// an empty text.
TEST(WirelessDevice, BatteryStringAndDiversity) {
    struct Case {
        int minutes;
        const char* text;
    } cases[] = {{0, ""}, {-1, ""}, {600, "10:00"}, {9, "0:09"}, {95, "1:35"}, {65, "1:05"}};
    for (const auto& c : cases) {
        WirelessDevice d;
        d.batteryMinutes = c.minutes;
        EXPECT_EQ(d.batteryString(), QString(c.text)) << c.minutes;
    }
    struct Div {
        bool a, b;
        // Antenna A counts 1 and antenna B counts 2, so both together give 3.
        int expected;
    } divs[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
    for (const auto& c : divs) {
        WirelessDevice d;
        d.isA_active = c.a;
        d.isB_active = c.b;
        EXPECT_EQ(d.diversity(), c.expected);
    }
}

// Replies are split at \r, and the first word picks the field. In "RF 105 2 0" the level is capped
// at 100, and the 2 marks antenna B as active; a 1 marks A.
TEST(WirelessDevice, ParsesG3StatusLines) {
    struct Case {
        const char* text;
        int rf, rfA, rfB, battery;
        bool a, b;
    } cases[] = {
        {"RF 105 2 0\r", 100, 0, 0, -1, false, true},
        {"RF 50 1 0\rRF1 0 44 0\rRF2 0 120 0\rBat 3\r", 50, 44, 100, 3, true, false},
        {"Bat ?\r", 0, 0, 0, -1, false, false},
        {"RF -5 1 0\r", -5, 0, 0, -1, true, false},         // G3 levels are not raised at 0
        {"RF 50 1\rRF1 0 44\rBat\rBat 3 4\r", 0, 0, 0, -1, false, false},  // wrong word counts
        {"RF1\r\r\r  \rRF99999999999 1 2 3", 0, 0, 0, -1, false, false},
    };
    // A new record for each case keeps earlier levels from leaking in. In the second case rf stays
    // at 50 although RF2 brings rfB to 100, so the G3 total comes from the RF line and not from
    // the antennas.
    for (const auto& c : cases) {
        WirelessDevice d;
        d.deviceType = ks::DeviceTypeSennheiserG3;
        d.parseResponse(QString::fromUtf8(c.text));
        // lastSeen is set even when no line of the reply could be used.
        EXPECT_GT(d.lastSeen, 0);
        EXPECT_EQ(d.rf, c.rf) << c.text;
        EXPECT_EQ(d.rfA, c.rfA) << c.text;
        EXPECT_EQ(d.rfB, c.rfB) << c.text;
        EXPECT_EQ(d.battery, c.battery) << c.text;
        EXPECT_EQ(d.isA_active, c.a) << c.text;
        EXPECT_EQ(d.isB_active, c.b) << c.text;
    }
}

// An antenna level is (90 - value) * 4, held to 0..100: 070 gives 80, 089 gives 4 and 065 gives
// 100. Battery bars count 20 each, and U means unknown, -1. Numbers too large for an int saturate,
// and the battery is not capped at 100.
TEST(WirelessDevice, ParsesUhfrMeterSamples) {
    kstest::LogCapture log;
    struct Case {
        const char* text;
        int rf, rfA, rfB, battery;
        bool a, b;
    } cases[] = {
        {"* SAMPLE 1 ALL AB 070 080 U 000 000 *", 80, 80, 40, -1, true, true},
        {"* SAMPLE 1 ALL XB 070 080 3 000 000 *", 40, 80, 40, 60, false, true},
        {"* SAMPLE 1 ALL AX 065 090 5 000 000 *", 100, 100, 0, 100, true, false},
        {"* SAMPLE 1 ALL XX 040 100 0 000 000 *", 100, 100, 0, 0, false, false},
        {"* SAMPLE 1 ALL ?? 089 080 1 000 000 *", 4, 4, 40, 20, false, false},  // flags unchanged
        {"* SAMPLE 1 ALL AB 99999999999 -99999999999 99999999999 *", 100, 0, 100, 2147483647, true, true},
    };
    for (const auto& c : cases) {
        WirelessDevice d;
        d.deviceType = ks::DeviceTypeShureUHF;
        d.parseResponse(QString::fromUtf8(c.text));
        EXPECT_EQ(d.rf, c.rf) << c.text;
        EXPECT_EQ(d.rfA, c.rfA) << c.text;
        EXPECT_EQ(d.rfB, c.rfB) << c.text;
        EXPECT_EQ(d.battery, c.battery) << c.text;
        EXPECT_EQ(d.isA_active, c.a) << c.text;
        EXPECT_EQ(d.isB_active, c.b) << c.text;
    }
    WirelessDevice shortOne;
    shortOne.deviceType = ks::DeviceTypeShureUHF;
    // A sample with too few words leaves rf at its initial value and is logged with its full text.
    shortOne.parseResponse("* SAMPLE 1 ALL AB 070 *");
    EXPECT_EQ(shortOne.rf, 0);
    EXPECT_EQ(log.count("INVALID RESPONSE FROM UHF * SAMPLE 1 ALL AB 070 *"), 1);
}

TEST(WirelessDevice, DemoReceiverSimulatesADischargeCycle) {
    // The manual time has to be set before setDemo(), since the discharge is counted from there.
    ks::Clock::setManualTime(5000.0);
    WirelessDevice d;
    d.setDemo(true);
    EXPECT_EQ(d.battery, 100);
    // The battery loses one percent every two seconds, truncated: 3.0 s gives 100 - 1.5 = 98.5, so
    // 98. In these steps an even whole second has quality 5 and an odd one 4.
    struct Step {
        double x;
        int battery;
        int quality;
    } steps[] = {{0.5, 99, 5}, {3.0, 98, 4}, {4.2, 97, 5}, {7.0, 96, 4}, {33.0, 83, 4}, {199.0, 0, 4}};
    for (const auto& s : steps) {
        ks::Clock::setManualTime(5000.0 + s.x);
        d.updateDemoValues();
        EXPECT_EQ(d.battery, s.battery) << s.x;
        EXPECT_EQ(d.quality, s.quality) << s.x;
        EXPECT_EQ(d.lastSeen, 5000.0 + s.x);
        EXPECT_EQ(d.rf, std::max(d.rfA, d.rfB));
        EXPECT_NE(d.isA_active, d.isB_active);
        EXPECT_GE(d.afA, -48);
        EXPECT_LE(d.afA, 5);
    }
    // Past 200 s the battery restarts from full.
    ks::Clock::setManualTime(5000.0 + 201.0);  // 100 - 100.5 truncates to 0
    d.updateDemoValues();
    EXPECT_EQ(d.battery, 0);
    ks::Clock::setManualTime(5000.0 + 203.0);  // below 0: empty, and the cycle restarts now
    d.updateDemoValues();
    EXPECT_EQ(d.battery, 0);
    // Ten seconds after the restart at 5203 the level is 100 - 10 / 2 = 95. Had the cycle
    // restarted at 5200, it would be 93.
    ks::Clock::setManualTime(5000.0 + 213.0);
    d.updateDemoValues();
    EXPECT_EQ(d.battery, 95);

    // Every 30 s both antennas drop: A to 10, B to 5.
    d.setDemoStartTime(10000.0);
    ks::Clock::setManualTime(10030.2);
    d.updateDemoValues();
    EXPECT_EQ(d.rfA, 10);
    EXPECT_EQ(d.rfB, 5);
    EXPECT_EQ(d.rf, 10);
    EXPECT_TRUE(d.isA_active);
    // sin(30.2) is about -0.94, so the sum is about -3.94, and the cast truncates it toward zero
    // to -3.
    EXPECT_EQ(d.afA, static_cast<int>(std::sin(30.2) - 3.0));
    EXPECT_EQ(d.afB, d.afA);
    // The manual time is held by ks::Clock and not by the record, so it would outlast this test if
    // it were not cleared.
    ks::Clock::setManualTime(std::nullopt);
}
