#include "audio/VisualsAnalyzer.h"

#include "audio/VisualsLoops.h"

#include "core/UserSettingsManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace ks {

namespace {
// Two magnitudes differ by 2 dB or more when the larger is at least 10^(2/20)
// times the smaller; a zero against a non-zero is an infinite jump, two zeros
// give no value.
constexpr float kJumpRatio = 1.2589254f;  // 10^0.1
constexpr double kLowCorner = 50.0;
constexpr double kHighCorner = 18000.0;
constexpr double kQ = 8.0;
constexpr double kHfBlockRms = 0.04;
}  // namespace

namespace visuals {

#if defined(__x86_64__) && defined(__GNUC__)
#define KS_VISUALS_WIDE 1
#define KS_WIDE __attribute__((target("avx2,fma")))
#define KS_WIDE8 __attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl")))
#endif

static_assert(kMaxLanes == VisualsAnalyzer::kMaxLanes);

bool filterSumsWide8(int n, int m) { return n % 4 == 0 && m % 4 == 0; }

namespace {
// The filter step: the terms that do not wait for the last output first.
inline double filterStep(double b0, double b1, double b2, double a1, double a2, double x, double x1, double x2,
                         double y1, double y2) {
    const double partial = b0 * x + b1 * x1 + b2 * x2 - a2 * y2;
    return partial - a1 * y1;
}
}  // namespace

double sumSquares(const float* in, float gain, bool applyGain, int n) {
    // Four partial sums keep the adds independent.
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    int i4 = 0;
    for (; i4 + 3 < n; i4 += 4)
        for (int j = 0; j < 4; ++j) {
            const float w = applyGain ? in[i4 + j] * gain : in[i4 + j];
            sums[j] += static_cast<double>(w) * static_cast<double>(w);
        }
    for (; i4 < n; ++i4) {
        const float w = applyGain ? in[i4] * gain : in[i4];
        sums[0] += static_cast<double>(w) * static_cast<double>(w);
    }
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

void sumSquaresLanes(const float* const* in, const float* gain, bool applyGain, int n, double* sums) {
    for (int l = 0; l < kLanes; ++l) sums[l] = sumSquares(in[l], gain[l], applyGain, n);
}

// The plain loops below take their number of lanes as a constant, which the
// compiler can unroll and vectorise on; the public ones pick among them.
template <int count>
void prepareLanesOf(const float* const* in, const float* gain, bool applyGain, int n, float* lanes, double* sums) {
    for (int l = 0; l < count; ++l) {
        double s[4] = {0.0, 0.0, 0.0, 0.0};
        int i = 0;
        for (; i + 3 < n; i += 4)
            for (int j = 0; j < 4; ++j) {
                const float w = applyGain ? in[l][i + j] * gain[l] : in[l][i + j];
                lanes[(i + j) * count + l] = w;
                s[j] += static_cast<double>(w) * static_cast<double>(w);
            }
        for (; i < n; ++i) {
            const float w = applyGain ? in[l][i] * gain[l] : in[l][i];
            lanes[i * count + l] = w;
            s[0] += static_cast<double>(w) * static_cast<double>(w);
        }
        sums[l] = (s[0] + s[1]) + (s[2] + s[3]);
    }
}

void prepareLanes(const float* const* in, const float* gain, bool applyGain, int n, float* lanes, double* sums,
                  int count) {
    if (count == kWideLanes) prepareLanesOf<kWideLanes>(in, gain, applyGain, n, lanes, sums);
    else prepareLanesOf<kLanes>(in, gain, applyGain, n, lanes, sums);
}

template <int count>
void scanLanesOf(const float* lanes, int n, LaneCounts& c) {
    for (int l = 0; l < count; ++l) {
        // Counted without branches: on noisy material the comparisons are
        // unpredictable.
        int balance = 0, peaks = 0, crossings = 0, maxima = 0, jump = 0;
        for (int i = 1; i < n - 1; ++i) {
            const float prev = lanes[(i - 1) * count + l];
            const float cur = lanes[i * count + l];
            const float next = lanes[(i + 1) * count + l];
            const float a = std::fabs(cur);
            const float ap = std::fabs(prev);
            const int inRange = (a > 0.1f) & (a <= 1.0f);
            balance += inRange & (cur > 0.0f);
            balance -= inRange & (cur < 0.0f);
            peaks += a > 0.99f;
            crossings += ((prev < 0.0f) & (cur > 0.0f)) | ((prev > 0.0f) & (cur < 0.0f));
            maxima += (prev < cur) & (next < cur);
            const float hi = std::max(ap, a);
            const float lo = std::min(ap, a);
            jump |= (hi > 0.0f) & (hi >= lo * kJumpRatio);
        }
        c.balance[l] = balance;
        c.peaks[l] = peaks;
        c.crossings[l] = crossings;
        c.maxima[l] = maxima;
        c.jump[l] = jump != 0;
    }
}

void scanLanes(const float* lanes, int n, LaneCounts& c, int count) {
    if (count == kWideLanes) scanLanesOf<kWideLanes>(lanes, n, c);
    else scanLanesOf<kLanes>(lanes, n, c);
}

template <int count>
void filterLanesOf(LaneFilters& f, const float* lanes, int n, int m, double* lowSum, int* hfBlocks) {
    for (int l = 0; l < count; ++l) {
        for (int k = 0; k < 2; ++k) {
            const double b0 = f.b0[k][l], b1 = f.b1[k][l], b2 = f.b2[k][l], a1 = f.a1[k][l], a2 = f.a2[k][l];
            double x1 = f.x1[k][l], x2 = f.x2[k][l], y1 = f.y1[k][l], y2 = f.y2[k][l];
            for (int j = 0; j * m < n; ++j) {
                const int end = std::min(n, (j + 1) * m);
                double sq = 0.0;
                for (int i = j * m; i < end; ++i) {
                    const double x = lanes[i * count + l];
                    const double y = filterStep(b0, b1, b2, a1, a2, x, x1, x2, y1, y2);
                    x2 = x1;
                    x1 = x;
                    y2 = y1;
                    y1 = y;
                    const double r = static_cast<float>(y);
                    sq += r * r;
                }
                if (k == 0) lowSum[l] += sq;
                else if (j >= 1 && j <= 7 && std::sqrt(sq / m) > kHfBlockRms) ++hfBlocks[l];
            }
            f.x1[k][l] = x1;
            f.x2[k][l] = x2;
            f.y1[k][l] = y1;
            f.y2[k][l] = y2;
        }
    }
}

void filterLanes(LaneFilters& f, const float* lanes, int n, int m, double* lowSum, int* hfBlocks, int count) {
    if (count == kWideLanes) filterLanesOf<kWideLanes>(f, lanes, n, m, lowSum, hfBlocks);
    else filterLanesOf<kLanes>(f, lanes, n, m, lowSum, hfBlocks);
}

#ifdef KS_VISUALS_WIDE

// The four lanes' windows side by side, so that their sums of squares do not
// wait for each other; with Store, the (gained) samples are also written
// interleaved into lanes, one lane per strip.
template <bool Store>
KS_WIDE void lanesWide(const float* const* in, const float* gain, bool applyGain, int n, float* lanes, double* sums) {
    __m256d acc[kLanes] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    const __m128 g0 = _mm_set1_ps(gain[0]), g1 = _mm_set1_ps(gain[1]), g2 = _mm_set1_ps(gain[2]),
                 g3 = _mm_set1_ps(gain[3]);
    int i = 0;
    for (; i + 3 < n; i += 4) {
        __m128 v0 = _mm_loadu_ps(in[0] + i), v1 = _mm_loadu_ps(in[1] + i), v2 = _mm_loadu_ps(in[2] + i),
               v3 = _mm_loadu_ps(in[3] + i);
        if (applyGain) {
            v0 = _mm_mul_ps(v0, g0);
            v1 = _mm_mul_ps(v1, g1);
            v2 = _mm_mul_ps(v2, g2);
            v3 = _mm_mul_ps(v3, g3);
        }
        // A float's square is exact in double, so the fused add rounds once, as the plain one does.
        const __m256d d0 = _mm256_cvtps_pd(v0), d1 = _mm256_cvtps_pd(v1), d2 = _mm256_cvtps_pd(v2),
                      d3 = _mm256_cvtps_pd(v3);
        acc[0] = _mm256_fmadd_pd(d0, d0, acc[0]);
        acc[1] = _mm256_fmadd_pd(d1, d1, acc[1]);
        acc[2] = _mm256_fmadd_pd(d2, d2, acc[2]);
        acc[3] = _mm256_fmadd_pd(d3, d3, acc[3]);
        if constexpr (Store) {
            _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
            float* out = lanes + static_cast<ptrdiff_t>(i) * kLanes;
            _mm_store_ps(out, v0);
            _mm_store_ps(out + 4, v1);
            _mm_store_ps(out + 8, v2);
            _mm_store_ps(out + 12, v3);
        }
    }
    for (int l = 0; l < kLanes; ++l) {
        alignas(32) double s[4];
        _mm256_store_pd(s, acc[l]);
        for (int r = i; r < n; ++r) {
            const float w = applyGain ? in[l][r] * gain[l] : in[l][r];
            if constexpr (Store) lanes[r * kLanes + l] = w;
            s[0] += static_cast<double>(w) * static_cast<double>(w);
        }
        sums[l] = (s[0] + s[1]) + (s[2] + s[3]);
    }
}

KS_WIDE void prepareLanesWide(const float* const* in, const float* gain, bool applyGain, int n, float* lanes,
                              double* sums) {
    lanesWide<true>(in, gain, applyGain, n, lanes, sums);
}

// sumSquares() of the four lanes' windows side by side.
KS_WIDE void sumSquaresLanesWide(const float* const* in, const float* gain, bool applyGain, int n, double* sums) {
    lanesWide<false>(in, gain, applyGain, n, nullptr, sums);
}

// sumSquares()'s four partial sums are the lanes of one vector.
KS_WIDE double sumSquaresWide(const float* in, float gain, bool applyGain, int n) {
    __m256d acc = _mm256_setzero_pd();
    const __m128 g = _mm_set1_ps(gain);
    int i = 0;
    for (; i + 3 < n; i += 4) {
        __m128 v = _mm_loadu_ps(in + i);
        if (applyGain) v = _mm_mul_ps(v, g);
        const __m256d d = _mm256_cvtps_pd(v);
        acc = _mm256_fmadd_pd(d, d, acc);
    }
    alignas(32) double s[4];
    _mm256_store_pd(s, acc);
    for (; i < n; ++i) {
        const float w = applyGain ? in[i] * gain : in[i];
        s[0] += static_cast<double>(w) * static_cast<double>(w);
    }
    return (s[0] + s[1]) + (s[2] + s[3]);
}

namespace {
// Two samples of the four lanes per vector: lanes 0-3 sample i, 4-7 sample i + 1.
// The counts go in 16-bit lanes, two figures to a vector (a lane counts at
// most half a window), which keeps every running count in a register.
struct ScanAcc {
    __m256i balance;        // in range above zero | in range below zero
    __m256i peaksMaxima;    // peaks | maxima
    __m256i crossingsJump;  // crossings | jumps
};

template <bool Masked>
KS_WIDE inline __m256 onlyValid(__m256 valid, __m256 m) {
    if constexpr (Masked) return _mm256_and_ps(m, valid);
    else return m;
}

// Adds two masks (all ones counts one) into 16-bit counts: per 128-bit half,
// four lanes of the first then four of the second.
KS_WIDE inline __m256i countPair(__m256i acc, __m256 first, __m256 second) {
    return _mm256_sub_epi16(acc, _mm256_packs_epi32(_mm256_castps_si256(first), _mm256_castps_si256(second)));
}

// Masked: only the lanes set in valid count (the last sample of an odd count).
template <bool Masked>
KS_WIDE inline void scanStep(ScanAcc& s, const float* at, __m256 valid) {
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 prev = _mm256_loadu_ps(at - kLanes);
    const __m256 cur = _mm256_loadu_ps(at);
    const __m256 next = _mm256_loadu_ps(at + kLanes);
    const __m256 a = _mm256_andnot_ps(signBit, cur);
    const __m256 ap = _mm256_andnot_ps(signBit, prev);
    const __m256 inRange = onlyValid<Masked>(valid, _mm256_and_ps(_mm256_cmp_ps(a, _mm256_set1_ps(0.1f), _CMP_GT_OQ),
                                                                  _mm256_cmp_ps(a, _mm256_set1_ps(1.0f), _CMP_LE_OQ)));
    const __m256 curPos = _mm256_cmp_ps(cur, zero, _CMP_GT_OQ);
    const __m256 curNeg = _mm256_cmp_ps(cur, zero, _CMP_LT_OQ);
    const __m256 prevPos = _mm256_cmp_ps(prev, zero, _CMP_GT_OQ);
    const __m256 prevNeg = _mm256_cmp_ps(prev, zero, _CMP_LT_OQ);
    s.balance = countPair(s.balance, _mm256_and_ps(inRange, curPos), _mm256_and_ps(inRange, curNeg));
    const __m256 peak = onlyValid<Masked>(valid, _mm256_cmp_ps(a, _mm256_set1_ps(0.99f), _CMP_GT_OQ));
    const __m256 maximum = onlyValid<Masked>(
        valid, _mm256_and_ps(_mm256_cmp_ps(prev, cur, _CMP_LT_OQ), _mm256_cmp_ps(next, cur, _CMP_LT_OQ)));
    s.peaksMaxima = countPair(s.peaksMaxima, peak, maximum);
    const __m256 crossing =
        onlyValid<Masked>(valid, _mm256_or_ps(_mm256_and_ps(prevNeg, curPos), _mm256_and_ps(prevPos, curNeg)));
    // max(a, ap) is (a > ap ? a : ap) and min(a, ap) is (a < ap ? a : ap),
    // as std::max(ap, a) and std::min(ap, a) are.
    const __m256 hi = _mm256_max_ps(a, ap);
    const __m256 lo = _mm256_min_ps(a, ap);
    const __m256 jump = onlyValid<Masked>(
        valid, _mm256_and_ps(_mm256_cmp_ps(hi, zero, _CMP_GT_OQ),
                             _mm256_cmp_ps(hi, _mm256_mul_ps(lo, _mm256_set1_ps(kJumpRatio)), _CMP_GE_OQ)));
    s.crossingsJump = countPair(s.crossingsJump, crossing, jump);
}

}  // namespace

KS_WIDE void scanLanesWide(const float* lanes, int n, LaneCounts& c) {
    ScanAcc s;
    s.balance = s.peaksMaxima = s.crossingsJump = _mm256_setzero_si256();
    int i = 1;
    for (; i + 1 <= n - 2; i += 2) scanStep<false>(s, lanes + static_cast<ptrdiff_t>(i) * kLanes, _mm256_setzero_ps());
    if (i == n - 2)
        scanStep<true>(s, lanes + static_cast<ptrdiff_t>(i) * kLanes,
                       _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0)));
    alignas(32) int16_t v[3][16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v[0]), s.balance);
    _mm256_store_si256(reinterpret_cast<__m256i*>(v[1]), s.peaksMaxima);
    _mm256_store_si256(reinterpret_cast<__m256i*>(v[2]), s.crossingsJump);
    // Lane l of the first figure at l and 8 + l, of the second at 4 + l and 12 + l.
    const auto first = [&v](int k, int l) { return v[k][l] + v[k][8 + l]; };
    const auto second = [&v](int k, int l) { return v[k][4 + l] + v[k][12 + l]; };
    for (int l = 0; l < kLanes; ++l) {
        c.balance[l] = first(0, l) - second(0, l);
        c.peaks[l] = first(1, l);
        c.maxima[l] = second(1, l);
        c.crossings[l] = first(2, l);
        c.jump[l] = second(2, l) != 0;
    }
}

