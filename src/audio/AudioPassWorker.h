#pragma once
// The visuals pass (every 10 ms) and the client stream pass (every 1/375 s,
// raw or AAC) on a worker thread of their own, fed by the engine's lock-free
// queues, so a busy or stalled main thread loses neither stream audio nor
// measurements.
//
// The main thread describes the work (which strip reads which input
// position, which slot streams what to where) with setVisualsJob() and
// setStreamJobs(), and takes the results with takeVisualsResults() and
// takeStreamMessages(): measurements add up per strip until taken; stream
// messages wait in order, and no stream pass runs while some wait (the audio
// waits in the slot's queue instead, which holds more than a second, and the
// next pass takes it all), so a slow sender never falls behind. The worker
// never touches the strip model or any socket.

#include "audio/ClientStreamEncoder.h"
#include "audio/EngineState.h"
#include "audio/VisualsAnalyzer.h"
#include "platform/PlistValue.h"

#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ks {

class PerformanceManager;

// An input position the audio thread writes only into its strip's history
// (EngineState::inputInHistory): the pass reads it there, held by pages.
struct VisualsHistory {
    std::shared_ptr<const LongAudioRingBuffer> history;
    std::shared_ptr<const HistoryPages> pages;
};

struct VisualsJob {
    double sampleRate = 48000.0;
    VisualsSettings settings;
    std::vector<VisualsStrip> strips;  // in list order
    std::vector<int64_t> csIDs;        // the strip at each position
    std::array<LockFreeByteQueue*, VisualsAnalyzer::kPositions> queues{};
    // Positions read from histories instead of their queues.
    std::array<VisualsHistory, VisualsAnalyzer::kPositions> histories{};

    // Main thread: the histories of the positions the published state reads there.
    void readInputsFromHistories(const EngineState& state);
};

struct StreamJob {
    int slot = 0;  // 0 … kClientSlotCount − 1: each slot keeps its own encoder
    std::shared_ptr<ClientSlotQueues> queues;
    int channels = 1;
    bool compressed = false;
    std::vector<QString> hosts;
};

// What the visuals pass measured for one strip since it was last taken.
struct VisualsOutcome {
    int64_t csID = 0;
    int position = 0;    // in the list the job was made from
    float rms = -200.0f; // the latest window
    ScpCounters hits;    // every window's hits added up
};

struct StreamMessage {
    PlistValue message;
    QString host;
};

class AudioPassWorker {
public:
    static constexpr int kVisualsMs = 10;
    static constexpr int kStreamUs = 2666;  // 1/375 s
    static constexpr int kMaxCatchUpRounds = 4;

    explicit AudioPassWorker(PerformanceManager& meter);
    ~AudioPassWorker();
    AudioPassWorker(const AudioPassWorker&) = delete;
    AudioPassWorker& operator=(const AudioPassWorker&) = delete;

    // Main thread.
    void start();
    void stop();
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    void setVisualsJob(VisualsJob job);
    void setStreamJobs(std::vector<StreamJob> jobs, int sampleRate);
    // Appends what was measured since the last call (strips with a window only).
    void takeVisualsResults(std::vector<VisualsOutcome>& out);
    // Appends the stream messages made since the last call, oldest first.
    void takeStreamMessages(std::vector<StreamMessage>& out);

    // One pass each, on the calling thread (the worker calls them; tests may
    // when the worker is stopped). Return windows taken / messages made.
    int visualsPass();
    int streamPass();

    // Whether the slot's AAC encoder is there (any thread).
    bool converterAvailable(int slot) const {
        return slot >= 0 && slot < kClientSlotCount && aacAvailable_[size_t(slot)].load(std::memory_order_acquire);
    }

private:
    void run();
    // Brings what the histories got since the last time into their
    // positions' own queues; returns the queues the pass reads.
    const std::array<LockFreeByteQueue*, VisualsAnalyzer::kPositions>& readHistories(const VisualsJob& job);

    // A position read from a history: where it was left off, and a queue
    // of a few windows that the pass takes them from.
    struct HistoryTap {
        const HistoryPages* pages = nullptr;  // the storage the position was read from
        int64_t next = 0;                     // the sample index read next
        std::unique_ptr<LockFreeByteQueue> queue;
    };

    PerformanceManager& meter_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stop_ = false;

    // The jobs: set by the main thread, copied by the worker at each pass.
    std::mutex jobMutex_;
    VisualsJob visualsJob_;
    uint64_t visualsJobVersion_ = 0;
    std::vector<StreamJob> streamJobs_;
    int streamRate_ = 48000;

    // Worker-side.
    std::mutex passMutex_;  // one pass of a kind at a time (worker or a direct call)
    VisualsAnalyzer analyzer_;
    VisualsJob visualsCopy_;
    uint64_t visualsCopyVersion_ = ~uint64_t(0);
    std::vector<VisualsStripResult> visualsResults_;
    std::array<HistoryTap, VisualsAnalyzer::kPositions> taps_;
    std::array<LockFreeByteQueue*, VisualsAnalyzer::kPositions> passQueues_{};
    std::vector<StreamJob> streamCopy_;
    std::array<std::unique_ptr<ClientStreamEncoder>, kClientSlotCount> encoders_;
    // Whether each slot's AAC converter opened (written by whichever thread
    // builds the encoder, read by the main thread).
    std::array<std::atomic<bool>, kClientSlotCount> aacAvailable_{};

    // The results, waiting for the main thread.
    std::mutex outMutex_;
    std::vector<VisualsOutcome> visualsOut_;  // one per position, csID 0: nothing measured
    uint64_t visualsOutVersion_ = 0;
    std::vector<StreamMessage> streamOut_;
};

}  // namespace ks
