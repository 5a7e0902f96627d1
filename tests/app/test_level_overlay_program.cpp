// The level overlay's 20-a-second redraws through the program as main()
// composes it (main window offscreen, no audio server): the levels go through
// the strip manager's level routing, the redraws through its draw tick, and
// what the window shows is read back from the screen (not drawn again for
// the check). Cells whose levels hold still are not drawn again, nor the
// tiles under them when the warnings tick finds nothing new (and dimmed
// when it finds no signal); a level
// change reaches the screen in its own cell; what the screen holds after the
// partial redraws is what a full redraw of the window draws.
#include "app/Alerts.h"
#include "app/AppComposition.h"
#include "app/KestruneWindow.h"
#include "app/ViewController.h"
#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "support/DeskLaunch.h"
#include "support/TestProgram.h"
#include "support/TestSupport.h"
#include "views/ChannelStrip.h"
#include "views/EAGLView.h"

#include <QApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

using namespace ks;

namespace {

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    int paints = 0;
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(e)->region();
        }
        return false;
    }
};

class LevelOverlayProgram : public ::testing::Test {
protected:
    static constexpr int kStrips = 16;

    void SetUp() override {
        kstest::dropProgram();  // the desk below is this test's program
        alerts_ = std::make_unique<RecordingAlerts>();  // no audio server: the desk says so and goes on
        AppOptions options = kstest::deskOptions();
        options.inputChannelsWithoutDevice = kStrips;
        options.sampleRateWithoutDevice = 48000;
        program_ = std::make_unique<AppComposition>(options);
        vc_ = program_->viewController();
        ASSERT_NE(vc_, nullptr);
        ChannelStripManager& csm = ChannelStripManager::sharedInstance();
        while (csm.channelStripControllers().size() < size_t(kStrips)) ASSERT_TRUE(csm.createChannelStrip());
        vc_->updateChannelStrips();
        vc_->window()->resize(1180, 720);
        vc_->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(vc_->window()));
        vc_->screenResize();
        QWidget* panel = csm.panelView(csm.panelIndex());
        ASSERT_NE(panel, nullptr);
        overlay_ = panel->findChild<EAGLView*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(overlay_, nullptr);
        columns_ = std::max(1, UserSettingsManager::sharedInstance().columns);
        frame_.fill(30);
    }
    void TearDown() override {
        program_.reset();
        alerts_.reset();
    }

    // One draw tick as the running program has it: the level routing writes
    // the levels, the strip manager asks for the redraw, the window repaints.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            ChannelStripManager::sharedInstance().updateLevels(frame_.data());
            ChannelStripManager::sharedInstance().drawChannels();
            QApplication::sendPostedEvents(vc_->window(), QEvent::UpdateRequest);
        }
    }
    // What the screen shows now (the window's last painted pixels).
    QImage screen() const {
        return QGuiApplication::primaryScreen()->grabWindow(vc_->window()->winId()).toImage().convertToFormat(
            QImage::Format_RGB32);
    }
    // A full redraw of the window (every widget painted again).
    QImage fullRedraw() const { return vc_->window()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // Cell k of the shown panel in window coordinates.
    QRect cellRect(int k) const {
        const QPoint origin = overlay_->mapTo(vc_->window(), QPoint(0, 0));
        return QRect(origin + QPoint(128 * (k % columns_), 128 * (k / columns_)), QSize(128, 128));
    }
    static int pixelsDiffering(const QImage& a, const QImage& b, const QRect& area) {
        int n = 0;
        const QRect r = area & a.rect() & b.rect();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    }

    std::unique_ptr<RecordingAlerts> alerts_;
    std::unique_ptr<AppComposition> program_;
    ViewController* vc_ = nullptr;
    EAGLView* overlay_ = nullptr;
    int columns_ = 1;
    std::array<int8_t, kMaxChannelStrips> frame_{};
};

}  // namespace