namespace {
// filterStep() for four lanes with fused multiply-adds:
// fnma(a1, y1, fnma(a2, y2, fma(b2, x2, fma(b0, x, b1 * x1)))).
KS_WIDE inline __m256d filterStepWide(__m256d b0, __m256d b1, __m256d b2, __m256d a1, __m256d a2, __m256d x,
                                      __m256d x1, __m256d x2, __m256d y1, __m256d y2) {
    __m256d t = _mm256_mul_pd(b1, x1);
    t = _mm256_fmadd_pd(b0, x, t);
    t = _mm256_fmadd_pd(b2, x2, t);
    t = _mm256_fnmadd_pd(a2, y2, t);
    return _mm256_fnmadd_pd(a1, y1, t);
}
}  // namespace

KS_WIDE void filterLanesWide(LaneFilters& f, const float* lanes, int n, int m, double* lowSum, int* hfBlocks) {
    const __m256d lb0 = _mm256_load_pd(f.b0[0]), lb1 = _mm256_load_pd(f.b1[0]), lb2 = _mm256_load_pd(f.b2[0]),
                  la1 = _mm256_load_pd(f.a1[0]), la2 = _mm256_load_pd(f.a2[0]);
    const __m256d hb0 = _mm256_load_pd(f.b0[1]), hb1 = _mm256_load_pd(f.b1[1]), hb2 = _mm256_load_pd(f.b2[1]),
                  ha1 = _mm256_load_pd(f.a1[1]), ha2 = _mm256_load_pd(f.a2[1]);
    // Both filters of a lane have seen the same input: one copy of its past values.
    __m256d x1 = _mm256_load_pd(f.x1[0]), x2 = _mm256_load_pd(f.x2[0]);
    __m256d ly1 = _mm256_load_pd(f.y1[0]), ly2 = _mm256_load_pd(f.y2[0]);
    __m256d hy1 = _mm256_load_pd(f.y1[1]), hy2 = _mm256_load_pd(f.y2[1]);
    __m256d low = _mm256_loadu_pd(lowSum);
    for (int j = 0; j * m < n; ++j) {
        const int end = std::min(n, (j + 1) * m);
        __m256d sqL = _mm256_setzero_pd(), sqH = _mm256_setzero_pd();
        // Two samples a round, the second taking the first's output where the
        // first took the last round's: the state stays in its registers
        // instead of being moved along after each sample.
        const auto sample = [&](__m256d x, __m256d px1, __m256d px2, __m256d pl1, __m256d pl2, __m256d ph1,
                                __m256d ph2, __m256d& yl, __m256d& yh) KS_WIDE {
            yl = filterStepWide(lb0, lb1, lb2, la1, la2, x, px1, px2, pl1, pl2);
            yh = filterStepWide(hb0, hb1, hb2, ha1, ha2, x, px1, px2, ph1, ph2);
            // Rounded to float; the square of a float is exact in double.
            const __m256d rl = _mm256_cvtps_pd(_mm256_cvtpd_ps(yl));
            const __m256d rh = _mm256_cvtps_pd(_mm256_cvtpd_ps(yh));
            sqL = _mm256_fmadd_pd(rl, rl, sqL);
            sqH = _mm256_fmadd_pd(rh, rh, sqH);
        };
        const auto input = [lanes](int i) KS_WIDE {
            __m256d x = _mm256_cvtps_pd(_mm_load_ps(lanes + static_cast<ptrdiff_t>(i) * kLanes));
            // Converted once: left to itself the compiler converts the sample
            // again for each of its three uses, on the port the loop waits for.
            __asm__("" : "+x"(x));
            return x;
        };
        int i = j * m;
        for (; i + 1 < end; i += 2) {
            __m256d la, ha, lb, hb;
            const __m256d xa = input(i);
            sample(xa, x1, x2, ly1, ly2, hy1, hy2, la, ha);
            const __m256d xb = input(i + 1);
            sample(xb, xa, x1, la, ly1, ha, hy1, lb, hb);
            x2 = xa;
            x1 = xb;
            ly2 = la;
            ly1 = lb;
            hy2 = ha;
            hy1 = hb;
        }
        if (i < end) {
            __m256d la, ha;
            const __m256d x = input(i);
            sample(x, x1, x2, ly1, ly2, hy1, hy2, la, ha);
            x2 = x1;
            x1 = x;
            ly2 = ly1;
            ly1 = la;
            hy2 = hy1;
            hy1 = ha;
        }
        low = _mm256_add_pd(low, sqL);
        if (j >= 1 && j <= 7) {
            alignas(32) double h[kLanes];
            _mm256_store_pd(h, sqH);
            for (int l = 0; l < kLanes; ++l)
                if (std::sqrt(h[l] / m) > kHfBlockRms) ++hfBlocks[l];
        }
    }
    _mm256_storeu_pd(lowSum, low);
    for (int t = 0; t < 2; ++t) {
        _mm256_store_pd(f.x1[t], x1);
        _mm256_store_pd(f.x2[t], x2);
    }
    _mm256_store_pd(f.y1[0], ly1);
    _mm256_store_pd(f.y2[0], ly2);
    _mm256_store_pd(f.y1[1], hy1);
    _mm256_store_pd(f.y2[1], hy2);
}

