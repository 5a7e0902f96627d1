#pragma once
// The real-time heart of the audio engine, free of Qt and of JACK: the input
// pass (mixes, audio histories, levels, load) and the output pass (monitor
// pair, client pairs, playback of the past), over an engine state that the
// main thread publishes whole. The JACK client calls processCycle() from its
// process callback; tests and benchmarks call the passes with their own buffers.
//
// Nothing here allocates, locks, logs or waits on the audio thread. Every
// queue and scratch block exists from construction on and holds a period of
// up to kMaxPeriodFrames.

#include "audio/EngineState.h"
#include "audio/PerformanceManager.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace ks {

class AudioReclaimer;

// Receives one level frame (one byte per strip in list order) per 0.1 s of
// audio, on the input thread. Implementations must be real-time safe.
class LevelFrameSink {
public:
    virtual ~LevelFrameSink() = default;
    virtual void produceOne(const int8_t* frame, int len) = 0;
};

// The default sink: frames of kLevelFrameBytes bytes into a queue that the
// main thread drains; a full queue drops the frame.
class QueueLevelFrameSink : public LevelFrameSink {
public:
    QueueLevelFrameSink() : queue_(kLevelQueueBytes) {}
    void produceOne(const int8_t* frame, int len) override { queue_.produce(frame, static_cast<size_t>(len)); }
    LockFreeByteQueue& queue() { return queue_; }

private:
    LockFreeByteQueue queue_;
};

// Test builds may watch the audio thread: the probe is called with true when a
// cycle starts and with false when it ends, on the audio thread.
using AudioCycleProbe = void (*)(bool entering);
void setAudioCycleProbe(AudioCycleProbe probe);

// Flushes denormals to zero on this thread while in scope.
class ScopedDenormalFlush {
public:
    ScopedDenormalFlush();
    ~ScopedDenormalFlush();

private:
    unsigned saved_ = 0;
};

// The audio level byte of a block: rms in double precision, dB in single
// precision (+ gain when gainMode is 1), trunc(2 × (max(dB, −50) + 50)),
// at most 110, 0 when not above 0 or not a number.
int8_t audioLevelScale(const float* x, int n, int gainDb, int gainMode);
double calcAudioRMS(const float* x, int n);

class EngineCore {
public:
    explicit EngineCore(PerformanceManager& meter = PerformanceManager::sharedInstance(),
                        PlaybackManager& monitorPlayback = PlaybackManager::sharedInstance());
    ~EngineCore();
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    // ---- Main thread ----
    // Fills the derived fields and publishes the state; the previous one is
    // freed once a whole audio cycle has passed (AudioReclaimer).
    void publish(EngineState state);
    // The last published state (main thread's view).
    const EngineState& state() const { return *owned_; }
    std::shared_ptr<const EngineState> sharedState() const { return owned_; }

    // The gate: closed, processCycle() plays silence and reads no state.
    void setListening(bool on) { listening_.store(on, std::memory_order_release); }
    bool listening() const { return listening_.load(std::memory_order_acquire); }
    void setMute(bool on) { mute_.store(on, std::memory_order_release); }
    bool mute() const { return mute_.load(std::memory_order_acquire); }

    // Where the input pass reads the gain mode (the settings store's atomic);
    // nullptr: the state's gainMode. Set it before the gate opens.
    void setGainModeSource(const std::atomic<int>* source) { gainModeSource_.store(source, std::memory_order_release); }

    // Level frames go to sink (nullptr: the built-in queue). The sink must
    // outlive its use; change it only while the gate is closed.
    void setLevelFrameSink(LevelFrameSink* sink);
    LockFreeByteQueue& levelFrameQueue() { return defaultSink_.queue(); }

    // Queues the passes fill: input position k for the visuals pass (k <
    // kInputQueueCount) and the monitor mix (0 left, 1 right).
    LockFreeByteQueue& inputQueue(int position) { return *inputQueues_[position]; }
    LockFreeByteQueue& monitorQueue(int side) { return *monitorQueues_[side]; }

