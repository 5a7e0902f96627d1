#pragma once
// What the audio passes read: one immutable engine state that the main thread
// builds from the strip model and the client slots and publishes whole
// (EngineCore::publish / KSAudioEngine::publishState). The audio thread never
// sees a half-changed state; a state it may still be reading is freed only
// after a whole cycle has passed.
//
// Plain structs, no Qt, no JACK. Fields marked "derived" are computed when the
// state is published; whatever the caller put there is replaced.

#include "core/ChannelState.h"
#include "platform/LongAudioRingBuffer.h"
#include "platform/LockFreeByteQueue.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ks {

// Every buffer, queue and scratch block holds a period of up to this many frames.
constexpr int kMaxPeriodFrames = 8192;
// One level byte per strip in list order; strips past this index are mixed but not metered.
constexpr int kLevelFrameBytes = 128;
constexpr int kClientSlotCount = 5;
constexpr int kMasterClientSlot = 4;
// Input positions that get a queue for the visuals pass.
constexpr int kInputQueueCount = 128;
// Input positions at most (mapped strips); later strips are not mapped.
constexpr int kMaxInputPositions = 512;
// Output stream channels at most (the monitor pair and the client pairs).
constexpr int kMaxStreamChannels = 16;
// Strip gains are clamped to this range (whole dB) before they are applied.
constexpr int kMinGainDb = -120;
constexpr int kMaxGainDb = 60;

// Queue sizes in bytes, each enough for periods up to kMaxPeriodFrames.
// The visuals and stream passes run on a worker: their queues hold more than
// a second at 96 kHz (13 of the largest periods), so a stalled worker or main
// thread loses nothing.
constexpr size_t kInputQueueBytes = 13 * kMaxPeriodFrames * sizeof(float);   // visuals pass input
constexpr size_t kMonitorQueueBytes = 4 * kMaxPeriodFrames * sizeof(float);  // four periods
constexpr size_t kSlotMixQueueBytes = 4 * kMaxPeriodFrames * sizeof(float);
constexpr size_t kSlotStreamQueueBytes = 13 * kMaxPeriodFrames * sizeof(float);
constexpr size_t kLevelQueueBytes = 10 * kLevelFrameBytes;  // a page: 32 frames

// Solo states (ChannelState) come from core/ChannelState.h.

// A client slot's playback request (the monitor's is PlaybackManager). Set the
// cursor first, then a non-zero delay; a delay of 0 ends the playback.
struct PlaybackRequest {
    std::atomic<int64_t> playedCSID{-1};
    std::atomic<int32_t> delayInSamples{0};
    bool isPlaying() const {
        return delayInSamples.load(std::memory_order_acquire) > 0 && playedCSID.load(std::memory_order_acquire) > 0;
    }
};

// The four queues of a client slot: its mix (left, right) for its output pair,
// consumed by the output pass, and its stream feed (left or mono, right),
// consumed by the stream timer. Made with the slot, on the main thread.
struct ClientSlotQueues {
    ClientSlotQueues();
    LockFreeByteQueue& mix(int side) { return side == 0 ? mixLeft : mixRight; }
    LockFreeByteQueue& stream(int side) { return side == 0 ? streamLeft : streamRight; }
    LockFreeByteQueue mixLeft;
    LockFreeByteQueue mixRight;
    LockFreeByteQueue streamLeft;
    LockFreeByteQueue streamRight;
};

// One strip as the passes see it: a local strip in EngineState::strips, or a
// client slot's copy in EngineSlot::strips.
struct EngineStrip {
    int64_t csID = 0;
    int audioInput = -1;  // device input channel, -1 none
    int gain = 0;         // whole dB
    int pan = 0;          // -100 left … 100 right
    int channelState = ChannelStateOff;
    bool channelEnabled = true;
    // Local strips: the history may be written and played (set after it is
    // allocated, cleared before it is released). A copy's own flag is unused:
    // the local strip with the same csID speaks for the shared history.
    bool audioAvailable = false;
    std::shared_ptr<LongAudioRingBuffer> history;
    // The controller's playback position for a client slot's playback of the past.
    std::shared_ptr<PlaybackCursor> playback;

    // Derived: position among the strips with a valid input (0 <= audioInput <
    // input channel count), −1 for any other strip; a copy takes the position of
    // the first local strip with its csID.
    int indexInInputStream = -1;
    // Derived: 10^(gain/20) with the clamped gain; pan factors of each side
    // (the pan attenuates only the opposite side).
    float gainFactor = 1.0f;
    float leftGain = 1.0f;
    float rightGain = 1.0f;
    int clampedGain = 0;
};

// One client slot (RemoteClient). Slot kMasterClientSlot holds the local strips.
struct EngineSlot {
    bool isFree = true;                // no client bound: no mix, no output, no stream
    std::vector<EngineStrip> strips;   // the slot's copies with their own solo states
    int streamingChannels = 1;         // 1 mono, 2 stereo (any other: left stream bus)
    bool streaming = false;            // its set of stream addresses is not empty
    int outputInStream = -1;           // stream channel of its left output, −1 no pair
    std::shared_ptr<ClientSlotQueues> queues;
    std::shared_ptr<PlaybackRequest> playback;
};

struct EngineState {
    // Filled by the strip model and the client slots.
    std::vector<EngineStrip> strips;  // the strip list, in order (overall index)
    std::array<EngineSlot, kClientSlotCount> clients;
    int gainMode = 1;                 // 1: the strip gain is added to the metered level

    // Filled by the engine from its devices and channel maps.
    int sampleRate = 48000;
    int inputChannels = 0;            // input device channel count
    int outputChannels = 0;           // output device channel count
    bool inputEnabled = true;         // NO in client-only mode: no input map, the output pass runs alone
    int outputChannel = 0;            // device output of the monitor pair's left side
    int streamChannels = 2;           // output stream channels (>= 2, <= kMaxStreamChannels)
    std::vector<int> outputRouting;   // per device output: stream channel played there, −1 silent

    // Derived.
    std::vector<int> inputMap;        // position k -> device input channel
    bool audioInputsEnabled = false;  // inputMap is not empty
    // Per input position below kInputQueueCount: its strip's history holds
    // the input unscaled, so the visuals pass reads it there and the input
    // pass does not copy it into the position's queue a second time.
    std::array<bool, kInputQueueCount> inputInHistory{};
};

// Whether a local strip's history holds its input as it came (written,
// with a gain of 0 dB, which the history write does not apply).
bool historyHoldsInput(const EngineStrip& st);

// Output routing of the monitor pair alone: device output k plays stream
// channel 0, k + 1 plays 1, every other output is silent.
std::vector<int> monitorPairRouting(int k, int outputChannels);
// Output routing of a list of device outputs in stream order: device output d
// plays the stream channel at the first position of d in the list.
std::vector<int> listRouting(const std::vector<int>& list, int outputChannels);
// The positions among the strips with a valid input, −1 for the others.
std::vector<int> inputStreamPositions(const std::vector<int>& audioInputs, int inputChannels);

// Fills the derived fields; EngineCore::publish calls it.
void prepareEngineState(EngineState& s);

}  // namespace ks
