// The level curves' own renderer against QPainter's antialiased stroke of the
// same polyline with the same pen: a table of curves (flat, sloped, steep,
// zig-zag, a live level, clipped at a cell's edge) at line widths of 1 to 4
// points and device pixel ratios 1 and 2. Coverage is read from the alpha of
// a transparent image drawn in white.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "support/CurveReference.h"
#include "support/TestSupport.h"
#include "views/CurveRenderer.h"

using namespace ks;

namespace {

constexpr int kW = 150, kH = 200;

struct Curve {
    const char* name;
    std::function<double(int)> y;  // sample i of 180, y down
    QRect clip;                    // logical; empty: the whole image
    int offPercent = 5;            // of the drawn pixels, how many may be off by more than 0.25
};

std::vector<QPointF> points(const Curve& c) {
    std::vector<QPointF> pts;
    for (int i = 0; i < 180; ++i) pts.emplace_back(10.0 + 128.0 * i / 180.0, c.y(i));
    return pts;
}

QImage blank(double dpr) {
    QImage img(int(kW * dpr), int(kH * dpr), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    return img;
}

QImage byQt(const std::vector<QPointF>& pts, double width, double dpr, const QRect& clip) {
    QImage img = blank(dpr);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (!clip.isEmpty()) p.setClipRect(clip);
    p.setPen(QPen(Qt::white, width));
    p.drawPolyline(pts.data(), int(pts.size()));
    return img;
}

QImage byRenderer(CurveRenderer& r, const std::vector<QPointF>& pts, double width, double dpr, const QRect& clip) {
    QImage img = blank(dpr);
    QPainter p(&img);
    CurveRenderer::Target t = CurveRenderer::targetOf(p);
    EXPECT_TRUE(t.valid());
    if (!t.valid()) return img;
    if (!clip.isEmpty()) t.clip = QRegion(QRect(clip.topLeft() * dpr, clip.size() * dpr));
    std::vector<QPointF> dev;
    for (const QPointF& pt : pts) dev.push_back(t.map(pt));
    r.setWidth(width * t.scale);
    r.draw(t, dev.data(), int(dev.size()), qRgb(255, 255, 255));
    return img;
}

double alphaAt(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)) / 255.0; }

}  // namespace

// The tolerances, and why:
//  - per pixel at most 0.55 apart: the renderer samples each pixel column
//    at four places, so the edge of a steep segment is placed to a quarter
//    of a pixel (up to 1/8 off, and a corner there up to 1/2);
//  - more than 0.25 apart in at most 5 % of the drawn pixels (11 % for the
//    zig-zag): QPainter fills its stroke as one outline that overlaps itself
//    at every sharp joint and adds up the coverage of the overlapping parts
//    in an edge pixel, so where thick strokes of neighbouring samples overlap
//    its edges come out darker than the area the stroke covers, which is
//    what the renderer draws; the zig-zag is made of nothing else;
//  - each column's ink within 1 pixel plus 20 %: the same two causes add up
//    along a long steep edge (1/8 of a pixel per row at most).
// Flat and evenly sloped curves agree to a few hundredths everywhere.
TEST(CurveRenderer, MatchesQPaintersAntialiasedStrokeOfTheSameCurve) {
    uint32_t seed = 7;
    std::vector<double> walk(180);
    double level = 100;
    for (double& v : walk) {
        seed = seed * 1664525u + 1013904223u;
        level = std::clamp(level + int((seed >> 8) % 25) - 12.0, 20.0, 180.0);
        if ((seed >> 20) % 16 == 0) level = 20 + (seed >> 12) % 160;
        v = level;
    }
    const std::vector<Curve> curves = {
        {"flat", [](int) { return 100.0; }, {}},
        {"flat_between_rows", [](int) { return 100.37; }, {}},
        {"slope", [](int i) { return 40.0 + i * 0.6; }, {}},
        {"step", [](int i) { return i < 90 ? 40.0 : 170.0; }, {}},
        {"zigzag", [](int i) { return i % 2 ? 60.0 : 140.0; }, {}, 11},
        {"sine", [](int i) { return 100.0 + 70.0 * std::sin(i / 9.0); }, {}},
        {"live", [&walk](int i) { return walk[size_t(i)]; }, {}},
        {"live_clipped", [&walk](int i) { return walk[size_t(i)]; }, QRect(0, 30, 70, 140)},
    };
    CurveRenderer renderer;
    for (const Curve& c : curves) {
        const std::vector<QPointF> pts = points(c);
        for (double dpr : {1.0, 2.0}) {
            for (int width = 1; width <= 4; ++width) {
                SCOPED_TRACE(testing::Message() << c.name << " width " << width << " dpr " << dpr);
                const QImage qt = byQt(pts, width, dpr, c.clip);
                const QImage own = byRenderer(renderer, pts, width, dpr, c.clip);
                int drawn = 0, off = 0;
                double worst = 0, worstColumn = 0;
                for (int x = 0; x < qt.width(); ++x) {
                    double inkQt = 0, inkOwn = 0;
                    for (int y = 0; y < qt.height(); ++y) {
                        const double a = alphaAt(qt, x, y), b = alphaAt(own, x, y);
                        inkQt += a;
                        inkOwn += b;
                        if (a > 0 || b > 0) ++drawn;
                        const double d = std::fabs(a - b);
                        off += d > 0.25;
                        worst = std::max(worst, d);
                        // Colour: white wherever it is drawn (premultiplied).
                        const QRgb px = own.pixel(x, y);
                        ASSERT_TRUE(qRed(px) == qAlpha(px) && qGreen(px) == qAlpha(px) && qBlue(px) == qAlpha(px));
                    }
                    const double d = std::fabs(inkQt - inkOwn) - 0.2 * std::max(inkQt, inkOwn);
                    worstColumn = std::max(worstColumn, d);
                }
                std::printf("%-18s w%d dpr%.0f drawn %5d off %4d (%.2f %%) worst %.2f column %.2f\n", c.name, width,
                            dpr, drawn, off, 100.0 * off / std::max(1, drawn), worst, worstColumn);
                EXPECT_GT(drawn, 0);
                EXPECT_LE(off, drawn * c.offPercent / 100);
                EXPECT_LE(worst, 0.55);
                EXPECT_LE(worstColumn, 1.0);
                if (dpr == 1.0 && (width == 1 || width == 3) && (std::string(c.name) == "live")) {
                    qt.save(kstest::outputDir("views") + QStringLiteral("/curve_qt_w%1.png").arg(width));
                    own.save(kstest::outputDir("views") + QStringLiteral("/curve_own_w%1.png").arg(width));
                }
            }
        }
    }
}

