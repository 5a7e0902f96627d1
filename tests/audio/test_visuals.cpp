/*
 * Checks the levels, warning hits and waveform figures of VisualsAnalyzer at three depths. The
 * first tests feed generated signals whose results can be worked out by hand, window by window or
 * through byte queues. Next, a scalar reference, PlainVisuals, runs beside the analyzer on
 * identical queue contents and must match it bit for bit. The last tests call the sample loops
 * directly and compare the plain, four-lane and eight-lane variants with each other. Filter memory
 * and high-frequency run counts belong to an input position and carry over between windows, so
 * both sides of a comparison must see the same windows in the same order.
 */
#include "audio/VisualsAnalyzer.h"

#include <gtest/gtest.h>

#include "audio/VisualsLoops.h"
#include "platform/Biquad.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace ks;

namespace {

constexpr double kPi = std::numbers::pi;

// The generators return functions of an absolute sample index, so a caller can ask for consecutive
// windows of one continuous signal.
std::function<float(int)> dc(double v) {
    return [v](int) { return static_cast<float>(v); };
}
std::function<float(int)> sine(double amp, double freq, double rate) {
    return [=](int i) { return static_cast<float>(amp * std::sin(2.0 * kPi * freq * i / rate)); };
}
// The first half of a period is +1 and the second half -1. At 100 Hz and 48 kHz a period is 480
// samples, so samples 0 to 239 are high and 240 to 479 low.
std::function<float(int)> square(double freq, double rate) {
    return [=](int i) { return std::fmod(i * freq / rate, 1.0) < 0.5 ? 1.0f : -1.0f; };
}
// A quiet 1 kHz sine with `count` samples of 0.995 in the last window.
std::function<float(int)> spikes(int count, int window) {
    // Spikes sit 40 samples apart from sample 100 on. For a count of 6 they fall at 100, 140, 180,
    // 220, 260 and 300. The sine around them stays at or below 0.3, far from the peak limit, so it
    // adds nothing to the peak count.
    return [=](int i) {
        const int inWindow = i % window;
        if (inWindow >= 100 && inWindow < 100 + 40 * count && (inWindow - 100) % 40 == 0) return 0.995f;
        return static_cast<float>(0.3 * std::sin(2.0 * kPi * 1000.0 * i / 48000.0));
    };
}
// f for the first `windows` windows, silence in window `silentWindow`.
std::function<float(int)> withSilentWindow(std::function<float(int)> f, int window, int silentWindow) {
    // Integer division turns the sample index into a window index counted from 0. With 512-sample
    // windows and silentWindow 3, samples 1536 to 2047 become zero.
    return [=](int i) { return i / window == silentWindow ? 0.0f : f(i); };
}

// An unknown name fails the test without stopping it, so a typing mistake in an expected list
// can't pass as a missing hit.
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

// Turns the flags into text so that a failed comparison names the differing checks. Names come out
// in a fixed order, and each one is followed by a space, so literals compared with this text need
// the trailing space too.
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

// By default the gain is applied (mode 1), the low-frequency check is off (sensitivity 0) and
// warnings are on.
VisualsSettings settings(int lowSensitivity = 0, int gainMode = 1, bool disableAll = false) {
    VisualsSettings s;
    s.lowSensitivity = lowSensitivity;
    s.gainMode = gainMode;
    s.disableAllWarnings = disableAll;
    return s;
}

// NaN compares unequal even to itself, so rows holding it must be recognised with std::isnan and
// not with ==.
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
        // In dB. With gain mode 1 a value of 20 multiplies the samples by 10, so a level of 0.05
        // is measured as 0.5.
        int gain;
        int windows;
        std::function<float(int)> signal;
        ScpHits expected;
        float rmsDb;  // kAny: not checked
    };
    // Several rows sit just on either side of a limit. The steady level is cut to whole dB toward
    // zero before it is compared with -31, so -31.95 becomes -31 and counts, while -32.01 becomes
    // -32 and doesn't. Both are near 0.025 in amplitude, below the 0.1 a sample needs to count
    // toward symmetry. The 1.5 row misses symmetry from the other side, since samples above 1.0
    // don't count either.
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
        // A new analyzer for each row starts with empty filter memory and run counts, so no row
        // depends on the ones before it.
        VisualsAnalyzer a(row.rate);
        const int n = a.windowLength();
        // The window covers the same time at both rates: 512 samples at 48 kHz and 1024 at 96 kHz,
        // with sub-blocks of 64 and 128 samples.
        ASSERT_EQ(n, row.rate > 50000 ? 1024 : 512);
        ASSERT_EQ(a.subBlockLength(), n / 8);
        std::vector<float> w(static_cast<size_t>(n));
        WindowAnalysis last;
        for (int k = 0; k < row.windows; ++k) {
            // The index runs on across windows (k * n + i), so the wave keeps its phase.
            // Restarting at 0 would put a step at window bounds that the filters would answer to.
            for (int i = 0; i < n; ++i) w[static_cast<size_t>(i)] = row.signal(k * n + i);
            // Just the last result is kept, but the earlier calls matter: they settle the filters
            // and build up the high-frequency run. In the row broken by silence, windows 0 to 2
            // bring the run to 3, window 3 resets it, and window 4 starts again at 1, short of a
            // hit.
            last = a.analyzeWindow(0, w.data(), row.gain, row.scpEnabled, row.settings);
        }
        EXPECT_EQ(describe(last.hits), describe(row.expected));
        if (!std::isnan(row.rmsDb)) {
            EXPECT_NEAR(last.rms, row.rmsDb, 0.001f);
        }
        // Turning off the strip's checks and disabling all warnings have the same effect here: the
        // level is still measured, but the window is not marked as checked.
        EXPECT_EQ(last.checked, row.scpEnabled && !row.settings.disableAllWarnings);
    }
}

