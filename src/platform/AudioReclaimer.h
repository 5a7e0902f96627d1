#pragma once
// Memory the audio thread may still be looking at (an old engine state, the
// storage of an audio history that was switched off) is handed here instead of
// being freed. It is freed on the main thread once a whole audio cycle has
// passed since it was handed over, or at once while no audio runs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ks {

class AudioReclaimer {
public:
    static AudioReclaimer& instance();

    // Main thread: keeps p alive until a cycle has passed.
    void retire(std::shared_ptr<const void> p);
    // Audio thread, once at the end of every process cycle (lock-free).
    void cycleCompleted() { cycles_.fetch_add(1, std::memory_order_acq_rel); }
    // Main thread: the engine runs or not. While it does not, retiring frees at once.
    void setAudioRunning(bool running);
    bool audioRunning() const { return running_.load(std::memory_order_acquire); }
    // Main thread: frees what is old enough; returns how many are still held.
    int collect();
    uint64_t cycleCount() const { return cycles_.load(std::memory_order_acquire); }

private:
    struct Held {
        std::shared_ptr<const void> p;
        uint64_t cycle;
    };
    std::atomic<uint64_t> cycles_{0};
    std::atomic<bool> running_{false};
    std::mutex mutex_;  // main-thread only; never taken by the audio thread
    std::vector<Held> held_;
};

// Shorthand for AudioReclaimer::instance().retire(p).
inline void retireAfterAudioCycle(std::shared_ptr<const void> p) { AudioReclaimer::instance().retire(std::move(p)); }

}  // namespace ks