// GCC 12 takes the AVX-512 intrinsics' deliberately undefined start values
// for uninitialised ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Eight samples of the eight lanes at a time: two lanes' samples to a vector,
// transposed in two rounds of two-vector permutes into four vectors of two
// samples each. The sums take the interleaved samples in turn, sample i into
// partial sum i % 4, so each lane adds in sumSquares()' order.
template <bool Sums>
KS_WIDE8 inline void prepareWide8(const float* const* in, const float* gain, bool applyGain, int n, float* lanes,
                                  double* sums) {
    // Round one: lanes 0-3 (or 4-7) of samples 0-3 and of samples 4-7, sample s
    // of lane l at 4 s + l, from the vectors of lanes (0, 1) and (2, 3).
    const __m512i toQuad0 = _mm512_setr_epi32(0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27);
    const __m512i toQuad1 = _mm512_add_epi32(toQuad0, _mm512_set1_epi32(4));
    // Round two: samples 2k and 2k + 1 of all eight lanes from the two quads.
    const __m512i toRow0 = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    const __m512i toRow1 = _mm512_add_epi32(toRow0, _mm512_set1_epi32(8));
    __m512 g[kWideLanes / 2];
    for (int p = 0; p < kWideLanes / 2; ++p)
        g[p] = _mm512_insertf32x8(_mm512_set1_ps(gain[2 * p]), _mm256_set1_ps(gain[2 * p + 1]), 1);
    __m512d acc[4] = {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd()};
    int i = 0;
    for (; i + 7 < n; i += 8) {
        __m512 v[kWideLanes / 2];
        for (int p = 0; p < kWideLanes / 2; ++p) {
            v[p] = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(in[2 * p] + i)),
                                      _mm256_loadu_ps(in[2 * p + 1] + i), 1);
            if (applyGain) v[p] = _mm512_mul_ps(v[p], g[p]);
        }
        const __m512 lo0 = _mm512_permutex2var_ps(v[0], toQuad0, v[1]), lo1 = _mm512_permutex2var_ps(v[0], toQuad1, v[1]);
        const __m512 hi0 = _mm512_permutex2var_ps(v[2], toQuad0, v[3]), hi1 = _mm512_permutex2var_ps(v[2], toQuad1, v[3]);
        const __m512 rows[4] = {_mm512_permutex2var_ps(lo0, toRow0, hi0), _mm512_permutex2var_ps(lo0, toRow1, hi0),
                                _mm512_permutex2var_ps(lo1, toRow0, hi1), _mm512_permutex2var_ps(lo1, toRow1, hi1)};
        for (int k = 0; k < 4; ++k) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(i + 2 * k) * kWideLanes;
            _mm512_storeu_ps(lanes + at, rows[k]);
            if constexpr (!Sums) continue;
            const __m512d first = _mm512_cvtps_pd(_mm512_castps512_ps256(rows[k]));
            const __m512d second = _mm512_cvtps_pd(_mm512_extractf32x8_ps(rows[k], 1));
            // A float's square is exact in double: the fused add rounds once, as the plain one does.
            acc[(2 * k) % 4] = _mm512_fmadd_pd(first, first, acc[(2 * k) % 4]);
            acc[(2 * k + 1) % 4] = _mm512_fmadd_pd(second, second, acc[(2 * k + 1) % 4]);
        }
    }
    alignas(64) double s[4][kWideLanes];
    for (int j = 0; j < 4; ++j) _mm512_store_pd(s[j], acc[j]);
    const int whole = n - n % 4;  // samples beyond go into the first partial sum
    for (; i < n; ++i)
        for (int l = 0; l < kWideLanes; ++l) {
            const float w = applyGain ? in[l][i] * gain[l] : in[l][i];
            lanes[i * kWideLanes + l] = w;
            s[i < whole ? i % 4 : 0][l] += static_cast<double>(w) * static_cast<double>(w);
        }
    if constexpr (Sums)
        for (int l = 0; l < kWideLanes; ++l) sums[l] = (s[0][l] + s[1][l]) + (s[2][l] + s[3][l]);
}

