/*
 * Drives ClientStreamEncoder by hand: each test fills left and right byte queues with floats,
 * calls pass and inspects both the returned messages and what stays queued. Raw output is compared
 * with the input or with a separately computed filter, while AAC output is decoded again and
 * measured for frequency and level. Queue sizes and fill counts are in bytes, four to a sample,
 * whereas the signal helpers count samples.
 */
#include "audio/ClientStreamEncoder.h"

#include "support/AacTestDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

using namespace ks;

namespace {

constexpr double kPi = std::numbers::pi;

// The phase comes from the absolute sample index, so blocks made with from = 0, 128, 256 join into
// one continuous sine and can be compared with a single longer call.
std::vector<float> tone(double amp, double freq, double rate, int from, int count) {
    std::vector<float> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = static_cast<float>(amp * std::sin(2 * kPi * freq * (from + i) / rate));
    return v;
}

// A failed ASSERT returns only from this helper; the test is marked failed but its body carries
// on.
void produce(LockFreeByteQueue& q, const std::vector<float>& v) {
    ASSERT_TRUE(q.produce(v.data(), v.size() * sizeof(float)));
}

// Copied rather than cast, which avoids any alignment demand on the byte array. Bytes beyond a
// multiple of four are left out.
std::vector<float> floats(const QByteArray& b) {
    std::vector<float> v(static_cast<size_t>(b.size()) / 4);
    std::memcpy(v.data(), b.constData(), v.size() * 4);
    return v;
}

QString commandOf(const PlistValue& m) { return m.value(u"Command").toString(); }

// An independent 24 kHz / Q 8 low-pass for 96 kHz in long double, then every second sample.
std::vector<float> referenceDecimate(const std::vector<float>& x) {
    // Here w is a quarter turn, so the cosine is about 0 and alpha is 1/16. That gives b0 = 0.5 /
    // 1.0625, about 0.471, b1 twice that, and a2 = 0.9375 / 1.0625, about 0.882. The gain at 0 Hz
    // is 1.
    const long double w = 2.0L * std::numbers::pi_v<long double> * 24000.0L / 96000.0L;
    const long double c = std::cos(w), alpha = std::sin(w) / 16.0L, a0 = 1.0L + alpha;
    const long double b0 = (1 - c) / 2 / a0, b1 = (1 - c) / a0, b2 = b0, a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
    long double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    std::vector<float> out;
    for (size_t i = 0; i < x.size(); ++i) {
        const long double y = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y;
        // The filter must run on every sample to keep its history right; only the output at even
        // indexes is kept, so 5 inputs give 3 outputs.
        if (i % 2 == 0) out.push_back(static_cast<float>(y));
    }
    return out;
}

// AudioSpecificConfig of LC AAC at 48 kHz: object type 2, rate index 3.
QByteArray lc48kConfig(int channels) {
    // Five bits of object type, four of rate index and four of channel count, from the top. Mono
    // gives 0x1000 + 0x180 + 0x08 = 0x1188, stored high byte first as 0x11 0x88.
    const uint16_t bits = static_cast<uint16_t>((2u << 11) | (3u << 7) | (static_cast<unsigned>(channels) << 3));
    QByteArray config(2, '\0');
    config[0] = static_cast<char>(bits >> 8);
    config[1] = static_cast<char>(bits & 0xFF);
    return config;
}

}  // namespace

TEST(ClientStream, RawMonoAt48kPassesSamplesThroughExactly) {
    ClientStreamEncoder enc(48000);
    LockFreeByteQueue left(20480), right(20480);
    std::vector<float> sent;
    for (int b = 0; b < 3; ++b) {
        auto block = tone(0.7, 440, 48000, b * 128, 128);
        // Negative zero compares equal to zero as a float, so only the byte comparison below can
        // notice a lost sign.
        block[5] = -0.0f;
        block[6] = 1e-40f;  // a denormal passes unchanged too
        produce(left, block);
        sent.insert(sent.end(), block.begin(), block.end());
    }
    auto msgs = enc.pass(left, right, 1, false);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(commandOf(msgs[0]), "StreamData");
    EXPECT_FALSE(msgs[0].contains(u"RightValue"));
    const QByteArray data = msgs[0].value(u"LeftValue").toData();
    ASSERT_EQ(data.size(), static_cast<qsizetype>(sent.size() * 4));
    EXPECT_EQ(std::memcmp(data.constData(), sent.data(), sent.size() * 4), 0);  // little-endian host
    EXPECT_EQ(left.fillCount(), 0u);
    EXPECT_TRUE(enc.pass(left, right, 1, false).empty());
}

