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
#include "app/DisplayPreferencesViewController.h"
#include "app/KestruneWindow.h"
#include "app/UserPrefsViewController.h"
#include "app/ViewController.h"
#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "platform/UserDefaults.h"
#include "support/CurveReference.h"
#include "support/DeskLaunch.h"
#include "support/TestProgram.h"
#include "support/TestSupport.h"
#include "views/ChannelStrip.h"
#include "views/EAGLView.h"

#include <QApplication>
#include <QComboBox>
#include <QMenuBar>
#include <QPushButton>
#include <QPaintEvent>
#include <QPainter>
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

// "Curve line" chosen in the display preferences as a user does it
// (Preferences..., the display tab, Save and Close) with live levels in the
// other cells: strip 6, held at 50, shows its audio curve on the row of that
// level in the audio curve's colour and as thick as the chosen line (1 and
// 3 points), its ink measured against the tile under it; every level still
// reaches the screen, and what the partial redraws leave there is what a
// full redraw draws.
TEST_F(LevelOverlayProgram, CurveLineFromTheDisplayPreferencesShowsOnScreen) {
    QAction* preferences = nullptr;
    for (QAction* top : vc_->window()->menuBar()->actions())
        if (QMenu* m = top->menu())
            for (QAction* a : m->actions())
                if (a->text() == "Preferences...") preferences = a;
    ASSERT_NE(preferences, nullptr);
    const ColorHelper::Rgb rgb = ColorHelper::colorForAudio();
    const QColor audio = QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
    constexpr int kHeld = 5;
    auto* heldTile = dynamic_cast<ChannelStrip*>(ChannelStripManager::sharedInstance().channelStripControllers()[kHeld]->view());
    ASSERT_NE(heldTile, nullptr);
    // Every third strip live, the others held (strip 6 at 50).
    auto live = [](int k) { return k % 3 == 0; };
    uint32_t seed = 99;
    auto liveTicks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < kStrips; ++k) {
                seed = seed * 1664525u + 1013904223u;
                int8_t& level = frame_[size_t(k)];
                level = live(k) ? int8_t(std::clamp(level + int((seed >> 8) % 25) - 12, 0, 99))
                                : int8_t(k == kHeld ? 50 : 20 + 4 * k);
            }
            tick();
        }
    };
    const QPoint panelOrigin = overlay_->mapTo(vc_->window(), QPoint(0, 0));
    const QRect panelArea(panelOrigin, QSize(128 * columns_, 128 * 2));
    // Where a live strip's curves may draw (its cell, 4 points around, and
    // from 10 to 182 points below its row's top).
    auto nearLive = [&](QPoint at) {
        for (int k = 0; k < kStrips; ++k)
            if (live(k) && QRect(panelOrigin + QPoint(128 * (k % columns_) - 4, 128 * (k / columns_) + 10),
                                 QSize(136, 172)).contains(at))
                return true;
        return false;
    };
    for (int points : {1, 3}) {
        SCOPED_TRACE(testing::Message() << points << " pt");
        preferences->trigger();
        auto* prefs = vc_->window()->findChild<SettingsTabViewController*>();
        ASSERT_NE(prefs, nullptr);
        ASSERT_TRUE(kstest::waitUntil([&] { return prefs->isVisible(); }));
        DisplayPreferencesViewController* display = prefs->display();
        prefs->tabs()->setCurrentWidget(display);
        display->lineThickness->setCurrentIndex(display->lineThickness->findText(QStringLiteral("%1 pt").arg(points)));
        QPushButton* saveAndClose = nullptr;
        for (QPushButton* b : display->findChildren<QPushButton*>())
            if (b->text() == "Save and Close") saveAndClose = b;
        ASSERT_NE(saveAndClose, nullptr);
        QTest::mouseClick(saveAndClose, Qt::LeftButton);
        ASSERT_TRUE(kstest::waitUntil([&] { return !prefs->isVisible(); }));
        ASSERT_FLOAT_EQ(ColorHelper::lineThickness(), float(points));

        // A whole trace and more: the held strips' cells are drawn no more,
        // the live ones' every tick.
        liveTicks(EAGLView::kSamples + 5);
        const QImage shown = screen();
        shown.save(kstest::outputDir("app") + QStringLiteral("/level_overlay_curve_line_%1pt.png").arg(points));
        // A full redraw draws the same pixels away from the live curves (it
        // takes one more sample, which moves those).
        const QImage full = fullRedraw();
        int differing = 0, compared = 0;
        for (int y = panelArea.top(); y <= panelArea.bottom(); ++y)
            for (int x = panelArea.left(); x <= panelArea.right(); ++x) {
                if (nearLive(QPoint(x, y))) continue;
                ++compared;
                differing += shown.pixel(x, y) != full.pixel(x, y);
            }
        EXPECT_GT(compared, 10000);
        EXPECT_EQ(differing, 0);
        // The live cells change on screen from tick to tick.
        liveTicks(1);
        EXPECT_GT(pixelsDiffering(shown, screen(), cellRect(3)), 0);

        // Down a column near the newest samples of the held strip's cell: the
        // curve's ink against the tile's own pixels, row 64 of the cell
        // being the level's (32 + 64 (1 - 0.5)); the RF curve lies at row 96.
        const QRect cell = cellRect(kHeld);
        const QImage tile = heldTile->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint tileOrigin = heldTile->mapTo(vc_->window(), QPoint(0, 0));
        for (int x : {100, 110, 118}) {
            double ink = 0;
            int exact = 0, first = 1 << 30, last = -1;
            for (int y = 40; y < 88; ++y) {
                const QPoint at = cell.topLeft() + QPoint(x, y);
                const QColor px = shown.pixelColor(at);
                const QColor bg = tile.pixelColor(at - tileOrigin);
                // The channel the curve's colour differs most in from the tile.
                const int dr = audio.red() - bg.red(), dg = audio.green() - bg.green(), db = audio.blue() - bg.blue();
                const int ar = std::abs(dr), ag = std::abs(dg), ab = std::abs(db);
                double c = 0;
                if (ar >= ag && ar >= ab && ar > 0) c = double(px.red() - bg.red()) / dr;
                else if (ag >= ab && ag > 0) c = double(px.green() - bg.green()) / dg;
                else if (ab > 0) c = double(px.blue() - bg.blue()) / db;
                if (c > 0.02) {
                    first = std::min(first, y);
                    last = std::max(last, y);
                }
                ink += std::clamp(c, 0.0, 1.0);
                exact += px.rgb() == audio.rgb();
            }
            EXPECT_NEAR(ink, points, 0.15) << "column " << x;
            EXPECT_EQ(exact, points - 1) << "column " << x;  // rows 63 and 64 whole at 3 pt, halves at 1 pt
            EXPECT_EQ(first, 64 - (points + 1) / 2) << "column " << x;
            EXPECT_EQ(last, 63 + (points + 1) / 2) << "column " << x;
        }
    }
    // Back to the default line.
    preferences->trigger();
    auto* prefs = vc_->window()->findChild<SettingsTabViewController*>();
    prefs->display()->lineThickness->setCurrentIndex(0);
    prefs->display()->save();
    prefs->close();
}

