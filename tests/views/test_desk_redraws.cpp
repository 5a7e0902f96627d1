// The desk's 20-a-second redraws: the strip panel with its level overlay as
// the main window shows it (screenshots at 16 and 128 strips), and what a
// redraw of a tile and of the overlay asks of the heap.
#include <gtest/gtest.h>

#include <cstdio>

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "audio/AllocationProbe.h"
#include "core/ChannelState.h"
#include "core/ColorHelper.h"
#include "platform/UserDefaults.h"
#include "support/StripModelFixture.h"
#include "support/TestSupport.h"
#include "views/ChannelStrip.h"
#include "views/EAGLView.h"

using namespace ks;

namespace {

// Opens a painter and draws nothing: what any redraw of a widget costs the
// heap (the painter's state, the repaint's regions), to compare with.
class BlankView : public QWidget {
public:
    BlankView() { setAttribute(Qt::WA_NoSystemBackground); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter p(this); }
};

// Heap calls on this thread while `frames` repaints of w run.
uint64_t allocationsOver(QWidget& w, int frames) {
    kstest::startAllocationCount();
    kstest::setInsideCycle(true);
    for (int i = 0; i < frames; ++i) w.repaint();
    kstest::setInsideCycle(false);
    const uint64_t n = kstest::allocationsInCycles();
    std::printf("%s: %llu heap calls in %d frames\n", w.metaObject()->className(), (unsigned long long)n, frames);
    return n;
}

class DeskRedrawTest : public kstest::StripModelTest {
protected:
    void SetUp() override {
        StripModelTest::SetUp();
        // A program whose engine has 128 inputs, for a full desk of tiles.
        ks::AppOptions options = stripModelOptions();
        options.inputChannelsWithoutDevice = 128;
        kstest::rebuildProgram(options);
        UserSettingsManager::sharedInstance().columns = 9;
    }
    void TearDown() override {
        manager().setLevelOverviews(nullptr, nullptr);
        manager().setOverviewViews(nullptr, nullptr);
        StripModelTest::TearDown();
    }

    // Strips in every look a show has: names of each length, battery as
    // percent and time, antennas, quality, warnings, solo borders, dimmed.
    static void dressStrips(int n) {
        createStrips(n);
        for (int i = 0; i < n; ++i) {
            auto* tile = dynamic_cast<ChannelStrip*>(strip(i).view());
            ASSERT_NE(tile, nullptr);
            tile->setTitle(i % 3 == 0 ? QStringLiteral("Vox %1").arg(i) : QStringLiteral("Guitar amp %1").arg(i));
            tile->setChannelColor(QColor::fromHsv((i * 37) % 360, 160, 230));
            if (i % 4 != 3) {
                if (i % 2) tile->setBatteryPower((i * 13) % 101);
                else tile->setBatteryMinutes(20 + i * 7);
                tile->setAntennaData(i % 3 == 0 ? QStringLiteral("A") : QStringLiteral("AB"));
                tile->setQuality(i % 6);
            }
            tile->setChannelState(uint64_t(i % 9 == 4 ? 2 : i % 11 == 5 ? 3 : 0));
            tile->updateAppearance(i % 5 == 1 ? 1 : i % 7 == 2 ? 4 : 0);
            if (i % 10 == 9) tile->setTileOpacity(0.5);
        }
    }
    // Levels in every cell: a slope by strip, so each curve has its own height.
    static void feedLevels(EAGLView& overlay, int frames) {
        for (int f = 0; f < frames; ++f) {
            for (int k = 0; k < 128; ++k) {
                overlay.levels[size_t(k)] = uint8_t((k * 7 + f * 3) % 100);
                overlay.rfLevels[size_t(k)] = uint8_t(40 + (k * 5 + f) % 60);
            }
            overlay.addSamples();
        }
    }
};

}  // namespace

// The panel as the main window lays it out, with the level curves over the
// tiles: a screenshot at 16 and at 128 strips (the 128 scrolled half way).
TEST_F(DeskRedrawTest, PanelScreenshotsAt16And128Strips) {
    for (int n : {16, 128}) {
        manager().initFromProperyArray(PlistValue());
        QWidget window;
        window.resize(1180, 720);
        auto* scroll = new QScrollArea(&window);
        scroll->setGeometry(0, 0, 1180, 720);
        EAGLView overlayA(0), overlayB(1);
        manager().setSuperView(scroll);
        manager().setOverviewViews(&overlayA, &overlayB);
        manager().setLevelOverviews(&overlayA, &overlayB);
        manager().setPanelIndex(0);
        dressStrips(n);
        manager().updateChannels();
        ASSERT_EQ(overlayA.parentWidget() != nullptr, true);
        overlayA.setLevelCount(n);
        feedLevels(overlayA, 179);
        window.show();
        if (n == 128) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
        // The grab is one more repaint, which adds one more sample.
        const QImage shot = window.grab().toImage();
        shot.save(kstest::outputDir("views") + QStringLiteral("/desk_panel_%1_strips.png").arg(n));
        EXPECT_EQ(shot.size(), QSize(1180, 720));
        manager().setSuperView(nullptr);
        manager().setOverviewViews(nullptr, nullptr);
        manager().setLevelOverviews(nullptr, nullptr);
    }
}

