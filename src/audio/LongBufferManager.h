#pragma once
// Level histories and level messages. Every 0.1 s of audio the input thread
// hands in one audio level frame (one signed byte per strip position); the
// main thread keeps the receiver and alert frames current, drains the six
// frame queues into six 300 s histories and sends the levels to the client
// slots in each slot's own strip order.
//
// This class holds the queues, the current frames, the marker hand-shake and
// the histories, and builds the messages. The 0.1 s tick that ties it to the
// strip list, the receiver table, the level routing and the client slots
// calls, in order: updateLevelArrays(), the level routing's patch of the
// pending audio frame (setPendingAudioLevel), drainAll(), then the routing of
// pendingAudioFrame() to the overviews.

#include "platform/CurrentInstance.h"
#include "audio/CharRingBuffer.h"
#include "audio/EngineCore.h"
#include "platform/LockFreeByteQueue.h"
#include "platform/PlistValue.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace ks {

struct LevelFrame {
    std::array<int8_t, kLevelFrameBytes> bytes{};
};

enum class LevelKind { Audio = 0, Rf, RfA, RfB, RfDiv, Alert };
constexpr int kLevelKinds = 6;

// Alert-mark bytes.
enum HistoryAlertMark : int8_t { HistoryAlertNone = 0, HistoryAlertWarning = 1, HistoryAlertMarker = 2 };

// A receiver record's values as the level frames carry them.
struct ReceiverLevels {
    int rf = -1;
    int rfA = -1;
    int rfB = -1;
    int diversity = 0;
    int quality = 0;
};

// One strip of the main list, at its position, for updateLevelArrays().
struct LevelStripSource {
    bool warningAck = false;       // the strip state's warningAck
    bool hasReceiverName = false;  // the model names a receiver
    bool receiverFound = false;    // ... and the receiver table holds that record
    ReceiverLevels receiver;       // the record's values (when found)
};

// One client slot that is not free: its addresses and, per enabled strip in
// the slot's own order, that strip's position in the main list.
struct LevelSlot {
    std::vector<QString> addresses;
    std::vector<int> order;
};

using LevelSendFunction = std::function<void(const QString& address, const PlistValue& message)>;

class LongBufferManager : public LevelFrameSink {
public:
    static constexpr int kChannels = 128;
    static constexpr size_t kQueueBytes = 1280;  // ten frames asked; a whole page (32 frames) is held
    static constexpr int kDefaultHistoryLength = 3000;

    explicit LongBufferManager(int historyLength = kDefaultHistoryLength);
    LongBufferManager(const LongBufferManager&) = delete;
    LongBufferManager& operator=(const LongBufferManager&) = delete;

    static LongBufferManager& sharedInstance();

    // ---- Input thread ----
    // Takes one audio frame (len bytes, at most 128): queues the pending audio
    // frame and the current receiver and alert frames (a full queue drops that
    // kind's frame), keeps the new frame as the pending audio frame, and ends
    // a marker that has been written. Once a frame has been taken after a
    // strip's warning mark was set, the main thread's level tick clears
    // warningAck and warningAddedToBuffer of that strip (framesTaken()).
    void produceOne(const int8_t* frame, int len) override;
    // Frames taken so far (any thread).
    uint64_t framesTaken() const { return framesTaken_.load(std::memory_order_acquire); }

    // ---- Main thread ----
    // Notes whether no strip of the main list has an audio input (every
    // input is -1): the histories then record the silence the engine hands
    // in. A change is written to the system log.
    void checkInputChannels(std::span<const int32_t> audioInputs);
    bool noInputs() const { return noInputs_; }

    void addMarker();
    bool markerRequested() const { return markerRequested_.load(std::memory_order_acquire); }
    bool markerAddedToBuffer() const { return markerAddedToBuffer_.load(std::memory_order_acquire); }

