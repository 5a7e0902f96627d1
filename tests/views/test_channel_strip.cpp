/*
 * Checks the channel strip tile: which notification a mouse gesture posts, what its texts,
 * battery, antenna, quality and border fields hold, and which pixels they produce. Two kinds of
 * time are at work. The length of a press and the gap between clicks are read from the manual
 * Clock, which moves only when a test advances it, while the long-click timer needs the real event
 * loop. Settings such as the flipped form and the picture strength are shared by the tiles, so
 * tests set them before the call that reads them.
 */
#include "views/ViewTestHelpers.h"

#include "support/TestSupport.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "platform/UserDefaults.h"
#include "platform/Clock.h"
#include "views/Artwork.h"
#include "views/ChannelStrip.h"
#include "views/Fonts.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainter>

using ks::ChannelStrip;
using ks::Clock;
using ks::UserSettingsManager;
using namespace viewtest;

namespace {

UserSettingsManager& settings() { return UserSettingsManager::sharedInstance(); }

class TileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // From here the clock stands still until a test advances it, so the limits can be met
        // exactly, however slow the machine is.
        Clock::setManualTime(1000.0);
    }
    void TearDown() override {
        // Hands the clock back to real time for whatever runs next in this process.
        Clock::setManualTime(std::nullopt);
    }
};