TEST_F(LevelOverlayProgram, StillLevelsAreNotDrawnAgainAndAChangeReachesTheScreenInItsCell) {
    tick(EAGLView::kSamples + 5);
    ASSERT_EQ(overlay_->levelCount(), kStrips);

    // Every level has held still for a whole trace: the screen is what a
    // full redraw draws, and further ticks draw nothing (neither the
    // overlay nor a tile under it).
    const QImage still = screen();
    still.save(kstest::outputDir("app") + "/level_overlay_still.png");
    const QRect panelArea(overlay_->mapTo(vc_->window(), QPoint(0, 0)), QSize(128 * columns_, 128 * 2));
    EXPECT_EQ(pixelsDiffering(still, fullRedraw(), panelArea), 0);
    PaintCounter overlayPaints, tilePaints;
    overlay_->installEventFilter(&overlayPaints);
    auto* tile = dynamic_cast<ChannelStrip*>(ChannelStripManager::sharedInstance().channelStripControllers()[3]->view());
    ASSERT_NE(tile, nullptr);
    tile->installEventFilter(&tilePaints);
    tick(10);
    // The once-a-second warnings tick sets what the tiles show already.
    vc_->updateWarnings();
    tick(10);
    EXPECT_EQ(overlayPaints.paints, 0);
    EXPECT_EQ(tilePaints.paints, 0);
    EXPECT_EQ(pixelsDiffering(still, screen(), panelArea), 0);

    // Strip 4 (cell 3) gets louder: the next ticks repaint that cell's row
    // span only (the first takes the new sample, the second draws it), and
    // the screen changes inside that cell.
    frame_[3] = 90;
    tick(2);
    EXPECT_EQ(overlayPaints.paints, 2);
    const QRect cell3 = cellRect(3);
    const QPoint panelOrigin = overlay_->mapTo(vc_->window(), QPoint(0, 0));
    EXPECT_TRUE(overlayPaints.painted.intersects(cell3.translated(-panelOrigin)));
    // Far along the row: untouched.
    EXPECT_FALSE(overlayPaints.painted.intersects(QRect(128 * (columns_ - 1) + 10, 20, 4, 4)));
    const QImage changed = screen();
    EXPECT_GT(pixelsDiffering(still, changed, cell3), 0);
    EXPECT_EQ(pixelsDiffering(still, changed, cellRect(columns_ - 1)), 0);
    EXPECT_EQ(pixelsDiffering(still, changed, cellRect(columns_ + 1)), 0);  // the next row, away from cell 3

    // Once the new level has run through the whole trace, the screen again
    // is what a full redraw draws, and the audio curve of cell 3 lies at the
    // new level's height (above the old one).
    tick(EAGLView::kSamples + 5);
    const QImage after = screen();
    after.save(kstest::outputDir("app") + "/level_overlay_after_change.png");
    EXPECT_EQ(pixelsDiffering(after, fullRedraw(), panelArea), 0);
    const ColorHelper::Rgb rgb = ColorHelper::colorForAudio();
    const QColor audio = QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
    // Down the middle of cell 3: the row whose colour is nearest the audio
    // curve's, against the row the curve has for a level byte.
    auto curveRow = [&](const QImage& img) {
        const int x = cell3.left() + 64;
        int best = 1 << 30, row = -1;
        for (int y = cell3.top(); y <= cell3.bottom(); ++y) {
            const QColor p = img.pixelColor(x, y);
            const int d = std::abs(p.red() - audio.red()) + std::abs(p.green() - audio.green()) +
                          std::abs(p.blue() - audio.blue());
            if (d < best) {
                best = d;
                row = y - cell3.top();
            }
        }
        return row;
    };
    auto rowFor = [](int level) { return 32.0 - 64.0 * (level / 100.0 - 1.0); };
    EXPECT_NEAR(curveRow(still), rowFor(30), 1.5);
    EXPECT_NEAR(curveRow(after), rowFor(90), 1.5);

    // No signal (the strips stay at -200 dB) below a threshold of -60 dB:
    // the warnings tick dims the tiles, and the screen shows it.
    UserSettingsManager::sharedInstance().noSignalThreshold = -60;
    const int tilePaintsBefore = tilePaints.paints;
    vc_->updateWarnings();
    tick();
    EXPECT_GT(tilePaints.paints, tilePaintsBefore);
    EXPECT_GT(pixelsDiffering(after, screen(), cellRect(8)), 1000);
    UserSettingsManager::sharedInstance().noSignalThreshold = 0;
}