// The three windows go to positions 5, 6 and 7, so filter memory left by one signal can't touch
// the next.
TEST(VisualsAnalyzer, WaveformFiguresOfKnownWindows) {
    VisualsAnalyzer a(48000);
    std::vector<float> w(512);
    for (int i = 0; i < 512; ++i) w[static_cast<size_t>(i)] = sine(0.5, 1000, 48000)(i);
    WindowAnalysis r = a.analyzeWindow(5, w.data(), 0, true, settings());
    // The sine has 48 samples per period and changes sign around samples 24, 48 and so on up to
    // 504, which makes 21 crossings. The start at exactly 0 is no crossing, since both neighbours
    // must have a strict sign.
    EXPECT_EQ(r.stats.crossings, 21);
    // Crests lie at sample 12 and then every 48 samples, the last at 492, which makes 11.
    EXPECT_EQ(r.stats.maxima, 11);
    // Near a zero crossing neighbouring samples differ by far more than 2 dB: one sample after the
    // crossing the sine has about half the size it has two samples after.
    EXPECT_TRUE(r.stats.jumpOver2dB);
    EXPECT_EQ(r.stats.peaks, 0);

    for (int i = 0; i < 512; ++i) w[static_cast<size_t>(i)] = square(100, 48000)(i);
    r = a.analyzeWindow(6, w.data(), 0, true, settings());
    // The first and last sample have one neighbour each and are left out, so a 512-sample window
    // has 510 that can count.
    EXPECT_EQ(r.stats.peaks, 510);
    // A maximum must be strictly above both neighbours. On the flat top of a square wave at least
    // one neighbour is equal.
    EXPECT_EQ(r.stats.maxima, 0);
    EXPECT_LE(r.stats.crossings, 3);
    // Samples 240 to 479 are negative and the other 270 inner samples positive, so the balance is
    // 270 - 240 = 30.
    EXPECT_EQ(r.stats.balance, 510 - 2 * 240);
    // The jump compares magnitudes, so a flip from +1 to -1 is no jump at all.
    EXPECT_FALSE(r.stats.jumpOver2dB);

    // One zero sample against a non-zero one is an infinite jump.
    std::fill(w.begin(), w.end(), 0.5f);
    // The zero also costs symmetry: 509 of the 510 inner samples now count, about 0.998, which is
    // under the 0.9999 needed.
    w[200] = 0.0f;
    r = a.analyzeWindow(7, w.data(), 0, true, settings());
    EXPECT_TRUE(r.stats.jumpOver2dB);
    EXPECT_FALSE(r.hits.mean);
    EXPECT_FALSE(r.hits.symmetry);
}

// A quiet window at position 4 must not break the run building up at position 3. Two windows leave
// the count at 2, the third gives the hit, and a change of sample rate starts the counts again
// from zero.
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
    // Clip is in both sets and the other five checks in one each, so a single counter stands at 2.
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
    // The queues take a length in bytes, hence the factor 4 for floats. A failing ASSERT inside a
    // lambda leaves just the lambda, and the test would then go on.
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
    // Two strips are measured: A and B. C is passed over without ending the walk, since it names
    // no queue, while D's 300 samples are too few for a window and end it.
    EXPECT_EQ(a.runPass(strips, queues, settings(), results), 2);
    EXPECT_TRUE(results[0].measured);
    // 0.25 is -12.0412 dB, which shows that the first strip in the list read queue 1 and not queue
    // 0.
    EXPECT_NEAR(results[0].rms, -12.0412f, 0.001f);
    EXPECT_EQ(describe(results[0].hits), "symmetry mean clip ");
    EXPECT_FALSE(results[1].measured);
    EXPECT_TRUE(results[2].measured);
    EXPECT_NEAR(results[2].rms, -6.0206f, 0.001f);
    // With its checks off the strip still gets a level and uses up a window, but reports no hits.
    EXPECT_FALSE(results[2].hits.any());
    EXPECT_FALSE(results[3].measured);
    EXPECT_FALSE(results[4].measured);
    // One window of 512 samples was taken from the 612 that were queued.
    EXPECT_EQ(queues[0]->fillCount(), 100u * 4);
    // A whole window is still waiting here. Strip E could have used it, but the walk had already
    // ended at D.
    EXPECT_EQ(queues[1]->fillCount(), 512u * 4);
    // The short queue keeps its samples, so a later pass can use them once enough have arrived.
    EXPECT_EQ(queues[2]->fillCount(), 300u * 4);
}

namespace {

// The pass as one strip after the other, written plainly: the figures the
// batched pass must give to the last bit.
class PlainVisuals {
public:
    // Works out the window and sub-block lengths for a rate and gives every position its own pair
    // of filters with empty memory. The choice of fused or separate multiply-adds must match the
    // loops under test, since the two round differently.
    PlainVisuals(double rate, bool fused) : fused_(fused) {
        // Cuts to whole samples. 44100 Hz gives 470.4, so 470.
        n_ = std::clamp(static_cast<int>(std::trunc(rate / 48000.0 * 512.0)), 16, VisualsAnalyzer::kMaxWindow);
        // The upper limit n_ / 8 guarantees at least eight full sub-blocks. At 44100 Hz that is 58
        // samples, and 8 * 58 = 464 leaves 6 samples over for a short ninth block.
        m_ = std::clamp(static_cast<int>(std::trunc(rate / 48000.0 * 64.0)), 1, n_ / 8);
        for (auto& f : filters_) {
            const Biquad lp = Biquad::lowPass(rate, 50.0, 8.0), hp = Biquad::highPass(rate, 18000.0, 8.0);
            f[0] = {lp.b0(), lp.b1(), lp.b2(), lp.a1(), lp.a2()};
            f[1] = {hp.b0(), hp.b1(), hp.b2(), hp.a1(), hp.a2()};
        }
    }

    int windowLength() const { return n_; }
    int hitCounter(int k) const { return run_[static_cast<size_t>(k)]; }

