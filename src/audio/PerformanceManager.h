#pragma once
// The processing-load meter. The audio paths report each run's processing time
// as a fraction of the time it may take (1.0 = the whole budget); the main
// window shows getLoad() once a second and then resets. Every field is one
// atomic value, so reports from the audio threads take no lock; a reading may
// combine fields of slightly different moments.

#include "platform/CurrentInstance.h"
#include <atomic>
#include <cstdint>

namespace ks {

class PerformanceManager {
public:
    static PerformanceManager& sharedInstance();

    // Input processing, once per buffer: counter += 1, highest = max, sum +=,
    // mix = sum / counter.
    void setMixValue(float load);
    // min(100, trunc((mix + highest) × 0.5 × 100)), the sum in single precision.
    int32_t getLoad() const;
    // Zeroes mix, stream, scpUI, counter, sum and highest.
    void reset();

    float mix() const { return mix_.load(std::memory_order_relaxed); }
    void setMix(float v) { mix_.store(v, std::memory_order_relaxed); }
    float highest() const { return highest_.load(std::memory_order_relaxed); }
    float sum() const { return sum_.load(std::memory_order_relaxed); }
    int32_t counter() const { return counter_.load(std::memory_order_relaxed); }
    float scpUI() const { return scpUI_.load(std::memory_order_relaxed); }
    void setScpUI(float v) { scpUI_.store(v, std::memory_order_relaxed); }
    float stream() const { return stream_.load(std::memory_order_relaxed); }
    void setStream(float v) { stream_.store(v, std::memory_order_relaxed); }

private:
    std::atomic<float> mix_{0.0f};
    std::atomic<float> highest_{0.0f};
    std::atomic<float> sum_{0.0f};
    std::atomic<int32_t> counter_{0};
    std::atomic<float> scpUI_{0.0f};
    std::atomic<float> stream_{0.0f};
};

}  // namespace ks
