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
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
    for (const QRect& c : target.clip) {
        const QRect a = c & box;
        if (a.isEmpty()) continue;
        left = std::min(left, a.left());
        right = std::max(right, a.right());
        top = std::min(top, a.top());
        bottom = std::max(bottom, a.bottom());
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
    row0_ = top;
    stride_ = (cols_ + 15) & ~15;
    const size_t cells = size_t(stride_) * size_t(bottom - top + 1);
    if (cover_.size() < cells) cover_.resize(cells);  // zeros, like the rest
    sweep(pts, n);
    drawn_ = QRect();
    for (const QRect& c : target.clip) {
        const QRect a = c & box;
        if (!a.isEmpty()) coverColumns(a);
    }
    if (!drawn_.isEmpty()) paintRows(target, color | 0xff000000u);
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

void CurveRenderer::coverColumns(const QRect& area) {
    constexpr float kScale = 255.0f / kSub;
    // A row that no sample's top or bottom falls in is covered by each
    // sample whole or not at all: its alpha follows from the count of
    // samples covering it. Only the rows holding a sample's top or bottom
    // (two per sample at most) are measured.
    static constexpr uchar kCounted[kSub + 1] = {0, 64, 128, 191, 255};  // int(count * kScale + 0.5)
    // Sample ends beyond the area are drawn as if at its edge (the rows
    // inside see the same coverage, and a far-off point stays a small int).
    const float above = float(area.top() - 1), below = float(area.bottom() + 2);
    int first = INT_MAX, last = INT_MIN, high = INT_MAX, low = INT_MIN;
    for (int c = area.left(); c <= area.right(); ++c) {
        alignas(16) float top[kSub], bottom[kSub];
        float topMin = below, bottomMax = above;
        int drawnSamples = 0;
        for (int j = 0; j < kSub; ++j) {
            const float t = top_[size_t(c - col0_) * kSub + size_t(j)];
            const float b = bottom_[size_t(c - col0_) * kSub + size_t(j)];
            if (t >= b || b <= above || t >= below) {
                top[j] = bottom[j] = below;  // draws nothing
                continue;
            }
            top[j] = std::max(t, above);
            bottom[j] = std::min(b, below);
            topMin = std::min(topMin, top[j]);
            bottomMax = std::max(bottomMax, bottom[j]);
            ++drawnSamples;
        }
        if (drawnSamples == 0) continue;
        const int y0 = std::max(area.top(), int(std::floor(topMin)));
        const int y1 = std::min(area.bottom(), int(std::ceil(bottomMax)) - 1);
        if (y0 > y1) continue;
        uchar* const column = cover_.data() + size_t(c - col0_);
        auto cellAt = [&](int y) { return column + size_t(y - row0_) * size_t(stride_); };

        // The count of samples covering whole rows changes where a sample's
        // whole rows begin and end.
        int rows[2 * kSub], steps[2 * kSub], changes = 0;
        auto change = [&](int row, int step) {
            int i = changes++;
            for (; i > 0 && rows[i - 1] > row; --i) {
                rows[i] = rows[i - 1];
                steps[i] = steps[i - 1];
            }
            rows[i] = row;
            steps[i] = step;
        };
        for (int j = 0; j < kSub; ++j) {
            const int from = int(std::ceil(top[j])), to = int(std::floor(bottom[j]));  // whole rows from..to-1
            if (from < to) {
                change(from, 1);
                change(to, -1);
            }
        }
        int count = 0, i = 0;
        for (int y = y0; y <= y1;) {
            for (; i < changes && rows[i] <= y; ++i) count += steps[i];
            const int next = i < changes ? std::min(rows[i], y1 + 1) : y1 + 1;
            const uchar alpha = kCounted[count];
            for (uchar* cell = cellAt(y); y < next; ++y, cell += stride_) *cell = alpha;
        }

        // The rows holding a sample's top or its bottom, measured.
        auto measure = [&](int y) {
            if (y < y0 || y > y1) return;
            const float fy = float(y);
#if defined(__SSE2__)
            static_assert(kSub == 4);
            const __m128 span = _mm_sub_ps(_mm_min_ps(_mm_load_ps(bottom), _mm_set1_ps(fy + 1.0f)),
                                           _mm_max_ps(_mm_load_ps(top), _mm_set1_ps(fy)));
            __m128 sum = _mm_max_ps(span, _mm_setzero_ps());
            sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
            sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
            const float cover = _mm_cvtss_f32(sum);
#else
            float cover = 0.0f;
            for (int j = 0; j < kSub; ++j)
                cover += std::max(0.0f, std::min(bottom[j], fy + 1.0f) - std::max(top[j], fy));
#endif
            *cellAt(y) = uchar(std::clamp(int(cover * kScale + 0.5f), 0, 255));
        };
        for (int j = 0; j < kSub; ++j) {
            if (top[j] >= bottom[j]) continue;
            measure(int(std::floor(top[j])));
            measure(int(std::floor(bottom[j])));
        }
        first = std::min(first, c);
        last = c;
        high = std::min(high, y0);
        low = std::max(low, y1);
    }
    if (first <= last) drawn_ |= QRect(QPoint(first, high), QPoint(last, low));
}

void CurveRenderer::paintRows(const Target& target, QRgb color) {
    // Buffer columns from the group of 16 holding the first drawn column to
    // one past the last; a group of four pixels reaching past the box's last
    // column is painted pixel by pixel.
    const int from = (drawn_.left() - col0_) & ~15;
    const int end = drawn_.right() - col0_ + 1;
    for (int y = drawn_.top(); y <= drawn_.bottom(); ++y) {
        uchar* alphas = cover_.data() + size_t(y - row0_) * size_t(stride_);
        auto* row = reinterpret_cast<QRgb*>(target.bits + target.bytesPerLine * y) + col0_;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i solid = _mm_set1_epi32(int(color));
        const __m128i source = _mm_unpacklo_epi8(solid, zero);  // one pixel's channels, twice, as 16 bits
        const __m128i k255 = _mm_set1_epi16(255), k128 = _mm_set1_epi16(0x80);
        for (int g = from; g < end; g += 16) {
            const __m128i a16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphas + g));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(a16, zero)) == 0xffff) continue;
            alignas(16) uint32_t quads[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(quads), a16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(alphas + g), zero);
            for (int q = 0; q < 4; ++q) {
                const uint32_t a4 = quads[q];
                const int x = g + 4 * q;
                if (a4 == 0) continue;
                if (x + 4 > cols_) {
                    for (int i = x; i < cols_; ++i) {
                        const uint alpha = (a4 >> (8 * (i - x))) & 0xffu;
                        if (alpha) row[i] = interpolate255(color, alpha, row[i], 255u - alpha);
                    }
                    continue;
                }
                auto* px = reinterpret_cast<__m128i*>(row + x);
                if (a4 == 0xffffffffu) {
                    _mm_storeu_si128(px, solid);
                    continue;
                }
                // x * a + y * (255 - a) per channel, rounded to 255ths as
                // interpolate255 does; exact for a of 0 and 255 too.
                __m128i a = _mm_cvtsi32_si128(int(a4));
                a = _mm_unpacklo_epi8(a, a);
                a = _mm_unpacklo_epi16(a, a);  // each pixel's alpha in its four bytes
                const __m128i aLo = _mm_unpacklo_epi8(a, zero), aHi = _mm_unpackhi_epi8(a, zero);
                const __m128i dst = _mm_loadu_si128(px);
                auto mix = [&](__m128i d, __m128i w) {
                    __m128i t = _mm_add_epi16(_mm_mullo_epi16(source, w),
                                              _mm_mullo_epi16(d, _mm_sub_epi16(k255, w)));
                    t = _mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), k128);
                    return _mm_srli_epi16(t, 8);
                };
                _mm_storeu_si128(px, _mm_packus_epi16(mix(_mm_unpacklo_epi8(dst, zero), aLo),
                                                      mix(_mm_unpackhi_epi8(dst, zero), aHi)));
            }
        }
#else
        for (int x = from; x < end; ++x) {
            const uint alpha = alphas[x];
            if (!alpha) continue;
            alphas[x] = 0;
            row[x] = interpolate255(color, alpha, row[x], 255u - alpha);
        }
#endif
    }
}

}  // namespace ks