TEST(ClientStream, StereoSendsTheSmallerFill) {
    ClientStreamEncoder enc(48000);
    LockFreeByteQueue left(20480), right(20480);
    // Left holds 384 samples and right 256, so 256 go out on each side and 128 samples, 512 bytes,
    // stay on the left.
    for (int b = 0; b < 3; ++b) produce(left, tone(0.5, 1000, 48000, b * 128, 128));
    for (int b = 0; b < 2; ++b) produce(right, tone(0.25, 1000, 48000, b * 128, 128));
    auto msgs = enc.pass(left, right, 2, false);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].value(u"LeftValue").toData().size(), 256 * 4);
    EXPECT_EQ(msgs[0].value(u"RightValue").toData().size(), 256 * 4);
    EXPECT_EQ(floats(msgs[0].value(u"RightValue").toData()), tone(0.25, 1000, 48000, 0, 256));
    EXPECT_EQ(left.fillCount(), 128u * 4);
    EXPECT_EQ(right.fillCount(), 0u);
    EXPECT_TRUE(enc.pass(left, right, 2, false).empty());  // right still empty: nothing, nothing taken
    EXPECT_EQ(left.fillCount(), 128u * 4);
    produce(right, tone(0.25, 1000, 48000, 256, 128));
    msgs = enc.pass(left, right, 2, false);
    ASSERT_EQ(msgs.size(), 1u);
    // The left samples held back earlier, 256 to 383, now leave with their right-hand partners:
    // waiting neither loses nor repeats them.
    EXPECT_EQ(floats(msgs[0].value(u"LeftValue").toData()), tone(0.5, 1000, 48000, 256, 128));
}

// At 96 kHz each slot low-passes and decimates with its own filter state: two
// slots fed different signals each match an independent filter-and-decimate
// of their own input.
TEST(ClientStream, RawAt96kMatchesIndependentDecimationPerSlot) {
    ClientStreamEncoder slotA(96000), slotB(96000);
    LockFreeByteQueue aL(20480), aR(20480), bL(20480), bR(20480);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> inA, inB, outA, outB;
    // Uneven block lengths move the pass boundaries about, so filter history dropped between
    // passes would show up as an error against the reference.
    const int sizes[] = {256, 512, 254, 258, 1000};
    int pos = 0;
    for (int pass = 0; pass < 60; ++pass) {
        const int n = sizes[pass % 5];
        std::vector<float> a(static_cast<size_t>(n)), b = tone(0.6, 3000, 96000, pos, n);
        for (float& v : a) v = noise(rng);
        produce(aL, a);
        produce(bL, b);
        inA.insert(inA.end(), a.begin(), a.end());
        inB.insert(inB.end(), b.begin(), b.end());
        pos += n;
        // Both encoders run in turn within each pass, so any filter state shared between them
        // would mix the noise into the tone.
        for (auto [enc, q, r, out] : {std::tuple{&slotA, &aL, &aR, &outA}, std::tuple{&slotB, &bL, &bR, &outB}}) {
            for (const PlistValue& m : enc->pass(*q, *r, 1, false)) {
                const auto f = floats(m.value(u"LeftValue").toData());
                out->insert(out->end(), f.begin(), f.end());
            }
        }
    }
    // Whole samples only, and an even count taken each time: at most one sample waits.
    EXPECT_LE(aL.fillCount(), 4u);
    // The reference filters the whole input in one go, with no pass boundaries at all.
    auto refA = referenceDecimate(inA), refB = referenceDecimate(inB);
    // These bounds also keep the loops below inside the reference and allow for one output still
    // waiting in the queue.
    ASSERT_GE(refA.size(), outA.size());
    ASSERT_GE(outA.size(), refA.size() - 1);
    ASSERT_GE(outB.size(), refB.size() - 1);
    double maxErr = 0;
    for (size_t i = 0; i < outA.size(); ++i) maxErr = std::max(maxErr, double(std::fabs(outA[i] - refA[i])));
    for (size_t i = 0; i < outB.size(); ++i) maxErr = std::max(maxErr, double(std::fabs(outB[i] - refB[i])));
    EXPECT_LT(maxErr, 2e-5);
}

