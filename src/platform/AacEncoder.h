#pragma once
// Low-complexity AAC at 48000 Hz through libavcodec's native "aac" encoder:
// planar float input at the engine rate (resampled to 48000 Hz with
// libswresample when it differs), 1024-frame packets, raw (no ADTS header).
// One continuous encoding per object: the encoder keeps its delay and state
// from call to call. Main thread.

#include <QByteArray>

#include <deque>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace ks {

class AacEncoder {
public:
    static constexpr int kOutputRate = 48000;
    static constexpr int kFrameSize = 1024;

    AacEncoder() = default;
    ~AacEncoder();
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    // channels 1 or 2; inputRate in Hz. Logs and returns false when the
    // encoder or the resampler cannot be built.
    bool open(int channels, int inputRate);
    void close();
    bool isOpen() const { return ctx_ != nullptr; }
    int channels() const { return channels_; }
    int inputRate() const { return inputRate_; }

    // Adds frames at the input rate; right is read only in stereo.
    void addInput(const float* left, const float* right, int frames);
    // 48 kHz frames waiting for the encoder.
    int bufferedFrames() const;

    // The next packet, encoding waiting input as needed; false when none is
    // ready (the encoder holds back its first frame as priming).
    bool takePacket(QByteArray& packet);

    // The AudioSpecificConfig that describes the raw packets (for a decoder).
    QByteArray extradata() const;

private:
    void encodeFrame();
    void appendOutput(const float* const* planes, int frames);

    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwrContext* swr_ = nullptr;
    int channels_ = 0;
    int inputRate_ = 0;
    long long pts_ = 0;
    std::vector<float> fifo_[2];  // 48 kHz samples waiting, per channel
    size_t fifoStart_ = 0;
    std::vector<float> resampled_[2];
    std::deque<QByteArray> packets_;
};

}  // namespace ks