// Steep segments leave no gaps: every row a near-upright segment crosses
// holds at least the line's width of ink, and a flat run is exactly as
// thick as the line, wherever it lies between two rows.
TEST(CurveRenderer, SteepSegmentsHaveNoGapsAndFlatRunsAreAsThickAsThePen) {
    CurveRenderer renderer;
    for (double dpr : {1.0, 2.0}) {
        for (int width = 1; width <= 4; ++width) {
            SCOPED_TRACE(testing::Message() << "width " << width << " dpr " << dpr);
            // A jump from 40 to 170 within one sample step, then back.
            const Curve c{"jumps", [](int i) { return i % 60 < 30 ? 40.0 : 170.25; }, {}};
            const QImage img = byRenderer(renderer, points(c), width, dpr, {});
            const double w = width * dpr;
            for (int jump : {30, 60, 90, 120, 150}) {
                const double x = (10.0 + 128.0 * (jump - 0.5) / 180.0) * dpr;
                for (int y = int(45 * dpr); y < int(165 * dpr); ++y) {
                    double ink = 0;
                    for (int dx = -int(w) - 3; dx <= int(w) + 3; ++dx) ink += alphaAt(img, int(x) + dx, y);
                    ASSERT_GE(ink, 0.98 * w) << "row " << y << " at jump " << jump;
                }
            }
            // Flat runs: each column between the jumps holds the width in ink.
            for (int i : {10, 45, 75, 105}) {
                const int x = int((10.0 + 128.0 * i / 180.0) * dpr);
                double ink = 0;
                for (int y = 0; y < img.height(); ++y) ink += alphaAt(img, x, y);
                EXPECT_NEAR(ink, w, 0.02 * w + 0.01) << "column " << x;
            }
        }
    }
}

// Nothing lands outside the box of the points grown by the renderer's
// reach, nor outside the target's clip.
TEST(CurveRenderer, DrawsInsideItsReachAndTheClip) {
    CurveRenderer renderer;
    const Curve c{"zigzag", [](int i) { return i % 3 ? 20.0 : 180.0; }, {}};
    for (int width = 1; width <= 4; ++width) {
        for (const QRect& clip : {QRect(), QRect(40, 0, 30, kH), QRect(0, 90, kW, 20)}) {
            const std::vector<QPointF> pts = points(c);
            const QImage img = byRenderer(renderer, pts, width, 1.0, clip);
            renderer.setWidth(width);
            const double m = renderer.reach();
            const QRectF reach = QRectF(QPointF(10.0 - m, 20.0 - m), QPointF(pts.back().x() + m, 180.0 + m));
            int drawn = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    if (qAlpha(img.pixel(x, y)) == 0) continue;
                    ++drawn;
                    ASSERT_TRUE(reach.contains(QRectF(x, y, 1, 1))) << x << "," << y << " width " << width;
                    if (!clip.isEmpty()) {
                        ASSERT_TRUE(clip.contains(x, y)) << x << "," << y;
                    }
                }
            EXPECT_GT(drawn, 0);
        }
    }
}

