/*
 * Collects decoded AAC audio as float samples and offers measures of pitch and loudness for it.
 * The constructor opens one codec context and ok() tells whether that worked. Each decode() call
 * then adds its output to the public sample vectors, so packets must be passed in stream order.
 * The free functions work on any float buffer, such as one of those vectors.
 */
#pragma once
// Test-side AAC decoding with libavcodec's "aac" decoder, set up from the
// encoder's AudioSpecificConfig, and a dominant-frequency estimate.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <QByteArray>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace kstest {

class AacTestDecoder {
public:
    explicit AacTestDecoder(const QByteArray& extradata) {
        const AVCodec* codec = avcodec_find_decoder_by_name("aac");
        ctx_ = avcodec_alloc_context3(codec);
        // avcodec_free_context() frees this buffer, so it must come from the av_malloc family.
        // libavcodec may read past the end of the data, which is why zeroed padding follows it.
        ctx_->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(ctx_->extradata, extradata.constData(), static_cast<size_t>(extradata.size()));
        ctx_->extradata_size = static_cast<int>(extradata.size());
        ok_ = avcodec_open2(ctx_, codec, nullptr) == 0;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~AacTestDecoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }
    bool ok() const { return ok_; }

    // Decodes one raw packet; appends the samples of each channel.
    bool decode(const QByteArray& data) {
        if (av_new_packet(packet_, static_cast<int>(data.size())) < 0) return false;
        std::memcpy(packet_->data, data.constData(), static_cast<size_t>(data.size()));
        int err = avcodec_send_packet(ctx_, packet_);
        av_packet_unref(packet_);
        if (err < 0) return false;
        // One packet can yield no frame yet, so true means the packet was accepted, not that
        // samples were added.
        while (avcodec_receive_frame(ctx_, frame_) == 0) {
            sampleRate = frame_->sample_rate;
            channels = frame_->ch_layout.nb_channels;
            for (int c = 0; c < channels && c < 2; ++c) {
                // The decoder outputs planar float, so each channel has its own plane. Channels
                // beyond the second are counted but not stored.
                const float* p = reinterpret_cast<const float*>(frame_->extended_data[c]);
                samples[c].insert(samples[c].end(), p, p + frame_->nb_samples);
            }
            av_frame_unref(frame_);
        }
        return true;
    }

    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples[2];

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool ok_ = false;
};

// Power of x at frequency f (Goertzel).
inline double tonePower(const float* x, size_t n, double f, double rate) {
    // The phase step per sample: 1000 Hz at 48000 Hz gives 2π/48, about 0.131.
    const double w = 2.0 * std::numbers::pi * f / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double s = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The last two states give the squared magnitude without complex arithmetic. It grows with n,
    // so compare only results of equal length.
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The frequency (step Hz) between lo and hi where x carries the most power.
inline double dominantFrequency(const float* x, size_t n, double rate, double lo = 100.0, double hi = 8000.0,
                                double step = 10.0) {
    // Starting below zero lets even silence select lo; on a tie the lower frequency stays.
    double best = lo, bestPower = -1.0;
    for (double f = lo; f <= hi; f += step) {
        const double p = tonePower(x, n, f, rate);
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

inline double rmsOf(const float* x, size_t n) {
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) s += double(x[i]) * x[i];
    return n ? std::sqrt(s / n) : 0.0;
}

}  // namespace kstest