// One fixed format without alpha lets whole grabs be compared with each other and with the artwork
// converted the same way.
QImage grabTile(ChannelStrip& t) { return t.grab().toImage().convertToFormat(QImage::Format_RGB32); }
QColor px(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

// ------------------------------------------------------------- gestures

TEST_F(TileTest, ShortClickPostsClickWithCsIDAndMaster) {
    ChannelStrip t;
    // Needs 64 bits, so an index cut to an int on its way into the notification would fail below.
    t.setCsID(5000000000LL);  // above 2^31
    t.setOverallIndex(7);
    Recorder rec;
    press(&t);
    // Just under the half second at which a press becomes a long click.
    Clock::advance(0.49);
    release(&t);
    ASSERT_EQ(rec.names(), QStringList{"CSClicked"});
    const QVariant index = rec.posted[0].info.value("index");
    EXPECT_EQ(index.typeId(), QMetaType::LongLong);
    EXPECT_EQ(index.toLongLong(), 5000000000LL);
    EXPECT_EQ(rec.posted[0].info.value("sender").toString(), "master");
    // The release must also stop the timer, or a long click would follow the click.
    EXPECT_FALSE(t.longClickPending());
}

TEST_F(TileTest, HeldPressPostsLongClickFromTimerAndNothingOnRelease) {
    ChannelStrip t;
    t.setCsID(-42);
    Recorder rec;
    press(&t);
    EXPECT_TRUE(t.longClickPending());
    // The timer fires while the button is still down.
    ASSERT_TRUE(kstest::waitUntil([&] { return rec.count("CSLongClicked") == 1; }, 5000));
    EXPECT_EQ(rec.posted[0].info.value("index").toLongLong(), -42);
    EXPECT_EQ(rec.posted[0].info.value("sender").toString(), "master");
    // With the clock now past half a second, the release would count as long by itself; it must
    // still not post a second long click.
    Clock::advance(0.6);
    release(&t);
    EXPECT_EQ(rec.names(), QStringList{"CSLongClicked"});
}

TEST_F(TileTest, ReleaseAfterHalfSecondBeforeTimerRanStillCountsAsLongClick) {
    ChannelStrip t;
    t.setCsID(9);
    Recorder rec;
    press(&t);
    // Exactly 0.5 s already counts as long; the release has to post it because the timer has had
    // no chance to run.
    Clock::advance(0.5);
    release(&t);  // the event loop never ran, so the timer is still pending
    EXPECT_EQ(rec.names(), QStringList{"CSLongClicked"});
    // Runs the loop past the time at which the timer would have fired, to show that the release
    // cancelled it.
    kstest::spin(700);
    EXPECT_EQ(rec.names(), QStringList{"CSLongClicked"});
}

TEST_F(TileTest, DoubleClickDependsOnTimeBetweenReleases) {
    struct Case {
        double gap;
        bool doubleClick;
    };
    // The gap is counted from release to release. For 0.25 the second press comes 0.15 s after the
    // first release and lasts 0.1 s. The limit lies somewhere between the two cases.
    for (const Case c : {Case{0.25, true}, Case{0.35, false}}) {
        SCOPED_TRACE(c.gap);
        ChannelStrip t;
        t.setCsID(77);
        t.setOverallIndex(3);
        Recorder rec;
        press(&t);
        Clock::advance(0.1);
        release(&t);
        Clock::advance(c.gap - 0.1);
        press(&t);
        Clock::advance(0.1);
        release(&t);
        QStringList expected{"CSClicked", "CSClicked"};
        if (c.doubleClick) expected << "CSDoubleClicked";
        ASSERT_EQ(rec.names(), expected);
        if (c.doubleClick) {
            const QVariant index = rec.posted[2].info.value("index");
            // A double click carries the overall index as an int, here 3, and not the 64-bit strip
            // id 77 that the clicks carry; it also has no sender.
            EXPECT_EQ(index.typeId(), QMetaType::Int);
            EXPECT_EQ(index.toInt(), 3);
            EXPECT_FALSE(rec.posted[2].info.contains("sender"));
        }
        Clock::advance(5);
    }
}

TEST_F(TileTest, ShiftClickResetsWarningsPostsNothingAndDoesNotStartADoubleClick) {
    ChannelStrip t;
    t.setCsID(1);
    t.setOverallIndex(0);
    int resets = 0;
    t.setWarningResetHandler([&] { ++resets; });
    Recorder rec;
    press(&t, Qt::ShiftModifier);
    Clock::advance(0.05);
    release(&t, Qt::ShiftModifier);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(rec.posted.empty());
    // The second release comes 0.1 + 0.05 = 0.15 s after the first, close enough for a double
    // click if the shift click had been counted as its first half.
    Clock::advance(0.1);
    press(&t);
    Clock::advance(0.05);
    release(&t);
    EXPECT_EQ(rec.names(), QStringList{"CSClicked"});
}

TEST_F(TileTest, LockedTileIgnoresTheMouse) {
    ChannelStrip t;
    t.setCsID(1);
    t.setOverallIndex(0);
    settings().isLocked = true;
    Recorder rec;
    // Two quick clicks, so that a click, a double click or a late long click would each show up in
    // the recorder.
    for (int i = 0; i < 2; ++i) {
        press(&t);
        EXPECT_FALSE(t.longClickPending());
        Clock::advance(0.1);
        release(&t);
    }
    kstest::spin(600);
    EXPECT_TRUE(rec.posted.empty());
}

TEST_F(TileTest, TileWithoutStripLogsAndPostsNothing) {
    ChannelStrip t;
    Recorder rec;
    LogCapture log;
    press(&t);
    Clock::advance(0.1);
    release(&t);
    press(&t);
    // The short click logged the first line at once; the second comes from the hold timer, so the
    // loop has to run.
    ASSERT_TRUE(kstest::waitUntil([&] { return log.lines.size() >= 2; }, 5000));
    release(&t);
    EXPECT_TRUE(rec.posted.empty());
    // Exactly two: the release after the long click adds no line.
    EXPECT_EQ(log.lines.count("internal error, channel strip not found"), 2);
}

// ------------------------------------------------------------- texts

TEST_F(TileTest, TitleFontAndHeightByLength) {
    struct Case {
        QString in, shown;
        qreal size, height;
    };
    // The length after trimming picks the size: up to 8 characters give 18, 9 to 12 give 16, and
    // 13 or more give 12. The height is 27 except at size 16, where it is 0.85 of that, 22.95. A
    // null title is shown as one space.
    const Case cases[] = {
        {"Lead", "Lead", 18, 27},          {"  Vox 1\t", "Vox 1", 18, 27},  {"Eight ch", "Eight ch", 18, 27},
        {"Nine char", "Nine char", 16, 22.95}, {"Ten chars!", "Ten chars!", 16, 22.95},
        {"Twelve chars", "Twelve chars", 16, 22.95}, {"Thirteen char", "Thirteen char", 12, 27},
        {QString(), " ", 18, 27},
    };
    ChannelStrip t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        t.setTitle(c.in);
        EXPECT_EQ(t.title(), c.shown);
        EXPECT_EQ(t.titleFontSize(), c.size);
        EXPECT_NEAR(t.titleFrame().height(), c.height, 1e-4);
        EXPECT_EQ(t.titleFrame().y(), 0);
    }
}