KS_WIDE8 void prepareLanesWide8(const float* const* in, const float* gain, bool applyGain, int n, float* lanes,
                                double* sums) {
    if (sums) prepareWide8<true>(in, gain, applyGain, n, lanes, sums);
    else prepareWide8<false>(in, gain, applyGain, n, lanes, nullptr);
}

namespace {
// scanStep() for two samples of the eight lanes per vector (lanes 0-7 sample
// i, 8-15 sample i + 1), the comparisons chained through masks and each count
// in a 32-bit lane of its own. A sample in range is not zero, so its sign
// bit tells above from below; two samples that are neither zero nor NaN cross
// zero when their sign bits differ. Masked: only the lanes set in valid count.
struct ScanAcc8 {
    __m512i inRange, below, peaks, maxima, crossings, jumps;
};

// A comparison, of the valid lanes alone when Masked.
template <bool Masked, int Imm>
KS_WIDE8 inline __mmask16 compare(__mmask16 valid, __m512 x, __m512 y) {
    if constexpr (Masked) return _mm512_mask_cmp_ps_mask(valid, x, y, Imm);
    else return _mm512_cmp_ps_mask(x, y, Imm);
}

// Adds inc to the lanes of acc set in k, in place: written as the intrinsic,
// GCC merges into a copy and moves it back, two moves for every count.
KS_WIDE8 inline void countInto(__m512i& acc, __mmask16 k, __m512i inc) {
    __asm__("vpaddd %2, %0, %0%{%1%}" : "+v"(acc) : "Yk"(k), "v"(inc));
}

template <bool Masked>
KS_WIDE8 inline void scanStep8(ScanAcc8& s, const float* at, __mmask16 valid) {
    const __m512 zero = _mm512_setzero_ps();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512 prev = _mm512_loadu_ps(at - kWideLanes);
    const __m512 cur = _mm512_loadu_ps(at);
    const __m512 next = _mm512_loadu_ps(at + kWideLanes);
    const __m512 a = _mm512_abs_ps(cur);
    const __m512 ap = _mm512_abs_ps(prev);
    constexpr int Gt = _CMP_GT_OQ, Lt = _CMP_LT_OQ;
    // (The masks go through variables: in a build without optimisation the
    // intrinsics are macros, which would split the template arguments.)
    const __mmask16 aboveTenth = compare<Masked, Gt>(valid, a, _mm512_set1_ps(0.1f));
    const __mmask16 inRange = _mm512_mask_cmp_ps_mask(aboveTenth, a, _mm512_set1_ps(1.0f), _CMP_LE_OQ);
    countInto(s.inRange, inRange, one);
    countInto(s.below, inRange, _mm512_srli_epi32(_mm512_castps_si512(cur), 31));
    const __mmask16 peak = compare<Masked, Gt>(valid, a, _mm512_set1_ps(0.99f));
    countInto(s.peaks, peak, one);
    const __mmask16 rising = compare<Masked, Lt>(valid, prev, cur);
    countInto(s.maxima, _mm512_mask_cmp_ps_mask(rising, next, cur, _CMP_LT_OQ), one);
    const __mmask16 curSigned = compare<Masked, Gt>(valid, a, zero);
    const __mmask16 bothSigned = _mm512_mask_cmp_ps_mask(curSigned, ap, zero, _CMP_GT_OQ);
    const __m512i signsDiffer = _mm512_xor_si512(_mm512_castps_si512(prev), _mm512_castps_si512(cur));
    countInto(s.crossings, bothSigned, _mm512_srli_epi32(signsDiffer, 31));
    // As in scanStep(): max(a, ap) and min(a, ap) are std::max(ap, a) and std::min(ap, a).
    const __m512 hi = _mm512_max_ps(a, ap);
    const __m512 lo = _mm512_min_ps(a, ap);
    const __mmask16 hiPos = compare<Masked, Gt>(valid, hi, zero);
    const __mmask16 jump = _mm512_mask_cmp_ps_mask(hiPos, hi, _mm512_mul_ps(lo, _mm512_set1_ps(kJumpRatio)), _CMP_GE_OQ);
    countInto(s.jumps, jump, one);
}
}  // namespace

