#pragma once
// Solo, group and warning codes shared by the strip model, the engine, the
// views and the client protocol.

#include <cstdint>

namespace ks {

// The solo state of a strip (ChannelStripState::channelState).
enum ChannelState : uint32_t {
    ChannelStateOff = 0,
    ChannelStateActive = 1,         // click or active group
    ChannelStateHardSolo = 2,       // long click
    ChannelStateGroupHardSolo = 3,  // member of a group in hard state
    ChannelStateAutoSolo = 4,
};

// The state of one of the eight groups (numbered 1 to 8; 0 means no group).
enum GroupState : int {
    GroupStateOff = 0,
    GroupStateActive = 1,
    GroupStateHard = 2,
};

enum WarningCode : int {
    WarningCodeNone = 0,
    WarningCodeSCP = 1,
    WarningCodeBattery = 2,
    WarningCodeRF = 3,
};

constexpr int kGroupCount = 8;
constexpr int kMaxChannelStrips = 128;

inline bool isHandSolo(uint32_t s) {
    return s == ChannelStateActive || s == ChannelStateHardSolo || s == ChannelStateGroupHardSolo;
}

}  // namespace ks