// A name of a megabyte (from a show file or a client) is drawn as the text
// that fits, elided at its end, exactly like that short text itself.
TEST_F(TileTest, OverlongTitleIsElidedToWhatFits) {
    const QString longName = "Lead vocal " + QString(1000000, QChar('x'));
    ChannelStrip full, fitted;
    full.setTitle(longName);
    EXPECT_EQ(full.title(), longName);
    // Eliding the first 256 characters gives the text expected for the full name, since far fewer
    // fit into 128 pixels.
    const QString elided =
        QFontMetricsF(ks::fonts::nexaBold(full.titleFontSize())).elidedText(longName.left(256), Qt::ElideRight, 128);
    ASSERT_TRUE(elided.startsWith("Lead vocal"));
    ASSERT_TRUE(elided.endsWith(QChar(0x2026)));
    fitted.setTitle(elided);
    const QImage a = grabTile(full), b = grabTile(fitted);
    a.save(kstest::outputDir("views") + "/tile_overlong_title.png");
    // The images can match only if both titles get the same font size. The long name gets 12, so
    // the elided text must have at least 13 characters too.
    EXPECT_EQ(a, b);
}

TEST_F(TileTest, InputNumberAndAlternativeText) {
    ChannelStrip t;
    // Channels are counted from 0 and shown from 1, so 98 reads 99. Texts of two characters are
    // drawn at 16; 100 and Spare, with three and five, at 10.
    t.setInputChannel(98);
    EXPECT_EQ(t.inputText(), "99");
    EXPECT_EQ(t.inputFontSize(), 16);
    t.setInputChannel(99);
    EXPECT_EQ(t.inputText(), "100");
    EXPECT_EQ(t.inputFontSize(), 10);
    // The alternative text takes the place of the number, and the font size follows the text now
    // shown.
    t.setAlternativeInputText("L2");
    EXPECT_EQ(t.inputText(), "L2");
    EXPECT_EQ(t.inputFontSize(), 16);
    t.setAlternativeInputText("Spare");
    EXPECT_EQ(t.inputFontSize(), 10);
}

TEST_F(TileTest, TitleColourFollowsBandBrightness) {
    ChannelStrip t;
    EXPECT_EQ(t.titleColor(), QColor(Qt::black));
    EXPECT_EQ(t.bandColor(), QColor("#767676"));
    // The title turns white on a dark band and black on a bright one, so that it stays readable.
    t.setChannelColor(QColor::fromRgbF(0, 0, 1));  // brightness 0.26
    EXPECT_EQ(t.titleColor(), QColor(Qt::white));
    t.setChannelColor(QColor::fromRgbF(0, 1, 0));
    EXPECT_EQ(t.titleColor(), QColor(Qt::black));
    // The band is painted in the colour.
    EXPECT_TRUE(near(px(grabTile(t), 4, 126), QColor::fromRgbF(0, 1, 0)));
}

// ------------------------------------------------------------- battery

TEST_F(TileTest, BatteryPercentTextMeterAndColour) {
    struct Case {
        int value;
        QString text;
        qreal width;
        bool red;
    };
    // A full meter is 13 wide, so 30 gives 13 * 0.30 = 3.9 and 31 gives 4.03. The colour changes
    // between these two: 30 is still red.
    const Case cases[] = {
        {30, "30%", 3.9, true}, {31, "31%", 4.03, false}, {100, "100%", 13, false}, {0, "0%", 0, true},
        {150, "100%", 13, false},  // beyond the range: drawn full
        {-2, "0%", 0, true},       // empty transmitter battery
        {-9, "0%", 0, true},
    };
    ChannelStrip t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        t.setBatteryPower(c.value);
        EXPECT_TRUE(t.batteryShown());
        // The raw value is kept even where the text and the meter are limited: 150 stays 150 here
        // but reads 100%.
        EXPECT_EQ(t.batVal(), c.value);
        EXPECT_EQ(t.batteryText(), c.text);
        EXPECT_NEAR(t.batteryMeterFrame().width(), c.width, 1e-3);
        EXPECT_EQ(t.batteryMeterFrame().x(), 76);
        EXPECT_EQ(t.batteryMeterFrame().y(), 111);
        EXPECT_EQ(t.batteryMeterColor(), c.red ? ChannelStrip::meterRed() : ChannelStrip::meterGreen());
    }
}

