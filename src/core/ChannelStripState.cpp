/*
 * Keeps a strip's group list free of repeats and returns its warning side to resting values.
 */
#include "core/ChannelStripState.h"

#include <algorithm>

namespace ks {

void ChannelStripState::addAssignedGroup(int g) {
    // A repeat is dropped: adding 2, 5, 2 leaves 2, 5.
    if (std::find(assignedGroups_.begin(), assignedGroups_.end(), g) == assignedGroups_.end())
        assignedGroups_.push_back(g);
}

void ChannelStripState::reset() {
    clipWarnings = symmetryWarnings = meanWarnings = hfWarnings = lpfWarnings = peakWarnings = 0;
    batWarningOn = false;
    warningOn = false;
    warningAck = false;
    rfWarningOn = false;
    warningAddedToBuffer = true;
    rms = -200.0f;
}

}  // namespace ks
