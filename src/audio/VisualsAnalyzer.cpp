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
constexpr double kJumpRatio = 1.2589254117941673;  // 10^0.1
constexpr double kLowCorner = 50.0;
constexpr double kHighCorner = 18000.0;
constexpr double kQ = 8.0;
constexpr double kHfBlockRms = 0.04;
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

    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += static_cast<double>(w[i]) * static_cast<double>(w[i]);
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
        for (int i = 1; i < n - 1; ++i) {
            const float prev = w[i - 1];
            const float cur = w[i];
            const float next = w[i + 1];
            const float a = std::fabs(cur);
            if (a > 0.1f && a <= 1.0f) s.balance += cur > 0.0f ? 1 : -1;
            if (a > 0.99f) ++s.peaks;
            if ((prev < 0.0f && cur > 0.0f) || (prev > 0.0f && cur < 0.0f)) ++s.crossings;
            if (prev < cur && next < cur) ++s.maxima;
            const float ap = std::fabs(prev);
            const double hi = std::max(ap, a);
            const double lo = std::min(ap, a);
            if (hi > 0.0 && hi >= lo * kJumpRatio) s.jumpOver2dB = true;
        }
        if (rms > 0.001f) {
            if (std::abs(s.balance / (n - 2)) > 0.9999) r.hits.symmetry = true;
            if (static_cast<int>(dB) >= -31 && !s.jumpOver2dB) r.hits.mean = true;
        }
        if (s.maxima < 7 && s.crossings < 7) r.hits.clip = true;
    }

    // Both filters run on every checked window, whatever the settings, so
    // their state follows the input without gaps. The filtered samples are
    // rounded to float as they would be in a work block.
    Biquad& lpf = lpf_[static_cast<size_t>(position)];
    Biquad& hpf = hpf_[static_cast<size_t>(position)];
    const int m = m_;
    double lowSum = 0.0;
    int hfBlocks = 0;
    for (int j = 0; j * m < n; ++j) {
        const int end = std::min(n, (j + 1) * m);
        double blockSum = 0.0;
        for (int i = j * m; i < end; ++i) {
            const double x = w[i];
            const float yl = static_cast<float>(lpf.step(x));
            const float yh = static_cast<float>(hpf.step(x));
            lowSum += static_cast<double>(yl) * yl;
            blockSum += static_cast<double>(yh) * yh;
        }
        if (j >= 1 && j <= 7 && std::sqrt(blockSum / m) > kHfBlockRms) ++hfBlocks;
    }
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
