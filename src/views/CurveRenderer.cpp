#include "views/CurveRenderer.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <climits>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ks {

namespace {

constexpr float kNone = 1e30f;

// x * a + y * b for two premultiplied pixels, a + b = 255, rounded.
inline uint interpolate255(uint x, uint a, uint y, uint b) {
    uint t = (x & 0xff00ffu) * a + (y & 0xff00ffu) * b;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    uint u = ((x >> 8) & 0xff00ffu) * a + ((y >> 8) & 0xff00ffu) * b;
    u = (u + ((u >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return u | t;
}

QPointF unit(QPointF d) {
    const double len = std::sqrt(d.x() * d.x() + d.y() * d.y());
    return len > 1e-9 ? d / len : QPointF(1.0, 0.0);
}

}  // namespace

CurveRenderer::Target CurveRenderer::targetOf(QPainter& painter) {
    Target t;
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster) return t;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image) return t;
    auto* image = static_cast<QImage*>(device);
    if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32) return t;
    // Writing to a shared image would detach it from the painter.
    if (!image->isDetached()) return t;
    if (painter.hasClipping() || painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return t;
    const QTransform m = painter.deviceTransform();
    if (m.type() > QTransform::TxScale || m.m11() <= 0.0 || m.m11() != m.m22()) return t;
    t.rect = image->rect();
    const QRegion system = engine->systemClip();
    t.clip = system.isEmpty() ? QRegion(t.rect) : system & t.rect;
    t.scale = m.m11();
    t.offset = QPointF(m.dx(), m.dy());
    t.bytesPerLine = image->bytesPerLine();
    t.bits = image->bits();
    return t;
}

void CurveRenderer::setWidth(double width) { radius_ = std::clamp(width, 0.5, 32.0) / 2.0; }

void CurveRenderer::draw(const Target& target, const QPointF* pts, int n, QRgb color) {
    if (!target.valid() || n < 2) return;
    double minX = pts[0].x(), maxX = minX, minY = pts[0].y(), maxY = minY;
    for (int i = 1; i < n; ++i) {
        minX = std::min(minX, pts[i].x());
        maxX = std::max(maxX, pts[i].x());
        minY = std::min(minY, pts[i].y());
        maxY = std::max(maxY, pts[i].y());
    }
    if (!std::isfinite(minX + maxX + minY + maxY)) return;
    const double m = reach();
    const QRect box = QRect(QPoint(int(std::floor(minX - m)), int(std::floor(minY - m))),
                            QPoint(int(std::ceil(maxX + m)), int(std::ceil(maxY + m)))) &
                      target.rect;
    int left = INT_MAX, right = INT_MIN;
    for (const QRect& c : target.clip) {
        const QRect a = c & box;
        if (a.isEmpty()) continue;
        left = std::min(left, a.left());
        right = std::max(right, a.right());
    }
    if (left > right) return;
    col0_ = left;
    cols_ = right - left + 1;
    const size_t samples = size_t(cols_) * kSub;
    if (top_.size() < samples) {
        top_.resize(samples);
        bottom_.resize(samples);
    }
    if (work_.size() < size_t(n)) work_.resize(size_t(n));
    sweep(pts, n);
    const QRgb opaque = color | 0xff000000u;
    for (const QRect& c : target.clip) {
        const QRect a = c & box;
        if (!a.isEmpty()) fillColumns(target, a, opaque);
    }
}

void CurveRenderer::sweep(const QPointF* pts, int n) {
    const int count = cols_ * kSub;
    std::fill_n(top_.begin(), count, kNone);
    std::fill_n(bottom_.begin(), count, -kNone);
    float* top = top_.data();
    float* bottom = bottom_.data();
    const double r = radius_;
    // The stroke is a union of convex pieces (a rectangle per segment, a
    // triangle at each joint); a vertical line meets it in one span, from
    // the highest to the lowest point of the pieces' edges there. Sample k
    // lies at x = col0_ + (k + 0.5) / kSub.
    auto edge = [&](QPointF a, QPointF b) {
        if (a.x() > b.x()) std::swap(a, b);
        const double lo = std::ceil((a.x() - col0_) * kSub - 0.5);
        const double hi = std::floor((b.x() - col0_) * kSub - 0.5);
        if (!(lo <= hi) || hi < 0.0 || lo > count - 1.0) return;
        const int k0 = int(std::max(lo, 0.0));
        const int k1 = int(std::min(hi, count - 1.0));
        const double dx = b.x() - a.x();
        const double slope = dx > 1e-9 ? (b.y() - a.y()) / dx : 0.0;
        float y = float(a.y() + slope * (col0_ + (k0 + 0.5) / kSub - a.x()));
        const float step = float(slope / kSub);
        for (int k = k0; k <= k1; ++k, y += step) {
            top[k] = std::min(top[k], y);
            bottom[k] = std::max(bottom[k], y);
        }
    };
    // The ends are cut square half the width beyond the first and the last
    // point, as a pen's square cap.
    std::copy(pts, pts + n, work_.begin());
    work_[0] = pts[0] - unit(pts[1] - pts[0]) * r;
    work_[size_t(n - 1)] = pts[n - 1] + unit(pts[n - 1] - pts[n - 2]) * r;

    // A line of a pixel or less is drawn as QPainter draws its thin lines:
    // as thick as the line across its main direction (a square pen turned
    // on its corner), so that a slanted thin line holds the ink of a flat
    // one in each column instead of looking heavier.
    const bool thin = r <= 0.5 + 1e-9;
    auto diamond = [&](QPointF v) {
        const QPointF west = v - QPointF(r, 0), north = v - QPointF(0, r), east = v + QPointF(r, 0),
                      south = v + QPointF(0, r);
        edge(west, north);
        edge(north, east);
        edge(west, south);
        edge(south, east);
    };
    QPointF prevLeft, prevRight;  // the previous segment's far corners
    for (int i = 0; i + 1 < n; ++i) {
        const QPointF p = work_[size_t(i)];
        const QPointF q = work_[size_t(i + 1)];
        const QPointF u = unit(q - p);
        const QPointF side = !thin ? QPointF(-u.y() * r, u.x() * r)
                             : std::fabs(u.y()) <= std::fabs(u.x()) ? QPointF(0, r)
                                                                     : QPointF(r, 0);
        const QPointF pl = p + side, pr = p - side, ql = q + side, qr = q - side;
        edge(pl, ql);
        edge(pr, qr);
        if (i == 0) edge(pl, pr);
        else if (thin) diamond(p);
        else {
            // The bevel between this segment and the previous one (the
            // chord on the inner side lies inside both).
            edge(prevLeft, pl);
            edge(prevRight, pr);
        }
        if (i + 2 == n) edge(ql, qr);
        prevLeft = ql;
        prevRight = qr;
    }
}

void CurveRenderer::fillColumns(const Target& target, const QRect& area, QRgb color) const {
    constexpr float kScale = 255.0f / kSub;
    for (int c = area.left(); c <= area.right(); ++c) {
        const float* top = top_.data() + size_t(c - col0_) * kSub;
        const float* bottom = bottom_.data() + size_t(c - col0_) * kSub;
        float topMin = kNone, topMax = -kNone, bottomMin = kNone, bottomMax = -kNone;
        bool all = true;
        for (int j = 0; j < kSub; ++j) {
            if (top[j] >= bottom[j]) {
                all = false;
                continue;
            }
            topMin = std::min(topMin, top[j]);
            topMax = std::max(topMax, top[j]);
            bottomMin = std::min(bottomMin, bottom[j]);
            bottomMax = std::max(bottomMax, bottom[j]);
        }
        if (topMin >= bottomMax) continue;
        const int y0 = std::max(area.top(), int(std::floor(topMin)));
        const int y1 = std::min(area.bottom(), int(std::ceil(bottomMax)) - 1);
        // Rows every sample covers whole take the colour as it is.
        const int full0 = all ? int(std::ceil(topMax)) : INT_MAX;
        const int full1 = all ? int(std::floor(bottomMin)) - 1 : INT_MIN;
        uchar* column = target.bits + size_t(c) * 4;
        for (int y = y0; y <= y1; ++y) {
            auto* px = reinterpret_cast<QRgb*>(column + target.bytesPerLine * y);
            if (y >= full0 && y <= full1) {
                *px = color;
                continue;
            }
            const float fy = float(y);
#if defined(__SSE2__)
            static_assert(kSub % 4 == 0);
            const __m128 rowTop = _mm_set1_ps(fy), rowBottom = _mm_set1_ps(fy + 1.0f), zero = _mm_setzero_ps();
            __m128 sum = zero;
            for (int j = 0; j < kSub; j += 4) {
                const __m128 span = _mm_sub_ps(_mm_min_ps(_mm_loadu_ps(bottom + j), rowBottom),
                                               _mm_max_ps(_mm_loadu_ps(top + j), rowTop));
                sum = _mm_add_ps(sum, _mm_max_ps(span, zero));
            }
            sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
            sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
            const float cover = _mm_cvtss_f32(sum);
#else
            float cover = 0.0f;
            for (int j = 0; j < kSub; ++j)
                cover += std::max(0.0f, std::min(bottom[j], fy + 1.0f) - std::max(top[j], fy));
#endif
            const int alpha = int(cover * kScale + 0.5f);
            if (alpha <= 0) continue;
            *px = alpha >= 255 ? color : interpolate255(color, uint(alpha), *px, uint(255 - alpha));
        }
    }
}

}  // namespace ks
