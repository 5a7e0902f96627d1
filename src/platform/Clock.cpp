#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace ks {

namespace {
std::mutex g_mutex;
std::optional<double> g_manual;
}  // namespace

double Clock::now() {
    {
        std::lock_guard lock(g_mutex);
        if (g_manual) return *g_manual;
    }
    auto d = std::chrono::steady_clock::now().time_since_epoch();
    return kEpochOffset + std::chrono::duration<double>(d).count();
}

void Clock::setManualTime(std::optional<double> t) {
    std::lock_guard lock(g_mutex);
    g_manual = t;
}

void Clock::advance(double seconds) {
    std::lock_guard lock(g_mutex);
    if (g_manual) *g_manual += seconds;
}

}  // namespace ks