    // Figures the main thread reads.
    uint64_t cycleCount() const { return cycles_.load(std::memory_order_acquire); }
    uint64_t slowBufferCount() const { return slowBuffers_.load(std::memory_order_relaxed); }
    float timeSinceLastUpdate() const { return timeSinceLastUpdate_; }
    const int8_t* levels() const { return levels_; }

    // ---- Audio thread ----
    const EngineState* acquire() const { return current_.load(std::memory_order_acquire); }

    // One whole cycle: gate, input map, input pass, output pass, output
    // routing. deviceInputs has one block per device input channel,
    // deviceOutputs one per device output channel, n frames each.
    void processCycle(const float* const* deviceInputs, int inputCount, float* const* deviceOutputs, int outputCount,
                      int n);

    // The input pass over c delivered position blocks of n frames.
    void inputPass(const EngineState& s, const float* const* inputs, int c, int n) { inputPass(s, inputs, c, n, mute()); }
    // The output pass into b stream-channel blocks of n frames.
    void outputPass(const EngineState& s, float* const* out, int b, int n) { outputPass(s, out, b, n, mute()); }
    // The same with the mute flag of the cycle: processCycle() reads it once,
    // so both passes agree and no block is queued that the output pass skips.
    void inputPass(const EngineState& s, const float* const* inputs, int c, int n, bool muted);
    void outputPass(const EngineState& s, float* const* out, int b, int n, bool muted);
    // Copies stream channels to device outputs by the state's routing.
    static void routeOutputs(const EngineState& s, const float* const* stream, int b, float* const* deviceOutputs,
                             int outputCount, int n);

private:
    void mixPass(const std::vector<EngineStrip>& strips, const float* const* inputs, int c, int n, bool monitor,
                 bool monoBus);
    void advanceLevelClock(double seconds);
    void finishCycle();

    PerformanceManager& meter_;
    PlaybackManager& monitorPlayback_;
    AudioReclaimer& reclaimer_;

    std::atomic<const EngineState*> current_{nullptr};
    std::shared_ptr<const EngineState> owned_;
    std::atomic<bool> listening_{false};
    std::atomic<bool> mute_{false};
    std::atomic<uint64_t> cycles_{0};
    std::atomic<uint64_t> slowBuffers_{0};

    QueueLevelFrameSink defaultSink_;
    std::atomic<LevelFrameSink*> sink_;
    std::atomic<const std::atomic<int>*> gainModeSource_{nullptr};
    std::unique_ptr<LockFreeByteQueue> inputQueues_[kInputQueueCount];
    std::unique_ptr<LockFreeByteQueue> monitorQueues_[2];

    // Audio-thread state and scratch.
    int8_t levels_[kLevelFrameBytes] = {};
    float timeSinceLastUpdate_ = 0.0f;
    std::unique_ptr<float[]> scratch_;  // ML, MR, SL, playback, silence, stream channels
    float* ml_ = nullptr;
    float* mr_ = nullptr;
    float* sl_ = nullptr;
    float* play_ = nullptr;
    float* silence_ = nullptr;
    float* streamBlocks_[kMaxStreamChannels] = {};
    const float* positions_[kMaxInputPositions] = {};
    // The heard strips of a mix pass, mixed together once gathered.
    static constexpr int kMixGather = 512;
    const float* mixInputs_[kMixGather] = {};
    float mixLeft_[kMixGather] = {};
    float mixRight_[kMixGather] = {};
    float mixMono_[kMixGather] = {};
    // Histories written in this pass whose new write positions wait for one
    // store fence (publishHistories()).
    static constexpr int kHistoryBatch = 128;
    struct WrittenHistory {
        LongAudioRingBuffer* history = nullptr;
        int64_t start = 0;
    };
    WrittenHistory written_[kHistoryBatch] = {};
    int writtenCount_ = 0;
    void publishHistories();
};

}  // namespace ks
