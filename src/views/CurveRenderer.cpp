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
    // lies at x = col0_ + (k + 0.5) / kSub, sample position X = k.
    const double shift = col0_ + 0.5 / kSub;
    const double last = count - 1.0;
    // The samples k with lo <= k <= hi that lie in 0..last; false if none.
    auto samplesIn = [last](double lo, double hi, int& k0, int& k1) {
        if (!(hi >= 0.0 && lo <= last)) return false;
        // Both ends inside 0..last now: the conversions round down.
        const double from = std::max(lo, 0.0), to = std::min(hi, last);
        k0 = int(from);
        k0 += double(k0) < from;
        k1 = int(to);
        return k0 <= k1;
    };
    // The line from a to b, moved up by up for the tops and down by down
    // for the bottoms (the two long edges of a flat thin segment's
    // rectangle in one pass).
    auto band = [&](QPointF a, QPointF b, float up, float down) {
        if (a.x() > b.x()) std::swap(a, b);
        const double ax = (a.x() - shift) * kSub, bx = (b.x() - shift) * kSub;
        int k0, k1;
        if (!samplesIn(ax, bx, k0, k1)) return;
        const double dx = bx - ax;
        const double slope = dx > 1e-9 * kSub ? (b.y() - a.y()) / dx : 0.0;
        float y = float(a.y() + slope * (k0 - ax));
        const float step = float(slope);
        for (int k = k0; k <= k1; ++k, y += step) {
            top[k] = std::min(top[k], y - up);
            bottom[k] = std::max(bottom[k], y + down);
        }
    };
    auto edge = [&](QPointF a, QPointF b) { band(a, b, 0.0f, 0.0f); };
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
    // The square turned on its corner at a joint: r - |x - v.x| above and
    // below v.
    auto diamond = [&](QPointF v) {
        const double cx = (v.x() - shift) * kSub, reach = r * kSub;
        int k0, k1;
        if (!samplesIn(cx - reach, cx + reach, k0, k1)) return;
        const float vy = float(v.y()), fcx = float(cx), fr = float(r);
        for (int k = k0; k <= k1; ++k) {
            const float half = fr - std::fabs(float(k) - fcx) * (1.0f / kSub);
            top[k] = std::min(top[k], vy - half);
            bottom[k] = std::max(bottom[k], vy + half);
        }
    };
    const float thinRadius = float(r);
    QPointF prevLeft, prevRight;  // the previous segment's far corners
    for (int i = 0; i + 1 < n; ++i) {
        const QPointF p = work_[size_t(i)];
        const QPointF q = work_[size_t(i + 1)];
        const QPointF u = unit(q - p);
        const bool flat = std::fabs(u.y()) <= std::fabs(u.x());
        const QPointF side = !thin ? QPointF(-u.y() * r, u.x() * r) : flat ? QPointF(0, r) : QPointF(r, 0);
        const QPointF pl = p + side, pr = p - side, ql = q + side, qr = q - side;
        if (thin && flat) {
            band(p, q, thinRadius, thinRadius);
        } else {
            edge(pl, ql);
            edge(pr, qr);
        }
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

namespace {

// Rounded down and up, for values well inside the range of an int.
inline int floorToInt(float v) {
    const int i = int(v);
    return i - (v < float(i));
}
inline int ceilToInt(float v) {
    const int i = int(v);
    return i + (v > float(i));
}

}  // namespace

void CurveRenderer::coverColumns(const QRect& area) {
    constexpr float kScale = 255.0f / kSub;
    static_assert(kSub == 4, "a column's samples are one vector");
    static constexpr uchar kCounted[kSub + 1] = {0, 64, 128, 191, 255};  // int(count * kScale + 0.5)
    // Sample ends beyond the area are drawn as if just outside its edge (the
    // rows inside see the same coverage, and a far-off point stays a small
    // number); a sample that draws nothing has its top below the area and
    // its bottom above it.
    const float above = float(area.top() - 1), below = float(area.bottom() + 2);
    int first = INT_MAX, last = INT_MIN, high = INT_MAX, low = INT_MIN;
#if defined(__SSE2__)
    // The previous column's samples where it drew: a column along a flat run
    // has the same ones and takes its alphas as they are.
    __m128 previousTop = _mm_setzero_ps(), previousBottom = _mm_setzero_ps();
    int previous = INT_MIN;
#endif
    for (int c = area.left(); c <= area.right(); ++c) {
        const float* st = top_.data() + size_t(c - col0_) * kSub;
        const float* sb = bottom_.data() + size_t(c - col0_) * kSub;
        alignas(16) float top[kSub], bottom[kSub];
#if defined(__SSE2__)
        const __m128 vAbove = _mm_set1_ps(above), vBelow = _mm_set1_ps(below), zero = _mm_setzero_ps();
        __m128 vt = _mm_loadu_ps(st), vb = _mm_loadu_ps(sb);
        const __m128 draws =
            _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(vt, vb), _mm_cmpgt_ps(vb, vAbove)), _mm_cmplt_ps(vt, vBelow));
        const int drawing = _mm_movemask_ps(draws);  // one bit per sample that draws
        if (!drawing) continue;
        vt = _mm_or_ps(_mm_and_ps(draws, _mm_max_ps(vt, vAbove)), _mm_andnot_ps(draws, vBelow));
        vb = _mm_or_ps(_mm_and_ps(draws, _mm_min_ps(vb, vBelow)), _mm_andnot_ps(draws, vAbove));
        _mm_store_ps(top, vt);
        _mm_store_ps(bottom, vb);
        __m128 m = _mm_min_ps(vt, _mm_movehl_ps(vt, vt));
        const float topMin = _mm_cvtss_f32(_mm_min_ss(m, _mm_shuffle_ps(m, m, 1)));
        m = _mm_max_ps(vb, _mm_movehl_ps(vb, vb));
        const float bottomMax = _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
#else
        int drawing = 0;  // one bit per sample that draws
        for (int j = 0; j < kSub; ++j) {
            const bool draws = st[j] < sb[j] && sb[j] > above && st[j] < below;
            drawing |= int(draws) << j;
            top[j] = draws ? std::max(st[j], above) : below;
            bottom[j] = draws ? std::min(sb[j], below) : above;
        }
        if (!drawing) continue;
        const float topMin = std::min(std::min(top[0], top[1]), std::min(top[2], top[3]));
        const float bottomMax = std::max(std::max(bottom[0], bottom[1]), std::max(bottom[2], bottom[3]));
#endif
        const int y0 = std::max(area.top(), floorToInt(topMin));
        const int y1 = std::min(area.bottom(), ceilToInt(bottomMax) - 1);
        if (y0 > y1) continue;
        uchar* const column = cover_.data() + size_t(c - col0_);
        auto cellAt = [&](int y) { return column + (ptrdiff_t(y) - row0_) * ptrdiff_t(stride_); };
        first = std::min(first, c);
        last = c;
        high = std::min(high, y0);
        low = std::max(low, y1);
#if defined(__SSE2__)
        const bool same = previous == c - 1 && _mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(vt, previousTop),
                                                                          _mm_cmpeq_ps(vb, previousBottom))) == 15;
        previous = c;
        previousTop = vt;
        previousBottom = vb;
        if (same) {
            uchar* cell = cellAt(y0);
            for (int y = y0; y <= y1; ++y, cell += stride_) cell[0] = cell[-1];
            continue;
        }
