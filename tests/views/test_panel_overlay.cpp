// The panel level-history overlay: where levels land in a cell, the drag
// reorder with the engine stopped around its apply sequence, and the
// arrow-key solo move.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QScrollArea>

#include "audio/LongBufferManager.h"
#include "support/StripModelFixture.h"
#include "support/TestSupport.h"
#include "views/EAGLView.h"
#include "views/EditorTestSupport.h"
#include "views/ViewTestHelpers.h"

using namespace ks;

namespace {

// Ten columns of 128 pixels make the positions in these tests easy to work out: x / 128 is the
// column, y / 128 the row, and row * 10 + column the strip within the panel. Column count and edit
// mode live in shared settings, so edit mode is switched off again after each test.
class OverlayTest : public kstest::StripModelTest {
protected:
    void SetUp() override {
        StripModelTest::SetUp();
        UserSettingsManager::sharedInstance().columns = 10;
    }
    void TearDown() override {
        UserSettingsManager::sharedInstance().editMode = false;
        StripModelTest::TearDown();
    }
    // The ids stay with the strips when the list is rearranged, so a copy taken before a drag
    // tells afterwards which strip went where.
    static std::vector<int64_t> order() {
        std::vector<int64_t> out;
        for (const auto& c : mainList()) out.push_back(c->csID());
        return out;
    }
    static void key(QWidget* w, int k) {
        // Sent straight to the widget and handled before the call returns, so the view needs
        // neither to be shown nor to have the focus.
        QKeyEvent ev(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(w, &ev);
    }
};

// Height above the bottom edge of the cell in row r.
double heightInCell(const QPointF& p, int r) { return 128.0 * (r + 1) - p.y(); }

}  // namespace

TEST_F(OverlayTest, LevelsLandAtTheirHeightsInTheirCells) {
    createStrips(25);
    manager().updateChannels();
    EAGLView view(0);
    view.resize(1280, 384);
    view.setLevelCount(manager().levelCount(0));
    ASSERT_EQ(view.levelCount(), 25);
    // Before any sample: flat at the 0 dB height.
    EXPECT_DOUBLE_EQ(heightInCell(view.audioPoints(0).front(), 0), 96.0);
    EXPECT_DOUBLE_EQ(heightInCell(view.rfPoints(0).back(), 0), 96.0);

    // The levels are only inputs: they enter the curves with the next addSamples() call. Audio
    // runs from height 32 at level 0 to 96 at level 100. RF has its own scale: 50 gives 63.36, not
    // the 64 halfway between those two.
    view.levels[0] = 100;
    view.rfLevels[0] = 50;
    view.levels[1] = 0;
    view.levels[24] = 0;
    view.addSamples();
    // The newest sample is the rightmost point.
    EXPECT_NEAR(heightInCell(view.audioPoints(0).back(), 0), 96.0, 1e-4);
    EXPECT_NEAR(heightInCell(view.rfPoints(0).back(), 0), 63.36, 1e-4);
    EXPECT_NEAR(heightInCell(view.audioPoints(1).back(), 0), 32.0, 1e-4);
    EXPECT_DOUBLE_EQ(view.audioPoints(1).front().x(), 128.0);
    // Strip 24 of the panel: row 2, column 4.
    const QPolygonF p24 = view.audioPoints(24);
    // 24 = 2 * 10 + 4, so the curve starts at x = 4 * 128 = 512 and must end before the next cell
    // at 640. Its oldest point is still at the flat starting height, since one sample changes only
    // the newest point.
    EXPECT_DOUBLE_EQ(p24.front().x(), 512.0);
    EXPECT_LT(p24.back().x(), 640.0);
    EXPECT_NEAR(heightInCell(p24.back(), 2), 32.0, 1e-4);
    EXPECT_NEAR(heightInCell(p24.front(), 2), 96.0, 1e-4);

    // A repaint adds one sample.
    const int before = view.curveStart();
    // grab() paints at once. The curve is a ring of 180 samples, so the start index goes from 179
    // back to 0.
    view.grab();
    EXPECT_EQ(view.curveStart(), (before + 1) % 180);
}

TEST_F(OverlayTest, DragReorderTableWithTheEngineStoppedAround) {
    struct Case {
        const char* what;
        double releaseX;
        std::vector<int> expected;  // positions of the original strips
        bool applies;
    };
    // Each case drags strip 1. A release in the left half of a cell puts it before that strip, in
    // the right half after it. Before strip 2 is where it already was, so the order stays the same
    // but the apply sequence still runs; only a release on the strip itself skips it.
    const Case cases[] = {
        {"right half of cell 3", 3 * 128 + 100, {0, 2, 3, 1, 4}, true},
        {"left half of cell 0", 20, {1, 0, 2, 3, 4}, true},
        {"left half of cell 2", 2 * 128 + 20, {0, 1, 2, 3, 4}, true},
        {"on the picked-up strip", 128 + 100, {0, 1, 2, 3, 4}, false},
        {"past the last strip", 7 * 128 + 10, {0, 2, 3, 4, 1}, true},
    };
    UserSettingsManager::sharedInstance().editMode = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager().initFromProperyArray(PlistValue());
        createStrips(5);
        manager().updateChannels();
        const std::vector<int64_t> original = order();
        // Give each strip its own level history row.
        int8_t frame[128] = {};
        // The values 10 to 14 name the strip that owns each history channel. If the history moves
        // along with the strips, position 3 must read 11 after the first case, because strip 1 is
        // there now.
        for (int i = 0; i < 5; ++i) frame[i] = int8_t(10 + i);
        LongBufferManager::sharedInstance().levelRingBuffer().produceOne(frame, 128);

        // Created after the strips are set up, so that the list of calls holds what the drag
        // causes and nothing from the preparation.
        kstest::RecordingEngine engine;
        EAGLView view(0);
        view.resize(1280, 256);
        viewtest::press(&view, Qt::NoModifier, QPointF(128 + 64, 64));
        EXPECT_TRUE(view.markersShown());
        viewtest::release(&view, Qt::NoModifier, QPointF(c.releaseX, 70));
        EXPECT_FALSE(view.markersShown());

        std::vector<int64_t> expected;
        for (int i : c.expected) expected.push_back(original[size_t(i)]);
        EXPECT_EQ(order(), expected);
        if (c.applies) {
            // The order matters as much as the calls: listening stops before the channels are
            // mapped anew and starts again only after the edit has been announced.
            EXPECT_EQ(engine.calls, QStringList({"stopListening", "mapChannels",
                                                 "ChannelStripsEdited", "startListening"}));
            EXPECT_TRUE(logged("Now exiting critical section"));
            const CharRingBuffer& h = LongBufferManager::sharedInstance().levelRingBuffer();
            for (int pos = 0; pos < 5; ++pos)
                EXPECT_EQ(h.value(pos, h.bufferStart()), 10 + c.expected[size_t(pos)]);
        } else {
            EXPECT_TRUE(engine.calls.isEmpty());
        }
        // Otherwise the log line of this case would satisfy the check in the next one.
        logLines.clear();
    }
}