    // Fills the alert and receiver frames from the strips at their positions
    // (at most 128). Returns the positions whose strip state must now get
    // warningAddedToBuffer set.
    std::vector<int> updateLevelArrays(std::span<const LevelStripSource> strips);

    // The pending audio frame, which the level routing may patch before it is queued.
    int8_t pendingAudioLevel(int position) const;
    void setPendingAudioLevel(int position, int8_t level);
    LevelFrame pendingAudioFrame() const;

    // Current bytes of a receiver or alert kind, and of quality.
    int8_t currentLevel(LevelKind kind, int position) const;
    int8_t currentQuality(int position) const;
    LevelFrame currentQualityFrame() const;

    // Drains one kind's queue, oldest frame first: sends each frame to the
    // slots (kinds with a command only; "LevelData" is followed by
    // "QualityLevelData" at the same addresses) and stores it in the history.
    // Returns the number of frames.
    int drain(LevelKind kind, std::span<const LevelSlot> slotList, const LevelSendFunction& send);
    // The six kinds in order: audio, RF, RF A, RF B, diversity, alert.
    void drainAll(std::span<const LevelSlot> slotList, const LevelSendFunction& send);

    CharRingBuffer& history(LevelKind kind) { return *histories_[static_cast<size_t>(kind)]; }
    const CharRingBuffer& history(LevelKind kind) const { return *histories_[static_cast<size_t>(kind)]; }
    CharRingBuffer& levelRingBuffer() { return history(LevelKind::Audio); }
    CharRingBuffer& rfLevelRingBuffer() { return history(LevelKind::Rf); }
    CharRingBuffer& rfALevelRingBuffer() { return history(LevelKind::RfA); }
    CharRingBuffer& rfBLevelRingBuffer() { return history(LevelKind::RfB); }
    CharRingBuffer& rfDivLevelRingBuffer() { return history(LevelKind::RfDiv); }
    CharRingBuffer& alertRingBuffer() { return history(LevelKind::Alert); }

    // After the main list was reordered: the audio and the four receiver
    // histories follow their strips; the alert history keeps its order.
    void rearrangeLevels(const std::vector<int64_t>& oldOrder, const std::vector<int64_t>& newOrder);

    // Frames waiting in one kind's queue.
    int queuedFrames(LevelKind kind) const;
    // Frames one kind's queue holds at most.
    int queueCapacityFrames(LevelKind kind) const;

    // "LevelData", "RfLevelData", "RfLevelDataA", "RfLevelDataB",
    // "RfLevelDataDiv"; nullptr for the alert kind, which is never sent.
    static const char* command(LevelKind kind);
    // One byte per entry of order, taken from the frame at that position (0
    // for a position outside the frame).
    static QByteArray inSlotOrder(const LevelFrame& frame, const std::vector<int>& order);
    static PlistValue message(const char* command, const QByteArray& bytes);
    // A receiver value as its frame byte: the low 8 bits as a signed byte.
    static int8_t levelByte(int value) { return static_cast<int8_t>(static_cast<uint8_t>(value & 0xFF)); }

private:
    using ByteArray = std::array<std::atomic<int8_t>, kChannels>;
    static LevelFrame load(const ByteArray& a);
    ByteArray& current(LevelKind kind);  // receiver and alert kinds; audio gives the pending frame
    const ByteArray& current(LevelKind kind) const;

    std::array<std::unique_ptr<LockFreeByteQueue>, kLevelKinds> queues_;
    std::array<std::unique_ptr<CharRingBuffer>, kLevelKinds> histories_;
    ByteArray mlevels_{};
    ByteArray rfLevels_{};
    ByteArray rfALevels_{};
    ByteArray rfBLevels_{};
    ByteArray rfDivLevels_{};
    ByteArray qualityLevels_{};
    ByteArray alertLevels_{};
    std::atomic<uint64_t> framesTaken_{0};
    std::atomic<bool> markerRequested_{false};
    std::atomic<bool> markerAddedToBuffer_{false};
    bool noInputs_ = false;
};

}  // namespace ks
