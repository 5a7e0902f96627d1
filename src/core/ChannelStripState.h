#pragma once
// The runtime state of one channel strip, never saved: solo state, the groups
// the current snapshot gives it, the SCP detector counters, the warning flags
// and the last RMS level.

#include "core/ChannelState.h"
#include "core/SharedValue.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace ks {

class ChannelStripState {
public:
    ChannelStripState() { reset(); }

    // Read by the audio threads; written whole on the main thread.
    uint32_t channelState() const { return channelState_; }
    void setChannelState(uint32_t s) {
        if (channelState_.load() == s) return;
        channelState_ = s;
        soloChanges_.fetch_add(1, std::memory_order_relaxed);
    }
    // Counts every change of any strip's solo state (main thread), so whoever
    // mirrors the solo states elsewhere can tell that they moved.
    static uint64_t soloChangeCount() { return soloChanges_.load(std::memory_order_relaxed); }

    // Group numbers in row order without repeats; may hold 0 (a row that puts
    // the strip in no group). Readers use only 1 to 8.
    const std::vector<int>& assignedGroups() const { return assignedGroups_; }
    void addAssignedGroup(int g);
    void clearAssignedGroups() { assignedGroups_.clear(); }

    // Counters 0, warning flags off, warning marked as entered in the level
    // history, rms -200 dB. Solo state and groups stay.
    void reset();

    // SCP detector counters, raised by the visuals pass.
    int32_t clipWarnings = 0;
    int32_t symmetryWarnings = 0;
    int32_t meanWarnings = 0;
    int32_t hfWarnings = 0;
    int32_t lpfWarnings = 0;
    int32_t peakWarnings = 0;
    bool rfWarningOn = false;
    bool warningOn = false;
    bool batWarningOn = false;
    // Hand-over of a raised SCP warning to the level history's alert marks.
    SharedValue<bool> warningAck{false};
    SharedValue<bool> warningAddedToBuffer{true};
    float rms = -200.0f;

private:
    SharedValue<uint32_t> channelState_{ChannelStateOff};
    static inline std::atomic<uint64_t> soloChanges_{0};
    std::vector<int> assignedGroups_;
};

// One row of a snapshot: a strip and one group it belongs to (0 = no group).
struct ChannelSettings {
    int64_t csID = 0;
    int32_t groupIndex = 0;
    bool operator==(const ChannelSettings&) const = default;
};

}  // namespace ks
