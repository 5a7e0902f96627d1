/*
 * Reads steady time shifted by kEpochOffset, or a settable manual time while g_manualOn is set.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>

namespace ks {

namespace {
// Lock-free, so the audio thread may read the clock too.
std::atomic<bool> g_manualOn{false};
std::atomic<double> g_manual{0.0};
}  // namespace

double Clock::now() {
    if (g_manualOn.load(std::memory_order_acquire)) return g_manual.load(std::memory_order_relaxed);
    auto d = std::chrono::steady_clock::now().time_since_epoch();
    return kEpochOffset + std::chrono::duration<double>(d).count();
}

void Clock::setManualTime(std::optional<double> t) {
    // Stored before the flag's release, so a reader that sees the flag set sees this time or a
    // later one.
    if (t) g_manual.store(*t, std::memory_order_relaxed);
    g_manualOn.store(t.has_value(), std::memory_order_release);
}

void Clock::advance(double seconds) {
    if (!g_manualOn.load(std::memory_order_acquire)) return;
    double cur = g_manual.load(std::memory_order_relaxed);
    // A failed exchange reloads cur, so concurrent advances add up.
    while (!g_manual.compare_exchange_weak(cur, cur + seconds, std::memory_order_relaxed)) {
    }
}

}  // namespace ks
