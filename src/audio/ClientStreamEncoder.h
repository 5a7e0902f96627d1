#pragma once
// One client slot's audio stream: drains the slot's two stream queues (left or
// mono, right; float samples at the engine rate) and turns them into the
// stream messages of one pass:
//   raw:  {"Command": "StreamData", "LeftValue": bytes[, "RightValue": bytes]}
//         32-bit little-endian floats at 48000 Hz; at 96 kHz low-passed at
//         24 kHz and decimated by two, with this slot's own filter state;
//   AAC:  {"Command": "AACStreamDataMono" / "AACStreamDataStereo",
//          "LeftValue": one raw 1024-frame packet at 48000 Hz}, at most two per pass.
// Stereo sends the amount both queues hold. A channel count other than 1 or 2
// sends nothing (what is queued is dropped). No sockets here: the caller sends
// each message, in order, to every stream address of the slot. Main thread.

#include "platform/AacEncoder.h"
#include "platform/Biquad.h"
#include "platform/LockFreeByteQueue.h"
#include "platform/PlistValue.h"

#include <memory>
#include <vector>

namespace ks {

class ClientStreamEncoder {
public:
    static constexpr int kMaxAacPacketsPerPass = 2;
    static constexpr size_t kMaxPullBytes = 20480;     // per encoder input request
    static constexpr size_t kMaxDecimateBytes = 98304;  // per raw pass at 96 kHz

    explicit ClientStreamEncoder(int sampleRate = 48000);

    // The engine rate. A change rebuilds both AAC encoders and clears the
    // decimation filters.
    void setSampleRate(int sampleRate);
    int sampleRate() const { return sampleRate_; }

    // Both AAC encoders exist; without them compressed requests stream raw.
    bool converterAvailable() const;

    // One pass for the slot. channels is its streamingChannels, compressed its
    // wantsCompressedAudio. right is read only in stereo.
    std::vector<PlistValue> pass(LockFreeByteQueue& left, LockFreeByteQueue& right, int channels, bool compressed);

private:
    void build(int sampleRate);
    std::vector<PlistValue> passAac(LockFreeByteQueue& left, LockFreeByteQueue& right, int channels);
    std::vector<PlistValue> passRaw(LockFreeByteQueue& left, LockFreeByteQueue& right, int channels);
    QByteArray takeRaw(LockFreeByteQueue& q, size_t bytes, int channel);

    int sampleRate_ = 48000;
    Biquad lpf_[2];
    AacEncoder mono_;
    AacEncoder stereo_;
    std::vector<float> scratch_;
};

}  // namespace ks