TEST_F(TileTest, BatteryUnknownTimeAndRemoval) {
    ChannelStrip t;
    EXPECT_FALSE(t.batteryShown());
    EXPECT_EQ(t.minutes(), -1);
    t.setBatteryPower(60);
    // -1 means unknown and is not the same as empty: the battery stays visible with a question
    // mark and a meter of no width, while -2 reads 0%.
    t.setBatteryPower(-1);
    EXPECT_TRUE(t.batteryShown());
    EXPECT_EQ(t.batteryText(), "?");
    EXPECT_EQ(t.batteryMeterFrame().width(), 0);
    EXPECT_EQ(t.batteryMeterFrame().height(), 6);

    // A receiver that reports minutes: time text, time-coloured meter, width from the percentage.
    t.setBatteryMinutes(95);
    EXPECT_TRUE(t.timeAdded());
    EXPECT_EQ(t.batteryText(), "1:35");
    EXPECT_EQ(t.batteryMeterColor(), ChannelStrip::meterGreen());
    // 20 percent would be red by itself, but a known time decides both text and colour. The
    // percentage sets only the width: 13 * 0.2 = 2.6.
    t.setBatteryPower(20);
    EXPECT_EQ(t.batteryText(), "1:35");
    EXPECT_NEAR(t.batteryMeterFrame().width(), 2.6, 1e-6);
    EXPECT_EQ(t.batteryMeterColor(), ChannelStrip::meterGreen());
    // The limit for red is 90 minutes; 95 was still green.
    t.setBatteryMinutes(90);
    EXPECT_EQ(t.batteryMeterColor(), ChannelStrip::meterRed());
    // An unknown percentage also drops the time, so the old 1:30 cannot stay on the tile.
    t.setBatteryPower(-1);
    EXPECT_EQ(t.batteryText(), "?");
    EXPECT_FALSE(t.timeAdded());

    t.setAntennaData("AB");
    t.removeWireless();
    EXPECT_FALSE(t.batteryShown());
    EXPECT_EQ(t.batteryText(), "");
    EXPECT_EQ(t.antennaText(0), "");
    EXPECT_EQ(t.antennaText(1), "");
}

// Hours have no leading zero and minutes have two digits: 125 is 2 * 60 + 5 and reads 2:05.
TEST_F(TileTest, MinutesAsText) {
    EXPECT_EQ(ChannelStrip::minsToString(125), "2:05");
    EXPECT_EQ(ChannelStrip::minsToString(90), "1:30");
    EXPECT_EQ(ChannelStrip::minsToString(0), "0:00");
    EXPECT_EQ(ChannelStrip::minsToString(600), "10:00");
}

TEST_F(TileTest, AntennaCells) {
    const QColor W(Qt::white), D = ChannelStrip::antennaDim();
    struct Case {
        QString data, a, b;
        QColor ca, cb;
    };
    // A and B have fixed cells that are lit when named and dim when not. Once C or D appears, the
    // letters fill the cells in order, up to two in the first and the rest in the second: BCD
    // becomes BC and D, and C alone leaves the second cell empty.
    const Case cases[] = {
        {"", "A", "B", D, D},       {"A", "A", "B", W, D},     {"B", "A", "B", D, W},
        {"AB", "A", "B", W, W},     {"C", "C", "", W, D},      {"AC", "A", "C", W, W},
        {"ABCD", "AB", "CD", W, W}, {"BCD", "BC", "D", W, W},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.toStdString());
        ChannelStrip t;
        // The battery has to be visible first, because a tile ignores antenna data while it is
        // hidden.
        t.setBatteryPower(50);
        t.setAntennaData(c.data);
        EXPECT_EQ(t.antennaText(0), c.a);
        EXPECT_EQ(t.antennaText(1), c.b);
        EXPECT_EQ(t.antennaColor(0), c.ca);
        EXPECT_EQ(t.antennaColor(1), c.cb);
    }
    // While the battery is hidden the cells stay as they were.
    ChannelStrip t;
    t.setAntennaData("AB");
    EXPECT_EQ(t.antennaText(0), "");
    t.setBatteryPower(50);
    t.setAntennaData("A");
    t.setBatteryPower(-2);  // empty battery keeps the display
    t.setAntennaData("B");
    EXPECT_EQ(t.antennaColor(1), W);
    t.redraw();  // hides the battery until the next update
    t.setAntennaData("AB");
    // The data sent after redraw was ignored, so cell 0 is still dim from the earlier B.
    EXPECT_EQ(t.antennaColor(0), D);
}