// A tile's and the overlay's redraws take nothing from the heap beyond what
// opening a painter takes: each frame draws from what was built before
// (the tile's kept drawing, the overlay's pens and point buffer).
TEST_F(DeskRedrawTest, TileAndOverlayRedrawsAllocateNothingPerFrame) {
    ASSERT_TRUE(kstest::selfCheck());
    dressStrips(10);
    constexpr int kFrames = 40;

    BlankView blankTile;
    blankTile.resize(128, 128);
    blankTile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&blankTile));
    allocationsOver(blankTile, 2);
    const uint64_t blankTileCost = allocationsOver(blankTile, kFrames);

    for (int i : {0, 1, 4, 9}) {  // plain, battery and quality, warning, dimmed
        auto* tile = dynamic_cast<ChannelStrip*>(strip(i).view());
        tile->setParent(nullptr);
        tile->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tile));
        allocationsOver(*tile, 2);  // the first frame draws the tile once
        EXPECT_LE(allocationsOver(*tile, kFrames), blankTileCost) << "tile " << i;
        // After a change the tile is drawn again, then kept.
        tile->setQuality(2);
        allocationsOver(*tile, 1);
        EXPECT_LE(allocationsOver(*tile, kFrames), blankTileCost) << "tile " << i << " after a change";
        // The once-a-second update without a receiver sets what the tile
        // shows already: it is not drawn again.
        tile->removeWireless();
        allocationsOver(*tile, 1);
        kstest::startAllocationCount();
        kstest::setInsideCycle(true);
        for (int f = 0; f < kFrames; ++f) {
            tile->removeWireless();
            tile->repaint();
        }
        kstest::setInsideCycle(false);
        EXPECT_LE(kstest::allocationsInCycles(), blankTileCost) << "tile " << i << " set to what it shows";
        tile->hide();
    }

    EAGLView overlay(0);
    overlay.resize(1152, 1920);
    overlay.setLevelCount(128);
    BlankView blankOverlay;
    blankOverlay.resize(overlay.size());
    blankOverlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&blankOverlay));
    allocationsOver(blankOverlay, 2);
    const uint64_t blankOverlayCost = allocationsOver(blankOverlay, kFrames);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    feedLevels(overlay, 180);
    allocationsOver(overlay, 2);
    const int start = overlay.curveStart();
    EXPECT_LE(allocationsOver(overlay, kFrames), blankOverlayCost);
    EXPECT_EQ(overlay.curveStart(), (start + kFrames) % EAGLView::kSamples);  // every frame was drawn
}

// At the widest line (4 points) and levels jumping between the lowest and
// the highest level byte, a cell's curves stay inside the bounds a partial
// redraw repaints for that cell, and reach close to them, at device pixel
// ratios 1 and 2.
TEST_F(DeskRedrawTest, CurvesStayInsideTheirCellsBoundsAtTheWidestLine) {
    createStrips(1);
    manager().updateChannels();
    ASSERT_GE(manager().levelCount(0), 1);
    UserDefaults::standard().setValue(QStringLiteral("lineThickness"), PlistValue::real(4.0));
    ColorHelper::sharedInstance().updateColors();
    EAGLView overlay(0);
    overlay.resize(1152, 300);
    overlay.setLevelCount(1);
    // The highest level, then jumps from one end to the other, then the lowest.
    for (int f = 0; f < EAGLView::kSamples; ++f) {
        overlay.levels[0] = f < 60 ? 0x7f : f >= 120 ? 0x80 : f % 2 ? 0x7f : 0x80;
        overlay.rfLevels[0] = f < 60 ? 0x80 : f >= 120 ? 0x7f : f % 3 ? 0x7f : 0x80;
        overlay.addSamples();
    }
    const QPoint offset(8, 0);  // room left of the overlay
    const QRect bounds = EAGLView::curveBounds(0, 0).translated(offset);
    for (double dpr : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "dpr " << dpr);
        QImage img(QSize(1160, 300) * dpr, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::transparent);
        overlay.render(&img, offset);
        QRect drawn;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y))) drawn |= QRect(x, y, 1, 1);
        const QRect allowed(bounds.topLeft() * dpr, bounds.size() * dpr);
        EXPECT_TRUE(allowed.contains(drawn)) << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x"
                                             << drawn.height();
        // The flat runs at the extreme levels come within 3 points of the
        // bounds (half the line and the antialiased edge inside them).
        EXPECT_LE(drawn.top() - allowed.top(), 3 * dpr);
        EXPECT_LE(allowed.bottom() - drawn.bottom(), 3 * dpr);
    }
    UserDefaults::standard().remove(QStringLiteral("lineThickness"));
    ColorHelper::sharedInstance().updateColors();
}