// Clicks on every input (each level jumps between silence and loud, two
// ticks of every six, the longest curves there are) at lines of 1 and 3
// points: after a tick, the screen holds, pixel for pixel to the rounding of
// a channel, what the window shows without the overlay with every strip's
// two curves of that tick drawn over it by the plain drawing of their
// stroke (tests/support/CurveReference), in the overlay's order.
TEST_F(LevelOverlayProgram, ClicksReachTheScreenAsThePlainDrawingOfTheirCurves) {
    const QPoint panelOrigin = overlay_->mapTo(vc_->window(), QPoint(0, 0));
    const QRect panelArea(panelOrigin, QSize(128 * columns_, 128 * ((kStrips + columns_ - 1) / columns_)));
    auto color = [](const ColorHelper::Rgb& c) { return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2])).rgb(); };
    int tickCount = 0;
    auto clickTick = [&] {
        frame_.fill(tickCount++ % 6 < 2 ? 90 : 0);
        tick();
    };
    for (double points : {1.0, 3.0}) {
        SCOPED_TRACE(testing::Message() << points << " pt");
        UserDefaults::standard().setValue(QStringLiteral("lineThickness"), PlistValue::real(points));
        ColorHelper::sharedInstance().updateColors();
        for (int i = 0; i < EAGLView::kSamples + 3; ++i) clickTick();
        // The window under the overlay.
        overlay_->hide();
        const QImage under = vc_->window()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        overlay_->show();
        // The curves the next tick draws: the samples so far.
        QImage expected = under.copy();
        for (int k = 0; k < kStrips; ++k) {
            const std::pair<QPolygonF, QRgb> curves[] = {{overlay_->rfPoints(k), color(ColorHelper::colorForRF())},
                                                         {overlay_->audioPoints(k), color(ColorHelper::colorForAudio())}};
            for (const auto& [curve, rgb] : curves) {
                std::vector<QPointF> pts;
                for (const QPointF& pt : curve) pts.push_back(pt + panelOrigin);
                kstest::drawReferenceCurve(expected, pts, points, rgb, QRegion(panelArea));
            }
        }
        clickTick();
        const QImage shown = screen().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        shown.save(kstest::outputDir("app") + QStringLiteral("/level_overlay_clicks_%1pt.png").arg(points));
        EXPECT_LE(kstest::largestChannelDifference(shown.copy(panelArea), expected.copy(panelArea)), 1);
        // The curves are there: in each cell the clicks' jumps cross from
        // the loud row to the silent one, twice every six samples.
        for (int k = 0; k < kStrips; ++k)
            EXPECT_GT(pixelsDiffering(shown, under, cellRect(k)), 30 * 60) << "cell " << k;
    }
    UserDefaults::standard().remove(QStringLiteral("lineThickness"));
    ColorHelper::sharedInstance().updateColors();
}