KS_WIDE8 void scanLanesWide8(const float* lanes, int n, LaneCounts& c) {
    ScanAcc8 s;
    s.inRange = s.below = s.peaks = s.maxima = s.crossings = s.jumps = _mm512_setzero_si512();
    int i = 1;
    for (; i + 1 <= n - 2; i += 2) scanStep8<false>(s, lanes + static_cast<ptrdiff_t>(i) * kWideLanes, 0xFFFF);
    if (i == n - 2) scanStep8<true>(s, lanes + static_cast<ptrdiff_t>(i) * kWideLanes, 0x00FF);
    alignas(64) int32_t v[6][16];
    _mm512_store_si512(v[0], s.inRange);
    _mm512_store_si512(v[1], s.below);
    _mm512_store_si512(v[2], s.peaks);
    _mm512_store_si512(v[3], s.maxima);
    _mm512_store_si512(v[4], s.crossings);
    _mm512_store_si512(v[5], s.jumps);
    const auto count = [&v](int k, int l) { return v[k][l] + v[k][kWideLanes + l]; };
    for (int l = 0; l < kWideLanes; ++l) {
        c.balance[l] = count(0, l) - 2 * count(1, l);  // above minus below
        c.peaks[l] = count(2, l);
        c.maxima[l] = count(3, l);
        c.crossings[l] = count(4, l);
        c.jump[l] = count(5, l) != 0;
    }
}

