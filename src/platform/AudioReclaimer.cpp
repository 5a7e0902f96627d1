#include "platform/AudioReclaimer.h"

#include <algorithm>
#include <iterator>

namespace ks {

AudioReclaimer& AudioReclaimer::instance() {
    static AudioReclaimer r;
    return r;
}

// Whatever is freed here may retire memory of its own (an audio history
// hands back its samples), so nothing is ever freed while the lock is held.

void AudioReclaimer::retire(std::shared_ptr<const void> p) {
    if (!p) return;
    std::shared_ptr<const void> freeNow;  // outlives the lock
    std::lock_guard lock(mutex_);
    if (!running_.load(std::memory_order_acquire)) {
        freeNow = std::move(p);
        return;
    }
    held_.push_back({std::move(p), cycles_.load(std::memory_order_acquire)});
}

void AudioReclaimer::setAudioRunning(bool running) {
    running_.store(running, std::memory_order_release);
    if (running) return;
    // Freeing may retire more; with the audio stopped that frees at once.
    for (;;) {
        std::vector<Held> freeNow;
        {
            std::lock_guard lock(mutex_);
            if (held_.empty()) return;
            freeNow.swap(held_);
        }
    }
}

int AudioReclaimer::collect() {
    std::vector<Held> freeNow;
    int remaining = 0;
    {
        std::lock_guard lock(mutex_);
        const uint64_t now = cycles_.load(std::memory_order_acquire);
        // Retired at count c: a cycle that was under way then ends by count c + 1;
        // after c + 2 no cycle can still hold the old pointer.
        auto old = std::partition(held_.begin(), held_.end(), [now](const Held& h) { return now < h.cycle + 2; });
        freeNow.assign(std::make_move_iterator(old), std::make_move_iterator(held_.end()));
        held_.erase(old, held_.end());
        remaining = static_cast<int>(held_.size());
    }
    return remaining;  // freeNow goes after the lock
}

}  // namespace ks
