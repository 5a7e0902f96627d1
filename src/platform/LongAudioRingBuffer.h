#pragma once
// One strip's audio history: mono float samples at the engine rate, a whole
// number of 4096-sample blocks covering at least the asked seconds, with a
// write position (`start`) and the monitor's playback position.
//
// The storage is an anonymous mapping, zeroed by the kernel; the history pager
// brings its pages in on a worker, ahead of the write position, and the audio
// thread writes it only once the first stretch is in (HistoryPager).
// The storage is published to the audio threads through one atomic pointer.
// Allocating puts new storage in place and retires the old one through the
// AudioReclaimer, so a reader never sees storage freed under it. Writes and
// reads that cross the end of the storage are split, so any block length works.

#include "platform/CurrentInstance.h"
#include "platform/HistoryPager.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ks {

class LongAudioRingBuffer {
public:
    static constexpr int kBlock = 4096;
    static constexpr int kDefaultSeconds = 300;

    LongAudioRingBuffer() = default;
    ~LongAudioRingBuffer();
    LongAudioRingBuffer(const LongAudioRingBuffer&) = delete;
    LongAudioRingBuffer& operator=(const LongAudioRingBuffer&) = delete;

    // trunc(seconds × rate / 4096) × 4096 + 4096; 0 for a rate or time of 0 or less.
    static int64_t findLength(int seconds, int sampleRate);

    // Main thread. Puts zeroed storage of findLength() samples in place; the
    // positions keep their values (clamped into the new storage). Returns false
    // (storage unchanged, logged) when the rate is 0 or the memory is not
    // there: the kernel promises memory it may not have, so storage that would
    // not fit the machine's available memory (less what other histories still
    // have to bring in) counts as not there.
    bool allocateAudioBuffer(int seconds, int sampleRate);
    // The storage's first stretch is in: the audio thread writes it from now on.
    bool isReady() const;
    // Bytes of storage for a history of that many seconds at that rate.
    static size_t bytesFor(int seconds, int sampleRate) { return static_cast<size_t>(findLength(seconds, sampleRate)) * sizeof(float); }
    // Main thread. Takes the storage away (freed after an audio cycle).
    void releaseAudioBuffer();

    int64_t length() const;
    int sampleRate() const;
    // The write position (0 when it lies beyond the storage: the next write starts there).
    int64_t start() const;
    // Only while no audio cycle writes the history (the writer owns the position).
    void setStart(int64_t s);
    int64_t startPointer() const { return start(); }
    // The monitor's playback position: the output pass is its only writer; the
    // main thread moves it by a request the output pass takes at its next read.
    int64_t playbackPointer() const;
    void setPlaybackPointer(int64_t p);

    // Audio thread: appends n samples scaled by gain (unscaled for a factor in
    // [0.99, 1.01] or NaN). Returns false without storage.
    bool produce(const float* samples, int n, float gain);
    // Audio thread: produce() in two halves, so a pass over many histories
    // waits for its streamed stores once instead of once per history. Writes
    // like produce() and returns the new write position, unpublished (-1
    // when nothing was written); after streamingFence(), publishStart() makes
    // the samples readable. Until then readers see the old position.
    int64_t writeUnpublished(const float* samples, int n, float gain);
    static void streamingFence();
    void publishStart(int64_t pos) { start_.store(pos, std::memory_order_release); }
    // Audio thread: asks the cache for what the next produce() reads first
    // (the storage's description), so a pass over many histories does not
    // wait on each one in turn. Call it after this object's own line has
    // been asked for (__builtin_prefetch of the object) a little earlier.
    void prefetchForProduce() const {
        if (const Storage* s = storage_.load(std::memory_order_relaxed)) __builtin_prefetch(s);
    }
    // The storage now (any thread; it stays valid only while a holder of
    // pages() keeps it, or on the audio thread within a cycle).
    const HistoryPages* storage() const { return storage_.load(std::memory_order_acquire); }
    // Main thread: a holder of the storage, so a reader outside the audio
    // cycles (the visuals pass) can read it after it is replaced.
    std::shared_ptr<const HistoryPages> pages() const { return owned_; }
    // Audio thread: asks for the line the next produce() writes first, so
    // its page's address is looked up while the cycle does other work. Call
    // it after prefetchForProduce(), a little later.
    void prefetchDestination() const {
        const Storage* s = storage_.load(std::memory_order_acquire);  // its length is read
        const int64_t pos = start_.load(std::memory_order_relaxed);
        if (s && pos >= 0 && pos < s->length) __builtin_prefetch(s->data + pos, 1, 0);
    }
    // Main thread: asks for playbackPointer = start - delay, wrapped into the
    // storage; the delay is clamped to [0, length).
    void startPlayback(int64_t delayInSamples);
    // Audio thread: copies n samples from the playback position into dst and
    // advances it, wrapping at the end. Silence without storage.
    void getSamples(float* dst, int n);
    // Copies n samples from index on (wrapping) into dst; returns the index after them.
    int64_t getSamplesFromPointer(int64_t index, float* dst, int n) const;
    // Main thread: the whole history, oldest sample first (for export).
    std::unique_ptr<float[]> copyAllSamples(int64_t* lengthOut) const;

private:
    using Storage = HistoryPages;
    std::atomic<Storage*> storage_{nullptr};
    std::shared_ptr<Storage> owned_;  // main thread's handle on the published storage
    std::atomic<int64_t> start_{0};
    std::atomic<int64_t> playback_{0};            // written by the audio thread only
    std::atomic<int64_t> playbackSeek_{-1};       // written by the main thread only; -1 none
};

// The single playback request of the monitor pair.
class PlaybackManager {
public:
    static PlaybackManager& sharedInstance();
    int64_t playedCSID() const { return playedCSID_.load(std::memory_order_acquire); }
    void setPlayedCSID(int64_t id) { playedCSID_.store(id, std::memory_order_release); }
    int32_t delayInSamples() const { return delay_.load(std::memory_order_acquire); }
    void setDelayInSamples(int32_t d) { delay_.store(d, std::memory_order_release); }
    static bool isPlaying();

private:
    std::atomic<int64_t> playedCSID_{-1};
    std::atomic<int32_t> delay_{0};
};

// A strip controller's own read position into its (shared) audio history, for
// a client slot's playback of the past. The output pass is the only writer of
// the position it advances; the main thread moves it by a request, which the
// output pass takes (atomic exchange) at the start of its next read.
struct PlaybackCursor {
    static constexpr int64_t kNoSeek = -1;
    std::atomic<int64_t> position{0};        // written by the output pass only
    std::atomic<int64_t> seekRequest{kNoSeek};  // written by the main thread only

    // Main thread: play from p (negative: 0) from the next cycle on.
    void requestSeek(int64_t p) { seekRequest.store(p < 0 ? 0 : p, std::memory_order_release); }
    // Main thread: the position the next cycle plays from.
    int64_t current() const {
        const int64_t r = seekRequest.load(std::memory_order_acquire);
        return r >= 0 ? r : position.load(std::memory_order_acquire);
    }
    // Output pass: takes a pending request, else the position it left.
    int64_t take() {
        const int64_t r = seekRequest.exchange(kNoSeek, std::memory_order_acq_rel);
        return r >= 0 ? r : position.load(std::memory_order_relaxed);
    }
    // Asks for position = history write position - delay, wrapped into the
    // history; the delay is clamped to [0, length).
    void startPlayback(const LongAudioRingBuffer& history, int64_t delayInSamples);
    void stopPlayback() { requestSeek(0); }
};

}  // namespace ks
