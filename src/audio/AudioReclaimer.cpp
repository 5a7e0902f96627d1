#include "audio/AudioReclaimer.h"

#include <algorithm>

namespace ks {

AudioReclaimer& AudioReclaimer::instance() {
    static AudioReclaimer r;
    return r;
}

void AudioReclaimer::retire(std::shared_ptr<const void> p) {
    if (!p) return;
    std::lock_guard lock(mutex_);
    if (!running_.load(std::memory_order_acquire)) return;  // p goes out of scope now
    held_.push_back({std::move(p), cycles_.load(std::memory_order_acquire)});
}

void AudioReclaimer::setAudioRunning(bool running) {
    running_.store(running, std::memory_order_release);
    if (!running) {
        std::lock_guard lock(mutex_);
        held_.clear();
    }
}

int AudioReclaimer::collect() {
    std::lock_guard lock(mutex_);
    const uint64_t now = cycles_.load(std::memory_order_acquire);
    // Retired at count c: a cycle that was under way then ends by count c + 1;
    // after c + 2 no cycle can still hold the old pointer.
    held_.erase(std::remove_if(held_.begin(), held_.end(), [now](const Held& h) { return now >= h.cycle + 2; }),
                held_.end());
    return static_cast<int>(held_.size());
}

}  // namespace ks