// ------------------------------------------------------------- quality

TEST_F(TileTest, QualityBarSegments) {
    const QColor M = ks::QualityLayer::lit(), K(Qt::black), C(Qt::transparent);
    struct Case {
        int q;
        int lit;
        QColor rest;
    };
    // Values above 5 light five segments. -1 draws the bar in black with nothing lit, while 0
    // makes fill and border transparent, so that no bar is seen.
    for (const Case c : {Case{5, 5, K}, Case{6, 5, K}, Case{2, 2, K}, Case{-1, 0, K}, Case{0, 0, C}}) {
        SCOPED_TRACE(c.q);
        ks::QualityLayer bar;
        bar.setFrame(QRectF(0, 96, 128, 5));
        bar.setQuality(c.q);
        for (int i = 0; i < 5; ++i) {
            const auto& s = bar.segments()[i];
            // Five equal segments share the width: 128 / 5 = 25.6.
            EXPECT_NEAR(s.frame.x(), i * 25.6, 1e-4);
            EXPECT_NEAR(s.frame.width(), 25.6, 1e-4);
            EXPECT_EQ(s.fill, i < c.lit ? M : c.rest);
            EXPECT_EQ(s.border, c.q == 0 ? C : K);
        }
    }
    ks::QualityLayer bar;
    bar.setFrame(QRectF(0, 96, 128, 5));
    // Recording colours the whole bar, whatever the quality was, and 0 clears it.
    bar.setRecording(1);
    for (const auto& s : bar.segments()) EXPECT_EQ(s.fill, ks::QualityLayer::recording());
    bar.setRecording(0);
    for (const auto& s : bar.segments()) EXPECT_EQ(s.fill.alpha(), 0);
}

TEST_F(TileTest, QualityAndRecordingShareOneField) {
    ChannelStrip t;
    t.setQuality(3);
    // The shared field already holds 3, so this call changes nothing and the last segment stays
    // black. The later value 1 differs and reaches the bar.
    t.setRecording(3);  // same value: not forwarded
    EXPECT_EQ(t.currentQuality(), 3);
    EXPECT_EQ(t.qualityLayer().segments()[0].fill, ks::QualityLayer::lit());
    EXPECT_EQ(t.qualityLayer().segments()[4].fill, QColor(Qt::black));
    t.setRecording(1);
    EXPECT_EQ(t.qualityLayer().segments()[4].fill, ks::QualityLayer::recording());
}

// ------------------------------------------------------------- border, background, picture

TEST_F(TileTest, BorderBySoloState) {
    ChannelStrip t;
    EXPECT_EQ(t.borderColor().alpha(), 0);
    EXPECT_EQ(t.borderWidth(), 2);
    settings().channelStripBorder = 2;
    struct Case {
        int state;
        QColor color;
        int width;
    };
    const QColor grey = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    // The order matters for the last entry: state 7 keeps the look of state 4, which was set just
    // before it.
    const Case cases[] = {
        {0, grey, 2}, {1, ChannelStrip::activeBorderColor(), 3}, {2, Qt::white, 3}, {3, Qt::white, 3},
        {4, ChannelStrip::autoSoloBorderColor(), 3},
        {7, ChannelStrip::autoSoloBorderColor(), 3},  // unknown: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        t.updateAppearance(c.state);
        EXPECT_EQ(t.borderColor(), c.color);
        EXPECT_EQ(t.borderWidth(), c.width);
        const QImage img = grabTile(t);
        // A translucent border mixes with the background, so pixels are compared only for opaque
        // colours.
        if (c.color.alpha() == 255) {
            // Column 1 and row 126 lie inside even the thinner border of 2.
            EXPECT_TRUE(near(px(img, 1, 64), c.color)) << describe(px(img, 1, 64)).toStdString();
            EXPECT_TRUE(near(px(img, 64, 126), c.color));
        }
    }
    // The user's border colour is read at every change.
    ks::ColorHelper::saveColorForKey("colorForChannelStripBorder", QColor::fromRgbF(1, 0, 0));
    t.updateAppearance(0);
    EXPECT_EQ(t.borderColor(), QColor::fromRgbF(1, 0, 0));
    EXPECT_TRUE(near(px(grabTile(t), 1, 64), Qt::red));
    // Removed again so that the red does not stay in the defaults for later changes of state.
    ks::UserDefaults::standard().remove("colorForChannelStripBorder");

    // The active border over the plain background: inside the border the background shows.
    t.updateAppearance(1);
    const QImage img = grabTile(t);
    const QImage back = ks::artwork::image("cs_back.png").convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(near(px(img, 1, 64), ChannelStrip::activeBorderColor()));
    // The active border is 3 wide and covers columns 0 to 2, so column 4 shows the background.
    EXPECT_TRUE(near(px(img, 4, 64), back.pixelColor(4, 64)));
}

