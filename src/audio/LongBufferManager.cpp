/*
 * Passes strip levels from the input thread to the main thread and on into histories and client
 * messages. The main thread refreshes arrays of atomic bytes, produceOne() copies them into one
 * byte queue per kind on the input thread, and drain() empties a queue into messages and that
 * kind's history. Audio runs the other way at first: the input thread writes the pending frame and
 * the main thread may patch it before it is queued. A marker crosses by two flags, raised by
 * addMarker() and updateLevelArrays() and lowered by produceOne().
 */
#include "audio/LongBufferManager.h"

#include "platform/Log.h"

#include <algorithm>
#include <cstring>

namespace ks {

LongBufferManager::LongBufferManager(int historyLength) {
    for (int k = 0; k < kLevelKinds; ++k) {
        queues_[static_cast<size_t>(k)] = std::make_unique<LockFreeByteQueue>(kQueueBytes);
        histories_[static_cast<size_t>(k)] = std::make_unique<CharRingBuffer>(kChannels, historyLength);
    }
    // Seven arrays serve six kinds: quality has no queue or history of its own and goes out beside
    // the audio levels in drain().
    for (ByteArray* a : {&mlevels_, &rfLevels_, &rfALevels_, &rfBLevels_, &rfDivLevels_, &qualityLevels_, &alertLevels_})
        for (auto& b : *a) b.store(0, std::memory_order_relaxed);
}

LongBufferManager& LongBufferManager::sharedInstance() {
    return CurrentInstance<LongBufferManager>::get("LongBufferManager");
}

// An empty list counts as having no input, because none_of() is true for it. The state is a plain
// bool, so this and noInputs() belong to one thread.
void LongBufferManager::checkInputChannels(std::span<const int32_t> audioInputs) {
    const bool none = std::none_of(audioInputs.begin(), audioInputs.end(), [](int32_t i) { return i >= 0; });
    if (none == noInputs_) return;
    noInputs_ = none;
    systemLog(none ? QStringLiteral("No channel strip has an audio input: the level history records silence")
                   : QStringLiteral("Channel strips have audio inputs again"));
}

// Bytes are read one by one, so a frame loaded while another thread writes may mix old and new
// positions; each single byte is whole.
LevelFrame LongBufferManager::load(const ByteArray& a) {
    LevelFrame f;
    for (int i = 0; i < kChannels; ++i) f.bytes[static_cast<size_t>(i)] = a[static_cast<size_t>(i)].load(std::memory_order_relaxed);
    return f;
}

LongBufferManager::ByteArray& LongBufferManager::current(LevelKind kind) {
    switch (kind) {
    case LevelKind::Audio: return mlevels_;
    case LevelKind::Rf: return rfLevels_;
    case LevelKind::RfA: return rfALevels_;
    case LevelKind::RfB: return rfBLevels_;
    case LevelKind::RfDiv: return rfDivLevels_;
    case LevelKind::Alert: break;
    }
    // Alert leaves the switch by break and ends here, as would a value outside the enum.
    return alertLevels_;
}

const LongBufferManager::ByteArray& LongBufferManager::current(LevelKind kind) const {
    // The cast is harmless because the other overload only picks a member and writes nothing.
    return const_cast<LongBufferManager*>(this)->current(kind);
}

void LongBufferManager::produceOne(const int8_t* frame, int len) {
    // The pending audio frame leaves one period after it was measured, once
    // the main thread has had a tick to patch it.
    for (int k = 0; k < kLevelKinds; ++k) {
        const LevelKind kind = static_cast<LevelKind>(k);
        // For audio this reads the pending frame, so the queueing has to come before the loop
        // below overwrites mlevels_.
        const LevelFrame f = load(current(kind));
        queues_[static_cast<size_t>(k)]->produce(f.bytes.data(), kLevelFrameBytes);
    }
    // A null frame or a negative length gives n = 0 and so a silent frame. With len = 40,
    // positions 0 to 39 take the input and 40 to 127 become 0, leaving nothing of the previous
    // frame.
    const int n = frame == nullptr ? 0 : std::clamp(len, 0, kChannels);
    for (int i = 0; i < kChannels; ++i)
        mlevels_[static_cast<size_t>(i)].store(i < n ? frame[i] : int8_t{0}, std::memory_order_relaxed);
    // A request alone is not enough: it stays up until updateLevelArrays() has put the marker into
    // the alert bytes.
    if (markerRequested_.load(std::memory_order_acquire) && markerAddedToBuffer_.load(std::memory_order_acquire)) {
        markerRequested_.store(false, std::memory_order_release);
        markerAddedToBuffer_.store(false, std::memory_order_release);
    }
    framesTaken_.fetch_add(1, std::memory_order_acq_rel);
}

void LongBufferManager::addMarker() {
    markerRequested_.store(true, std::memory_order_release);
    // Lowering this flag makes a new request wait for another pass of updateLevelArrays(), even if
    // an earlier marker was about to end.
    markerAddedToBuffer_.store(false, std::memory_order_release);
}

std::vector<int> LongBufferManager::updateLevelArrays(std::span<const LevelStripSource> strips) {
    std::vector<int> warningAdded;
    // Read once, so that all strips of this pass agree on whether a marker is being written.
    const bool marker = markerRequested_.load(std::memory_order_acquire);
    const size_t n = std::min(strips.size(), static_cast<size_t>(kChannels));
    for (size_t i = 0; i < n; ++i) {
        const LevelStripSource& s = strips[i];
        int8_t alert = HistoryAlertNone;
        // The marker wins over a warning. A strip with warningAck is then not returned, so its
        // warning is not reported as added in this pass.
        if (marker) {
            alert = HistoryAlertMarker;
        } else if (s.warningAck) {
            alert = HistoryAlertWarning;
            warningAdded.push_back(static_cast<int>(i));
        }
        alertLevels_[i].store(alert, std::memory_order_relaxed);
        // The alert byte is already stored at this point; the strip's receiver and quality bytes
        // keep their earlier values.
        if (!s.hasReceiverName) continue;
        // A named receiver without a record shows zeros. The defaults of ReceiverLevels would not
        // do, since their -1 would be stored as -1.
        const ReceiverLevels r = s.receiverFound ? s.receiver : ReceiverLevels{0, 0, 0, 0, 0};
        // levelByte() wraps instead of clamping: 200 is stored as -56 and 300 as 44.
        rfLevels_[i].store(levelByte(r.rf), std::memory_order_relaxed);
        rfALevels_[i].store(levelByte(r.rfA), std::memory_order_relaxed);
        rfBLevels_[i].store(levelByte(r.rfB), std::memory_order_relaxed);
        rfDivLevels_[i].store(levelByte(r.diversity), std::memory_order_relaxed);
        qualityLevels_[i].store(levelByte(r.quality), std::memory_order_relaxed);
    }
    // Raised after the loop, when the strips' alert bytes have been written.
    if (marker) markerAddedToBuffer_.store(true, std::memory_order_release);
    return warningAdded;
}

int8_t LongBufferManager::pendingAudioLevel(int position) const {
    if (position < 0 || position >= kChannels) return 0;
    return mlevels_[static_cast<size_t>(position)].load(std::memory_order_relaxed);
}

// A patch lasts until the next produceOne(), which queues it and then replaces the pending frame.
void LongBufferManager::setPendingAudioLevel(int position, int8_t level) {
    if (position < 0 || position >= kChannels) return;
    mlevels_[static_cast<size_t>(position)].store(level, std::memory_order_relaxed);
}

LevelFrame LongBufferManager::pendingAudioFrame() const { return load(mlevels_); }

int8_t LongBufferManager::currentLevel(LevelKind kind, int position) const {
    if (position < 0 || position >= kChannels) return 0;
    return current(kind)[static_cast<size_t>(position)].load(std::memory_order_relaxed);
}

int8_t LongBufferManager::currentQuality(int position) const {
    if (position < 0 || position >= kChannels) return 0;
    return qualityLevels_[static_cast<size_t>(position)].load(std::memory_order_relaxed);
}

LevelFrame LongBufferManager::currentQualityFrame() const { return load(qualityLevels_); }

const char* LongBufferManager::command(LevelKind kind) {
    switch (kind) {
    case LevelKind::Audio: return "LevelData";
    case LevelKind::Rf: return "RfLevelData";
    case LevelKind::RfA: return "RfLevelDataA";
    case LevelKind::RfB: return "RfLevelDataB";
    case LevelKind::RfDiv: return "RfLevelDataDiv";
    case LevelKind::Alert: break;
    }
    return nullptr;
}

// With frame bytes 5, 6, 7 at positions 0 to 2, the order {2, -1, 0} gives 7, 0, 5. The result is
// as long as the order, not the frame.
QByteArray LongBufferManager::inSlotOrder(const LevelFrame& frame, const std::vector<int>& order) {
    QByteArray out(static_cast<qsizetype>(order.size()), '\0');
    for (size_t j = 0; j < order.size(); ++j) {
        const int p = order[j];
        if (p >= 0 && p < kLevelFrameBytes) out[static_cast<qsizetype>(j)] = static_cast<char>(frame.bytes[static_cast<size_t>(p)]);
    }
    return out;
}

PlistValue LongBufferManager::message(const char* command, const QByteArray& bytes) {
    return PlistValue::dictionary({{"Command", PlistValue(command)}, {"Value", PlistValue::data(bytes)}});
}

int LongBufferManager::drain(LevelKind kind, std::span<const LevelSlot> slotList, const LevelSendFunction& send) {
    LockFreeByteQueue& queue = *queues_[static_cast<size_t>(kind)];
    CharRingBuffer& hist = history(kind);
    const char* cmd = command(kind);
    // Take what is queued now; frames that arrive meanwhile wait for the next tick.
    size_t filled = 0;
    const uint8_t* tail = queue.tail(&filled);
    // The division leaves an incomplete frame in the queue, and a null tail counts as no frames.
    const size_t count = tail != nullptr ? filled / kLevelFrameBytes : 0;
    int frames = 0;
    for (size_t f = 0; f < count; ++f) {
        LevelFrame frame;
        std::memcpy(frame.bytes.data(), tail + f * kLevelFrameBytes, kLevelFrameBytes);
        // Without a command or a send function the frames still reach the history.
        if (cmd != nullptr && send) {
            for (const LevelSlot& slot : slotList) {
                if (slot.addresses.empty()) continue;
                const PlistValue msg = message(cmd, inSlotOrder(frame, slot.order));
                for (const QString& address : slot.addresses) send(address, msg);
                if (kind == LevelKind::Audio) {
                    // Quality is read at sending time, so several audio frames drained together go
                    // out with the present quality, not the one from when each was queued.
                    const PlistValue quality = message("QualityLevelData", inSlotOrder(currentQualityFrame(), slot.order));
                    for (const QString& address : slot.addresses) send(address, quality);
                }
            }
        }
        hist.produceOne(frame.bytes.data(), kChannels);
        ++frames;
    }
    // Released only after the loop, because the copies read straight from the queue's memory,
    // which the producer may refill once it is consumed.
    queue.consume(count * kLevelFrameBytes);
    return frames;
}

void LongBufferManager::drainAll(std::span<const LevelSlot> slotList, const LevelSendFunction& send) {
    for (int k = 0; k < kLevelKinds; ++k) drain(static_cast<LevelKind>(k), slotList, send);
}

// Only stored history moves. Frames still queued and the current arrays keep the positions they
// were written with.
void LongBufferManager::rearrangeLevels(const std::vector<int64_t>& oldOrder, const std::vector<int64_t>& newOrder) {
    for (LevelKind kind : {LevelKind::Audio, LevelKind::Rf, LevelKind::RfA, LevelKind::RfB, LevelKind::RfDiv})
        history(kind).rearrangeLevels(oldOrder, newOrder);
}

int LongBufferManager::queuedFrames(LevelKind kind) const {
    return static_cast<int>(queues_[static_cast<size_t>(kind)]->fillCount() / kLevelFrameBytes);
}

int LongBufferManager::queueCapacityFrames(LevelKind kind) const {
    // Asks the queue for its real size, which can exceed the requested kQueueBytes.
    return static_cast<int>(queues_[static_cast<size_t>(kind)]->capacity() / kLevelFrameBytes);
}

}  // namespace ks