namespace {
// filterStepWide() for eight lanes: the same operations in the same order.
KS_WIDE8 inline __m512d filterStepWide8(__m512d b0, __m512d b1, __m512d b2, __m512d a1, __m512d a2, __m512d x,
                                        __m512d x1, __m512d x2, __m512d y1, __m512d y2) {
    __m512d t = _mm512_mul_pd(b1, x1);
    t = _mm512_fmadd_pd(b0, x, t);
    t = _mm512_fmadd_pd(b2, x2, t);
    t = _mm512_fnmadd_pd(a2, y2, t);
    return _mm512_fnmadd_pd(a1, y1, t);
}

// Sample i of the eight lanes in double.
KS_WIDE8 inline __m512d inputWide8(const float* lanes, int i) {
    __m512d x = _mm512_cvtps_pd(_mm256_loadu_ps(lanes + static_cast<ptrdiff_t>(i) * kWideLanes));
    __asm__("" : "+v"(x));  // converted once, as in filterLanesWide()
    return x;
}

struct Coefficients8 {
    __m512d lb0, lb1, lb2, la1, la2, hb0, hb1, hb2, ha1, ha2;
};

// One sample x of both filters from the past values given: their outputs in
// yl and yh, the squares of the outputs rounded to float added to sqL and sqH.
KS_WIDE8 inline void filterSample8(const Coefficients8& c, __m512d x, __m512d x1, __m512d x2, __m512d ly1,
                                   __m512d ly2, __m512d hy1, __m512d hy2, __m512d& yl, __m512d& yh, __m512d& sqL,
                                   __m512d& sqH) {
    yl = filterStepWide8(c.lb0, c.lb1, c.lb2, c.la1, c.la2, x, x1, x2, ly1, ly2);
    yh = filterStepWide8(c.hb0, c.hb1, c.hb2, c.ha1, c.ha2, x, x1, x2, hy1, hy2);
    const __m512d rl = _mm512_cvtps_pd(_mm512_cvtpd_ps(yl));
    const __m512d rh = _mm512_cvtps_pd(_mm512_cvtpd_ps(yh));
    sqL = _mm512_fmadd_pd(rl, rl, sqL);
    sqH = _mm512_fmadd_pd(rh, rh, sqH);
}

// Sums: four samples a round (sub-blocks and window in whole rounds), each
// sample's square also added to partial sum i % 4 as sumSquares() adds it.
// Otherwise two samples a round. Either way a sample takes the previous
// sample's output where the round's first took the last round's: the state
// stays in its registers instead of being moved along after each sample.
template <bool Sums>
KS_WIDE8 inline void filterWide8(LaneFilters& f, const float* lanes, int n, int m, double* lowSum, int* hfBlocks,
                                 double* sums) {
    Coefficients8 c;
    c.lb0 = _mm512_load_pd(f.b0[0]), c.lb1 = _mm512_load_pd(f.b1[0]), c.lb2 = _mm512_load_pd(f.b2[0]);
    c.la1 = _mm512_load_pd(f.a1[0]), c.la2 = _mm512_load_pd(f.a2[0]);
    c.hb0 = _mm512_load_pd(f.b0[1]), c.hb1 = _mm512_load_pd(f.b1[1]), c.hb2 = _mm512_load_pd(f.b2[1]);
    c.ha1 = _mm512_load_pd(f.a1[1]), c.ha2 = _mm512_load_pd(f.a2[1]);
    __m512d x1 = _mm512_load_pd(f.x1[0]), x2 = _mm512_load_pd(f.x2[0]);
    __m512d ly1 = _mm512_load_pd(f.y1[0]), ly2 = _mm512_load_pd(f.y2[0]);
    __m512d hy1 = _mm512_load_pd(f.y1[1]), hy2 = _mm512_load_pd(f.y2[1]);
    __m512d low = _mm512_loadu_pd(lowSum);
    __m512d acc0 = _mm512_setzero_pd(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (int j = 0; j * m < n; ++j) {
        const int end = std::min(n, (j + 1) * m);
        __m512d sqL = _mm512_setzero_pd(), sqH = _mm512_setzero_pd();
        int i = j * m;
        if constexpr (Sums) {
            for (; i < end; i += 4) {
                __m512d la, ha, lb, hb, lc, hc, ld, hd;
                const __m512d xa = inputWide8(lanes, i);
                filterSample8(c, xa, x1, x2, ly1, ly2, hy1, hy2, la, ha, sqL, sqH);
                const __m512d xb = inputWide8(lanes, i + 1);
                filterSample8(c, xb, xa, x1, la, ly1, ha, hy1, lb, hb, sqL, sqH);
                const __m512d xc = inputWide8(lanes, i + 2);
                filterSample8(c, xc, xb, xa, lb, la, hb, ha, lc, hc, sqL, sqH);
                const __m512d xd = inputWide8(lanes, i + 3);
                filterSample8(c, xd, xc, xb, lc, lb, hc, hb, ld, hd, sqL, sqH);
                x2 = xc;
                x1 = xd;
                ly2 = lc;
                ly1 = ld;
                hy2 = hc;
                hy1 = hd;
                acc0 = _mm512_fmadd_pd(xa, xa, acc0);
                acc1 = _mm512_fmadd_pd(xb, xb, acc1);
                acc2 = _mm512_fmadd_pd(xc, xc, acc2);
                acc3 = _mm512_fmadd_pd(xd, xd, acc3);
            }
        } else {
            for (; i + 1 < end; i += 2) {
                __m512d la, ha, lb, hb;
                const __m512d xa = inputWide8(lanes, i);
                filterSample8(c, xa, x1, x2, ly1, ly2, hy1, hy2, la, ha, sqL, sqH);
                const __m512d xb = inputWide8(lanes, i + 1);
                filterSample8(c, xb, xa, x1, la, ly1, ha, hy1, lb, hb, sqL, sqH);
                x2 = xa;
                x1 = xb;
                ly2 = la;
                ly1 = lb;
                hy2 = ha;
                hy1 = hb;
            }
            if (i < end) {
                __m512d la, ha;
                const __m512d x = inputWide8(lanes, i);
                filterSample8(c, x, x1, x2, ly1, ly2, hy1, hy2, la, ha, sqL, sqH);
                x2 = x1;
                x1 = x;
                ly2 = ly1;
                ly1 = la;
                hy2 = hy1;
                hy1 = ha;
            }
        }
        low = _mm512_add_pd(low, sqL);
        if (j >= 1 && j <= 7) {
            alignas(64) double h[kWideLanes];
            _mm512_store_pd(h, sqH);
            for (int l = 0; l < kWideLanes; ++l)
                if (std::sqrt(h[l] / m) > kHfBlockRms) ++hfBlocks[l];
        }
    }
    _mm512_storeu_pd(lowSum, low);
    if constexpr (Sums) _mm512_storeu_pd(sums, _mm512_add_pd(_mm512_add_pd(acc0, acc1), _mm512_add_pd(acc2, acc3)));
    for (int t = 0; t < 2; ++t) {
        _mm512_store_pd(f.x1[t], x1);
        _mm512_store_pd(f.x2[t], x2);
    }
    _mm512_store_pd(f.y1[0], ly1);
    _mm512_store_pd(f.y2[0], ly2);
    _mm512_store_pd(f.y1[1], hy1);
    _mm512_store_pd(f.y2[1], hy2);
}
}  // namespace

KS_WIDE8 void filterLanesWide8(LaneFilters& f, const float* lanes, int n, int m, double* lowSum, int* hfBlocks,
                               double* sums) {
    if (sums && filterSumsWide8(n, m)) filterWide8<true>(f, lanes, n, m, lowSum, hfBlocks, sums);
    else filterWide8<false>(f, lanes, n, m, lowSum, hfBlocks, nullptr);
}

#pragma GCC diagnostic pop

bool wideLoopsAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool wide8LoopsAvailable() {
    __builtin_cpu_init();
    return wideLoopsAvailable() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl");
}

#else

bool wideLoopsAvailable() { return false; }
bool wide8LoopsAvailable() { return false; }
void prepareLanesWide8(const float* const* in, const float* gain, bool applyGain, int n, float* lanes,
                       double* sums) {
    double unused[kWideLanes];
    prepareLanes(in, gain, applyGain, n, lanes, sums ? sums : unused, kWideLanes);
}
void scanLanesWide8(const float* lanes, int n, LaneCounts& c) { scanLanes(lanes, n, c, kWideLanes); }
void filterLanesWide8(LaneFilters& f, const float* lanes, int n, int m, double* lowSum, int* hfBlocks,
                      double* sums) {
    filterLanes(f, lanes, n, m, lowSum, hfBlocks, kWideLanes);
    if (sums && filterSumsWide8(n, m))
        for (int l = 0; l < kWideLanes; ++l) {
            double s[4] = {0.0, 0.0, 0.0, 0.0};
            for (int i = 0; i < n; ++i) {
                const double x = lanes[i * kWideLanes + l];
                s[i % 4] += x * x;
            }
            sums[l] = (s[0] + s[1]) + (s[2] + s[3]);
        }
}
void sumSquaresLanesWide(const float* const* in, const float* gain, bool applyGain, int n, double* sums) {
    sumSquaresLanes(in, gain, applyGain, n, sums);
}
void prepareLanesWide(const float* const* in, const float* gain, bool applyGain, int n, float* lanes, double* sums) {
    prepareLanes(in, gain, applyGain, n, lanes, sums);
}
double sumSquaresWide(const float* in, float gain, bool applyGain, int n) { return sumSquares(in, gain, applyGain, n); }
void scanLanesWide(const float* lanes, int n, LaneCounts& c) { scanLanes(lanes, n, c); }
void filterLanesWide(LaneFilters& f, const float* lanes, int n, int m, double* lowSum, int* hfBlocks) {
    filterLanes(f, lanes, n, m, lowSum, hfBlocks);
}

#endif

}  // namespace visuals

void ScpCounters::add(const ScpHits& h) {
    symmetryWarnings += h.symmetry;
    meanWarnings += h.mean;
    clipWarnings += h.clip;
    lpfWarnings += h.lpf;
    hfWarnings += h.hf;
    peakWarnings += h.peak;
}

