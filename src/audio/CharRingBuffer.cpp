/*
 * Keeps the records of all channels in one flat array, each channel's row in one piece, so a row
 * can be handed out as a plain pointer or moved with one memcpy. The rows share a single write
 * position, so a record has the same index in each of them.
 */
#include "audio/CharRingBuffer.h"

#include <algorithm>
#include <cstring>

namespace ks {

CharRingBuffer::CharRingBuffer(int channels, int bufferLen)
    : channels_(std::clamp(channels, 1, kMaxChannels)),
      bufferLen_(std::max(bufferLen, 1)),
      data_(static_cast<size_t>(channels_) * static_cast<size_t>(bufferLen_), 0) {}

void CharRingBuffer::produceOne(const int8_t* frame, int channelsUsed) {
    // A null frame still advances the position; the bytes there stay as they were one lap earlier.
    bufferStart_ = (bufferStart_ + 1) % bufferLen_;
    if (frame == nullptr) return;
    const int n = std::min(channelsUsed, channels_);
    for (int c = 0; c < n; ++c) data_[static_cast<size_t>(c) * bufferLen_ + bufferStart_] = frame[c];
}

void CharRingBuffer::rearrangeLevels(const std::vector<int64_t>& oldOrder, const std::vector<int64_t>& newOrder) {
    // Rows are read from a copy because moves can overlap: when {7, 9} becomes {9, 7}, row 0
    // overwrites row 1 before row 1 has been moved.
    const std::vector<int8_t> saved = data_;
    const size_t len = static_cast<size_t>(bufferLen_);
    for (size_t j = 0; j < oldOrder.size() && j < static_cast<size_t>(channels_); ++j) {
        const auto it = std::find(newOrder.begin(), newOrder.end(), oldOrder[j]);
        if (it == newOrder.end()) continue;
        const size_t k = static_cast<size_t>(it - newOrder.begin());
        if (k >= static_cast<size_t>(channels_) || k == j) continue;
        std::memcpy(&data_[k * len], &saved[j * len], len);
    }
}

const int8_t* CharRingBuffer::row(int c) const {
    if (c < 0 || c >= channels_) return nullptr;
    return &data_[static_cast<size_t>(c) * bufferLen_];
}

int8_t CharRingBuffer::value(int c, int index) const {
    if (c < 0 || c >= channels_ || index < 0 || index >= bufferLen_) return 0;
    return data_[static_cast<size_t>(c) * bufferLen_ + index];
}

}  // namespace ks
