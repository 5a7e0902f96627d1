/*
 * Runs two periodic jobs on one background thread: encoding client audio into messages and
 * measuring the strips' input for the display. Other threads hand in jobs under jobMutex_ and
 * collect results under outMutex_, while passMutex_ keeps the two passes from overlapping. Each
 * pass works on its own copy of the job, so the job lock is not held during the long work. Input
 * for the measuring comes from the job's queues or, where a history exists, from a private tap
 * queue filled from it.
 */
#include "audio/AudioPassWorker.h"

#include "audio/PerformanceManager.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ks {

namespace {
using Clock = std::chrono::steady_clock;
}

namespace {
// A position read from a history holds a few windows at a time: as many as
// one pass takes when it catches up, and one more.
constexpr size_t kTapBytes = (AudioPassWorker::kMaxCatchUpRounds + 1) * VisualsAnalyzer::kMaxWindow * sizeof(float);
// A pass that fell further behind its history than this (what an input
// queue holds) skips the oldest part, as a full queue drops new blocks.
constexpr int64_t kMaxTapLag = static_cast<int64_t>(kInputQueueBytes / sizeof(float));
// One index k addresses the input queues, the taps and the analyzer's positions, so the counts
// must agree.
static_assert(kInputQueueCount == VisualsAnalyzer::kPositions);
}  // namespace

// Clearing first leaves positions without a usable history empty, and readHistories then falls
// back to the job's queue there. The pages are stored beside the history so that a later
// replacement can be noticed.
void VisualsJob::readInputsFromHistories(const EngineState& state) {
    histories.fill(VisualsHistory{});
    for (const EngineStrip& st : state.strips) {
        const int k = st.indexInInputStream;
        if (k < 0 || k >= VisualsAnalyzer::kPositions || !state.inputInHistory[static_cast<size_t>(k)] || !st.history)
            continue;
        histories[static_cast<size_t>(k)] = {st.history, st.history->pages()};
    }
}

AudioPassWorker::AudioPassWorker(PerformanceManager& meter) : meter_(meter) {
    visualsResults_.resize(static_cast<size_t>(kMaxChannelStrips));
    for (HistoryTap& tap : taps_) tap.queue = std::make_unique<LockFreeByteQueue>(kTapBytes);
    for (size_t i = 0; i < encoders_.size(); ++i) {
        encoders_[i] = std::make_unique<ClientStreamEncoder>(48000);
        // Published through an atomic, so a reader need not touch an encoder that a pass may be
        // using.
        aacAvailable_[i].store(encoders_[i]->converterAvailable(), std::memory_order_release);
    }
}

AudioPassWorker::~AudioPassWorker() { stop(); }

void AudioPassWorker::start() {
    // The exchange makes a second start a no-op. Clearing stop_ before the thread exists lets the
    // worker start again after a stop.
    if (running_.exchange(true)) return;
    {
        std::lock_guard lock(wakeMutex_);
        stop_ = false;
    }
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "ks-passes");
        run();
    });
}

