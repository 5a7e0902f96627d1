#include "audio/VisualsAnalyzer.h"

#include "core/UserSettingsManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

namespace {

// The two filters of a window side by side, one in each lane of a two-double
// vector. Built for the baseline and for AVX2 with FMA like the engine's
// mixing loops; the loader picks one once.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(KESTRUNE_SANITIZED)
#define KS_FILTER_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KS_FILTER_CLONES
#endif

using v2d = double __attribute__((vector_size(16)));
struct PairFilter {
    v2d b0, b1, b2, a1, a2;  // coefficients: low-pass lane 0, high-pass lane 1
    v2d x1, x2, y1, y2;      // state
};

// Filters the window; the filtered samples are rounded to float as they would
// be in a work block. Adds the low-passed squares to *lowSum and counts the
// high-passed sub-blocks 1..7 above the RMS threshold in *hfBlocks.
KS_FILTER_CLONES void filterWindow(PairFilter& f, const float* w, int n, int m, double* lowSum, int* hfBlocks) {
    const v2d b0 = f.b0, b1 = f.b1, b2 = f.b2, a1 = f.a1, a2 = f.a2;
    v2d x1 = f.x1, x2 = f.x2, y1 = f.y1, y2 = f.y2;
    for (int j = 0; j * m < n; ++j) {
        const int end = std::min(n, (j + 1) * m);
        v2d sq = {0.0, 0.0};
        for (int i = j * m; i < end; ++i) {
            const double xs = w[i];
            const v2d x = {xs, xs};
            const v2d partial = b0 * x + b1 * x1 + b2 * x2 - a2 * y2;
            const v2d y = partial - a1 * y1;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            const v2d r = {static_cast<double>(static_cast<float>(y[0])), static_cast<double>(static_cast<float>(y[1]))};
            sq += r * r;
        }
        *lowSum += sq[0];
        if (j >= 1 && j <= 7 && std::sqrt(sq[1] / m) > kHfBlockRms) ++*hfBlocks;
    }
    f.x1 = x1;
    f.x2 = x2;
    f.y1 = y1;
    f.y2 = y2;
}

}  // namespace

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

VisualsAnalyzer::VisualsAnalyzer(double sampleRate) { setSampleRate(sampleRate); }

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

