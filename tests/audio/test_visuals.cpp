#include "audio/VisualsAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

using namespace ks;

namespace {

constexpr double kPi = std::numbers::pi;

std::function<float(int)> dc(double v) {
    return [v](int) { return static_cast<float>(v); };
}
std::function<float(int)> sine(double amp, double freq, double rate) {
    return [=](int i) { return static_cast<float>(amp * std::sin(2.0 * kPi * freq * i / rate)); };
}
std::function<float(int)> square(double freq, double rate) {
    return [=](int i) { return std::fmod(i * freq / rate, 1.0) < 0.5 ? 1.0f : -1.0f; };
}
// A quiet 1 kHz sine with `count` samples of 0.995 in the last window.
std::function<float(int)> spikes(int count, int window) {
    return [=](int i) {
        const int inWindow = i % window;
        if (inWindow >= 100 && inWindow < 100 + 40 * count && (inWindow - 100) % 40 == 0) return 0.995f;
        return static_cast<float>(0.3 * std::sin(2.0 * kPi * 1000.0 * i / 48000.0));
    };
}
// f for the first `windows` windows, silence in window `silentWindow`.
std::function<float(int)> withSilentWindow(std::function<float(int)> f, int window, int silentWindow) {
    return [=](int i) { return i / window == silentWindow ? 0.0f : f(i); };
}

ScpHits hits(std::initializer_list<const char*> names) {
    ScpHits h;
    for (const char* n : names) {
        const std::string s(n);
        if (s == "symmetry") h.symmetry = true;
        else if (s == "mean") h.mean = true;
        else if (s == "clip") h.clip = true;
        else if (s == "lpf") h.lpf = true;
        else if (s == "hf") h.hf = true;
        else if (s == "peak") h.peak = true;
        else ADD_FAILURE() << "unknown check " << n;
    }
    return h;
}

std::string describe(const ScpHits& h) {
    std::string s;
    if (h.symmetry) s += "symmetry ";
    if (h.mean) s += "mean ";
    if (h.clip) s += "clip ";
    if (h.lpf) s += "lpf ";
    if (h.hf) s += "hf ";
    if (h.peak) s += "peak ";
    return s.empty() ? "none" : s;
}

VisualsSettings settings(int lowSensitivity = 0, int gainMode = 1, bool disableAll = false) {
    VisualsSettings s;
    s.lowSensitivity = lowSensitivity;
    s.gainMode = gainMode;
    s.disableAllWarnings = disableAll;
    return s;
}

constexpr float kAny = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// The SCP signal table: each row feeds `windows` consecutive windows of a
// signal to a fresh analyzer (input position 0) and checks the last one.
TEST(VisualsAnalyzer, ScpSignalTable) {
    struct Row {
        const char* name;
        double rate;
        VisualsSettings settings;
        bool scpEnabled;
        int gain;
        int windows;
        std::function<float(int)> signal;
        ScpHits expected;
        float rmsDb;  // kAny: not checked
    };
    const Row rows[] = {
        // Clipping, asymmetry, loud and steady.
        {"dc +0.5", 48000, settings(), true, 0, 1, dc(0.5), hits({"symmetry", "mean", "clip"}), -6.0206f},
        {"dc -0.5", 48000, settings(), true, 0, 1, dc(-0.5), hits({"symmetry", "mean", "clip"}), -6.0206f},
        {"dc +0.5 at 96 kHz", 96000, settings(), true, 0, 1, dc(0.5), hits({"symmetry", "mean", "clip"}), -6.0206f},
        {"over-range dc 1.5 gives no symmetry", 48000, settings(), true, 0, 1, dc(1.5), hits({"mean", "clip", "peak"}), 3.5218f},
        {"square 100 Hz full scale", 48000, settings(), true, 0, 1, square(100, 48000), hits({"mean", "clip", "peak"}), 0.0f},
        {"square 1 kHz full scale", 48000, settings(), true, 0, 1, square(1000, 48000), hits({"mean", "peak"}), 0.0f},
        {"sine 0.5 at 1 kHz", 48000, settings(), true, 0, 1, sine(0.5, 1000, 48000), hits({}), kAny},
        {"sine 0.5 at 1 kHz, 96 kHz", 96000, settings(), true, 0, 1, sine(0.5, 1000, 96000), hits({}), kAny},
        {"steady at -31.95 dB counts", 48000, settings(), true, 0, 1, dc(std::pow(10.0, -31.95 / 20)), hits({"mean", "clip"}), kAny},
        {"steady at -32.01 dB does not", 48000, settings(), true, 0, 1, dc(std::pow(10.0, -32.01 / 20)), hits({"clip"}), kAny},
        // Gain before measuring.
        {"dc 0.05 with +20 dB gain", 48000, settings(), true, 20, 1, dc(0.05), hits({"symmetry", "mean", "clip"}), -6.0206f},
        {"dc 0.05, gain not applied", 48000, settings(0, 0), true, 20, 1, dc(0.05), hits({"mean", "clip"}), -26.0206f},
        // Peaks: more than five samples above 0.99.
        {"six peaks", 48000, settings(), true, 0, 1, spikes(6, 512), hits({"peak"}), kAny},
        {"five peaks", 48000, settings(), true, 0, 1, spikes(5, 512), hits({}), kAny},
        // Low frequencies, after the 50 Hz filter has settled (a 50 Hz wave
        // crosses zero once or twice per window: a clipping hit as well).
        {"50 Hz 0.2, sensitivity 1", 48000, settings(1), true, 0, 30, sine(0.2, 50, 48000), hits({"clip", "lpf"}), kAny},
        {"50 Hz 0.02, sensitivity 1", 48000, settings(1), true, 0, 30, sine(0.02, 50, 48000), hits({"clip"}), kAny},
        {"50 Hz 0.02, sensitivity 2", 48000, settings(2), true, 0, 30, sine(0.02, 50, 48000), hits({"clip", "lpf"}), kAny},
        {"50 Hz 0.02, sensitivity 3", 48000, settings(3), true, 0, 30, sine(0.02, 50, 48000), hits({"clip", "lpf"}), kAny},
        {"50 Hz 0.02, other sensitivity", 48000, settings(9), true, 0, 30, sine(0.02, 50, 48000), hits({"clip", "lpf"}), kAny},
        {"50 Hz 0.2, sensitivity 0", 48000, settings(0), true, 0, 30, sine(0.2, 50, 48000), hits({"clip"}), kAny},
        {"1 kHz, sensitivity 3", 48000, settings(3), true, 0, 30, sine(0.5, 1000, 48000), hits({}), kAny},
        // High frequencies: only the third window in a row counts, and every one after.
        {"20 kHz, one window", 48000, settings(), true, 0, 1, sine(0.1, 20000, 48000), hits({}), kAny},
        {"20 kHz, two windows", 48000, settings(), true, 0, 2, sine(0.1, 20000, 48000), hits({}), kAny},
        {"20 kHz, three windows", 48000, settings(), true, 0, 3, sine(0.1, 20000, 48000), hits({"hf"}), kAny},
        {"20 kHz, four windows", 48000, settings(), true, 0, 4, sine(0.1, 20000, 48000), hits({"hf"}), kAny},
        {"20 kHz, three windows at 96 kHz", 96000, settings(), true, 0, 3, sine(0.1, 20000, 96000), hits({"hf"}), kAny},
        {"20 kHz run broken by silence", 48000, settings(), true, 0, 5,
         withSilentWindow(sine(0.1, 20000, 48000), 512, 3), hits({}), kAny},
        // Silence and checks off.
        {"silence", 48000, settings(3), true, 0, 1, dc(0.0), hits({}), -200.0f},
        {"checks off for the strip", 48000, settings(), false, 0, 1, dc(0.5), hits({}), -6.0206f},
        {"all warnings disabled", 48000, settings(0, 1, true), true, 0, 1, dc(0.5), hits({}), -6.0206f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VisualsAnalyzer a(row.rate);
        const int n = a.windowLength();
        ASSERT_EQ(n, row.rate > 50000 ? 1024 : 512);
        ASSERT_EQ(a.subBlockLength(), n / 8);
        std::vector<float> w(static_cast<size_t>(n));
        WindowAnalysis last;
        for (int k = 0; k < row.windows; ++k) {
            for (int i = 0; i < n; ++i) w[static_cast<size_t>(i)] = row.signal(k * n + i);
            last = a.analyzeWindow(0, w.data(), row.gain, row.scpEnabled, row.settings);
        }
        EXPECT_EQ(describe(last.hits), describe(row.expected));
        if (!std::isnan(row.rmsDb)) {
            EXPECT_NEAR(last.rms, row.rmsDb, 0.001f);
        }
        EXPECT_EQ(last.checked, row.scpEnabled && !row.settings.disableAllWarnings);
    }
}

TEST(VisualsAnalyzer, WaveformFiguresOfKnownWindows) {
    VisualsAnalyzer a(48000);
    std::vector<float> w(512);
    for (int i = 0; i < 512; ++i) w[static_cast<size_t>(i)] = sine(0.5, 1000, 48000)(i);
    WindowAnalysis r = a.analyzeWindow(5, w.data(), 0, true, settings());
    EXPECT_EQ(r.stats.crossings, 21);
    EXPECT_EQ(r.stats.maxima, 11);
    EXPECT_TRUE(r.stats.jumpOver2dB);
    EXPECT_EQ(r.stats.peaks, 0);

    for (int i = 0; i < 512; ++i) w[static_cast<size_t>(i)] = square(100, 48000)(i);
    r = a.analyzeWindow(6, w.data(), 0, true, settings());
    EXPECT_EQ(r.stats.peaks, 510);
    EXPECT_EQ(r.stats.maxima, 0);
    EXPECT_LE(r.stats.crossings, 3);
    EXPECT_EQ(r.stats.balance, 510 - 2 * 240);
    EXPECT_FALSE(r.stats.jumpOver2dB);

    // One zero sample against a non-zero one is an infinite jump.
    std::fill(w.begin(), w.end(), 0.5f);
    w[200] = 0.0f;
    r = a.analyzeWindow(7, w.data(), 0, true, settings());
    EXPECT_TRUE(r.stats.jumpOver2dB);
    EXPECT_FALSE(r.hits.mean);
    EXPECT_FALSE(r.hits.symmetry);
}

TEST(VisualsAnalyzer, HighFrequencyRunsBelongToTheInputPosition) {
    VisualsAnalyzer a(48000);
    std::vector<float> hf(512), quiet(512, 0.0f);
    for (int i = 0; i < 512; ++i) hf[static_cast<size_t>(i)] = sine(0.1, 20000, 48000)(i);
    for (int k = 0; k < 2; ++k) a.analyzeWindow(3, hf.data(), 0, true, settings());
    a.analyzeWindow(4, quiet.data(), 0, true, settings());
    EXPECT_EQ(a.hitCounter(3), 2);
    EXPECT_EQ(a.hitCounter(4), 0);
    EXPECT_TRUE(a.analyzeWindow(3, hf.data(), 0, true, settings()).hits.hf);
    a.setSampleRate(96000);
    EXPECT_EQ(a.hitCounter(3), 0);
}

TEST(VisualsAnalyzer, CountersAddHits) {
    ScpCounters c;
    c.add(hits({"symmetry", "clip"}));
    c.add(hits({"clip", "peak", "hf", "lpf", "mean"}));
    EXPECT_EQ(c, (ScpCounters{1, 1, 2, 1, 1, 1}));
}

// A pass walks the strips in list order and finds each strip's samples by its
// position in the input stream; the walk ends at the first short queue.
TEST(VisualsAnalyzer, PassTakesWindowsByInputPosition) {
    VisualsAnalyzer a(48000);
    std::vector<std::unique_ptr<LockFreeByteQueue>> owned;
    std::vector<LockFreeByteQueue*> queues;
    for (int k = 0; k < 3; ++k) {
        owned.push_back(std::make_unique<LockFreeByteQueue>(20480));
        queues.push_back(owned.back().get());
    }
    auto fill = [&](int k, float v, int samples) {
        std::vector<float> block(static_cast<size_t>(samples), v);
        ASSERT_TRUE(queues[static_cast<size_t>(k)]->produce(block.data(), block.size() * 4));
    };
    fill(0, 0.5f, 512 + 100);  // strip "B"
    fill(1, 0.25f, 512 * 2);   // strip "A"
    fill(2, 0.1f, 300);        // strip "D": short
    const std::vector<VisualsStrip> strips = {
        {1, 0, true},   // A at input position 1
        {-1, 0, true},  // C without a valid input
        {0, 0, false},  // B at position 0, checks off
        {2, 0, true},   // D: short queue, the walk ends
        {1, 0, true},   // E (never reached)
    };
    std::vector<VisualsStripResult> results(strips.size());
    EXPECT_EQ(a.runPass(strips, queues, settings(), results), 2);
    EXPECT_TRUE(results[0].measured);
    EXPECT_NEAR(results[0].rms, -12.0412f, 0.001f);
    EXPECT_EQ(describe(results[0].hits), "symmetry mean clip ");
    EXPECT_FALSE(results[1].measured);
    EXPECT_TRUE(results[2].measured);
    EXPECT_NEAR(results[2].rms, -6.0206f, 0.001f);
    EXPECT_FALSE(results[2].hits.any());
    EXPECT_FALSE(results[3].measured);
    EXPECT_FALSE(results[4].measured);
    EXPECT_EQ(queues[0]->fillCount(), 100u * 4);
    EXPECT_EQ(queues[1]->fillCount(), 512u * 4);
    EXPECT_EQ(queues[2]->fillCount(), 300u * 4);
}