void AudioPassWorker::stop() {
    if (!running_.exchange(false)) return;
    {
        std::lock_guard lock(wakeMutex_);
        // Set under the mutex so run() cannot miss the wake-up between testing stop_ and going to
        // sleep. The join then waits for a pass in progress, so stop must not be called from the
        // worker itself.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void AudioPassWorker::setVisualsJob(VisualsJob job) {
    std::lock_guard lock(jobMutex_);
    visualsJob_ = std::move(job);
    // The version tells visualsPass whether its copy is stale, which saves copying an unchanged
    // job on each pass.
    ++visualsJobVersion_;
}

void AudioPassWorker::setStreamJobs(std::vector<StreamJob> jobs, int sampleRate) {
    std::lock_guard lock(jobMutex_);
    streamJobs_ = std::move(jobs);
    streamRate_ = sampleRate > 0 ? sampleRate : 48000;
}

void AudioPassWorker::takeVisualsResults(std::vector<VisualsOutcome>& out) {
    std::lock_guard lock(outMutex_);
    for (VisualsOutcome& o : visualsOut_) {
        // An ID of 0 marks an empty slot. Collected slots are reset, so hits start afresh and no
        // result is delivered twice.
        if (o.csID == 0) continue;
        out.push_back(o);
        o = VisualsOutcome{};
    }
}

void AudioPassWorker::takeStreamMessages(std::vector<StreamMessage>& out) {
    std::lock_guard lock(outMutex_);
    if (out.empty()) {
        // Either branch leaves streamOut_ empty, which streamPass needs before it encodes again.
        out.swap(streamOut_);
        return;
    }
    for (StreamMessage& m : streamOut_) out.push_back(std::move(m));
    streamOut_.clear();
}

int AudioPassWorker::visualsPass() {
    std::lock_guard pass(passMutex_);
    const auto t0 = Clock::now();
    {
        std::lock_guard lock(jobMutex_);
        if (visualsCopyVersion_ != visualsJobVersion_) {
            visualsCopy_ = visualsJob_;
            visualsCopyVersion_ = visualsJobVersion_;
        }
    }
    const VisualsJob& job = visualsCopy_;
    const double rate = job.sampleRate > 0 ? job.sampleRate : 48000.0;
    if (analyzer_.sampleRate() != rate) analyzer_.setSampleRate(rate);
    const size_t n = std::min({job.strips.size(), job.csIDs.size(), visualsResults_.size()});
    if (n == 0) return 0;
    int measurable = 0;
    for (size_t i = 0; i < n; ++i) {
        const int k = job.strips[i].indexInInputStream;
        if (k >= 0 && k < VisualsAnalyzer::kPositions && job.queues[static_cast<size_t>(k)]) ++measurable;
    }
    // Normally one window per strip; after a stall the pass catches up on
    // what has queued meanwhile (a few windows a round at most).
    int windows = 0;
    for (int round = 0; round < kMaxCatchUpRounds; ++round) {
        // Cleared each round, or a strip without a new window would have its last hits added
        // again.
        std::fill(visualsResults_.begin(), visualsResults_.end(), VisualsStripResult{});
        const int taken = analyzer_.runPass(std::span(job.strips.data(), n), readHistories(job), job.settings,
                                            std::span(visualsResults_.data(), n));
        windows += taken;
        if (taken > 0) {
            std::lock_guard lock(outMutex_);
            if (visualsOut_.size() < n) visualsOut_.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const VisualsStripResult& r = visualsResults_[i];
                if (!r.measured) continue;
                VisualsOutcome& o = visualsOut_[i];
                // A slot now belonging to another strip starts afresh. Otherwise hits gather until
                // collected, while rms keeps only the latest window.
                if (o.csID != job.csIDs[i]) o = VisualsOutcome{job.csIDs[i], static_cast<int>(i)};
                o.rms = r.rms;
                o.hits.add(r.hits);
            }
        }
        // A round that served fewer strips than could be measured has run some input dry. With 8
        // measurable strips, 8 taken allows another round and 5 ends the pass.
        if (taken == 0 || taken < measurable) break;
    }
    const double windowMs = analyzer_.windowLength() * 1000.0 / rate;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // The time of all rounds is set against the length of one window: 2 ms of work for a 20 ms
    // window gives 0.1.
    meter_.setScpUI(static_cast<float>(ms / windowMs));
    return windows;
}

