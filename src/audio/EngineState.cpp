/*
 * Turns the engine state a caller filled in into one whose gains, input positions and output
 * routes are already bounded. Local strips are prepared first, since that numbers the usable
 * inputs and records each csID's position; the client slots' copies then look their position up
 * there. The routing helpers only build vectors, and prepareEngineState() checks the state's
 * routing against the stream channel count afterwards.
 */
#include "audio/EngineState.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace ks {

ClientSlotQueues::ClientSlotQueues()
    : mixLeft(kSlotMixQueueBytes),
      mixRight(kSlotMixQueueBytes),
      streamLeft(kSlotStreamQueueBytes),
      streamRight(kSlotStreamQueueBytes) {}

std::vector<int> monitorPairRouting(int k, int outputChannels) {
    std::vector<int> r(static_cast<size_t>(std::max(0, outputChannels)), -1);
    for (int d = 0; d < outputChannels; ++d) {
        // With k = -1 only output 0 is routed, to stream channel 1. The INT32_MAX test keeps k + 1
        // from overflowing.
        if (d == k) r[d] = 0;
        else if (k < INT32_MAX && d == k + 1) r[d] = 1;
    }
    return r;
}

std::vector<int> listRouting(const std::vector<int>& list, int outputChannels) {
    std::vector<int> r(static_cast<size_t>(std::max(0, outputChannels)), -1);
    for (size_t pos = 0; pos < list.size(); ++pos) {
        const int d = list[pos];
        // A repeated output keeps its first position, and skipped entries still use one up: {-1,
        // 2, 2} makes output 2 play channel 1.
        if (d >= 0 && d < outputChannels && r[d] < 0) r[d] = static_cast<int>(pos);
    }
    return r;
}

std::vector<int> inputStreamPositions(const std::vector<int>& audioInputs, int inputChannels) {
    std::vector<int> out(audioInputs.size(), -1);
    int next = 0;
    for (size_t i = 0; i < audioInputs.size(); ++i) {
        const int in = audioInputs[i];
        // With 8 input channels, {5, -1, 2} gives {0, -1, 1}.
        if (in >= 0 && in < inputChannels && next < kMaxInputPositions) out[i] = next++;
    }
    return out;
}

namespace {

void prepareStrip(EngineStrip& st) {
    st.clampedGain = std::clamp(st.gain, kMinGainDb, kMaxGainDb);
    st.gainFactor = static_cast<float>(std::pow(10.0, st.clampedGain / 20.0));
    const int pan = std::clamp(st.pan, -100, 100);
    // Pan 50 gives p = 0.5, so left is halved and right stays at 1; pan -100 silences the right.
    const float p = static_cast<float>(1.0 - std::abs(pan) / 100.0);
    st.leftGain = pan < 0 ? 1.0f : p;
    st.rightGain = pan < 0 ? p : 1.0f;
}

}  // namespace

bool historyHoldsInput(const EngineStrip& st) {
    // The history write leaves factors within 1 % of 1 unscaled: only 0 dB
    // among whole-dB gains.
    return st.audioAvailable && st.history && st.clampedGain == 0;
}

void prepareEngineState(EngineState& s) {
    s.inputChannels = std::max(0, s.inputChannels);
    s.outputChannels = std::max(0, s.outputChannels);
    s.streamChannels = std::clamp(s.streamChannels, 2, kMaxStreamChannels);
    if (s.sampleRate <= 0) s.sampleRate = 48000;

    // One input map and one validity rule for every strip and every copy.
    s.inputMap.clear();
    std::unordered_map<int64_t, int> positionOf;
    for (EngineStrip& st : s.strips) {
        prepareStrip(st);
        st.indexInInputStream = -1;
        if (s.inputEnabled && st.audioInput >= 0 && st.audioInput < s.inputChannels &&
            static_cast<int>(s.inputMap.size()) < kMaxInputPositions) {
            // The size before the push is the new position, so two strips on the same device input
            // still get one each.
            st.indexInInputStream = static_cast<int>(s.inputMap.size());
            s.inputMap.push_back(st.audioInput);
        }
        // Unmapped strips are entered too, so a copy gets -1 if the first strip with its csID has
        // no position.
        positionOf.emplace(st.csID, st.indexInInputStream);  // first match wins
    }
    s.audioInputsEnabled = !s.inputMap.empty();
    s.inputInHistory.fill(false);
    for (const EngineStrip& st : s.strips) {
        const int k = st.indexInInputStream;
        if (k >= 0 && k < kInputQueueCount) s.inputInHistory[static_cast<size_t>(k)] = historyHoldsInput(st);
    }

    for (EngineSlot& slot : s.clients) {
        for (EngineStrip& copy : slot.strips) {
            prepareStrip(copy);
            auto it = positionOf.find(copy.csID);
            copy.indexInInputStream = it == positionOf.end() ? -1 : it->second;
            copy.audioAvailable = false;
        }
    }

    // Added outputs start silent. The check below relies on streamChannels being clamped already.
    s.outputRouting.resize(static_cast<size_t>(s.outputChannels), -1);
    for (int& r : s.outputRouting) {
        if (r < 0 || r >= s.streamChannels) r = -1;
    }
}

}  // namespace ks
