#pragma once
// One clock for every "absolute time" comparison: seconds, monotonic, with its
// zero far in the past so that a stored time of 0 reads as long ago.
// Tests can step time by hand. Lock-free: safe on the audio thread.

#include <optional>

namespace ks {

class Clock {
public:
    static double now();
    // Fixes the clock at t (tests); nullopt returns to real time.
    static void setManualTime(std::optional<double> t);
    static void advance(double seconds);  // only while manual
    static constexpr double kEpochOffset = 1.0e9;
};

}  // namespace ks