TEST_F(TileTest, WarningBackgroundRepaintsOnlyOnChange) {
    ChannelStrip t;
    EXPECT_EQ(t.currentImageName(), "cs_back.png");
    const int before = t.repaintRequests();
    // The tile starts at 0: going to 2 and back to 0 asks for a repaint each time, the repeated 2
    // does not.
    for (uint64_t code : {2, 2, 0}) t.setChannelState(code);
    EXPECT_EQ(t.repaintRequests() - before, 2);

    t.setChannelState(1);
    // An unknown code is stored, but the picture of the last known code stays, also when the
    // pictures are loaded again.
    t.setChannelState(7);
    EXPECT_EQ(t.channelState(), 7u);
    EXPECT_EQ(t.currentImageName(), "error_SCP.png");
    t.updateImages();
    EXPECT_EQ(t.currentImageName(), "error_SCP.png");

    settings().flipChannelStrip = true;
    // A change of state alone still uses the form chosen before; the new setting takes effect with
    // updateImages.
    t.setChannelState(3);
    EXPECT_EQ(t.currentImageName(), "error_low_rf.png");
    t.updateImages();
    EXPECT_EQ(t.currentImageName(), "error_low_rf_flipped.png");
}

TEST_F(TileTest, WarningBackgroundPixels) {
    // A spot where no text, picture or bar is drawn shows the background picture itself.
    for (uint64_t code = 0; code <= 3; ++code) {
        for (bool flip : {false, true}) {
            SCOPED_TRACE(code * 10 + flip);
            // Set before the tile is made, because an existing tile does not pick up the change by
            // itself.
            settings().flipChannelStrip = flip;
            ChannelStrip t;
            t.setTitle("Vox");
            t.setChannelState(code);
            const QImage img = grabTile(t);
            const QImage back =
                ks::artwork::image(ks::CSBackground::imageName(code, flip)).convertToFormat(QImage::Format_RGB32);
            for (QPoint p : {QPoint(10, 50), QPoint(118, 80)})
                EXPECT_TRUE(near(px(img, p.x(), p.y()), back.pixelColor(p), 2)) << describe(px(img, p.x(), p.y())).toStdString();
        }
    }
    // The four backgrounds differ from each other in their hue.
    auto mid = [](uint64_t code) {
        return ks::artwork::image(ks::CSBackground::imageName(code, false)).pixelColor(10, 50);
    };
    // The margins are wide, so small changes to the artwork do not break the test while swapped
    // pictures do.
    EXPECT_GT(mid(1).red(), mid(1).blue() + 80);    // amber
    EXPECT_GT(mid(2).red(), mid(2).green() + 80);   // red
    EXPECT_GT(mid(3).blue(), mid(3).red() + 80);    // blue
    EXPECT_LT(std::abs(mid(0).red() - mid(0).blue()), 20);  // grey
}

