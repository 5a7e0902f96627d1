/*
 * Designs a second-order section and runs it over blocks in place. design() divides the
 * coefficients by a0, so step() needs no division, and clears the state, so a redesign mid-stream
 * forgets past samples. magnitudeAt() works from the coefficients alone.
 */
#include "platform/Biquad.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace ks {

void Biquad::design(Type type, double sampleRate, double cornerHz, double q) {
    reset();
    b0_ = 1.0;
    b1_ = b2_ = a1_ = a2_ = 0.0;
    // Negated comparisons, so that a NaN argument also keeps the pass-through set above.
    if (!(sampleRate > 0.0) || !(q > 0.0) || !(cornerHz > 0.0) || !(cornerHz < sampleRate / 2.0)) return;
    const double w = 2.0 * std::numbers::pi * cornerHz / sampleRate;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    double b0, b1, b2;
    if (type == Type::LowPass) {
        b0 = (1.0 - cw) / 2.0;
        b1 = 1.0 - cw;
        b2 = (1.0 - cw) / 2.0;
    } else {
        b0 = (1.0 + cw) / 2.0;
        b1 = -(1.0 + cw);
        b2 = (1.0 + cw) / 2.0;
    }
    // Low pass at a quarter of the rate with q 0.5: cw = 0, alpha = 1, a0 = 2, giving b 0.25, 0.5,
    // 0.25 and a1 = a2 = 0.
    b0_ = b0 / a0;
    b1_ = b1 / a0;
    b2_ = b2 / a0;
    a1_ = (-2.0 * cw) / a0;
    a2_ = (1.0 - alpha) / a0;
}

void Biquad::process(float* block, int n) {
    // The fastest section here decays by e in about seven samples, so a
    // state above the flush level cannot reach denormals within a chunk.
    constexpr int kChunk = 256;
    for (int start = 0; start < n; start += kChunk) {
        const int end = std::min(n, start + kChunk);
        for (int i = start; i < end; ++i) {
            const double y = step(block[i]);
            block[i] = std::fabs(y) < kFlush ? 0.0f : static_cast<float>(y);
        }
        flushDenormals();
    }
}

double Biquad::magnitudeAt(double f, double sampleRate) const {
    const double w = 2.0 * std::numbers::pi * f / sampleRate;
    // A delay of one sample at f, as a point on the unit circle.
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b0_ + b1_ * z1 + b2_ * z2) / (1.0 + a1_ * z1 + a2_ * z2));
}

}  // namespace ks