    // Measures one window for position k. The level comes first; unless checks are off, the
    // waveform scan, the two filters and the run count follow. Filter memory and the run change as
    // a side effect, so calls for one position must come in stream order.
    WindowAnalysis analyze(int k, const float* in, int gainDb, bool scp, const VisualsSettings& settings) {
        WindowAnalysis r;
        const int n = n_;
        // Works on a copy, so the gain doesn't change the caller's samples.
        std::vector<float> w(in, in + n);
        if (settings.gainMode == 1) {
            // 20 dB gives 10 and -20 dB gives 0.1. The power is taken in float, and a double here
            // could change the last bit of the scaled samples.
            const float g = std::pow(10.0f, static_cast<float>(gainDb / 20.0));
            for (float& v : w) v *= g;
        }
        // Four running sums take the samples in turn and are then added in pairs. Floating-point
        // addition depends on its order, so a single running sum could end in different last bits.
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        int i4 = 0;
        for (; i4 + 3 < n; i4 += 4)
            for (int j = 0; j < 4; ++j) sums[j] += mul(w[size_t(i4 + j)], w[size_t(i4 + j)]);
        // Samples beyond the last full group of four go to the first sum. With 470 samples these
        // are the last two.
        for (; i4 < n; ++i4) sums[0] += mul(w[size_t(i4)], w[size_t(i4)]);
        const float rms = static_cast<float>(std::sqrt(((sums[0] + sums[1]) + (sums[2] + sums[3])) / n));
        float dB = 20.0f * std::log10(rms);
        // A silent window has a level of 0, whose logarithm is minus infinity; it is reported as
        // -200. The local value becomes -100 instead, which keeps an infinity out of the
        // conversion to int further down, where it would be undefined.
        r.rms = std::isinf(dB) ? -200.0f : dB;
        if (std::isinf(dB)) dB = -100.0f;
        // Leaves before the filters and the run count, so a strip with checks off doesn't advance
        // the memory or the run of its position.
        if (!scp || settings.disableAllWarnings) return r;
        r.checked = true;
        WindowStats& s = r.stats;
        // Windows at or below -80 dB skip the waveform counts, so silence isn't taken for a
        // clipped signal because it has few crossings. The filters below still run, since their
        // memory must follow the signal.
        if (rms > 0.0001f) {
            // Both neighbours are read, so the scan covers samples 1 to n - 2.
            for (int i = 1; i < n - 1; ++i) {
                const float prev = w[size_t(i - 1)], cur = w[size_t(i)], next = w[size_t(i + 1)];
                const float a = std::fabs(cur), ap = std::fabs(prev);
                // Counts the sign of samples above 0.1 and up to 1.0 in size. Quiet and over-range
                // samples leave the balance alone, yet they still count in the divisor n - 2, so
                // they pull the window away from symmetry.
                if (a > 0.1f && a <= 1.0f) s.balance += cur > 0.0f ? 1 : cur < 0.0f ? -1 : 0;
                if (a > 0.99f) ++s.peaks;
                // Both signs are strict, so a step from plus through an exact zero to minus counts
                // no crossing.
                if ((prev < 0.0f && cur > 0.0f) || (prev > 0.0f && cur < 0.0f)) ++s.crossings;
                if (prev < cur && next < cur) ++s.maxima;
                const float hi = std::max(ap, a), lo = std::min(ap, a);
                // 1.2589254 is 10^(2/20), a ratio of 2 dB. Testing hi first keeps two zeros from
                // counting, while a zero beside a non-zero sample does count, as lo is then 0.
                if (hi > 0.0f && hi >= lo * 1.2589254f) s.jumpOver2dB = true;
            }
            if (rms > 0.001f) {
                if (std::abs(s.balance / (n - 2)) > 0.9999) r.hits.symmetry = true;
                // The conversion to int cuts toward zero, so levels above -32 dB pass: -31.95
                // becomes -31.
                if (static_cast<int>(dB) >= -31 && !s.jumpOver2dB) r.hits.mean = true;
            }
            // A waveform with few turning points and few sign changes counts as clipped. Both
            // counts must stay below 7, which is why a 1 kHz square with its many crossings gets
            // no clip hit although it has no maxima.
            if (s.maxima < 7 && s.crossings < 7) r.hits.clip = true;
        }
        double lowSum = 0.0;
        for (int t = 0; t < 2; ++t) {
            // Filter 0 is the 50 Hz low-pass and filter 1 the 18 kHz high-pass. Both read the
            // scaled window, not each other's output.
            Filter& f = filters_[static_cast<size_t>(k)][t];
            // The condition also admits a short block at the end when the window is no multiple of
            // the sub-block length, so every sample passes through the filter.
            for (int j = 0; j * m_ < n; ++j) {
                double sq = 0.0;
                for (int i = j * m_; i < std::min(n, (j + 1) * m_); ++i) {
                    const double x = w[size_t(i)];
                    double y;
                    // A fused step rounds once where a separate multiply and add round twice. The
                    // nesting order is part of the result as well: changing it could alter the
                    // last bits.
                    if (fused_) {
                        y = std::fma(-f.a1, f.y1,
                                     std::fma(-f.a2, f.y2, std::fma(f.b2, f.x2, std::fma(f.b0, x, mul(f.b1, f.x1)))));
                    } else {
                        // The products go through mul() so that the compiler can't fuse them on
                        // its own and turn this branch into a mix of the two.
                        y = mul(f.b0, x) + mul(f.b1, f.x1);
                        y = y + mul(f.b2, f.x2);
                        y = y - mul(f.a2, f.y2);
                        y = y - mul(f.a1, f.y1);
                    }
                    // The older value must be moved on before the newer one is overwritten, or
                    // both history slots would end up the same.
                    f.x2 = f.x1;
                    f.x1 = x;
                    f.y2 = f.y1;
                    f.y1 = y;
                    // The output is rounded to float before it is squared, while the filter memory
                    // keeps the full double. Squaring y directly would give slightly different
                    // energies.
                    const double r32 = static_cast<float>(y);
                    sq += mul(r32, r32);
                }
                // The low-pass energy covers the whole window. The high-pass check looks at
                // sub-blocks 1 to 7 and counts those with an RMS above 0.04, leaving out the first
                // block and any short one at the end.
                if (t == 0) lowSum += sq;
                else if (j >= 1 && j <= 7 && std::sqrt(sq / m_) > 0.04) ++s.hfBlocks;
            }
            // Memory that has decayed below 1e-30 becomes exactly zero, once per filter at the end
            // of a window. Doing this at another moment would change the state that the next
            // window starts from.
            for (double* v : {&f.x1, &f.x2, &f.y1, &f.y2})
                if (std::fabs(*v) < 1e-30) *v = 0.0;
        }
        // With no low-pass energy this is minus infinity, which exceeds no threshold and so gives
        // no hit.
        s.lowDb = 20.0f * std::log10(static_cast<float>(std::sqrt(lowSum / n)));
        if (settings.lowSensitivity != 0 && s.lowDb > VisualsAnalyzer::lowThresholdDb(settings.lowSensitivity))
            r.hits.lpf = true;
        int& run = run_[static_cast<size_t>(k)];
        // Two loud sub-blocks extend the run and anything less resets it. The hit appears at the
        // third such window and stays until the run breaks.
        run = s.hfBlocks >= 2 ? run + 1 : 0;
        r.hits.hf = run >= 3;
        r.hits.peak = s.peaks >= 6;
        return r;
    }

