/*
 * Checks the plain functions that turn state into the header's texts, colours, image names and
 * column count, without building a widget. Battery data takes two steps: readBattery() reduces a
 * raw record to presence, percent and time text, and receiverLine() words that reading together
 * with the name and frequency. performerReceiverLine() decides beforehand whether there is a line
 * to show at all. The number parser of the preferences is tested here too.
 */
#include "app/HeaderText.h"
#include "app/PreferencesViewController.h"

#include <gtest/gtest.h>

#include <climits>

using namespace ks::header;

TEST(HeaderText, LoadLabelTurnsRedFrom91) {
    struct Case {
        int load;
        QColor color;
        const char* text;
    };
    // 90 and 91 sit on either side of the limit; 0 and 100 are the ends of the range.
    const Case cases[] = {{0, Qt::white, "Audio Processing Usage 0 %"},
                          {90, Qt::white, "Audio Processing Usage 90 %"},
                          {91, Qt::red, "Audio Processing Usage 91 %"},
                          {100, Qt::red, "Audio Processing Usage 100 %"}};
    for (const Case& c : cases) {
        EXPECT_EQ(loadLabelText(c.load), c.text);
        EXPECT_EQ(loadLabelColor(c.load), c.color) << c.load;
    }
}

TEST(HeaderText, ReceiverLineForms) {
    using R = ReceiverReading;
    // Present receivers' readings: percent, minutes, time text.
    auto present = [](int percent, int minutes = -1) {
        // Minutes of 0 or less mean no running time is known and leave the text empty. 125 minutes
        // become "2:05".
        return ks::BatteryReading{true, percent, minutes, minutes > 0 ? ks::batteryTimeText(minutes) : QString()};
    };
    struct Case {
        R r;
        const char* line;
    };
    // A known time replaces the percentage, and a percent of -1 prints as "?". The frequency is in
    // kHz and shown in MHz with three decimals, so 518125 gives 518.125; at -1 the FREQ part is
    // left out but the two spaces before it stay.
    const Case cases[] = {
        {R{"RX1", present(70), 606000}, "Receiver RX1 BAT: 70%  FREQ: 606.000 MHz"},
        {R{"RX1", present(-1), -1}, "Receiver RX1 BAT: ? %  "},
        {R{"RX1", ks::BatteryReading{}, 0}, "Receiver RX1 can't be found  "},
        {R{"RX1", present(40, 125), 518125}, "Receiver RX1 BAT: 2:05  FREQ: 518.125 MHz"},
        {R{"RX1", present(0), 1}, "Receiver RX1 BAT: 0%  FREQ: 0.001 MHz"},
        // Names come from receivers on the network; they are shown as they are.
        {R{"%1 %2", present(5), -1}, "Receiver %1 %2 BAT: 5%  "},
    };
    // The name "%1 %2" catches chained QString::arg() calls, which would replace markers inside a
    // name already inserted.
    for (const Case& c : cases) EXPECT_EQ(receiverLine(&c.r), c.line);
    EXPECT_EQ(receiverLine(nullptr), "No wireless receiver assigned");
}

