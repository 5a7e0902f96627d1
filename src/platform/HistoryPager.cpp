#include "platform/HistoryPager.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace ks {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = size_t(2) << 20;
// Pages are brought in in slices of this size, so a history released meanwhile
// is noticed soon and the worker never holds one for long.
constexpr size_t kSlice = 1 << 20;

size_t pageFloor(size_t b) { return b / kPage * kPage; }

// Brings [begin, end) of a mapping in, writable, leaving its content as it is.
void populate(char* begin, char* end) {
    if (end <= begin) return;
    static std::atomic<bool> madviseWorks{true};
    char* alignedBegin = reinterpret_cast<char*>(pageFloor(reinterpret_cast<uintptr_t>(begin)));
    if (madviseWorks.load(std::memory_order_relaxed) &&
        madvise(alignedBegin, static_cast<size_t>(end - alignedBegin), MADV_POPULATE_WRITE) == 0)
        return;
    madviseWorks.store(false, std::memory_order_relaxed);
    // Older kernels: one atomic add of zero per page (a write that keeps the value).
    for (char* p = alignedBegin; p < end; p += kPage)
        __atomic_fetch_add(reinterpret_cast<uint32_t*>(p), 0u, __ATOMIC_RELAXED);
}

}  // namespace

HistoryPages::HistoryPages(float* d, int64_t len, int rate) : data(d), length(len), sampleRate(rate) {}

HistoryPages::~HistoryPages() {
    if (accounted.load(std::memory_order_acquire)) {
        const size_t in = pagesIn.load(std::memory_order_acquire);
        HistoryPager::forget(bytes() > in ? bytes() - in : 0);
    }
    if (mapping_) munmap(mapping_, mappingBytes_);
}

std::shared_ptr<HistoryPages> HistoryPages::map(int64_t length, int sampleRate) {
    if (length <= 0) return nullptr;
    const size_t bytes = static_cast<size_t>(length) * sizeof(float);
    // Mapped on a huge-page boundary and marked for huge pages: the audio
    // thread writes every history a little each cycle, and with small pages
    // each of those writes soon needs a page walk of its own.
    const size_t mappingBytes = bytes + kHugePage;
    void* p = mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) / kHugePage * kHugePage;
    float* data = reinterpret_cast<float*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(data, (bytes + kHugePage - 1) / kHugePage * kHugePage, MADV_HUGEPAGE);  // a hint: fine if refused
#endif
    auto pages = std::make_shared<HistoryPages>(data, length, sampleRate);
    pages->mapping_ = p;
    pages->mappingBytes_ = mappingBytes;
    return pages;
}

namespace {
// Kept outside the pager: a history may go after the pager at exit.
std::atomic<size_t> g_pending{0};
}  // namespace

HistoryPager& HistoryPager::instance() {
    // Never destroyed: histories held by statics may still go at exit, and
    // the worker simply ends with the process.
    static HistoryPager* pager = new HistoryPager();
    return *pager;
}

HistoryPager::HistoryPager() {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "ks-pager");
        run();
    });
}


void HistoryPager::enqueue(const std::shared_ptr<HistoryPages>& h, int64_t from) {
    if (!h) return;
    const size_t total = h->bytes();
    Job job{h, from > 0 && from < h->length ? pageFloor(static_cast<size_t>(from) * sizeof(float)) : 0, 0};
    // The first stretch on the calling thread: the history is ready when this returns.
    const size_t first =
        std::min(total, static_cast<size_t>(kFirstStretchSeconds * h->sampleRate) * sizeof(float) + kPage);
    while (job.done < first) step(*h, job);
    h->ready.store(true, std::memory_order_release);
    if (job.done >= total) return;
    g_pending.fetch_add(total - job.done, std::memory_order_acq_rel);
    h->accounted.store(true, std::memory_order_release);
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void HistoryPager::forget(size_t bytesNotIn) {
    if (bytesNotIn) g_pending.fetch_sub(bytesNotIn, std::memory_order_acq_rel);
}

size_t HistoryPager::pendingBytes() { return g_pending.load(std::memory_order_acquire);
}

bool HistoryPager::waitIdle(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return jobs_.empty() && !busy_; });
}

size_t HistoryPager::availableMemoryBytes() {
    FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) return 0;
    char line[256];
    size_t kb = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long v = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &v) == 1) {
            kb = static_cast<size_t>(v);
            break;
        }
    }
    std::fclose(f);
    return kb * 1024;
}

void HistoryPager::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        // One slice per turn, round the histories, so every one stays ahead of its writer.
        bool more = false;
        if (std::shared_ptr<HistoryPages> h = job.pages.lock()) {
            if (!h->abandoned.load(std::memory_order_acquire)) {
                const size_t before = job.done;
                step(*h, job);
                g_pending.fetch_sub(job.done - before, std::memory_order_acq_rel);
                more = job.done < h->bytes();
            }
        }
        lock.lock();
        busy_ = false;
        if (more) jobs_.push_back(std::move(job));
        if (jobs_.empty()) idle_.notify_all();
    }
}

// The write position first, then onwards in the order the audio thread
// writes, wrapping once round the history.
void HistoryPager::step(HistoryPages& h, Job& job) {
    const size_t total = h.bytes();
    char* base = reinterpret_cast<char*>(h.data);
    const size_t at = (job.start + job.done) % total;
    const size_t slice = std::min({kSlice, total - job.done, total - at});
    populate(base + at, base + at + slice);
    job.done += slice;
    h.pagesIn.store(job.done, std::memory_order_release);
}

}  // namespace ks