VisualsSettings VisualsSettings::current() {
    const UserSettingsManager& u = UserSettingsManager::sharedInstance();
    VisualsSettings s;
    s.gainMode = u.gainMode.load(std::memory_order_relaxed);
    s.disableAllWarnings = u.disableAllWarnings;
    s.lowSensitivity = u.lowSensitivity;
    return s;
}

bool VisualsAnalyzer::loopsAvailable(Loops loops) {
    switch (loops) {
    case Loops::Plain: return true;
    case Loops::Wide: return visuals::wideLoopsAvailable();
    case Loops::Wide8: return visuals::wide8LoopsAvailable();
    }
    return false;
}

VisualsAnalyzer::Loops VisualsAnalyzer::bestLoops() {
    return loopsAvailable(Loops::Wide8) ? Loops::Wide8 : loopsAvailable(Loops::Wide) ? Loops::Wide : Loops::Plain;
}

VisualsAnalyzer::VisualsAnalyzer(double sampleRate, Loops loops) {
    if (loops == Loops::Wide8 && !loopsAvailable(loops)) loops = Loops::Wide;
    if (loops == Loops::Wide && !loopsAvailable(loops)) loops = Loops::Plain;
    loops_ = loops;
    static_assert(visuals::kWideLanes == 8 && visuals::kLanes == 4);  // batchLanes()
    setSampleRate(sampleRate);
}

void VisualsAnalyzer::setSampleRate(double sampleRate) {
    if (!(sampleRate > 0.0)) sampleRate = 48000.0;
    sampleRate_ = sampleRate;
    n_ = std::clamp(static_cast<int>(std::trunc(sampleRate / 48000.0 * 512.0)), 16, kMaxWindow);
    m_ = std::clamp(static_cast<int>(std::trunc(sampleRate / 48000.0 * 64.0)), 1, n_ / 8);
    for (int k = 0; k < kPositions; ++k) {
        lpf_[k].design(Biquad::Type::LowPass, sampleRate, kLowCorner, kQ);
        hpf_[k].design(Biquad::Type::HighPass, sampleRate, kHighCorner, kQ);
    }
    hitCounter_.fill(0);
}

float VisualsAnalyzer::lowThresholdDb(int lowSensitivity) {
    switch (lowSensitivity) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return -6.0f;
    case 2: return -24.0f;
    case 3: return -30.0f;
    default: return -24.0f;
    }
}

float VisualsAnalyzer::gainFactor(int gainDb, const VisualsSettings& settings) {
    return settings.gainMode == 1 ? std::pow(10.0f, static_cast<float>(gainDb / 20.0)) : 1.0f;
}

namespace {
// The level of a window from its sum of squares; dB gets -100 for a silent window.
float levelOf(double sum, int n, float* dB) {
    const float rms = static_cast<float>(std::sqrt(sum / n));
    *dB = 20.0f * std::log10(rms);
    return rms;
}
}  // namespace

WindowAnalysis VisualsAnalyzer::levelOnly(const float* in, float gain, bool applyGain) const {
    WindowAnalysis r;
    const int n = n_;
    const double sum =
        wide() ? visuals::sumSquaresWide(in, gain, applyGain, n) : visuals::sumSquares(in, gain, applyGain, n);
    float dB = 0.0f;
    levelOf(sum, n, &dB);
    r.rms = std::isinf(dB) ? -200.0f : dB;
    return r;
}

bool VisualsAnalyzer::pendingAt(int position) const {
    for (int l = 0; l < batchCount_; ++l)
        if (batch_[static_cast<size_t>(l)].position == position) return true;
    for (int l = 0; l < levelCount_; ++l)
        if (levels_[static_cast<size_t>(l)].position == position) return true;
    return false;
}

void VisualsAnalyzer::runLevels(const VisualsSettings& settings, std::span<VisualsStripResult> results) {
    const int count = levelCount_;
    levelCount_ = 0;
    if (count == 0) return;
    const int n = n_;
    static_assert(kLevelLanes == visuals::kLanes);
    const float* in[kLevelLanes];
    float gain[kLevelLanes];
    for (int l = 0; l < kLevelLanes; ++l) {
        in[l] = l < count ? levels_[static_cast<size_t>(l)].in : silence_;
        gain[l] = l < count ? levels_[static_cast<size_t>(l)].gain : 1.0f;
    }
    double sums[kLevelLanes];
    if (wide()) visuals::sumSquaresLanesWide(in, gain, settings.gainMode == 1, n, sums);
    else visuals::sumSquaresLanes(in, gain, settings.gainMode == 1, n, sums);
    for (int l = 0; l < count; ++l) {
        const Pending& p = levels_[static_cast<size_t>(l)];
        p.queue->consume(static_cast<size_t>(n) * sizeof(float));
        float dB = 0.0f;
        levelOf(sums[l], n, &dB);
        VisualsStripResult& r = results[p.strip];
        r.measured = true;
        r.rms = std::isinf(dB) ? -200.0f : dB;
    }
}

WindowAnalysis VisualsAnalyzer::analyzeWindow(int position, const float* in, int gainDb, bool scpEnabled,
                                              const VisualsSettings& settings) {
    if (position < 0 || position >= kPositions || in == nullptr) return WindowAnalysis{};
    const float g = gainFactor(gainDb, settings);
    if (!scpEnabled || settings.disableAllWarnings) return levelOnly(in, g, settings.gainMode == 1);
    batchCount_ = 0;
    batch_[0] = Pending{position, in, g, nullptr, 0};
    batchCount_ = 1;
    runBatch(settings);
    return batchOut_[0];
}

