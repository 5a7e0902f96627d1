/*
 * Turns queued float samples into property-list messages, one pass at a time. A pass takes the AAC
 * path when that is asked for and both encoders are open, otherwise the raw one. Either path
 * settles how many bytes to take, in stereo no more than the shorter queue holds, and copies them
 * out before consuming them. Filters and encoders are kept between passes, so the stream continues
 * across them.
 */
#include "audio/ClientStreamEncoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ks {

namespace {
QByteArray littleEndianFloats(const void* bytes, size_t count) {
    QByteArray out(static_cast<const char*>(bytes), static_cast<qsizetype>(count));
    if constexpr (std::endian::native == std::endian::big) {
        for (qsizetype i = 0; i + 3 < out.size(); i += 4) {
            std::swap(out[i], out[i + 3]);
            std::swap(out[i + 1], out[i + 2]);
        }
    }
    return out;
}

// A queue whose tail pointer is null counts as empty.
size_t filled(LockFreeByteQueue& q) {
    size_t n = 0;
    return q.tail(&n) != nullptr ? n : 0;
}
}  // namespace

ClientStreamEncoder::ClientStreamEncoder(int sampleRate) { build(sampleRate); }

void ClientStreamEncoder::setSampleRate(int sampleRate) {
    if (sampleRate != sampleRate_) build(sampleRate);
}

void ClientStreamEncoder::build(int sampleRate) {
    sampleRate_ = sampleRate;
    // The decimation filter is designed for 96 kHz whatever the engine rate.
    for (Biquad& f : lpf_) f.design(Biquad::Type::LowPass, 96000.0, 24000.0, 8.0);
    // Closing both first means a rate of 0 or less leaves neither open. If stereo fails to open,
    // mono is closed again, so mono slots fall back to raw as well.
    mono_.close();
    stereo_.close();
    if (sampleRate > 0 && mono_.open(1, sampleRate)) {
        if (!stereo_.open(2, sampleRate)) mono_.close();
    }
}

bool ClientStreamEncoder::converterAvailable() const { return mono_.isOpen() && stereo_.isOpen(); }

std::vector<PlistValue> ClientStreamEncoder::pass(LockFreeByteQueue& left, LockFreeByteQueue& right, int channels,
                                                  bool compressed) {
    if (channels != 1 && channels != 2) {
        // Nothing is sent for such a slot; keep its queue from going stale.
        left.clear();
        return {};
    }
    if (compressed && converterAvailable()) return passAac(left, right, channels);
    return passRaw(left, right, channels);
}

std::vector<PlistValue> ClientStreamEncoder::passAac(LockFreeByteQueue& left, LockFreeByteQueue& right, int channels) {
    AacEncoder& enc = channels == 2 ? stereo_ : mono_;
    const char* command = channels == 2 ? "AACStreamDataStereo" : "AACStreamDataMono";
    std::vector<PlistValue> out;
    QByteArray packet;
    // Finished packets are taken before more input is read. The loop ends at the packet limit, or
    // when the encoder has no packet ready and the queues hold no whole sample.
    while (static_cast<int>(out.size()) < kMaxAacPacketsPerPass) {
        if (enc.takePacket(packet)) {
            out.push_back(
                PlistValue::dictionary({{"Command", PlistValue(command)}, {"LeftValue", PlistValue::data(packet)}}));
            continue;
        }
        // The encoder wants input: whole samples, the same amount from both sides.
        size_t f = filled(left);
        if (channels == 2) f = std::min(f, filled(right));
        // Rounds down to whole 4-byte floats: 10 queued bytes give 8, which is 2 frames, and the
        // other 2 bytes wait in the queue.
        f = std::min(f, kMaxPullBytes) & ~size_t{3};
        if (f == 0) break;
        const int frames = static_cast<int>(f / 4);
        scratch_.resize(static_cast<size_t>(frames) * 2);
        size_t n = 0;
        // Left fills the first half of the scratch buffer and right the second, as two separate
        // runs, not interleaved.
        std::memcpy(scratch_.data(), left.tail(&n), f);
        if (channels == 2) std::memcpy(scratch_.data() + frames, right.tail(&n), f);
        enc.addInput(scratch_.data(), channels == 2 ? scratch_.data() + frames : nullptr, frames);
        left.consume(f);
        if (channels == 2) right.consume(f);
    }
    return out;
}

QByteArray ClientStreamEncoder::takeRaw(LockFreeByteQueue& q, size_t bytes, int channel) {
    size_t n = 0;
    const uint8_t* tail = q.tail(&n);
    QByteArray data;
    if (sampleRate_ > 49000) {
        const int len = static_cast<int>(bytes / 4);
        scratch_.resize(static_cast<size_t>(len));
        std::memcpy(scratch_.data(), tail, bytes);
        lpf_[channel].process(scratch_.data(), len);
        // Each sample went through the filter before half are dropped, which limits aliasing at
        // the halved rate. With 16 bytes there are 4 samples: 0 and 2 move to places 0 and 1,
        // leaving 8 bytes. Working in place is fine because the target index never passes the
        // source.
        for (int d = 0; d < len; d += 2) scratch_[static_cast<size_t>(d / 2)] = scratch_[static_cast<size_t>(d)];
        data = littleEndianFloats(scratch_.data(), bytes / 2);
    } else {
        data = littleEndianFloats(tail, bytes);
    }
    q.consume(bytes);
    return data;
}

std::vector<PlistValue> ClientStreamEncoder::passRaw(LockFreeByteQueue& left, LockFreeByteQueue& right, int channels) {
    size_t f = filled(left);
    if (channels == 2) f = std::min(f, filled(right));
    if (sampleRate_ > 49000) {
        // An even number of whole samples, so every message holds whole
        // samples and the decimation keeps its phase from pass to pass.
        f = std::min(f, kMaxDecimateBytes) & ~size_t{7};
    } else {
        f &= ~size_t{3};
    }
    if (f == 0) return {};
    PlistValue msg = PlistValue::dictionary({{"Command", PlistValue("StreamData")}});
    // Both sides take the same f, so the two values are equally long; the last argument picks that
    // side's own filter.
    msg.insert(QStringLiteral("LeftValue"), PlistValue::data(takeRaw(left, f, 0)));
    if (channels == 2) msg.insert(QStringLiteral("RightValue"), PlistValue::data(takeRaw(right, f, 1)));
    return {msg};
}

}  // namespace ks
