/*
 * Checks the biquad filter against a second implementation written out here in long double. Both
 * get the same sine at the corner frequency; their outputs are compared sample by sample and then
 * as steady-state gain. Further tests cover the decay of the tail to exact zero and a corner at
 * half the sample rate, where samples pass unchanged.
 */
#include "platform/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using ks::Biquad;

namespace {

// An independent long-double design and direct-form run of the same sections.
struct Reference {
    // Already divided by a0, so step() needs no division.
    long double b0, b1, b2, a1, a2;
    long double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    Reference(bool low, long double rate, long double f, long double q) {
        const long double w = 2.0L * std::numbers::pi_v<long double> * f / rate;
        const long double c = std::cos(w), alpha = std::sin(w) / (2.0L * q), a0 = 1.0L + alpha;
        // Sets where the section blocks. High-pass: b0 + b1 + b2 is k/2 - k + k/2 = 0, so a
        // constant input dies out. Low-pass: b0 - b1 + b2 is 0, which blocks half the sample rate.
        const long double k = low ? (1.0L - c) : (1.0L + c);
        b0 = k / 2.0L / a0;
        b1 = (low ? k : -k) / a0;
        b2 = k / 2.0L / a0;
        a1 = -2.0L * c / a0;
        a2 = (1.0L - alpha) / a0;
    }
    long double step(long double x) {
        const long double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value is moved before the newer one is overwritten; the other order would lose
        // it.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct Case {
    bool low;
    double rate, corner, q;
};

}  // namespace

// At its corner frequency a cookbook low- or high-pass section has gain Q. The
// float filter, fed in uneven blocks, must match the double-precision reference
// sample by sample and in its steady-state gain.
TEST(Biquad, GainAtCornerMatchesDoublePrecisionReference) {
    const Case cases[] = {
        {true, 48000, 50, 8},    {false, 48000, 18000, 8}, {true, 96000, 50, 8},
        {false, 96000, 18000, 8}, {true, 96000, 24000, 8}, {true, 48000, 1000, 0.7071},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.low ? "low" : "high") << "-pass " << c.corner << " Hz at " << c.rate);
        Biquad f = c.low ? Biquad::lowPass(c.rate, c.corner, c.q) : Biquad::highPass(c.rate, c.corner, c.q);
        Reference ref(c.low, c.rate, c.corner, c.q);
        EXPECT_NEAR(f.magnitudeAt(c.corner, c.rate), c.q, 1e-9 * c.q);

        const int total = static_cast<int>(c.rate * 2);
        std::vector<float> x(static_cast<size_t>(total));
        for (int i = 0; i < total; ++i)
            x[static_cast<size_t>(i)] = static_cast<float>(0.05 * std::sin(2.0 * std::numbers::pi * c.corner * i / c.rate));
        // process() works in place, so it gets a copy; the reference still needs the input.
        std::vector<float> y = x;
        // Block sizes from 1 to 1024 in turn show that the filter's state carries over between
        // calls.
        const int blocks[] = {1, 7, 64, 128, 333, 512, 1024};
        for (int pos = 0, b = 0; pos < total; b = (b + 1) % 7) {
            const int len = std::min(blocks[b], total - pos);
            f.process(y.data() + pos, len);
            pos += len;
        }
        double maxErr = 0.0, sumIn = 0.0, sumOut = 0.0, sumRef = 0.0;
        // Gain is measured over the second half. At 50 Hz and Q 8 the ringing fades with a time
        // constant of Q / (pi * f), about 0.05 s, so it is gone after the first second.
        const int tail = total / 2;
        for (int i = 0; i < total; ++i) {
            const double r = static_cast<double>(ref.step(x[static_cast<size_t>(i)]));
            maxErr = std::max(maxErr, std::fabs(r - y[static_cast<size_t>(i)]));
            if (i >= tail) {
                sumIn += double(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
                sumOut += double(y[static_cast<size_t>(i)]) * y[static_cast<size_t>(i)];
                sumRef += r * r;
            }
        }
        EXPECT_LT(maxErr, 1e-5 * c.q);
        // Both sums cover the same samples, so the root of their ratio equals the ratio of the RMS
        // values.
        const double gain = std::sqrt(sumOut / sumIn);
        const double refGain = std::sqrt(sumRef / sumIn);
        EXPECT_NEAR(gain, refGain, 1e-4 * refGain);
        EXPECT_NEAR(gain, c.q, 0.01 * c.q);
    }
}

TEST(Biquad, DecayingTailFlushesToZero) {
    Biquad f = Biquad::lowPass(48000, 50, 8);
    std::vector<float> block(48000, 0.0f);
    block[0] = 1.0f;
    f.process(block.data(), 48000);
    EXPECT_NE(block[100], 0.0f);
    std::vector<float> silence(48000);
    for (int s = 0; s < 60; ++s) {
        // The last call wrote the filter's tail into this buffer, so it is zeroed before each
        // further second of silence.
        std::fill(silence.begin(), silence.end(), 0.0f);
        f.process(silence.data(), 48000);
    }
    for (float v : silence) ASSERT_EQ(v, 0.0f);
    // Zero here too means that no remainder is left in the filter's state.
    EXPECT_EQ(f.step(0.0), 0.0);
}

TEST(Biquad, CornerAtOrBeyondNyquistPassesThrough) {
    // 24000 Hz is exactly half of the 48000 Hz rate.
    Biquad f = Biquad::lowPass(48000, 24000, 8);
    float x[4] = {0.5f, -0.25f, 1.0f, 0.0f};
    f.process(x, 4);
    EXPECT_EQ(x[0], 0.5f);
    EXPECT_EQ(x[2], 1.0f);
}