    // Walks the strips in list order and takes one window for each that has a valid position. The
    // results are rebuilt with one entry per strip, so strips that are skipped or not reached stay
    // unmeasured.
    int runPass(const std::vector<VisualsStrip>& strips, const std::vector<LockFreeByteQueue*>& queues,
                const VisualsSettings& settings, std::vector<VisualsStripResult>& results) {
        const size_t bytes = static_cast<size_t>(n_) * 4;
        int taken = 0;
        results.assign(strips.size(), VisualsStripResult{});
        for (size_t i = 0; i < strips.size(); ++i) {
            const int k = strips[i].indexInInputStream;
            if (k < 0 || static_cast<size_t>(k) >= queues.size()) continue;
            size_t filled = 0;
            const uint8_t* tail = queues[size_t(k)]->tail(&filled);
            // Ends the whole walk, not just this strip: later strips get nothing even if their
            // queues are full.
            if (filled < bytes) break;
            std::vector<float> window(static_cast<size_t>(n_));
            // Copying the bytes out avoids reading floats through a byte pointer, and the window
            // stays valid after the queue moves on.
            std::memcpy(window.data(), tail, bytes);
            const WindowAnalysis a = analyze(k, window.data(), strips[i].gain, strips[i].scpEnabled, settings);
            // Frees the window before the next strip, so a second strip on the same position gets
            // the window that follows.
            queues[size_t(k)]->consume(bytes);
            results[i] = {true, a.rms, a.hits};
            ++taken;
        }
        return taken;
    }

private:
    // A product the compiler may not fuse with the add that takes it.
    [[gnu::noinline]] static double mul(double a, double b) { return a * b; }
    // One filter's coefficients with its last two inputs and outputs. The memory lives here,
    // between calls, so a window continues where the previous one at that position ended.
    struct Filter {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    bool fused_;
    int n_ = 512, m_ = 64;
    std::array<std::array<Filter, 2>, VisualsAnalyzer::kPositions> filters_;
    // Windows in a row, per position, with enough high-frequency sub-blocks.
    std::array<int, VisualsAnalyzer::kPositions> run_{};
};

// The result also becomes part of a test name, where GoogleTest accepts letters and digits but not
// the fallback "?".
const char* loopsName(VisualsAnalyzer::Loops loops) {
    switch (loops) {
    case VisualsAnalyzer::Loops::Plain: return "Plain";
    case VisualsAnalyzer::Loops::Wide: return "Wide";
    case VisualsAnalyzer::Loops::Wide8: return "Wide8";
    }
    return "?";
}

// Comparing bit patterns is stricter than == for zeros, since 0.0 and -0.0 differ, and it lets a
// NaN match an identical NaN.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

// The test signals: sample i of strip s.
enum class Kind { Silent, Clipped, Dc, HfNoise, Decaying, Music, Whisper, Spiky };
// Input positions take the kinds in turn, so position 8 gets the same kind as position 0.
constexpr Kind kKinds[] = {Kind::Silent,   Kind::Clipped, Kind::Dc,      Kind::HfNoise,
                           Kind::Decaying, Kind::Music,   Kind::Whisper, Kind::Spiky};

// The noisy kinds draw from the generator and the others don't, so a caller who needs repeatable
// samples must control its seed. Each block is made once and given to both sides, never generated
// a second time for the reference.
float signal(Kind kind, int s, int64_t i, double rate, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const double t = static_cast<double>(i) / rate;
    switch (kind) {
    case Kind::Silent: return 0.0f;
    case Kind::Clipped: return std::clamp(static_cast<float>(3.0 * std::sin(2 * kPi * (60.0 + s) * t)), -1.0f, 1.0f);
    case Kind::Dc: return 0.25f + 0.01f * static_cast<float>(s % 5);
    // The sign flips at each sample, which puts most of the energy near half the sample rate.
    case Kind::HfNoise: return (i % 2 ? 0.3f : -0.3f) * std::fabs(u(rng)) + 0.05f * u(rng);
    case Kind::Decaying:
        // Falls through the float denormals within a few windows.
        return static_cast<float>(0.8 * std::exp(-static_cast<double>(i) / 40.0) * std::sin(2 * kPi * 30.0 * t));
    case Kind::Music:
        return static_cast<float>(0.3 * std::sin(2 * kPi * (110.0 + 7 * s) * t) + 0.1 * std::sin(2 * kPi * 2300.0 * t)) +
               0.05f * u(rng);
    case Kind::Whisper: return 0.0003f * u(rng);
    // Puts a sample of 0.995 at every 97th index, so a 512-sample window holds five or six of them
    // before gain, right around the limit of six peaks.
    case Kind::Spiky: return (i % 97 == 0 ? 0.995f : 0.02f) * (i % 2 ? 1.0f : -1.0f);
    }
    return 0.0f;
}

}  // namespace

// The batched pass against the plain one over many strips, rates, gains,
// settings and signals: every level, hit, counter and queue to the last bit,
// pass after pass (the filters' state and the high-frequency runs carry over),
// then one window per position to compare the filters' figures themselves.
// Strips share positions (a second window of a position waits for the first),
// some have no input or no checks, and the queues fill unevenly so some passes
// end at a short queue. Each set of sample loops the CPU runs is tested on its
// own (the vector ones fuse the filters' multiply-adds, the plain ones do not):
// batches of four and of eight, strip counts that fill no whole batch.
class VisualsAnalyzerLoops : public testing::TestWithParam<VisualsAnalyzer::Loops> {};

TEST_P(VisualsAnalyzerLoops, BatchedPassMatchesPlainReference) {
    // Runs each case through the analyzer and through PlainVisuals on twin queues. Any difference
    // stops the test at once, because later passes would inherit the diverging state.
    const VisualsAnalyzer::Loops loops = GetParam();
    if (!VisualsAnalyzer::loopsAvailable(loops))
        GTEST_SKIP() << "this CPU does not run the " << loopsName(loops) << " loops";
    struct Case {
        double rate;
        VisualsSettings settings;
        int strips;
    };
    const Case cases[] = {
        {48000, settings(2), 40},        {96000, settings(1), 131},      {44100, settings(3), 23},
        {88200, settings(0, 0), 37},     {96000, settings(2, 1, true), 9}, {32000, settings(2), 6},
        {192000, settings(4), 18},       {96000, settings(2), 8},        {48000, settings(3), 17},
    };
    // The reference must round the way the tested loops do, or the comparison by bits would fail.
    const bool fused = loops != VisualsAnalyzer::Loops::Plain;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " strips " << c.strips);
        VisualsAnalyzer a(c.rate, loops);
        ASSERT_EQ(a.loops(), loops);
        PlainVisuals ref(c.rate, fused);
        const int n = a.windowLength();
        ASSERT_EQ(n, ref.windowLength());
        constexpr int kPositionsUsed = 37;
        std::vector<std::unique_ptr<LockFreeByteQueue>> owned;
        std::vector<LockFreeByteQueue*> qa, qr;
        // The first 37 queues feed the analyzer and the next 37 the reference. Each one holds
        // twelve windows.
        for (int k = 0; k < kPositionsUsed * 2; ++k) {
            owned.push_back(std::make_unique<LockFreeByteQueue>(size_t(n) * 4 * 12));
            (k < kPositionsUsed ? qa : qr).push_back(owned.back().get());
        }
        std::vector<VisualsStrip> strips;
        for (int s = 0; s < c.strips; ++s) {
            // Every seventh strip reads the position of the strip before it.
            const int position = s % 11 == 10 ? -1 : ((s % 7 == 3 ? s - 1 : s) * 5) % kPositionsUsed;
            // Gains range from -20 to +20 dB, and every ninth strip, from strip 4 on, has its
            // checks off. For the position, strip 3 uses 2 * 5 = 10 just like strip 2, and strip
            // 10 gets -1, meaning no input.
            strips.push_back({position, (s * 7) % 41 - 20, s % 9 != 4});
        }
        std::mt19937 rng(7);
        std::vector<int64_t> written(kPositionsUsed, 0);
        std::vector<float> block;
        for (int pass = 0; pass < 12; ++pass) {
            SCOPED_TRACE(pass);
            for (int k = 0; k < kPositionsUsed; ++k) {
                // Zero to three windows a pass, in pieces that do not end on window bounds.
                const int samples = static_cast<int>((rng() % 4) * size_t(n) + (pass % 3 == 1 ? n / 3 : 0));
                // Skips a position whose queue has no room. Looking at the analyzer's queue is
                // enough, since both queues of a pair are asserted to be equally full after each
                // pass.
                if (qa[size_t(k)]->freeBytes() < size_t(samples) * 4) continue;
                block.resize(size_t(samples));
                const Kind kind = kKinds[size_t(k) % std::size(kKinds)];
                // The seed depends on the position and the samples written so far, so the noise in
                // a block doesn't change with what other positions drew.
                std::mt19937 noise(static_cast<uint32_t>(written[size_t(k)] * 131 + k));
                for (int i = 0; i < samples; ++i) block[size_t(i)] = signal(kind, k, written[size_t(k)] + i, c.rate, noise);
                written[size_t(k)] += samples;
                ASSERT_TRUE(qa[size_t(k)]->produce(block.data(), block.size() * 4));
                ASSERT_TRUE(qr[size_t(k)]->produce(block.data(), block.size() * 4));
            }
            // The analyzer gets a result list that already has one entry per strip, while the
            // reference sizes its own.
            std::vector<VisualsStripResult> got(strips.size()), want;
            const int takenWant = ref.runPass(strips, qr, c.settings, want);
            // The number of windows taken shows whether both walks ended at the same strip.
            ASSERT_EQ(a.runPass(strips, qa, c.settings, got), takenWant);
            for (size_t s = 0; s < strips.size(); ++s) {
                SCOPED_TRACE(s);
                ASSERT_EQ(got[s].measured, want[s].measured);
                ASSERT_EQ(bits(got[s].rms), bits(want[s].rms)) << got[s].rms << " vs " << want[s].rms;
                ASSERT_EQ(describe(got[s].hits), describe(want[s].hits));
            }
            for (int k = 0; k < kPositionsUsed; ++k) {
                // Equal fill levels show that both sides used up the same windows, including at
                // positions shared by several strips.
                ASSERT_EQ(qa[size_t(k)]->fillCount(), qr[size_t(k)]->fillCount()) << k;
                ASSERT_EQ(a.hitCounter(k), ref.hitCounter(k)) << k;
            }
        }
        // One more window at every position: the filters' figures after all that.
        VisualsSettings checks = c.settings;
        // One case has all warnings disabled and would return before any of the figures below
        // exist, so the checks are switched on for this comparison.
        checks.disableAllWarnings = false;
        for (int k = 0; k < kPositionsUsed; ++k) {
            std::vector<float> w(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) w[size_t(i)] = signal(Kind::Music, k, i, c.rate, rng);
            // Both sides get the same samples and a gain from -6 to +6 dB. Their filters start
            // from whatever the twelve passes left behind.
            const WindowAnalysis got = a.analyzeWindow(k, w.data(), k % 13 - 6, true, checks);
            const WindowAnalysis want = ref.analyze(k, w.data(), k % 13 - 6, true, checks);
            SCOPED_TRACE(k);
            EXPECT_EQ(bits(got.rms), bits(want.rms));
            EXPECT_EQ(bits(got.stats.lowDb), bits(want.stats.lowDb)) << got.stats.lowDb << " vs " << want.stats.lowDb;
            EXPECT_EQ(got.stats.hfBlocks, want.stats.hfBlocks);
            EXPECT_EQ(got.stats.balance, want.stats.balance);
            EXPECT_EQ(got.stats.peaks, want.stats.peaks);
            EXPECT_EQ(got.stats.crossings, want.stats.crossings);
            EXPECT_EQ(got.stats.maxima, want.stats.maxima);
            EXPECT_EQ(got.stats.jumpOver2dB, want.stats.jumpOver2dB);
            EXPECT_EQ(describe(got.hits), describe(want.hits));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, VisualsAnalyzerLoops,
                         testing::Values(VisualsAnalyzer::Loops::Plain, VisualsAnalyzer::Loops::Wide,
                                         VisualsAnalyzer::Loops::Wide8),
                         [](const testing::TestParamInfo<VisualsAnalyzer::Loops>& info) {
                             // Makes the instances show up by loop name and not by number.
                             return std::string(loopsName(info.param));
                         });

// The best loops the CPU runs are the ones a default analyzer takes; asking
// for loops the CPU lacks gives the best below them.
TEST(VisualsAnalyzer, TakesTheBestLoopsTheCpuRuns) {
    using Loops = VisualsAnalyzer::Loops;
    EXPECT_TRUE(VisualsAnalyzer::loopsAvailable(Loops::Plain));
    // The eight-lane loops imply the four-lane ones, which the fallback order from Wide8 over Wide
    // to Plain relies on.
    if (VisualsAnalyzer::loopsAvailable(Loops::Wide8)) {
        EXPECT_TRUE(VisualsAnalyzer::loopsAvailable(Loops::Wide));
    }
    const Loops best = VisualsAnalyzer::bestLoops();
    EXPECT_TRUE(VisualsAnalyzer::loopsAvailable(best));
    EXPECT_EQ(VisualsAnalyzer(48000).loops(), best);
    // An explicit request for the plain loops is honoured even where faster ones are available.
    EXPECT_EQ(VisualsAnalyzer(48000, Loops::Plain).loops(), Loops::Plain);
    const Loops wide8 = VisualsAnalyzer(96000, Loops::Wide8).loops();
    EXPECT_EQ(wide8, VisualsAnalyzer::loopsAvailable(Loops::Wide8) ? Loops::Wide8
                     : VisualsAnalyzer::loopsAvailable(Loops::Wide) ? Loops::Wide
                                                                      : Loops::Plain);
}

// The plain loops (CPUs without AVX2) against the vector ones and against
// Biquad's own step: the gain, the interleaving, the sums and the waveform
// counts agree to the last bit, NaN and infinities included; the filters'
// figures agree to the last bit with Biquad::step() in the plain loops and
// within rounding in the vector ones (their fused multiply-adds round once
// where the plain steps round twice; the float rounding of each filtered
// sample hides that almost always).
TEST(VisualsLoops, PlainLoopsMatchTheVectorLoopsAndBiquad) {
    using namespace ks::visuals;
    // Without vector loops the test still compares the plain loops with Biquad and skips the rest.
    const bool wide = wideLoopsAvailable();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const double rate : {32000.0, 44100.0, 48000.0, 88200.0, 96000.0}) {
        // The same length rule as in the reference class. The rates give 341, 470, 512, 940 and
        // 1024 samples, so some windows are no multiple of four.
        const int n = std::clamp(static_cast<int>(std::trunc(rate / 48000.0 * 512.0)), 16, 1024);
        const int m = std::clamp(static_cast<int>(std::trunc(rate / 48000.0 * 64.0)), 1, n / 8);
        SCOPED_TRACE(n);
        std::vector<std::vector<float>> windows(kLanes, std::vector<float>(static_cast<size_t>(n)));
        for (int i = 0; i < n; ++i) {
            windows[0][size_t(i)] = 1.2f * u(rng);                                           // loud, clipping
            // Samples 7, 107 and so on are NaN, and 57, 157 and so on minus infinity.
            windows[1][size_t(i)] = i % 50 == 7 ? (i % 100 == 7 ? nan : -inf) : 0.3f * u(rng);  // broken input
            // The values run from -2e-39 to 2e-39, below the smallest normal float of about
            // 1.18e-38.
            windows[2][size_t(i)] = 1e-39f * static_cast<float>(i % 5) - 2e-39f;              // float denormals
            // Mixes both kinds of zero with 0.95, which tests the strict sign rules and the jump
            // from zero.
            windows[3][size_t(i)] = i % 3 == 0 ? 0.0f : (i % 2 ? -0.0f : 0.95f);
        }
        const float* in[kLanes] = {windows[0].data(), windows[1].data(), windows[2].data(), windows[3].data()};
        // The factors stand for 0, +6, -20 and +30 dB. The last one lifts 0.95 far beyond full
        // scale.
        const float gain[kLanes] = {1.0f, 1.9952623f, 0.1f, 31.622776f};
        for (const bool applyGain : {true, false}) {
            std::vector<float> plain(size_t(n + 2) * kLanes), vec(size_t(n + 2) * kLanes);
            double sumsPlain[kLanes], sumsVec[kLanes];
            prepareLanes(in, gain, applyGain, n, plain.data(), sumsPlain);
            if (wide) prepareLanesWide(in, gain, applyGain, n, vec.data(), sumsVec);
            for (int l = 0; l < kLanes; ++l) {
                // The sum of one lane computed alone is the yardstick for the interleaved
                // versions. Bits are compared because lane 1 holds NaN, which would fail an
                // ordinary equality test.
                const double alone = sumSquares(in[l], gain[l], applyGain, n);
                EXPECT_EQ(std::bit_cast<uint64_t>(sumsPlain[l]), std::bit_cast<uint64_t>(alone)) << l;
                if (!wide) continue;
                EXPECT_EQ(std::bit_cast<uint64_t>(sumSquaresWide(in[l], gain[l], applyGain, n)),
                          std::bit_cast<uint64_t>(alone))
                    << l;
                EXPECT_EQ(std::bit_cast<uint64_t>(sumsVec[l]), std::bit_cast<uint64_t>(alone)) << l;
            }
            double sumsAlone[kLanes], sumsAloneVec[kLanes];
            // Gives the sums without producing interleaved samples, and they must still match
            // those from prepareLanes().
            sumSquaresLanes(in, gain, applyGain, n, sumsAlone);
            if (wide) sumSquaresLanesWide(in, gain, applyGain, n, sumsAloneVec);
            for (int l = 0; l < kLanes; ++l) {
                EXPECT_EQ(std::bit_cast<uint64_t>(sumsAlone[l]), std::bit_cast<uint64_t>(sumsPlain[l])) << l;
                if (wide) EXPECT_EQ(std::bit_cast<uint64_t>(sumsAloneVec[l]), std::bit_cast<uint64_t>(sumsPlain[l])) << l;
            }
            if (wide)
                EXPECT_EQ(std::memcmp(plain.data(), vec.data(), size_t(n) * kLanes * sizeof(float)), 0);

            LaneCounts countsPlain, countsVec;
            scanLanes(plain.data(), n, countsPlain);
            if (wide) {
                // Both scans read the plain buffer, so a difference here comes from the scan and
                // not from the preparation.
                scanLanesWide(plain.data(), n, countsVec);
                for (int l = 0; l < kLanes; ++l) {
                    SCOPED_TRACE(l);
                    EXPECT_EQ(countsVec.balance[l], countsPlain.balance[l]);
                    EXPECT_EQ(countsVec.peaks[l], countsPlain.peaks[l]);
                    EXPECT_EQ(countsVec.crossings[l], countsPlain.crossings[l]);
                    EXPECT_EQ(countsVec.maxima[l], countsPlain.maxima[l]);
                    EXPECT_EQ(countsVec.jump[l], countsPlain.jump[l]);
                }
            }

            // Lanes 0, 2 and 3 (lane 1's infinities make NaN of any filter).
            Biquad biquads[kLanes][2];
            // Both filter sets and the Biquads get the same coefficients and the same history
            // below. An all-zero start would not show whether carried state is used.
            LaneFilters fPlain{}, fVec{};
            for (int l = 0; l < kLanes; ++l)
                for (int t = 0; t < 2; ++t) {
                    Biquad& b = biquads[l][t];
                    b = t == 0 ? Biquad::lowPass(rate, 50.0, 8.0) : Biquad::highPass(rate, 18000.0, 8.0);
                    // A state carried from an earlier window.
                    b.setState({0.3 * l, -0.2, 0.1 * t, 0.05});
                    for (LaneFilters* f : {&fPlain, &fVec}) {
                        f->b0[t][l] = b.b0(), f->b1[t][l] = b.b1(), f->b2[t][l] = b.b2();
                        f->a1[t][l] = b.a1(), f->a2[t][l] = b.a2();
                        f->x1[t][l] = 0.3 * l, f->x2[t][l] = -0.2, f->y1[t][l] = 0.1 * t, f->y2[t][l] = 0.05;
                    }
                }
            double lowPlain[kLanes] = {}, lowVec[kLanes] = {};
            int hfPlain[kLanes] = {}, hfVec[kLanes] = {};
            filterLanes(fPlain, plain.data(), n, m, lowPlain, hfPlain);
            // Reads the plain buffer too, which keeps the comparison to the filter arithmetic
            // alone.
            if (wide) filterLanesWide(fVec, plain.data(), n, m, lowVec, hfVec);
            for (const int l : {0, 2, 3}) {
                SCOPED_TRACE(l);
                double low = 0.0;
                int hf = 0;
                for (int t = 0; t < 2; ++t)
                    for (int j = 0; j * m < n; ++j) {
                        double sq = 0.0;
                        for (int i = j * m; i < std::min(n, (j + 1) * m); ++i) {
                            // Samples are interleaved, so sample i of lane l is at i * kLanes + l.
                            // step() advances the Biquad, so the samples must go through in order
                            // and just once.
                            const double r = static_cast<float>(biquads[l][t].step(plain[size_t(i) * kLanes + size_t(l)]));
                            sq += r * r;
                        }
                        if (t == 0) low += sq;
                        else if (j >= 1 && j <= 7 && std::sqrt(sq / m) > 0.04) ++hf;
                    }
                EXPECT_EQ(std::bit_cast<uint64_t>(lowPlain[l]), std::bit_cast<uint64_t>(low));
                EXPECT_EQ(hfPlain[l], hf);
                for (int t = 0; t < 2; ++t) {
                    const Biquad::State s = biquads[l][t].state();
                    EXPECT_EQ(std::bit_cast<uint64_t>(fPlain.y1[t][l]), std::bit_cast<uint64_t>(s.y1));
                    EXPECT_EQ(std::bit_cast<uint64_t>(fPlain.y2[t][l]), std::bit_cast<uint64_t>(s.y2));
                    EXPECT_EQ(std::bit_cast<uint64_t>(fPlain.x1[t][l]), std::bit_cast<uint64_t>(s.x1));
                    if (!wide) continue;
                    // The tolerance is relative, and the 1e-300 keeps it from vanishing when the
                    // state is zero or extremely small.
                    EXPECT_NEAR(fVec.y1[t][l], s.y1, 1e-9 * std::fabs(s.y1) + 1e-300);
                    EXPECT_NEAR(fVec.y2[t][l], s.y2, 1e-9 * std::fabs(s.y2) + 1e-300);
                    // The input history holds plain samples without any arithmetic, so it must
                    // match exactly even in the fused loops.
                    EXPECT_EQ(std::bit_cast<uint64_t>(fVec.x1[t][l]), std::bit_cast<uint64_t>(s.x1));
                }
                if (!wide) continue;
                EXPECT_NEAR(lowVec[l], low, 1e-9 * low);
                EXPECT_EQ(hfVec[l], hf);
            }
        }
    }
}