#endif
        // The part of row y each sample covers, added up.
        auto measure = [&](int y) {
            const float fy = float(y);
#if defined(__SSE2__)
            __m128 sum = _mm_max_ps(
                _mm_sub_ps(_mm_min_ps(vb, _mm_set1_ps(fy + 1.0f)), _mm_max_ps(vt, _mm_set1_ps(fy))), zero);
            sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
            sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
            const float cover = _mm_cvtss_f32(sum);
#else
            float cover = 0.0f;
            for (int j = 0; j < kSub; ++j)
                cover += std::max(0.0f, std::min(bottom[j], fy + 1.0f) - std::max(top[j], fy));
#endif
            return uchar(std::min(int(cover * kScale + 0.5f), 255));
        };
        if (y1 - y0 < 8) {
            uchar* cell = cellAt(y0);
            for (int y = y0; y <= y1; ++y, cell += stride_) *cell = measure(y);
        } else {
            // A long column (a steep segment, a jump): a row that holds no
            // sample's top or bottom is covered by each sample whole or not
            // at all, and its alpha follows from the count of samples
            // covering it, which stays the same from one such row to the
            // next: only the rows holding a sample's end are measured.
            int ends[2 * kSub], topRow[kSub], bottomRow[kSub];
            for (int j = 0; j < kSub; ++j) {
                const bool draws = (drawing >> j) & 1;
                topRow[j] = draws ? floorToInt(top[j]) : INT_MAX;
                bottomRow[j] = draws ? floorToInt(bottom[j]) : INT_MIN;
                ends[2 * j] = draws ? topRow[j] : INT_MIN;
                ends[2 * j + 1] = draws ? bottomRow[j] : INT_MIN;
            }
            std::sort(std::begin(ends), std::end(ends));
            auto run = [&](int from, int to) {  // rows without a sample's end
                if (from > to) return;
                int count = 0;
                for (int j = 0; j < kSub; ++j) count += topRow[j] < from && from < bottomRow[j];
                const uchar alpha = kCounted[count];
                uchar* cell = cellAt(from);
                for (int y = from; y <= to; ++y, cell += stride_) *cell = alpha;
            };
            int y = y0;
            for (const int e : ends) {
                if (e < y) continue;  // before the area, or met already
                if (e > y1) break;
                run(y, e - 1);
                *cellAt(e) = measure(e);
                y = e + 1;
            }
            run(y, y1);
        }
    }
    if (first <= last) drawn_ |= QRect(QPoint(first, high), QPoint(last, low));
}

