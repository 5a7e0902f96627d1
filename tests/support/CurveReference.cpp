/*
 * Computes from plain geometry how much of each pixel a thick polyline covers, blends such a line
 * into an image, and measures how far two images differ. The line is cut into convex pieces, which
 * are sampled along four vertical lines per pixel column. Each sample line keeps just one top and
 * one bottom over all pieces, so the result fits curves that a vertical line crosses in a single
 * unbroken span; a gap between two crossings would count as covered.
 */
#include "support/CurveReference.h"

#include <QRectF>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kstest {

namespace {

using Piece = std::vector<QPointF>;

// Coinciding points have no direction; they count as pointing right, which avoids a division by
// zero.
QPointF unitOf(QPointF d) {
    const double len = std::hypot(d.x(), d.y());
    return len > 1e-9 ? d / len : QPointF(1.0, 0.0);
}

// Each segment gives a quadrilateral, and each inner point adds pieces that close the joint.
// Pieces may overlap, since the caller merges them. Fewer than two points give nothing.
std::vector<Piece> strokePieces(const std::vector<QPointF>& pts, double lineWidth) {
    std::vector<Piece> pieces;
    const size_t n = pts.size();
    if (n < 2) return pieces;
    const double r = lineWidth / 2.0;
    const bool thin = r <= 0.5 + 1e-9;
    std::vector<QPointF> p = pts;
    // Both ends move outwards by half the width, giving square caps: with width 2, a line from x =
    // 0 to x = 10 covers -1 to 11.
    p.front() = pts[0] - unitOf(pts[1] - pts[0]) * r;
    p.back() = pts[n - 1] + unitOf(pts[n - 1] - pts[n - 2]) * r;
    QPointF prevLeft, prevRight;
    for (size_t i = 0; i + 1 < n; ++i) {
        const QPointF a = p[i], b = p[i + 1];
        const QPointF u = unitOf(b - a);
        QPointF side(-u.y() * r, u.x() * r);
        // Thin lines are offset along one axis instead of at right angles, so a 45° line of width
        // 1 is 1 pixel tall rather than about 1.41.
        if (thin) side = std::fabs(u.y()) <= std::fabs(u.x()) ? QPointF(0, r) : QPointF(r, 0);
        pieces.push_back({a + side, b + side, b - side, a - side});
        if (i > 0) {
            if (thin) {
                // The offset axis can change at a joint; this diamond contains the end corners of
                // either choice.
                pieces.push_back({a - QPointF(r, 0), a - QPointF(0, r), a + QPointF(r, 0), a + QPointF(0, r)});
            } else {
                // A bevel on both sides saves working out which way the line turns; the triangle
                // on the outer side fills the open wedge.
                pieces.push_back({a, prevLeft, a + side});
                pieces.push_back({a, prevRight, a - side});
            }
        }
        prevLeft = b + side;
        prevRight = b - side;
    }
    return pieces;
}

}  // namespace