// The one reading of a record's battery and presence, over every family's
// extreme values: what the tile, the receiver line and the clients show.
TEST(BatteryReading, EveryFamilysExtremesReadAsOnePercent) {
    // A made-up clock, so that ages are exact: 5 seconds is still present, 6 is not.
    const double now = 1000.0;
    // Present receivers are clamped to 0 to 100, so 400 reads 100 and INT_MIN reads 0. The
    // exception is -1, which stays as "unknown". A raw -2 reads as 0, while -2 in the result means
    // absent. An absent receiver also loses its time, as the last row's 90 minutes show.
    const struct {
        const char* family;
        int battery, minutes;
        double lastSeen;
        bool present;
        int percent;
        const char* time;
        const char* line;
    } cases[] = {
        {"3532 battery byte 10", 200, -1, now, true, 100, "", "Receiver X BAT: 100%  "},
        {"3532 battery byte 0", 400, -1, now, true, 100, "", "Receiver X BAT: 100%  "},
        {"3532 battery byte 21", -1, -1, now, true, -1, "", "Receiver X BAT: ? %  "},
        {"Sony bits 31", -55, -1, now, true, 0, "", "Receiver X BAT: 0%  "},
        {"Sony bits 0, 2:05 left", 100, 125, now, true, 100, "2:05", "Receiver X BAT: 2:05  "},
        {"EM above 100", 120, -1, now, true, 100, "", "Receiver X BAT: 100%  "},
        {"9000 empty transmitter", -2, -1, now, true, 0, "", "Receiver X BAT: 0%  "},
        {"Sound Devices", 255, 0, now, true, 100, "", "Receiver X BAT: 100%  "},
        {"Sound Devices", INT_MIN, -1, now, true, 0, "", "Receiver X BAT: 0%  "},
        {"MRK980 below 0", -10, -1, now, true, 0, "", "Receiver X BAT: 0%  "},
        {"1046 at 0", 0, -1, now, true, 0, "", "Receiver X BAT: 0%  "},
        {"heard 5 s ago", 50, -1, now - 5.0, true, 50, "", "Receiver X BAT: 50%  "},
        {"quiet for 6 s", 50, 90, now - 6.0, false, -2, "", "Receiver X can't be found  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        // Text and numbers are checked from one reading, so the line can't disagree with the
        // percent beside it.
        const ks::BatteryReading r = ks::readBattery(true, c.battery, c.minutes, c.lastSeen, now);
        EXPECT_EQ(r.present, c.present);
        EXPECT_EQ(r.percent, c.percent);
        EXPECT_EQ(r.timeText, c.time);
        // The frequency of -1 keeps the FREQ part out, leaving only the battery wording to
        // compare.
        const ReceiverReading line{"X", r, -1};
        EXPECT_EQ(receiverLine(&line), c.line);
    }
    // A false first argument means absent even though the record was heard this very moment.
    EXPECT_FALSE(ks::readBattery(false, 50, -1, now, now).present);
    EXPECT_EQ(ks::readBattery(false, 50, -1, now, now).percent, -2);
}

TEST(HeaderText, PerformerReceiverLineOnlyWhenShown) {
    const ReceiverReading rx{"RX1", ks::BatteryReading{true, 70, -1, {}}, 606000};
    // Index 2 is the last valid one of 3 strips; below, 3 and -1 fall just outside.
    EXPECT_EQ(performerReceiverLine(true, false, 2, 3, &rx), "Receiver RX1 BAT: 70%  FREQ: 606.000 MHz");
    // A missing receiver still yields a text. That differs from the empty results below, which
    // mean there is no line to show.
    EXPECT_EQ(performerReceiverLine(true, false, 0, 3, nullptr), "No wireless receiver assigned");
    EXPECT_FALSE(performerReceiverLine(false, false, 0, 3, &rx).has_value());  // no performer window
    EXPECT_FALSE(performerReceiverLine(true, true, 0, 3, &rx).has_value());   // playback text stays
    EXPECT_FALSE(performerReceiverLine(true, false, 3, 3, &rx).has_value());  // strips removed meanwhile
    EXPECT_FALSE(performerReceiverLine(true, false, -1, 3, &rx).has_value());
}

TEST(HeaderText, StatusTitleImagesAndColumns) {
    EXPECT_EQ(statusMessageText(16, 48000), "16 channels / 48000.00 Hz");
    EXPECT_EQ(windowTitleText("Untitled"), "Kestrune - Untitled");
    EXPECT_EQ(versionText("0.1"), "V0.1");
    EXPECT_EQ(resetAlarmImage(true), "Alert_up_red.png");
    EXPECT_EQ(resetAlarmImage(false), "Alert_up.png");
    EXPECT_EQ(chatAlarmImage(true), "Chat_red.png");
    EXPECT_EQ(chatAlarmImage(false), "Chat_up.png");
    EXPECT_DOUBLE_EQ(resetButtonOpacity(true), 0.3);
    EXPECT_DOUBLE_EQ(resetButtonOpacity(false), 1.0);
    // 1000 / 128 is 7.8, rounded down to 7, while 1024 is exactly 8 tiles.
    EXPECT_EQ(columnsForWidth(1000), 7);
    EXPECT_EQ(columnsForWidth(1024), 8);
    EXPECT_EQ(columnsForWidth(100), 1);  // never 0: the grid divides by it
    EXPECT_EQ(countdownText(4), "Launching automatically in 4 seconds...");
}

TEST(HeaderText, SecondsFieldReadsLeadingWholeNumber) {
    using P = ks::PreferencesViewController;
    // Leading spaces are skipped, a sign is accepted and reading stops at the first character that
    // isn't a digit. Text without a number gives 0.
    EXPECT_EQ(P::leadingInt("42"), 42);
    EXPECT_EQ(P::leadingInt("  7s"), 7);
    EXPECT_EQ(P::leadingInt("-3"), -3);
    EXPECT_EQ(P::leadingInt("abc"), 0);
    EXPECT_EQ(P::leadingInt(""), 0);
    // Too large for an int: the result stops at the maximum instead of wrapping round.
    EXPECT_EQ(P::leadingInt("99999999999999"), INT_MAX);
}
