/*
 * Keeps the running mean and the peak of the reported loads since the last reset() and turns the
 * two into one percentage.
 */
#include "audio/PerformanceManager.h"

#include <algorithm>
#include <cmath>

namespace ks {

PerformanceManager& PerformanceManager::sharedInstance() {
    return CurrentInstance<PerformanceManager>::get("PerformanceManager");
}

void PerformanceManager::setMixValue(float load) {
    // Only the input thread reports here; reset() on the main thread may lose
    // one concurrent report, which the meter accepts.
    const int32_t count = counter_.load(std::memory_order_relaxed) + 1;
    counter_.store(count, std::memory_order_relaxed);
    // A NaN load fails this comparison and leaves the peak alone, but it stays in the sum and the
    // mean until reset().
    if (load > highest_.load(std::memory_order_relaxed)) highest_.store(load, std::memory_order_relaxed);
    const float s = sum_.load(std::memory_order_relaxed) + load;
    sum_.store(s, std::memory_order_relaxed);
    mix_.store(s / static_cast<float>(count), std::memory_order_relaxed);
}

// Averages mean and peak, so a short spike still shows. Loads 0.25 and 0.75 give mean 0.5 and peak
// 0.75, hence 62.5, returned as 62.
int32_t PerformanceManager::getLoad() const {
    const float both = mix() + highest();
    const double percent = static_cast<double>(both) * 0.5 * 100.0;
    if (!(percent > 0.0)) return 0;  // also NaN
    if (percent >= 100.0) return 100;
    return static_cast<int32_t>(std::trunc(percent));
}

void PerformanceManager::reset() {
    mix_.store(0.0f, std::memory_order_relaxed);
    stream_.store(0.0f, std::memory_order_relaxed);
    scpUI_.store(0.0f, std::memory_order_relaxed);
    counter_.store(0, std::memory_order_relaxed);
    sum_.store(0.0f, std::memory_order_relaxed);
    highest_.store(0.0f, std::memory_order_relaxed);
}

}  // namespace ks