std::vector<double> curveCoverage(const std::vector<QPointF>& pts, double lineWidth, const QRect& box) {
    constexpr int kSub = 4;
    constexpr double kNone = std::numeric_limits<double>::infinity();
    const int width = box.width(), height = box.height();
    const int samples = width * kSub;
    // Columns that no piece touches keep an inverted infinite span, which later gives zero cover.
    std::vector<double> top(size_t(samples), kNone), bottom(size_t(samples), -kNone);
    for (const Piece& piece : strokePieces(pts, lineWidth)) {
        double minX = kNone, maxX = -kNone;
        for (const QPointF& v : piece) {
            minX = std::min(minX, v.x());
            maxX = std::max(maxX, v.x());
        }
        const double left = box.left();
        // Sample k lies at left + (k + 0.5) / 4, and these bounds solve that for k. A piece from
        // 1.0 to 2.0 right of the box edge gets k = 4 to 7, at 1.125 to 1.875. Clamping keeps the
        // indexes inside the arrays.
        const int k0 = int(std::max(0.0, std::ceil((minX - left) * kSub - 0.5)));
        const int k1 = int(std::min(samples - 1.0, std::floor((maxX - left) * kSub - 0.5)));
        for (int k = k0; k <= k1; ++k) {
            const double x = left + (k + 0.5) / kSub;
            // Where the line x = const enters and leaves this convex piece.
            for (size_t e = 0; e < piece.size(); ++e) {
                const QPointF a = piece[e], b = piece[(e + 1) % piece.size()];
                if (x < std::min(a.x(), b.x()) || x > std::max(a.x(), b.x())) continue;
                // A vertical edge would divide by zero below, so both of its ends count instead.
                if (a.x() == b.x()) {
                    top[size_t(k)] = std::min({top[size_t(k)], a.y(), b.y()});
                    bottom[size_t(k)] = std::max({bottom[size_t(k)], a.y(), b.y()});
                    continue;
                }
                const double y = a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x());
                top[size_t(k)] = std::min(top[size_t(k)], y);
                bottom[size_t(k)] = std::max(bottom[size_t(k)], y);
            }
        }
    }
    std::vector<double> coverage(size_t(width) * size_t(height), 0.0);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) {
            const double row = box.top() + y;
            double cover = 0;
            for (int j = 0; j < kSub; ++j) {
                const size_t k = size_t(x * kSub + j);
                // Vertical overlap is exact, while horizontal cover is averaged over four samples.
                // A span from 2.25 to 3.5 gives 0.75 to row 2 and 0.5 to row 3.
                cover += std::max(0.0, std::min(bottom[k], row + 1.0) - std::max(top[k], row));
            }
            coverage[size_t(y) * size_t(width) + size_t(x)] = cover / kSub;
        }
    return coverage;
}

void drawReferenceCurve(QImage& image, const std::vector<QPointF>& pts, double lineWidth, QRgb color,
                        const QRegion& clip) {
    // Only the box of the points grown by the line's reach can be drawn.
    if (pts.empty()) return;
    double minX = pts[0].x(), maxX = minX, minY = pts[0].y(), maxY = minY;
    for (const QPointF& p : pts) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    // Cap corners reach about 0.71 line widths from an end point, so this margin holds the whole
    // stroke.
    const double m = lineWidth + 2.0;
    const QRect box = QRectF(QPointF(minX - m, minY - m), QPointF(maxX + m, maxY + m)).toAlignedRect() &
                      clip.boundingRect() & image.rect();
    if (box.isEmpty()) return;
    const std::vector<double> coverage = curveCoverage(pts, lineWidth, box);
    // The colour's own alpha is ignored; coverage alone sets the blend.
    const QRgb opaque = color | 0xff000000u;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            if (!clip.contains(QPoint(x, y))) continue;
            const int alpha = int(std::lround(
                coverage[size_t(y - box.top()) * size_t(box.width()) + size_t(x - box.left())] * 255.0));
            if (alpha <= 0) continue;
            // Pixels are accessed as QRgb, so the image needs a 32-bit format with that layout.
            auto* px = reinterpret_cast<QRgb*>(image.scanLine(y)) + x;
            // For example, 200 over 100 with alpha 51 gives 120. As the source is opaque, the same
            // formula also suits premultiplied pixels.
            auto mix = [alpha](int c, int d) { return int(std::lround((c * alpha + d * (255 - alpha)) / 255.0)); };
            *px = qRgba(mix(qRed(opaque), qRed(*px)), mix(qGreen(opaque), qGreen(*px)), mix(qBlue(opaque), qBlue(*px)),
                        mix(255, qAlpha(*px)));
        }
}

int largestChannelDifference(const QImage& a, const QImage& b) {
    // Images of different size start at 256, above any real channel difference, so no tolerance up
    // to 255 accepts them.
    int worst = a.size() == b.size() ? 0 : 256;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            // The stored pixels (premultiplied ones as they are).
            const QRgb p = reinterpret_cast<const QRgb*>(a.constScanLine(y))[x];
            const QRgb q = reinterpret_cast<const QRgb*>(b.constScanLine(y))[x];
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

}  // namespace kstest
