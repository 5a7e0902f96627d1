// The single-strip history chart: the antenna gap rule, the warning and
// marker marks, the playback delay at 48 kHz, clicks through the view and the
// exported picture.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <cmath>

#include "platform/LongAudioRingBuffer.h"
#include "audio/LongBufferManager.h"
#include "support/StripModelFixture.h"
#include "support/TestSupport.h"
#include "views/SingleEAGLView.h"
#include "views/ViewTestHelpers.h"

using namespace ks;

namespace {

// One record with the byte v at channel 0.
void put(CharRingBuffer& b, int8_t v) {
    // Channels 1 to 127 stay 0, so a test that uses this helper must read channel 0. One call
    // appends one record, and calling it as often as the buffer has records fills it exactly, with
    // call i as record i counted from the oldest.
    int8_t frame[128] = {};
    frame[0] = v;
    b.produceOne(frame, 128);
}

// The playback manager is shared by the whole process, so a delay or a played strip left by one
// test would make the next one start in playback. 0 and -1 put it back to live sound and no strip.
class HistoryViewTest : public kstest::StripModelTest {
protected:
    void TearDown() override {
        PlaybackManager::sharedInstance().setDelayInSamples(0);
        PlaybackManager::sharedInstance().setPlayedCSID(-1);
        StripModelTest::TearDown();
    }
};

}  // namespace

TEST(HistoryChart, AntennaGapEndsAtTheOtherAntennaAndNoReadingDrawsNothing) {
    LongBufferManager lbm(8);
    // Eight records oldest first: A = 50 50 -1 -1 60 60 60 -1, B = 20 ... 27.
    const int8_t a[8] = {50, 50, -1, -1, 60, 60, 60, -1};
    for (int i = 0; i < 8; ++i) {
        put(lbm.rfALevelRingBuffer(), a[i]);
        put(lbm.rfBLevelRingBuffer(), int8_t(20 + i));
    }
    const auto lines =
        SingleEAGLView::antennaLines(lbm.rfALevelRingBuffer(), lbm.rfBLevelRingBuffer(), 0, 8);
    // A has two runs. The first holds records 0 and 1 and closes at record 2, where B is 22, at x
    // = 2/4 - 1 = -0.5. The second holds records 4 to 6 and closes at record 7, where B is 27,
    // which makes four points.
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[0].size(), 3u);  // two points, then the close at B's height
    EXPECT_DOUBLE_EQ(lines[0][2].x(), 2 / 4.0 - 1);
    EXPECT_DOUBLE_EQ(lines[0][2].y(), SingleEAGLView::valueY(22));
    ASSERT_EQ(lines[1].size(), 4u);
    EXPECT_DOUBLE_EQ(lines[1][0].x(), 4 / 4.0 - 1);
    EXPECT_DOUBLE_EQ(lines[1][3].y(), SingleEAGLView::valueY(27));
    // B never breaks: one line through all eight points.
    EXPECT_EQ(SingleEAGLView::antennaLines(lbm.rfBLevelRingBuffer(), lbm.rfALevelRingBuffer(), 0, 8)
                  .size(),
              1u);

    LongBufferManager none(8);
    for (int i = 0; i < 8; ++i) {
        put(none.rfALevelRingBuffer(), -1);
        put(none.rfBLevelRingBuffer(), -1);
    }
    // With both antennas at -1 there is neither a point to start a line nor a height to close it
    // at, so the result has no lines at all, not lines without points.
    EXPECT_TRUE(
        SingleEAGLView::antennaLines(none.rfALevelRingBuffer(), none.rfBLevelRingBuffer(), 0, 8)
            .empty());
    EXPECT_DOUBLE_EQ(SingleEAGLView::valueY(0), -0.9);
    EXPECT_DOUBLE_EQ(SingleEAGLView::valueY(100), 0.9);
    // A value above 100 is not held at 0.9: it leaves the range from -1 to 1 instead.
    EXPECT_GT(SingleEAGLView::valueY(110), 1.0);
}

TEST(HistoryChart, WarningRunsMarkOnceAndMarkersAlways) {
    LongBufferManager lbm(20);
    // 0, ten warnings with a marker inside, 0, two warnings, rest 0.
    const int8_t rec[20] = {0, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    for (int8_t v : rec) put(lbm.alertRingBuffer(), v);
    // The 20 records fill the buffer, so record i sits at x = 2i/20 - 1. The marks fall at records
    // 1, 4 and 12, that is at -0.9, -0.6 and 0.2. A 0 ends a warning run, a marker does not.
    const auto m = SingleEAGLView::marks(lbm.alertRingBuffer(), 0);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].kind, 1);
    EXPECT_FLOAT_EQ(float(m[0].x), 2.0f * 1 / 20 - 1);
    EXPECT_EQ(m[1].kind, 2);
    EXPECT_FLOAT_EQ(float(m[1].x), 2.0f * 4 / 20 - 1);
    // The warning after the marker continues the run: no new red mark there.
    EXPECT_EQ(m[2].kind, 1);
    EXPECT_FLOAT_EQ(float(m[2].x), 2.0f * 12 / 20 - 1);
}

