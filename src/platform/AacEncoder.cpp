/*
 * Turns float audio, one plane per channel, into AAC packets through FFmpeg. After open, addInput
 * resamples when the input rate differs from kOutputRate and queues the samples per channel. No
 * encoding happens there: takePacket cuts the queue into frames of kFrameSize, encodes them and
 * hands out finished packets in order. Callers therefore add input and then take packets until it
 * returns false. Opening again or closing drops queued samples and packets.
 */
#include "platform/AacEncoder.h"

#include "platform/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace ks {

namespace {
QString avError(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}
}  // namespace

AacEncoder::~AacEncoder() { close(); }

void AacEncoder::close() {
    // The FFmpeg free functions accept null and reset the pointer, so this also cleans up after an
    // open that stopped halfway, and can run twice.
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    swr_free(&swr_);
    channels_ = 0;
    inputRate_ = 0;
    pts_ = 0;
    for (auto& f : fifo_) f.clear();
    fifoStart_ = 0;
    packets_.clear();
}

bool AacEncoder::open(int channels, int inputRate) {
    close();
    if ((channels != 1 && channels != 2) || inputRate <= 0) {
        KS_LOG("AAC encoder: unsupported format (%d channels, %d Hz)", channels, inputRate);
        return false;
    }
    // The encoder's closing statistics and the like are not for our log.
    static const bool quiet = [] {
        // This level applies to FFmpeg in the whole process, so setting it once is enough.
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)quiet;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        systemLog("AAC encoder not available");
        return false;
    }
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (ctx_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
        systemLog("AAC encoder: out of memory");
        close();
        return false;
    }
    ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx_->sample_rate = kOutputRate;
    av_channel_layout_default(&ctx_->ch_layout, channels);
    // 64 kbit/s per channel, so 128000 for stereo.
    ctx_->bit_rate = 64000 * channels;
    ctx_->profile = FF_PROFILE_AAC_LOW;
    // One tick is one output sample, which lets pts_ simply count samples.
    ctx_->time_base = AVRational{1, kOutputRate};
    int err = avcodec_open2(ctx_, codec, nullptr);
    // The codec sets frame_size while opening. Another value is refused because encodeFrame copies
    // exactly kFrameSize samples per channel.
    if (err < 0 || ctx_->frame_size != kFrameSize) {
        KS_LOG("AAC encoder could not be opened: %s", qPrintable(avError(err)));
        close();
        return false;
    }
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->nb_samples = kFrameSize;
    frame_->sample_rate = kOutputRate;
    av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout);
    if ((err = av_frame_get_buffer(frame_, 0)) < 0) {
        KS_LOG("AAC encoder: no frame buffer: %s", qPrintable(avError(err)));
        close();
        return false;
    }
    // At equal rates swr_ stays null, and addInput takes that as the sign to queue the input
    // directly.
    if (inputRate != kOutputRate) {
        AVChannelLayout layout;
        av_channel_layout_default(&layout, channels);
        err = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLTP, kOutputRate, &layout, AV_SAMPLE_FMT_FLTP,
                                  inputRate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (err < 0 || swr_ == nullptr || (err = swr_init(swr_)) < 0) {
            KS_LOG("AAC encoder: resampler from %d Hz could not be built: %s", inputRate, qPrintable(avError(err)));
            close();
            return false;
        }
    }
    channels_ = channels;
    inputRate_ = inputRate;
    return true;
}

void AacEncoder::appendOutput(const float* const* planes, int frames) {
    for (int c = 0; c < channels_; ++c) fifo_[c].insert(fifo_[c].end(), planes[c], planes[c] + frames);
}

void AacEncoder::addInput(const float* left, const float* right, int frames) {
    if (!isOpen() || left == nullptr || frames <= 0) return;
    // A stereo encoder given a single plane plays it on both sides.
    if (channels_ == 2 && right == nullptr) right = left;
    const float* in[2] = {left, right};
    if (swr_ == nullptr) {
        appendOutput(in, frames);
        return;
    }
    // An upper bound that includes samples the resampler still holds from earlier calls; the true
    // count is what swr_convert returns.
    const int capacity = swr_get_out_samples(swr_, frames);
    if (capacity <= 0) return;
    for (int c = 0; c < channels_; ++c) resampled_[c].resize(static_cast<size_t>(capacity));
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(resampled_[0].data()),
                       reinterpret_cast<uint8_t*>(channels_ == 2 ? resampled_[1].data() : nullptr)};
    const uint8_t* inBytes[2] = {reinterpret_cast<const uint8_t*>(in[0]), reinterpret_cast<const uint8_t*>(in[1])};
    const int got = swr_convert(swr_, out, capacity, inBytes, frames);
    if (got <= 0) return;
    const float* planes[2] = {resampled_[0].data(), resampled_[1].data()};
    appendOutput(planes, got);
}

int AacEncoder::bufferedFrames() const {
    if (!isOpen()) return 0;
    // Samples before fifoStart_ are already encoded but not yet erased. Channels are filled by
    // equal amounts, so the first one speaks for both.
    return static_cast<int>(fifo_[0].size() - fifoStart_);
}

void AacEncoder::encodeFrame() {
    // The encoder may still hold a reference to the previous frame's buffer; this provides a
    // private one before it is overwritten.
    if (av_frame_make_writable(frame_) < 0) return;
    for (int c = 0; c < channels_; ++c) {
        std::memcpy(frame_->data[c], fifo_[c].data() + fifoStart_, kFrameSize * sizeof(float));
    }
    fifoStart_ += kFrameSize;
    // Erasing moves the remaining samples to the front, so it is done once per eight frames rather
    // than for each: fifoStart_ climbs to 8 * kFrameSize, the used part goes and the offset
    // restarts at 0.
    if (fifoStart_ >= 8 * kFrameSize) {
        for (int c = 0; c < channels_; ++c) fifo_[c].erase(fifo_[c].begin(), fifo_[c].begin() + static_cast<long>(fifoStart_));
        fifoStart_ = 0;
    }
    frame_->pts = pts_;
    pts_ += kFrameSize;
    if (avcodec_send_frame(ctx_, frame_) < 0) return;
    // A frame need not yield a packet at once, since the encoder delays its output, so everything
    // ready is drained. The bytes are copied before the unref releases them.
    while (avcodec_receive_packet(ctx_, packet_) == 0) {
        packets_.emplace_back(reinterpret_cast<const char*>(packet_->data), packet_->size);
        av_packet_unref(packet_);
    }
}

// Encodes until a packet appears or less than one frame is left; that rest waits for more input.
bool AacEncoder::takePacket(QByteArray& packet) {
    if (!isOpen()) return false;
    while (packets_.empty() && bufferedFrames() >= kFrameSize) encodeFrame();
    if (packets_.empty()) return false;
    packet = std::move(packets_.front());
    packets_.pop_front();
    return true;
}

QByteArray AacEncoder::extradata() const {
    // Filled in by the codec when it opens. The packets carry no header of their own, so a decoder
    // needs these configuration bytes.
    if (!isOpen() || ctx_->extradata == nullptr) return {};
    return QByteArray(reinterpret_cast<const char*>(ctx_->extradata), ctx_->extradata_size);
}

}  // namespace ks
