#pragma once
// Second-order low- and high-pass sections after the Audio EQ Cookbook
// (w = 2*pi*f/rate, alpha = sin(w) / (2*Q)). Direct form I with the two past
// inputs and two past outputs held in double precision and carried from one
// block to the next. Safe on the audio thread: no allocation, no locks.

#include <cmath>

namespace ks {

class Biquad {
public:
    enum class Type { LowPass, HighPass };

    // A pass-through section until designed.
    Biquad() = default;
    Biquad(Type type, double sampleRate, double cornerHz, double q) { design(type, sampleRate, cornerHz, q); }

    static Biquad lowPass(double sampleRate, double cornerHz, double q) {
        return Biquad(Type::LowPass, sampleRate, cornerHz, q);
    }
    static Biquad highPass(double sampleRate, double cornerHz, double q) {
        return Biquad(Type::HighPass, sampleRate, cornerHz, q);
    }

    // Sets the coefficients and clears the state. A corner at or beyond the
    // Nyquist frequency, a rate or Q that is not positive, gives a pass-through.
    void design(Type type, double sampleRate, double cornerHz, double q);
    void reset() { x1_ = x2_ = y1_ = y2_ = 0.0; }

    // Filters n samples in place.
    void process(float* block, int n);

    // One sample; the state advances as in process(). A caller that runs
    // step() over a block calls flushDenormals() after it.
    inline double step(double x) {
        // The terms that do not wait for the last output first, so the
        // recursion's critical path is one multiply and one subtraction.
        const double partial = b0_ * x + b1_ * x1_ + b2_ * x2_ - a2_ * y2_;
        const double y = partial - a1_ * y1_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

    // Clears state values so small that a decaying tail would otherwise end
    // in denormals. A tail needs far longer than any block to fall from
    // audible values to denormals, so once per block is enough.
    inline void flushDenormals() {
        if (std::fabs(y1_) < kFlush) y1_ = 0.0;
        if (std::fabs(y2_) < kFlush) y2_ = 0.0;
        if (std::fabs(x1_) < kFlush) x1_ = 0.0;
        if (std::fabs(x2_) < kFlush) x2_ = 0.0;
    }

    // The two past inputs and outputs, for code that runs several sections
    // side by side.
    struct State {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };
    State state() const { return {x1_, x2_, y1_, y2_}; }
    void setState(const State& s) {
        x1_ = s.x1;
        x2_ = s.x2;
        y1_ = s.y1;
        y2_ = s.y2;
    }

    // Normalised coefficients (a0 = 1).
    double b0() const { return b0_; }
    double b1() const { return b1_; }
    double b2() const { return b2_; }
    double a1() const { return a1_; }
    double a2() const { return a2_; }

    // |H| at the frequency f for the given rate, from the coefficients.
    double magnitudeAt(double f, double sampleRate) const;

private:
    static constexpr double kFlush = 1e-30;
    double b0_ = 1.0, b1_ = 0.0, b2_ = 0.0, a1_ = 0.0, a2_ = 0.0;
    double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
};

}  // namespace ks