TEST_F(TileTest, BatteryMeterAndQualityPixels) {
    ChannelStrip t;
    // The bare tile is the reference for places where a cleared field must leave no trace.
    const QImage none = grabTile(t);
    t.setBatteryPower(100);
    t.setQuality(2);
    QImage img = grabTile(t);
    // The meter's frame counts y from the lower edge: y = 111 with height 6 covers rows 128 - 111
    // - 6 = 11 to 16 of the image, and 76 + 13 makes column 82 part of a full meter.
    EXPECT_TRUE(near(px(img, 82, 14), ChannelStrip::meterGreen()));
    // With segments 25.6 wide, columns 12, 38, 64 and 115 fall into the first, second, third and
    // fifth; a quality of 2 lights the first two.
    EXPECT_TRUE(near(px(img, 12, 98), ks::QualityLayer::lit()));
    EXPECT_TRUE(near(px(img, 38, 98), ks::QualityLayer::lit()));
    EXPECT_TRUE(near(px(img, 64, 98), Qt::black));
    EXPECT_TRUE(near(px(img, 115, 98), Qt::black));

    t.setBatteryPower(20);  // 2.6 wide, red
    t.setQuality(0);
    img = grabTile(t);
    EXPECT_TRUE(near(px(img, 77, 14), ChannelStrip::meterRed()));
    // At 20 percent the meter ends at 76 + 2.6 = 78.6, so column 82 is free again. The large
    // tolerance makes this check stricter, as even a similar red would fail.
    EXPECT_FALSE(near(px(img, 82, 14), ChannelStrip::meterRed(), 40));
    EXPECT_TRUE(near(px(img, 12, 98), px(none, 12, 98)));

    t.removeWireless();
    img = grabTile(t);
    EXPECT_TRUE(near(px(img, 77, 14), px(none, 77, 14)));

    // Flipped form: the meter sits near the bottom, the band at the top.
    settings().flipChannelStrip = true;
    // Brings the tile into the flipped form but hides the battery, so the power has to be set
    // again afterwards.
    t.redraw();
    t.setBatteryPower(100);
    img = grabTile(t);
    EXPECT_EQ(t.batteryMeterFrame().y(), 9);
    // With y = 9 the meter covers rows 128 - 9 - 6 = 113 to 118.
    EXPECT_TRUE(near(px(img, 82, 116), ChannelStrip::meterGreen()));
    EXPECT_TRUE(near(px(img, 4, 3), QColor("#767676")));
    // The title moves to the other end: 128 - 27 = 101.
    EXPECT_EQ(t.titleFrame().y(), 101);
}

TEST_F(TileTest, PictureOpacityDimsWithWarnings) {
    ChannelStrip t;
    EXPECT_DOUBLE_EQ(t.pictureOpacity(), 0.2);
    // A percentage, which setImage turns into the opacity 0.8.
    settings().showImages = 80;
    QImage pic(40, 20, QImage::Format_RGB32);
    pic.fill(Qt::white);
    t.setImage(pic);
    EXPECT_DOUBLE_EQ(t.pictureOpacity(), 0.8);
    const QImage bright = grabTile(t);
    t.setChannelState(2);
    // A warning limits the picture to 0.3 so that the warning background shows through; clearing
    // it brings back the 0.8.
    EXPECT_DOUBLE_EQ(t.pictureOpacity(), 0.3);
    t.setChannelState(0);
    EXPECT_DOUBLE_EQ(t.pictureOpacity(), 0.8);
    EXPECT_GT(px(bright, 64, 50).red(), 200);  // the picture fills its frame (aspect kept, cut off)
    EXPECT_GT(px(bright, 2, 50).red(), 200);

    settings().showImages = 15;
    // Set again because the changed percentage is taken up here. 0.15 is below the limit of 0.3,
    // so the warning that follows does not raise it.
    t.setImage(pic);
    t.setChannelState(1);
    EXPECT_DOUBLE_EQ(t.pictureOpacity(), 0.15);  // already faint: kept
    t.setImage(QImage());
    EXPECT_FALSE(t.hasPicture());
}

TEST_F(TileTest, TileOpacityDimsEverything) {
    ChannelStrip t;
    t.setChannelColor(QColor(Qt::white));
    auto onBlack = [&] {
        QImage img(128, 128, QImage::Format_RGB32);
        img.fill(Qt::black);
        // Leaving out the DrawWindowBackground flag keeps Qt from filling the area first, so the
        // black of the image shows through a dimmed tile.
        t.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img.pixelColor(64, 126);
    };
    EXPECT_TRUE(near(onBlack(), Qt::white));
    t.setTileOpacity(0.3);
    // White at 0.3 over black gives 255 * 0.3 = 76.5, about 77 in each channel.
    EXPECT_TRUE(near(onBlack(), QColor(77, 77, 77), 4)) << describe(onBlack()).toStdString();
}

// ------------------------------------------------------------- screenshots