// Pixel for pixel the renderer draws what the plain drawing of its stroke
// draws (tests/support/CurveReference), over a background of every colour and
// alpha, to the rounding of a channel: curves flat on a row and between rows,
// full-scale jumps as clicks make them, a live level, a steep zig-zag, curves
// starting in the image's first column and running out over its right and
// bottom edges, a short curve inside one column, at line widths of 1 to 8
// pixels, on images of odd sizes, with clips of one and of several
// rectangles with odd edges. One renderer draws them all in turn, as the
// overlay's does, so nothing of one curve may stay behind for the next.
TEST(CurveRenderer, DrawsWhatThePlainDrawingOfItsStrokeDraws) {
    struct Case {
        const char* name;
        QSize size;
        std::function<QPointF(int)> point;  // point i of 180, image pixels
        QRegion clip;                       // empty: the whole image
    };
    uint32_t seed = 11;
    auto random = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(n));
    };
    std::vector<double> walk(180);
    double level = 100;
    for (double& v : walk) {
        level = std::clamp(level + random(25) - 12.0, 20.0, 180.0);
        if (random(16) == 0) level = 20 + random(160);
        v = level + random(100) / 100.0;
    }
    auto along = [](double x0, double scale, std::function<double(int)> y) {
        return [=](int i) { return QPointF(x0 + scale * 128.0 * i / 180.0, y(i)); };
    };
    // Clicks: silence, then full level for two samples of every six.
    auto clicks = [](int i) { return i % 6 < 2 ? 30.4 : 161.7; };
    const QSize odd(151, 203);
    const std::vector<Case> cases = {
        {"flat_on_row", odd, along(10, 1, [](int) { return 100.0; }), {}},
        {"flat_between_rows", odd, along(10.3, 1, [](int) { return 100.37; }), {}},
        {"clicks", odd, along(10, 1, clicks), {}},
        {"clicks_dpr2", QSize(301, 405), along(20, 2, [&](int i) { return 2 * clicks(i); }), {}},
        {"live", odd, along(12.6, 1, [&walk](int i) { return walk[size_t(i)]; }), {}},
        {"steep_zigzag", odd, along(10, 1, [](int i) { return i % 2 ? 30.0 : 180.0; }), {}},
        {"from_the_first_column", odd, along(0.2, 1, [&walk](int i) { return walk[size_t(i)]; }), {}},
        {"out_over_the_right_and_bottom_edges", QSize(97, 161),
         along(-7.3, 1, [](int i) { return 60.0 + i * 0.7; }), {}},
        {"in_one_column", QSize(31, 29), [](int i) { return QPointF(13.1 + 0.8 * i / 179.0, 9.0 + 11.0 * (i % 2)); },
         {}},
        {"clicks_clipped", odd, along(10, 1, clicks), QRegion(3, 7, 61, 133)},
        {"live_in_two_clip_rectangles", odd, along(12.6, 1, [&walk](int i) { return walk[size_t(i)]; }),
         QRegion(0, 21, 47, 90) + QRegion(71, 40, 59, 151)},
    };
    CurveRenderer renderer;
    for (const Case& c : cases) {
        std::vector<QPointF> pts;
        for (int i = 0; i < 180; ++i) pts.push_back(c.point(i));
        // A background of every colour and alpha (premultiplied).
        QImage background(c.size, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < background.height(); ++y)
            for (int x = 0; x < background.width(); ++x) {
                const int a = random(256);
                reinterpret_cast<QRgb*>(background.scanLine(y))[x] =
                    qRgba(random(a + 1), random(a + 1), random(a + 1), a);
            }
        const QRegion clip = c.clip.isEmpty() ? QRegion(background.rect()) : c.clip;
        for (double width : {1.0, 1.5, 2.0, 3.0, 4.5, 8.0}) {
            SCOPED_TRACE(testing::Message() << c.name << " width " << width);
            const QRgb color = qRgb(40 + random(200), random(256), random(256));
            QImage expected = background.copy();
            kstest::drawReferenceCurve(expected, pts, width, color, clip);
            QImage own = background.copy();
            {
                QPainter p(&own);
                CurveRenderer::Target t = CurveRenderer::targetOf(p);
                ASSERT_TRUE(t.valid());
                t.clip = clip;
                renderer.setWidth(width);
                renderer.draw(t, pts.data(), int(pts.size()), color);
            }
            int drawn = 0, outside = 0;
            for (int y = 0; y < own.height(); ++y)
                for (int x = 0; x < own.width(); ++x) {
                    const bool changed =
                        reinterpret_cast<const QRgb*>(own.constScanLine(y))[x] !=
                        reinterpret_cast<const QRgb*>(background.constScanLine(y))[x];
                    drawn += changed;
                    outside += changed && !clip.contains(QPoint(x, y));
                }
            EXPECT_GT(drawn, 0);
            EXPECT_EQ(outside, 0);
            EXPECT_LE(kstest::largestChannelDifference(own, expected), 1) << "drawn " << drawn;
            if (width == 3.0 && std::string(c.name) == "clicks") {
                expected.save(kstest::outputDir("views") + QStringLiteral("/curve_clicks_reference_w3.png"));
                own.save(kstest::outputDir("views") + QStringLiteral("/curve_clicks_own_w3.png"));
            }
        }
    }
}