// Returns a reference to passQueues_, which the next call rewrites. It is called again each round,
// so the taps are topped up as the analyzer empties them.
const std::array<LockFreeByteQueue*, VisualsAnalyzer::kPositions>& AudioPassWorker::readHistories(
    const VisualsJob& job) {
    for (size_t k = 0; k < taps_.size(); ++k) {
        const VisualsHistory& v = job.histories[k];
        HistoryTap& tap = taps_[k];
        if (!v.history || !v.pages) {
            if (tap.pages) {
                tap.pages = nullptr;
                tap.queue->clear();
            }
            passQueues_[k] = job.queues[k];
            continue;
        }
        passQueues_[k] = tap.queue.get();
        const HistoryPages* pages = v.pages.get();
        if (v.history->storage() != pages) {
            // Replaced since the job was made: nothing until the next job.
            tap.pages = nullptr;
            tap.queue->clear();
            continue;
        }
        const int64_t len = pages->length;
        const int64_t end = v.history->start();  // written up to here
        if (tap.pages != pages || tap.next < 0 || tap.next >= len) {
            // A new position or history: from what comes next on.
            tap.pages = pages;
            tap.next = end;
            tap.queue->clear();
            continue;
        }
        int64_t behind = end - tap.next;
        // The write position has wrapped past the end: with len 1000, next 990 and end 10, -980
        // becomes 20.
        if (behind < 0) behind += len;
        if (behind > kMaxTapLag) {
            tap.next = (end - kMaxTapLag + len) % len;
            behind = kMaxTapLag;
        }
        size_t room = 0;
        auto* head = reinterpret_cast<float*>(tap.queue->head(&room));
        // Samples that do not fit stay in the history for a later round, since tap.next moves only
        // by what is copied.
        int64_t take = std::min<int64_t>(behind, static_cast<int64_t>(room / sizeof(float)));
        if (!head || take <= 0) continue;
        const size_t bytes = static_cast<size_t>(take) * sizeof(float);
        while (take > 0) {
            // Splits the copy where the ring ends: 20 samples from 990 in a ring of 1000 become 10
            // from 990 and 10 from 0.
            const int64_t chunk = std::min(take, len - tap.next);
            std::memcpy(head, pages->data + tap.next, static_cast<size_t>(chunk) * sizeof(float));
            head += chunk;
            take -= chunk;
            tap.next = tap.next + chunk == len ? 0 : tap.next + chunk;
        }
        // Announced once, after all the pieces are in place.
        tap.queue->produced(bytes);
    }
    return passQueues_;
}

int AudioPassWorker::streamPass() {
    std::lock_guard pass(passMutex_);
    {
        // The main thread has not sent the last pass's messages yet: the audio
        // waits in the queues (more than a second of it) and the next pass
        // takes it all at once, so the messages never run ahead of the sender.
        std::lock_guard lock(outMutex_);
        if (!streamOut_.empty()) return 0;
    }
    const auto t0 = Clock::now();
    int rate = 48000;
    {
        std::lock_guard lock(jobMutex_);
        streamCopy_ = streamJobs_;
        rate = streamRate_;
    }
    int made = 0;
    for (const StreamJob& job : streamCopy_) {
        if (job.slot < 0 || job.slot >= kClientSlotCount || !job.queues) continue;
        ClientStreamEncoder& enc = *encoders_[static_cast<size_t>(job.slot)];
        // A new rate can change whether the converter is available, so the flag is published
        // again.
        if (enc.sampleRate() != rate) {
            enc.setSampleRate(rate);
            aacAvailable_[static_cast<size_t>(job.slot)].store(enc.converterAvailable(), std::memory_order_release);
        }
        std::vector<PlistValue> messages =
            enc.pass(job.queues->streamLeft, job.queues->streamRight, job.channels, job.compressed);
        if (messages.empty()) continue;
        std::lock_guard lock(outMutex_);
        for (PlistValue& m : messages) {
            // Queued once per host but counted once: 2 messages for 3 hosts make 6 entries and add
            // 2 to the result.
            for (const QString& host : job.hosts) streamOut_.push_back({m, host});
            ++made;
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // The divisor is about 2.67 ms, so a pass of 0.8 ms reads as 0.3.
    meter_.setStream(static_cast<float>(ms / (1000.0 / 375.0)));
    return made;
}

void AudioPassWorker::run() {
    auto nextStream = Clock::now();
    auto nextVisuals = nextStream;
    // Held except during the passes, so stop() can set its flag while one is working.
    std::unique_lock lock(wakeMutex_);
    while (!stop_) {
        const auto now = Clock::now();
        if (now >= nextStream) {
            lock.unlock();
            streamPass();
            lock.lock();
            // Counting from the last due time, not from now, keeps small delays from adding up.
            nextStream += std::chrono::microseconds(kStreamUs);
            if (nextStream < now) nextStream = now;  // no burst after a stall: the queues hold the audio
        }
        if (now >= nextVisuals) {
            lock.unlock();
            visualsPass();
            lock.lock();
            nextVisuals += std::chrono::milliseconds(kVisualsMs);
            if (nextVisuals < now) nextVisuals = now;
        }
        // Sleeps until the nearer due time; only stop_ ends the wait early, and a due time already
        // past returns at once.
        wake_.wait_until(lock, std::min(nextStream, nextVisuals), [this] { return stop_; });
    }
}

}  // namespace ks