// The eight-lane loops (AVX-512) against the plain loops over eight lanes and
// against the four-lane vector loops over each half: the samples, the sums and
// the waveform counts agree with the plain loops to the last bit; the filters'
// figures agree with the four-lane vector filters to the last bit (the same
// fused steps) and with the plain ones within rounding. Window lengths that
// fill no whole vector of samples, NaN, infinities and denormals included.
TEST(VisualsLoops, EightLaneLoopsMatchThePlainAndFourLaneLoops) {
    using namespace ks::visuals;
    // The four-lane loops are called further down without a test of their own, so this one check
    // stands for both.
    if (!wide8LoopsAvailable()) GTEST_SKIP() << "this CPU does not run the AVX-512 loops";
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const double rate : {32000.0, 44100.0, 48000.0, 88200.0, 96000.0}) {
        const int n = std::clamp(static_cast<int>(std::trunc(rate / 48000.0 * 512.0)), 16, 1024);
        const int m = std::clamp(static_cast<int>(std::trunc(rate / 48000.0 * 64.0)), 1, n / 8);
        SCOPED_TRACE(n);
        std::vector<std::vector<float>> windows(kWideLanes, std::vector<float>(static_cast<size_t>(n)));
        for (int i = 0; i < n; ++i) {
            const double t = i / rate;
            windows[0][size_t(i)] = 1.2f * u(rng);                                                 // loud, clipping
            windows[1][size_t(i)] = i % 50 == 7 ? (i % 100 == 7 ? nan : -inf) : 0.3f * u(rng);  // broken input
            windows[2][size_t(i)] = 1e-39f * static_cast<float>(i % 5) - 2e-39f;                // float denormals
            windows[3][size_t(i)] = i % 3 == 0 ? 0.0f : (i % 2 ? -0.0f : 0.95f);
            windows[4][size_t(i)] = static_cast<float>(0.5 * std::sin(2 * kPi * 40.0 * t));     // low
            windows[5][size_t(i)] = (i % 2 ? 0.3f : -0.3f) + 0.01f * u(rng);                   // high
            windows[6][size_t(i)] = 0.99f * (i % 7 < 3 ? 1.0f : -1.0f);                         // square, peaks
            // Without gain the samples equal the 0.99 limit and are no peaks. The lane's factor of
            // 1.1220185 lifts them to about 1.11, above the peak limit and also out of the range
            // counted for balance.
            windows[7][size_t(i)] = 0.0003f * u(rng);                                          // whisper
        }
        const float* in[kWideLanes];
        for (int l = 0; l < kWideLanes; ++l) in[l] = windows[size_t(l)].data();
        // The factors differ between most lanes, so a gain applied to the wrong lane would change
        // the samples.
        const float gain[kWideLanes] = {1.0f, 1.9952623f, 0.1f, 31.622776f, 0.5011872f, 1.0f, 1.1220185f, 3.1622777f};
        for (const bool applyGain : {true, false}) {
            SCOPED_TRACE(applyGain);
            std::vector<float> plain(size_t(n + 2) * kWideLanes), vec(size_t(n + 2) * kWideLanes);
            double sumsPlain[kWideLanes], sumsVec[kWideLanes];
            // The plain loops take the lane count as an argument and can stand in for the
            // eight-lane layout.
            prepareLanes(in, gain, applyGain, n, plain.data(), sumsPlain, kWideLanes);
            prepareLanesWide8(in, gain, applyGain, n, vec.data(), sumsVec);
            EXPECT_EQ(std::memcmp(plain.data(), vec.data(), size_t(n) * kWideLanes * sizeof(float)), 0);
            // Without sums (the filters add them up): the same samples.
            std::vector<float> vecNoSums(size_t(n + 2) * kWideLanes);
            prepareLanesWide8(in, gain, applyGain, n, vecNoSums.data(), nullptr);
            EXPECT_EQ(std::memcmp(plain.data(), vecNoSums.data(), size_t(n) * kWideLanes * sizeof(float)), 0);
            for (int l = 0; l < kWideLanes; ++l) {
                const uint64_t alone = std::bit_cast<uint64_t>(sumSquares(in[l], gain[l], applyGain, n));
                EXPECT_EQ(std::bit_cast<uint64_t>(sumsPlain[l]), alone) << l;
                EXPECT_EQ(std::bit_cast<uint64_t>(sumsVec[l]), alone) << l;
            }

            LaneCounts countsPlain, countsVec;
            scanLanes(plain.data(), n, countsPlain, kWideLanes);
            scanLanesWide8(plain.data(), n, countsVec);
            for (int l = 0; l < kWideLanes; ++l) {
                SCOPED_TRACE(l);
                EXPECT_EQ(countsVec.balance[l], countsPlain.balance[l]);
                EXPECT_EQ(countsVec.peaks[l], countsPlain.peaks[l]);
                EXPECT_EQ(countsVec.crossings[l], countsPlain.crossings[l]);
                EXPECT_EQ(countsVec.maxima[l], countsPlain.maxima[l]);
                EXPECT_EQ(countsVec.jump[l], countsPlain.jump[l]);
            }

            // The filters, from a state carried from an earlier window.
            LaneFilters fPlain{}, fVec{}, fHalf[2]{};
            for (int l = 0; l < kWideLanes; ++l)
                for (int t = 0; t < 2; ++t) {
                    const Biquad b = t == 0 ? Biquad::lowPass(rate, 50.0, 8.0) : Biquad::highPass(rate, 18000.0, 8.0);
                    for (LaneFilters* f : {&fPlain, &fVec, &fHalf[l / kLanes]}) {
                        // The half-width sets number their lanes from 0 again: lane 5 of eight is
                        // lane 1 of the second half.
                        const int k = f == &fHalf[l / kLanes] ? l % kLanes : l;
                        f->b0[t][k] = b.b0(), f->b1[t][k] = b.b1(), f->b2[t][k] = b.b2();
                        f->a1[t][k] = b.a1(), f->a2[t][k] = b.a2();
                        // Two of the four history values depend on the lane, so mixed-up lanes
                        // would show in the results.
                        f->x1[t][k] = 0.3 * l, f->x2[t][k] = -0.2, f->y1[t][k] = 0.1 * t, f->y2[t][k] = 0.05 * l;
                    }
                }
            double lowPlain[kWideLanes] = {}, lowVec[kWideLanes] = {}, lowHalf[kWideLanes] = {};
            int hfPlain[kWideLanes] = {}, hfVec[kWideLanes] = {}, hfHalf[kWideLanes] = {};
            filterLanes(fPlain, plain.data(), n, m, lowPlain, hfPlain, kWideLanes);
            // The filters adding up the sums where the window and sub-blocks
            // come in whole rounds of four samples (48 and 96 kHz here).
            double sumsFilter[kWideLanes];
            // A sum of squares can't be negative, so a remaining -1 proves that the entry was not
            // written.
            std::fill(std::begin(sumsFilter), std::end(sumsFilter), -1.0);
            filterLanesWide8(fVec, plain.data(), n, m, lowVec, hfVec, sumsFilter);
            // 512 and 64 qualify, as do 1024 and 128. At 88200 Hz the window of 940 is a multiple
            // of four but the sub-block of 117 is not, so the caller needs the sums from
            // elsewhere.
            EXPECT_EQ(filterSumsWide8(n, m), n % 4 == 0 && m % 4 == 0);
            for (int l = 0; l < kWideLanes; ++l) {
                if (!filterSumsWide8(n, m)) {
                    EXPECT_EQ(sumsFilter[l], -1.0) << l;  // left alone
                    continue;
                }
                EXPECT_EQ(std::bit_cast<uint64_t>(sumsFilter[l]), std::bit_cast<uint64_t>(sumsPlain[l])) << l;
            }
            for (int h = 0; h < 2; ++h) {
                std::vector<float> half(size_t(n + 2) * kLanes);
                double sums[kLanes];
                // The four-lane loops need their own interleaving, so each half is prepared again
                // from the inputs, starting at lane 0 or lane 4.
                prepareLanesWide(in + h * kLanes, gain + h * kLanes, applyGain, n, half.data(), sums);
                filterLanesWide(fHalf[h], half.data(), n, m, lowHalf + h * kLanes, hfHalf + h * kLanes);
            }
            for (int l = 0; l < kWideLanes; ++l) {
                SCOPED_TRACE(l);
                const int h = l / kLanes, k = l % kLanes;
                // Both sides use fused steps, so even lane 1 with its NaN results can be compared
                // by bits.
                EXPECT_EQ(std::bit_cast<uint64_t>(lowVec[l]), std::bit_cast<uint64_t>(lowHalf[l]));
                EXPECT_EQ(hfVec[l], hfHalf[l]);
                for (int t = 0; t < 2; ++t) {
                    EXPECT_EQ(std::bit_cast<uint64_t>(fVec.y1[t][l]), std::bit_cast<uint64_t>(fHalf[h].y1[t][k]));
                    EXPECT_EQ(std::bit_cast<uint64_t>(fVec.y2[t][l]), std::bit_cast<uint64_t>(fHalf[h].y2[t][k]));
                    EXPECT_EQ(std::bit_cast<uint64_t>(fVec.x1[t][l]), std::bit_cast<uint64_t>(fPlain.x1[t][l]));
                    EXPECT_EQ(std::bit_cast<uint64_t>(fVec.x2[t][l]), std::bit_cast<uint64_t>(fPlain.x2[t][l]));
                }
                // EXPECT_NEAR fails for NaN, so this lane has to leave before the comparisons with
                // a tolerance.
                if (l == 1) continue;  // lane 1's infinities make NaN of any filter
                EXPECT_NEAR(lowVec[l], lowPlain[l], 1e-9 * lowPlain[l]);
                // The counts must be equal although the energies may differ slightly, which holds
                // as long as no sub-block lies right at the limit.
                EXPECT_EQ(hfVec[l], hfPlain[l]);
                for (int t = 0; t < 2; ++t) {
                    EXPECT_NEAR(fVec.y1[t][l], fPlain.y1[t][l], 1e-9 * std::fabs(fPlain.y1[t][l]) + 1e-300);
                    EXPECT_NEAR(fVec.y2[t][l], fPlain.y2[t][l], 1e-9 * std::fabs(fPlain.y2[t][l]) + 1e-300);
                }
            }
        }
    }
}