WindowAnalysis VisualsAnalyzer::analyzeWindow(int position, const float* in, int gainDb, bool scpEnabled,
                                              const VisualsSettings& settings) {
    WindowAnalysis r;
    if (position < 0 || position >= kPositions || in == nullptr) return r;
    const int n = n_;
    const float* w = in;
    if (settings.gainMode == 1) {
        const float g = std::pow(10.0f, static_cast<float>(gainDb / 20.0));
        for (int i = 0; i < n; ++i) vis_[i] = in[i] * g;
        w = vis_;
    }

    // Four partial sums keep the adds independent.
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    int i4 = 0;
    for (; i4 + 3 < n; i4 += 4)
        for (int j = 0; j < 4; ++j) sums[j] += static_cast<double>(w[i4 + j]) * static_cast<double>(w[i4 + j]);
    for (; i4 < n; ++i4) sums[0] += static_cast<double>(w[i4]) * static_cast<double>(w[i4]);
    const double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    const float rms = static_cast<float>(std::sqrt(sum / n));
    float dB = 20.0f * std::log10(rms);
    if (std::isinf(dB)) {
        r.rms = -200.0f;
        dB = -100.0f;
    } else {
        r.rms = dB;
    }
    if (!scpEnabled || settings.disableAllWarnings) return r;
    r.checked = true;

    WindowStats& s = r.stats;
    if (rms > 0.0001f) {
        // Counted without branches: on noisy material the comparisons are
        // unpredictable.
        int balance = 0, peaks = 0, crossings = 0, maxima = 0, jump = 0;
        for (int i = 1; i < n - 1; ++i) {
            const float prev = w[i - 1];
            const float cur = w[i];
            const float next = w[i + 1];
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
        s.balance = balance;
        s.peaks = peaks;
        s.crossings = crossings;
        s.maxima = maxima;
        s.jumpOver2dB = jump != 0;
        if (rms > 0.001f) {
            if (std::abs(s.balance / (n - 2)) > 0.9999) r.hits.symmetry = true;
            if (static_cast<int>(dB) >= -31 && !s.jumpOver2dB) r.hits.mean = true;
        }
        if (s.maxima < 7 && s.crossings < 7) r.hits.clip = true;
    }

    // Both filters run on every checked window, whatever the settings, so
    // their state follows the input without gaps. They run side by side, one
    // in each lane of a two-double vector; the filtered samples are rounded
    // to float as they would be in a work block.
    Biquad& lpf = lpf_[static_cast<size_t>(position)];
    Biquad& hpf = hpf_[static_cast<size_t>(position)];
    const int m = m_;
    double lowSum = 0.0;
    int hfBlocks = 0;
    {
        PairFilter f;
        f.b0 = v2d{lpf.b0(), hpf.b0()};
        f.b1 = v2d{lpf.b1(), hpf.b1()};
        f.b2 = v2d{lpf.b2(), hpf.b2()};
        f.a1 = v2d{lpf.a1(), hpf.a1()};
        f.a2 = v2d{lpf.a2(), hpf.a2()};
        const Biquad::State ls = lpf.state(), hs = hpf.state();
        f.x1 = v2d{ls.x1, hs.x1};
        f.x2 = v2d{ls.x2, hs.x2};
        f.y1 = v2d{ls.y1, hs.y1};
        f.y2 = v2d{ls.y2, hs.y2};
        filterWindow(f, w, n, m, &lowSum, &hfBlocks);
        lpf.setState({f.x1[0], f.x2[0], f.y1[0], f.y2[0]});
        hpf.setState({f.x1[1], f.x2[1], f.y1[1], f.y2[1]});
    }
    lpf.flushDenormals();
    hpf.flushDenormals();
    s.lowDb = 20.0f * std::log10(static_cast<float>(std::sqrt(lowSum / n)));
    s.hfBlocks = hfBlocks;

    const float threshold = lowThresholdDb(settings.lowSensitivity);
    if (settings.lowSensitivity != 0 && s.lowDb > threshold) r.hits.lpf = true;

    int32_t& run = hitCounter_[static_cast<size_t>(position)];
    if (hfBlocks >= 2) {
        ++run;
    } else {
        run = 0;
    }
    if (run >= 3) r.hits.hf = true;

    if (s.peaks >= 6) r.hits.peak = true;
    return r;
}

int VisualsAnalyzer::runPass(std::span<const VisualsStrip> strips, std::span<LockFreeByteQueue* const> queues,
                             const VisualsSettings& settings, std::span<VisualsStripResult> results) {
    const int64_t windowBytes = static_cast<int64_t>(n_) * 4;
    int taken = 0;
    const size_t count = std::min(strips.size(), results.size());
    for (size_t i = 0; i < count; ++i) results[i] = VisualsStripResult{};
    for (size_t i = 0; i < count; ++i) {
        const VisualsStrip& strip = strips[i];
        const int k = strip.indexInInputStream;
        if (k < 0 || k >= kPositions || static_cast<size_t>(k) >= queues.size() || queues[k] == nullptr) continue;
        LockFreeByteQueue& q = *queues[static_cast<size_t>(k)];
        size_t filled = 0;
        const uint8_t* tail = q.tail(&filled);
        if (tail == nullptr || filled < static_cast<size_t>(windowBytes)) break;
        float window[kMaxWindow];
        std::memcpy(window, tail, static_cast<size_t>(windowBytes));
        const WindowAnalysis a = analyzeWindow(k, window, strip.gain, strip.scpEnabled, settings);
        q.consume(static_cast<size_t>(windowBytes));
        results[i].measured = true;
        results[i].rms = a.rms;
        results[i].hits = a.hits;
        ++taken;
    }
    return taken;
}

}  // namespace ks