TEST(HistoryChart, DelayTableAt48kHz) {
    struct Case {
        float cursor;
        int32_t delay;
    };
    // T is 14 400 000 samples here and d = (1 - cursor) * T. The delay is d rounded down to whole
    // blocks of 4096, plus two blocks, but at most T - 4096. At the left edge the sum would be
    // 3515 * 4096 + 8192 = 14 405 632, more than T, so the limit applies.
    const Case cases[] = {
        {0.75f, 3604480},  // d = 3 600 000 -> 878 * 4096 + 8192
        {0.0f, 14395904},  // the left edge: T - 4096
        {1.0f, 8192},      // the right edge
        {0.5f, 7200000 / 4096 * 4096 + 8192},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SingleEAGLView::playbackDelay(c.cursor, 48000.0f, 3000), c.delay) << c.cursor;
}

TEST_F(HistoryViewTest, ClickPlaysThePastOnlyWithAHistory) {
    createStrips(2);
    strip(1).model().setAudioHistory(true);
    manager().updateChannels();
    ASSERT_TRUE(strip(1).audioAvailable());

    SingleEAGLView view(nullptr, nullptr);
    view.resize(400, 100);
    view.setChanIndex(1);
    viewtest::Recorder rec;

    // Not available: nothing happens.
    viewtest::press(&view, Qt::NoModifier, QPointF(300, 50));
    EXPECT_EQ(PlaybackManager::sharedInstance().delayInSamples(), 0);
    EXPECT_EQ(view.playbackCursor(), 0.0f);
    EXPECT_EQ(rec.count("PlaybackStarted"), 0);

    // The strip already has its history, yet the click above did nothing: the view's own flag must
    // be on too. Now x = 300 of 400 gives the cursor 0.75, and with it the first delay of the
    // table above.
    view.setAudioHistoryAvailable(true);
    viewtest::press(&view, Qt::NoModifier, QPointF(300, 50));
    EXPECT_EQ(PlaybackManager::sharedInstance().delayInSamples(), 3604480);
    EXPECT_EQ(PlaybackManager::sharedInstance().playedCSID(), strip(1).csID());
    EXPECT_FLOAT_EQ(view.playbackCursor(), 0.75f);
    EXPECT_EQ(view.backgroundColor(), QColor::fromRgbF(0.15f, 0, 0, 1));
    EXPECT_EQ(rec.count("PlaybackStarted"), 1);
    // The length is added before the modulo because % keeps the sign of its left side in C++: a
    // start below 3 604 480 would otherwise give a negative position.
    const int64_t len = strip(1).longBuffer()->length();
    EXPECT_EQ(strip(1).longBuffer()->playbackPointer(),
              (strip(1).longBuffer()->start() - 3604480 + len) % len);

    // The strip's history switched off: a click ends playback instead.
    strip(1).model().setAudioHistory(false);
    // The view's own flag stays on here, so it is the strip's state that turns this click into a
    // stop. The click position, a quarter across, must not become the cursor.
    manager().updateChannels();
    viewtest::press(&view, Qt::NoModifier, QPointF(100, 50));
    EXPECT_EQ(PlaybackManager::sharedInstance().delayInSamples(), 0);
    EXPECT_EQ(view.playbackCursor(), 0.0f);
    EXPECT_EQ(view.backgroundColor(), QColor(Qt::black));
    EXPECT_EQ(rec.count("PlaybackStarted"), 1);
}

TEST_F(HistoryViewTest, ZoomGoToEndAndPicture) {
    // Antenna A is silent for the last 400 of each 1200 records, and the markers at 500, 1500 and
    // 2500 lie outside the warning stretches, so the saved pictures show gaps, warnings and
    // markers apart.
    LongBufferManager lbm(3000);
    for (int i = 0; i < 3000; ++i) {
        put(lbm.levelRingBuffer(), int8_t(50 + 40 * std::sin(i / 60.0)));
        put(lbm.rfALevelRingBuffer(),
            (i / 400) % 3 == 2 ? -1 : int8_t(70 + 10 * std::sin(i / 90.0)));
        put(lbm.rfBLevelRingBuffer(), int8_t(40 + 10 * std::cos(i / 70.0)));
        put(lbm.rfDivLevelRingBuffer(), int8_t((i / 300) % 4));
        put(lbm.alertRingBuffer(), int8_t(i % 700 > 600 ? 1 : (i % 1000 == 500 ? 2 : 0)));
    }
    EKGScrollView scroll(nullptr, &lbm);
    scroll.resize(620, 240);
    scroll.show();
    const int contentWidth = scroll.viewport()->width();
    scroll.updateScrollContent(4.0f);
    EXPECT_EQ(scroll.ekg()->width(), contentWidth * 4);
    scroll.goToEnd();
    EXPECT_EQ(scroll.horizontalScrollBar()->value(), scroll.horizontalScrollBar()->maximum());
    // Without this check the one before it would also pass with nothing to scroll, when value and
    // maximum are both 0.
    EXPECT_GT(scroll.horizontalScrollBar()->maximum(), 0);

    scroll.ekg()->setChanIndex(0);
    const QImage img = scroll.ekg()->image();
    EXPECT_EQ(img.size(), scroll.ekg()->size());
    EXPECT_EQ(QColor(img.pixel(int(img.width() * 0.3), 1)), QColor(Qt::black));
    EXPECT_EQ(qAlpha(img.pixel(int(img.width() * 0.3), 1)), 255);
    img.save(kstest::outputDir("views") + "/history_view_zoom4.png");

    scroll.updateScrollContent(1.0f);
    scroll.grab().save(kstest::outputDir("views") + "/history_view.png");
}
