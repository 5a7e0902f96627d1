#pragma once
// A level history: one row of signed bytes per channel (strip position),
// bufferLen records per row. bufferStart is the newest record; once the rows
// have been filled the oldest is at (bufferStart + 1) mod bufferLen. The first
// record lands at index 1. Main thread.

#include <cstdint>
#include <vector>

namespace ks {

class CharRingBuffer {
public:
    static constexpr int kMaxChannels = 128;

    // channels is clamped to 1..128, bufferLen to at least 1.
    CharRingBuffer(int channels, int bufferLen);

    // Stores one record: bufferStart advances, then channel c takes frame[c]
    // for c below min(channelsUsed, channels); other channels keep their byte.
    void produceOne(const int8_t* frame, int channelsUsed);

    // Moves each strip's whole row from its position in oldOrder to its
    // position in newOrder (csIDs). Rows nothing lands on keep their content.
    void rearrangeLevels(const std::vector<int64_t>& oldOrder, const std::vector<int64_t>& newOrder);

    int channels() const { return channels_; }
    int bufferLen() const { return bufferLen_; }
    int bufferStart() const { return bufferStart_; }
    // bufferLen() bytes of channel c; nullptr for a channel out of range.
    const int8_t* row(int c) const;
    // One byte; 0 out of range.
    int8_t value(int c, int index) const;

private:
    int channels_;
    int bufferLen_;
    int bufferStart_ = 0;
    std::vector<int8_t> data_;  // channels_ rows of bufferLen_
};

}  // namespace ks