void VisualsAnalyzer::runBatch(const VisualsSettings& settings) {
    const int count = batchCount_;
    batchCount_ = 0;
    if (count == 0) return;
    const int n = n_;
    const bool applyGain = settings.gainMode == 1;
    const int lanes = batchLanes();
    const bool wide8 = loops_ == Loops::Wide8;
    const float* in[kMaxLanes];
    float gain[kMaxLanes];
    for (int l = 0; l < lanes; ++l) {
        in[l] = l < count ? batch_[static_cast<size_t>(l)].in : silence_;
        gain[l] = l < count ? batch_[static_cast<size_t>(l)].gain : 1.0f;
    }
    double sums[kMaxLanes];
    // The AVX-512 filters add up the levels' sums where they can, as the samples pass.
    const bool sumsInFilters = wide8 && visuals::filterSumsWide8(n, m_);
    if (wide8) visuals::prepareLanesWide8(in, gain, applyGain, n, lanes_, sumsInFilters ? nullptr : sums);
    else if (wide()) visuals::prepareLanesWide(in, gain, applyGain, n, lanes_, sums);
    else visuals::prepareLanes(in, gain, applyGain, n, lanes_, sums, lanes);
    // The windows are read: their queues may take new blocks there.
    const size_t windowBytes = static_cast<size_t>(n) * sizeof(float);
    for (int l = 0; l < count; ++l)
        if (LockFreeByteQueue* q = batch_[static_cast<size_t>(l)].queue) q->consume(windowBytes);

    // Both filters run on every checked window, whatever the settings, so
    // their state follows the input without gaps.
    visuals::LaneFilters f;
    for (int l = 0; l < lanes; ++l) {
        const Biquad* pair[2] = {&lpf_[0], &hpf_[0]};
        Biquad::State st[2] = {};
        if (l < count) {
            const size_t k = static_cast<size_t>(batch_[static_cast<size_t>(l)].position);
            pair[0] = &lpf_[k];
            pair[1] = &hpf_[k];
            st[0] = pair[0]->state();
            st[1] = pair[1]->state();
        }
        for (int t = 0; t < 2; ++t) {
            f.b0[t][l] = pair[t]->b0();
            f.b1[t][l] = pair[t]->b1();
            f.b2[t][l] = pair[t]->b2();
            f.a1[t][l] = pair[t]->a1();
            f.a2[t][l] = pair[t]->a2();
            f.x1[t][l] = st[t].x1;
            f.x2[t][l] = st[t].x2;
            f.y1[t][l] = st[t].y1;
            f.y2[t][l] = st[t].y2;
        }
    }
    double lowSum[kMaxLanes] = {};
    int hfBlocks[kMaxLanes] = {};
    if (wide8) visuals::filterLanesWide8(f, lanes_, n, m_, lowSum, hfBlocks, sumsInFilters ? sums : nullptr);
    else if (wide()) visuals::filterLanesWide(f, lanes_, n, m_, lowSum, hfBlocks);
    else visuals::filterLanes(f, lanes_, n, m_, lowSum, hfBlocks, lanes);

    // The levels, and which lanes are loud enough to count.
    bool scan = false;
    float rms[kMaxLanes], dB[kMaxLanes];
    for (int l = 0; l < count; ++l) {
        rms[l] = levelOf(sums[l], n, &dB[l]);
        scan |= rms[l] > 0.0001f;
    }
    visuals::LaneCounts counts;
    if (scan) {
        if (wide8) visuals::scanLanesWide8(lanes_, n, counts);
        else if (wide()) visuals::scanLanesWide(lanes_, n, counts);
        else visuals::scanLanes(lanes_, n, counts, lanes);
    }

    const float threshold = lowThresholdDb(settings.lowSensitivity);
    for (int l = 0; l < count; ++l) {
        const int k = batch_[static_cast<size_t>(l)].position;
        Biquad& lpf = lpf_[static_cast<size_t>(k)];
        Biquad& hpf = hpf_[static_cast<size_t>(k)];
        lpf.setState({f.x1[0][l], f.x2[0][l], f.y1[0][l], f.y2[0][l]});
        hpf.setState({f.x1[1][l], f.x2[1][l], f.y1[1][l], f.y2[1][l]});
        lpf.flushDenormals();
        hpf.flushDenormals();

        WindowAnalysis& r = batchOut_[static_cast<size_t>(l)];
        r = WindowAnalysis{};
        r.rms = std::isinf(dB[l]) ? -200.0f : dB[l];
        r.checked = true;
        WindowStats& s = r.stats;
        if (rms[l] > 0.0001f) {
            s.balance = counts.balance[l];
            s.peaks = counts.peaks[l];
            s.crossings = counts.crossings[l];
            s.maxima = counts.maxima[l];
            s.jumpOver2dB = counts.jump[l];
            if (rms[l] > 0.001f) {
                if (std::abs(s.balance / (n - 2)) > 0.9999) r.hits.symmetry = true;
                const float level = std::isinf(dB[l]) ? -100.0f : dB[l];
                if (static_cast<int>(level) >= -31 && !s.jumpOver2dB) r.hits.mean = true;
            }
            if (s.maxima < 7 && s.crossings < 7) r.hits.clip = true;
        }
        s.lowDb = 20.0f * std::log10(static_cast<float>(std::sqrt(lowSum[l] / n)));
        s.hfBlocks = hfBlocks[l];
        if (settings.lowSensitivity != 0 && s.lowDb > threshold) r.hits.lpf = true;

        int32_t& run = hitCounter_[static_cast<size_t>(k)];
        if (hfBlocks[l] >= 2) {
            ++run;
        } else {
            run = 0;
        }
        if (run >= 3) r.hits.hf = true;
        if (s.peaks >= 6) r.hits.peak = true;
    }
}

int VisualsAnalyzer::runPass(std::span<const VisualsStrip> strips, std::span<LockFreeByteQueue* const> queues,
                             const VisualsSettings& settings, std::span<VisualsStripResult> results) {
    const size_t windowBytes = static_cast<size_t>(n_) * sizeof(float);
    const bool checks = !settings.disableAllWarnings;
    int taken = 0;
    const size_t count = std::min(strips.size(), results.size());
    for (size_t i = 0; i < count; ++i) results[i] = VisualsStripResult{};
    batchCount_ = 0;
    levelCount_ = 0;
    // Windows wait in their queues until their batch is full (checked
    // windows in one, windows measured for their level alone in the other);
    // a strip reading a position that has one waiting waits for it to be
    // analysed, so the filters and the queue see that position's windows in
    // order.
    const auto flush = [&] {
        const int pending = batchCount_;
        runBatch(settings);
        for (int l = 0; l < pending; ++l) {
            const WindowAnalysis& a = batchOut_[static_cast<size_t>(l)];
            VisualsStripResult& r = results[batch_[static_cast<size_t>(l)].strip];
            r.measured = true;
            r.rms = a.rms;
            r.hits = a.hits;
        }
    };
    for (size_t i = 0; i < count; ++i) {
        const VisualsStrip& strip = strips[i];
        const int k = strip.indexInInputStream;
        if (k < 0 || k >= kPositions || static_cast<size_t>(k) >= queues.size() || queues[k] == nullptr) continue;
        if (pendingAt(k)) {
            flush();
            runLevels(settings, results.first(count));
        }
        LockFreeByteQueue& q = *queues[static_cast<size_t>(k)];
        size_t filled = 0;
        const uint8_t* tail = q.tail(&filled);
        if (tail == nullptr || filled < windowBytes) break;
        ++taken;
        const auto* window = reinterpret_cast<const float*>(tail);
        const float g = gainFactor(strip.gain, settings);
        if (!strip.scpEnabled || !checks) {
            levels_[static_cast<size_t>(levelCount_++)] = Pending{k, window, g, &q, i};
            if (levelCount_ == kLevelLanes) runLevels(settings, results.first(count));
            continue;
        }
        batch_[static_cast<size_t>(batchCount_++)] = Pending{k, window, g, &q, i};
        if (batchCount_ == batchLanes()) flush();
    }
    flush();
    runLevels(settings, results.first(count));
    return taken;
}

}  // namespace ks