TEST(ClientStream, OtherChannelCountsSendNothing) {
    ClientStreamEncoder enc(48000);
    LockFreeByteQueue left(20480), right(20480);
    for (bool aac : {false, true}) {
        produce(left, tone(0.5, 1000, 48000, 0, 2048));
        EXPECT_TRUE(enc.pass(left, right, 3, aac).empty());
        EXPECT_TRUE(enc.pass(left, right, 0, aac).empty());
        // Nothing is sent, yet the queue must be emptied, so an unsupported channel count cannot
        // leave old audio behind.
        EXPECT_EQ(left.fillCount(), 0u);
    }
}

TEST(ClientStream, WithoutEncoderCompressedRequestsStreamRaw) {
    // A rate of 0 leaves the encoder without a converter, so the compressed request below must
    // fall back to raw data.
    ClientStreamEncoder enc(0);
    EXPECT_FALSE(enc.converterAvailable());
    LockFreeByteQueue left(20480), right(20480);
    produce(left, tone(0.5, 1000, 48000, 0, 128));
    auto msgs = enc.pass(left, right, 1, true);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(commandOf(msgs[0]), "StreamData");
}

// AAC: a 1 kHz tone fed as the input callback would (one period per stream
// pass) comes out as raw LC packets at 48 kHz, at most two per pass, that
// decode back to 1 kHz; a backlog drains two packets per pass.
TEST(ClientStream, AacToneDecodesToOneKilohertz) {
    struct Case {
        int rate, channels;
        const char* command;
    } cases[] = {{48000, 1, "AACStreamDataMono"}, {96000, 2, "AACStreamDataStereo"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ClientStreamEncoder enc(c.rate);
        ASSERT_TRUE(enc.converterAvailable());
        LockFreeByteQueue left(65536), right(65536);
        kstest::AacTestDecoder dec(lc48kConfig(c.channels));
        ASSERT_TRUE(dec.ok());
        // 128 samples at 48 kHz or 256 at 96 kHz: the same stretch of time, giving 375 passes in
        // the second.
        const int period = 128 * c.rate / 48000;
        int packets = 0;
        for (int pos = 0; pos < c.rate; pos += period) {  // one second, one period per pass
            produce(left, tone(0.5, 1000, c.rate, pos, period));
            if (c.channels == 2) produce(right, tone(0.3, 1000, c.rate, pos, period));
            const auto msgs = enc.pass(left, right, c.channels, true);
            ASSERT_LE(msgs.size(), 2u);
            for (const PlistValue& m : msgs) {
                EXPECT_EQ(commandOf(m), c.command);
                // The command and LeftValue only: in stereo too, one packet holds both channels,
                // unlike the raw messages with their RightValue.
                EXPECT_EQ(m.size(), 2);
                ASSERT_TRUE(dec.decode(m.value(u"LeftValue").toData()));
                ++packets;
            }
        }
        // One second at 48 kHz is 48000 / 1024, about 46.9 packets; the lower bound leaves room
        // for samples the encoder still holds.
        EXPECT_GE(packets, 44);
        EXPECT_EQ(dec.sampleRate, 48000);
        EXPECT_EQ(dec.channels, c.channels);
        ASSERT_GT(dec.samples[0].size(), 4096u + 24000u);
        for (int ch = 0; ch < c.channels; ++ch) {
            // The first 4096 decoded samples are skipped to keep the codec's start-up out of the
            // measurement. The 24000 that follow hold exactly 500 cycles of the tone.
            const float* s = dec.samples[ch].data() + 4096;
            EXPECT_EQ(kstest::dominantFrequency(s, 24000, 48000), 1000.0);
            // The expected values are about 0.354 and 0.212. They lie further apart than the
            // tolerance, so swapped channels would fail.
            EXPECT_NEAR(kstest::rmsOf(s, 24000), (ch == 0 ? 0.5 : 0.3) / std::sqrt(2.0), 0.05);
        }

        // A backlog of about five packets leaves two per pass.
        produce(left, tone(0.5, 1000, c.rate, 0, 5 * 1024 * c.rate / 48000));
        if (c.channels == 2) produce(right, tone(0.3, 1000, c.rate, 0, 5 * 1024 * c.rate / 48000));
        // 5120 samples per channel at 48 kHz, or 10240 at 96 kHz, are worth five packets: two,
        // two, then at least one.
        EXPECT_EQ(enc.pass(left, right, c.channels, true).size(), 2u);
        EXPECT_EQ(enc.pass(left, right, c.channels, true).size(), 2u);
        EXPECT_GE(enc.pass(left, right, c.channels, true).size(), 1u);
    }
}