void setUpTile(ChannelStrip& t, const QString& name, int input, int group, int battery, int minutes,
               const QString& antennas, int quality, int solo) {
    t.setTitle(name);
    t.setInputChannel(input);
    // The group is an index into these nine colours, so it must be from 0 to 8; the callers below
    // pass 0 to 8.
    t.setChannelColor(QColor(QStringList{"#767676", "#EEE54E", "#60A9F0", "#F68F1D", "#2DFF72", "#F500AF",
                                         "#2BECF8", "#F5005E", "#F7F6F6"}[group]));
    // A time above 0 is shown in place of the percentage, and the battery call below keeps it
    // unless the value is -1. Without a time the flag is cleared, so the percentage is shown.
    if (minutes > 0)
        t.setBatteryMinutes(minutes);
    else
        t.setTimeAdded(false);
    t.setBatteryPower(battery);
    t.setQuality(quality);
    // Comes after the battery, since antenna data is ignored until the battery is visible.
    t.setAntennaData(antennas);
    t.updateAppearance(solo);
}

TEST_F(TileTest, ScreenshotsOfEveryWarningState) {
    const QString dir = kstest::outputDir("views");
    const char* const names[] = {"none", "scp", "battery", "rf"};
    // Tiles of 128 with gaps of 8 make steps of 136: four columns and three rows, 552 by 416 in
    // all. The first two rows hold the normal and the flipped form.
    QImage sheet(4 * 136 + 8, 3 * 136 + 8, QImage::Format_RGB32);
    sheet.fill(QColor(20, 20, 22));
    QPainter sp(&sheet);
    for (int flip = 0; flip < 2; ++flip) {
        settings().flipChannelStrip = flip;
        for (int code = 0; code <= 3; ++code) {
            ChannelStrip t;
            setUpTile(t, code == 0 ? "Lead Vocal" : QStringList{"", "Tenor", "Narrator 2", "Backing vocals"}[code],
                      code * 7 + 2, code * 2, code == 2 ? 12 : 85, code == 1 ? 135 : -1, code == 3 ? "B" : "AB",
                      code == 3 ? 1 : 4, code == 0 ? 0 : 1);
            t.setChannelState(code);
            const QImage img = t.grab().toImage();
            // The names follow the state and the form, for example tile_scp_flipped.png.
            const QString file = QStringLiteral("%1/tile_%2%3.png").arg(dir, names[code], flip ? "_flipped" : "");
            ASSERT_TRUE(img.save(file)) << file.toStdString();
            sp.drawImage(8 + code * 136, 8 + flip * 136, img);
        }
    }
    // Solo borders and battery forms on the plain background.
    settings().flipChannelStrip = false;
    struct Extra {
        const char* name;
        int solo, battery, minutes;
    };
    // These cover an unknown battery, an empty one, a full one, and 30 percent with 45 minutes,
    // which is shown as 0:45.
    const Extra extras[] = {{"Hard solo", 2, -1, -1}, {"Auto solo", 4, -2, -1}, {"Off", 0, 100, -1}, {"Mic 128", 3, 30, 45}};
    for (int i = 0; i < 4; ++i) {
        ChannelStrip t;
        setUpTile(t, extras[i].name, 120 + i, i + 5, extras[i].battery, extras[i].minutes, i == 3 ? "ACD" : "A", 5 - i,
                  extras[i].solo);
        if (i == 2) {
            QImage pic(60, 80, QImage::Format_RGB32);
            QPainter pp(&pic);
            pp.fillRect(pic.rect(), QColor(200, 170, 140));
            pp.setBrush(QColor(90, 60, 40));
            pp.drawEllipse(QRectF(15, 10, 30, 36));
            // The painter must let go of the picture before the tile takes it.
            pp.end();
            // Has to come before setImage, which reads the percentage.
            settings().showImages = 60;
            t.setImage(pic);
        }
        sp.drawImage(8 + i * 136, 8 + 2 * 136, t.grab().toImage());
    }
    // Ends the painting on the sheet before it is saved and scaled.
    sp.end();
    ASSERT_TRUE(sheet.save(dir + "/tiles_sheet.png"));
    // Enlarged copy for looking at details.
    ASSERT_TRUE(sheet.scaled(sheet.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                    .save(dir + "/tiles_sheet_x2.png"));
}

}  // namespace
