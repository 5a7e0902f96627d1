/*
 * Checks the AAC encoder by a round trip: generated tones go in block by block, the packets are
 * drained after each block, and a test decoder set up from the encoder's extradata turns them back
 * into samples whose pitch and level are measured. A second test covers an encoder that refused to
 * open.
 */
#include "platform/AacEncoder.h"

#include "support/AacTestDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using ks::AacEncoder;

namespace {
// The offset is the position of the first frame in the whole signal, so successive blocks join
// without a jump in phase.
std::vector<float> tone(double freq, double rate, int frames, double amp, int offset = 0) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * (i + offset) / rate));
    return v;
}
}  // namespace

// A 1 kHz tone at 48 or 96 kHz, mono or stereo, fed in engine-sized blocks,
// comes out as raw 48 kHz packets that decode back to a 1 kHz tone.
TEST(AacEncoder, ToneDecodesBackToOneKilohertz) {
    struct Case {
        int channels, rate;
    } cases[] = {{1, 48000}, {2, 48000}, {1, 96000}, {2, 96000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch at " << c.rate);
        AacEncoder enc;
        ASSERT_TRUE(enc.open(c.channels, c.rate));
        ASSERT_FALSE(enc.extradata().isEmpty());
        kstest::AacTestDecoder dec(enc.extradata());
        ASSERT_TRUE(dec.ok());
        // Gives 256 frames at 48 kHz and 512 at 96 kHz, the same stretch of time at either rate.
        const int block = 256 * c.rate / 48000;
        std::vector<QByteArray> packets;
        for (int pos = 0; pos < c.rate; pos += block) {  // one second
            const auto l = tone(1000, c.rate, block, 0.5, pos);
            // Half the left level, so swapped or mixed channels would show up in the level check.
            const auto r = tone(1000, c.rate, block, 0.25, pos);
            enc.addInput(l.data(), r.data(), block);
            QByteArray p;
            while (enc.takePacket(p)) packets.push_back(p);
        }
        // 48000 frames give 46 full frames, one held back as priming.
        EXPECT_GE(packets.size(), 44u);
        EXPECT_LE(packets.size(), 46u);
        for (const QByteArray& p : packets) {
            // The header check below reads two bytes.
            ASSERT_GE(p.size(), 2);
            // Raw packets: no ADTS sync word.
            EXPECT_FALSE(uint8_t(p[0]) == 0xFF && (uint8_t(p[1]) & 0xF0) == 0xF0);
            ASSERT_TRUE(dec.decode(p));
        }
        EXPECT_EQ(dec.sampleRate, 48000);
        EXPECT_EQ(dec.channels, c.channels);
        // Leaves out the start of the decoded signal, where the codec is still settling.
        const size_t skip = 4096;
        ASSERT_GT(dec.samples[0].size(), skip + 24000);
        for (int ch = 0; ch < c.channels; ++ch) {
            const float* s = dec.samples[ch].data() + skip;
            EXPECT_EQ(kstest::dominantFrequency(s, 24000, 48000), 1000.0);
            // A sine's RMS is its amplitude over the square root of 2: about 0.354 left and 0.177
            // right, further apart than the tolerance.
            EXPECT_NEAR(kstest::rmsOf(s, 24000), (ch == 0 ? 0.5 : 0.25) / std::sqrt(2.0), 0.05);
        }
    }
}

TEST(AacEncoder, RefusesOtherChannelCounts) {
    AacEncoder enc;
    EXPECT_FALSE(enc.open(3, 48000));
    EXPECT_FALSE(enc.isOpen());
    QByteArray p;
    EXPECT_FALSE(enc.takePacket(p));
    float x[4] = {};
    enc.addInput(x, x, 4);  // ignored while closed
    EXPECT_EQ(enc.bufferedFrames(), 0);
}
