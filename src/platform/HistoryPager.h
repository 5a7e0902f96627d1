#pragma once
// Audio histories are taken from the kernel already zeroed (anonymous
// mappings) and nothing zeroes them on the main thread. Their pages are
// brought in by this worker, ahead of the write position, in the order the
// audio thread will write them, so the audio thread never takes a first-touch
// fault. The first stretch is brought in at once by enqueue() (a history is
// ready, may be written, once it is in); the rest on the worker, a slice per
// history in turn, so each stays ahead of its writer.
//
// Pages are populated without changing their content (MADV_POPULATE_WRITE;
// on older kernels an atomic add of zero per page), so the worker never
// disturbs samples the audio thread wrote.
//
// The worker also keeps the account the allocation check needs: the bytes of
// histories whose pages are not in yet, which the kernel has promised but not
// handed out.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace ks {

// One mapping of history samples, freed (unmapped) by its last holder.
struct HistoryPages {
    HistoryPages(float* data, int64_t length, int sampleRate);
    ~HistoryPages();
    HistoryPages(const HistoryPages&) = delete;
    HistoryPages& operator=(const HistoryPages&) = delete;

    // Maps length zeroed samples; nullptr when the mapping fails.
    static std::shared_ptr<HistoryPages> map(int64_t length, int sampleRate);
    size_t bytes() const { return static_cast<size_t>(length) * sizeof(float); }

    float* const data;
    const int64_t length;
    const int sampleRate;
    std::atomic<bool> ready{false};        // the first stretch from the write position is in
    std::atomic<size_t> pagesIn{0};        // bytes brought in so far
    std::atomic<bool> abandoned{false};    // released before the worker finished
    std::atomic<bool> accounted{false};    // its rest is counted in pendingBytes()

private:
    void* mapping_ = nullptr;  // the whole mapping, data lies inside it
    size_t mappingBytes_ = 0;
};

class HistoryPager {
public:
    static HistoryPager& instance();

    // Samples brought in before a history counts as ready: this many seconds
    // ahead of the write position (all of it for a shorter history).
    static constexpr double kFirstStretchSeconds = 2.0;

    // Main thread: brings the pages of h in, from sample index `from` on
    // (the write position), wrapping: the first stretch before it returns,
    // the rest on the worker.
    void enqueue(const std::shared_ptr<HistoryPages>& h, int64_t from);
    // Bytes of live histories whose pages are not in yet.
    static size_t pendingBytes();
    // Called by HistoryPages when it goes: what it still had pending is no longer promised.
    static void forget(size_t bytesNotIn);

    // Blocks until every queued history has been brought in (tests, benchmarks).
    bool waitIdle(int timeoutMs);

    // The memory the machine can still give (MemAvailable), 0 when unknown.
    static size_t availableMemoryBytes();

private:
    HistoryPager();
    struct Job {
        std::weak_ptr<HistoryPages> pages;
        size_t start = 0;  // byte offset of the write position
        size_t done = 0;   // bytes brought in from there on
    };
    void run();
    static void step(HistoryPages& h, Job& job);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    std::thread thread_;
};

}  // namespace ks