void CurveRenderer::paintRows(const Target& target, QRgb color) {
    // Buffer columns from the group of 16 holding the first drawn column to
    // one past the last; a group reaching past the box's last column is
    // painted pixel by pixel.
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
            const int none = _mm_movemask_epi8(_mm_cmpeq_epi8(a16, zero));  // a bit per pixel without ink
            if (none == 0xffff) continue;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(alphas + g), zero);
            if (g + 16 > cols_) {
                // The group reaches past the box's last column: pixel by pixel.
                alignas(16) uchar sixteen[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(sixteen), a16);
                for (int x = g; x < cols_; ++x) {
                    const uint alpha = sixteen[x - g];
                    if (alpha) row[x] = interpolate255(color, alpha, row[x], 255u - alpha);
                }
                continue;
            }
            auto* px = reinterpret_cast<__m128i*>(row + g);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(a16, _mm_set1_epi8(-1))) == 0xffff) {
                for (int q = 0; q < 4; ++q) _mm_storeu_si128(px + q, solid);
                continue;
            }
            // Each pixel's alpha in its four bytes, four pixels a vector.
            const __m128i low = _mm_unpacklo_epi8(a16, a16), high = _mm_unpackhi_epi8(a16, a16);
            const __m128i spread[4] = {_mm_unpacklo_epi16(low, low), _mm_unpackhi_epi16(low, low),
                                       _mm_unpacklo_epi16(high, high), _mm_unpackhi_epi16(high, high)};
            for (int q = 0; q < 4; ++q) {
                if (((none >> (4 * q)) & 15) == 15) continue;
                // x * a + y * (255 - a) per channel, rounded to 255ths as
                // interpolate255 does; exact for a of 0 and 255 too.
                const __m128i a = spread[q];
                const __m128i aLo = _mm_unpacklo_epi8(a, zero), aHi = _mm_unpackhi_epi8(a, zero);
                const __m128i dst = _mm_loadu_si128(px + q);
                auto mix = [&](__m128i d, __m128i w) {
                    __m128i t = _mm_add_epi16(_mm_mullo_epi16(source, w),
                                              _mm_mullo_epi16(d, _mm_sub_epi16(k255, w)));
                    t = _mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), k128);
                    return _mm_srli_epi16(t, 8);
                };
                _mm_storeu_si128(px + q, _mm_packus_epi16(mix(_mm_unpacklo_epi8(dst, zero), aLo),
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