TEST_F(OverlayTest, EmptyCellAndPanelBoundaries) {
    UserSettingsManager::sharedInstance().editMode = true;
    createStrips(5);
    // Panel A keeps strips 0 to 2, so cell 5 is empty although the whole list has five strips.
    strip(3).model().setPanel("B");
    strip(4).model().setPanel("B");
    manager().updateChannels();
    const std::vector<int64_t> original = order();
    kstest::RecordingEngine engine;
    EAGLView view(0);
    view.resize(1280, 256);

    // A press on an empty cell shows nothing and moves nothing.
    viewtest::press(&view, Qt::NoModifier, QPointF(5 * 128 + 10, 10));
    EXPECT_FALSE(view.markersShown());
    viewtest::release(&view, Qt::NoModifier, QPointF(10, 10));
    EXPECT_EQ(order(), original);
    EXPECT_TRUE(engine.calls.isEmpty());

    // After the last strip of panel A, with B strips following: the end of the list.
    viewtest::press(&view, Qt::NoModifier, QPointF(10, 10));
    // x = 356 is the right half of cell 2, the last strip of panel A. The drop position is in the
    // whole list, so strip 0 also passes the two strips of panel B.
    viewtest::release(&view, Qt::NoModifier, QPointF(2 * 128 + 100, 10));
    EXPECT_EQ(order(), (std::vector<int64_t>{original[1], original[2], original[3], original[4],
                                             original[0]}));

    // Outside edit mode the overlay lets the mouse through to the tiles.
    UserSettingsManager::sharedInstance().editMode = false;
    // The mode was changed in the shared settings, not through the view, so a repaint comes before
    // the attribute is checked.
    view.grab();
    EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(OverlayTest, ArrowKeysMoveTheSolo) {
    createStrips(14);
    manager().updateChannels();
    EAGLView view(0);
    UserSettingsManager& s = UserSettingsManager::sharedInstance();
    viewtest::Recorder rec;

    // Down moves by one row of ten columns: 3 + 10 = 13, the last of the 14 strips. The posted
    // click carries the strip's id, not its position.
    s.soloOn = true;
    s.prevSoloIndex = 3;
    key(&view, Qt::Key_Down);
    ASSERT_EQ(rec.count("CSClicked"), 1);
    EXPECT_EQ(rec.posted.back().info.value("index").toLongLong(), strip(13).csID());
    EXPECT_EQ(rec.posted.back().info.value("sender").toString(), "master");

    // Already soloed: the move passes over it.
    strip(13).state().setChannelState(1);
    key(&view, Qt::Key_Down);
    EXPECT_EQ(rec.count("CSClicked"), 1);
    EXPECT_EQ(s.prevSoloIndex, 13);

    // Left from 13 reaches 12 (off): clicked. Up past the top: nothing.
    key(&view, Qt::Key_Left);
    EXPECT_EQ(rec.posted.back().info.value("index").toLongLong(), strip(12).csID());
    // 3 - 10 is below 0, so Up has no target and the count stays at the two clicks made so far.
    s.prevSoloIndex = 3;
    key(&view, Qt::Key_Up);
    EXPECT_EQ(rec.count("CSClicked"), 2);

    // -1 means there is no solo to move from. Simply adding 1 would reach strip 0, a valid target,
    // so this needs its own check. The count at the end covers both this key and the one pressed
    // with solo off.
    s.prevSoloIndex = -1;
    key(&view, Qt::Key_Right);
    s.prevSoloIndex = 3;
    s.soloOn = false;
    key(&view, Qt::Key_Right);
    EXPECT_EQ(rec.count("CSClicked"), 2);
}

TEST_F(OverlayTest, EditModeScreenshotOverTheTiles) {
    createStrips(12);
    QScrollArea scroll;
    scroll.resize(1295, 400);
    scroll.show();
    manager().setSuperView(&scroll);
    EAGLView a(0), b(1);
    manager().setOverviewViews(&a, &b);
    manager().setLevelOverviews(&a, &b);
    manager().setPanelIndex(0);
    manager().updateChannels();
    manager().updateSizes();
    ASSERT_EQ(a.parentWidget(), manager().panelView(0));
    a.setLevelCount(manager().levelCount(0));
    // 180 rounds replace every point of the curves, so no flat starting stretch is left in the
    // picture.
    for (int t = 0; t < 180; ++t) {
        for (int k = 0; k < 12; ++k) {
            a.levels[size_t(k)] = uint8_t(40 + (k * 7 + t) % 60);
            a.rfLevels[size_t(k)] = uint8_t(60 + (k * 3 + t / 4) % 30);
        }
        a.addSamples();
    }
    UserSettingsManager::sharedInstance().editMode = true;
    viewtest::press(&a, Qt::NoModifier, QPointF(128 + 64, 64));
    // A move event names no button as its cause; the held left button goes in the second button
    // argument, which makes this a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(3 * 128 + 90, 64),
                     a.mapToGlobal(QPointF(3 * 128 + 90, 64)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&a, &move);
    // x = 474 is 90 pixels into cell 3, its right half, so the divider stands at the border to
    // cell 4: 512 - 2 = 510.
    EXPECT_EQ(a.dividerRect().x(), 4 * 128 - 2);
    const QImage shot = scroll.grab().toImage();
    shot.save(kstest::outputDir("views") + "/overlay_edit_mode.png");
    // The tiles show through: the centre of an untouched cell is not black.
    EXPECT_NE(QColor(shot.pixel(5 * 128 + 64, 64)), QColor(Qt::black));
    {
        kstest::RecordingEngine engine;
        viewtest::release(&a, Qt::NoModifier, QPointF(3 * 128 + 90, 64));
    }
    // The manager must let go of both views before they go out of scope. They are also taken out
    // of their parent, because a Qt parent deletes its children and these two live on the stack.
    manager().setOverviewViews(nullptr, nullptr);
    manager().setLevelOverviews(nullptr, nullptr);
    a.setParent(nullptr);
    b.setParent(nullptr);
}

TEST_F(OverlayTest, ReleaseRightOfTheLastColumnCountsAsTheLastColumn) {
    UserSettingsManager::sharedInstance().editMode = true;
    createStrips(25);
    manager().updateChannels();
    const std::vector<int64_t> original = order();
    kstest::RecordingEngine engine;
    EAGLView view(0);
    // The ten columns end at 1280, so the view has a strip of free space on its right. x = 1600
    // would be column 12, and counted on from row 0 that is cell 2 of row 1; it has to be held at
    // column 9.
    view.resize(1700, 384);
    // Strip 1 released far right of row 0: it goes to the end of row 0, not into row 1.
    viewtest::press(&view, Qt::NoModifier, QPointF(128 + 64, 64));
    viewtest::release(&view, Qt::NoModifier, QPointF(1600, 64));
    EXPECT_EQ(order()[9], original[1]);
    EXPECT_EQ(order()[10], original[10]);
    // Strip 10 (row 1, column 0) released right of row 1: the end of row 1.
    viewtest::press(&view, Qt::NoModifier, QPointF(64, 128 + 64));
    // The first drag moved only positions 1 to 9, so strip 10 is still at position 10. Column 12
    // is held at 9 again, which gives 10 + 9 = 19.
    viewtest::release(&view, Qt::NoModifier, QPointF(1650, 128 + 64));
    EXPECT_EQ(order()[19], original[10]);
}
