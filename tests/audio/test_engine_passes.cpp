// The engine's input and output passes called directly with synthetic
// buffers: mixes, gains and pans, histories, levels and their frame clock,
// mute, missing inputs, dropped blocks, client slots, playback of the past,
// output routing, and no allocation inside a cycle.
#include "AllocationProbe.h"

#include "platform/AudioReclaimer.h"
#include "audio/AudioPassWorker.h"
#include "audio/EngineCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace ks;

namespace {

struct Harness {
    PerformanceManager meter;
    PlaybackManager playback;
    EngineCore core{meter, playback};
    std::vector<std::vector<float>> channels;  // device inputs
    std::vector<std::vector<float>> outs;      // stream channels

    Harness() { core.setListening(true); }

    void setChannels(std::initializer_list<float> dc, int n) {
        channels.clear();
        for (float v : dc) channels.emplace_back(static_cast<size_t>(n), v);
    }

    // The input pass with the published input map over the device channels.
    void input(int n, int delivered = -1) {
        const EngineState& s = core.state();
        std::vector<const float*> pos;
        for (int ch : s.inputMap) pos.push_back(channels[static_cast<size_t>(ch)].data());
        const int c = delivered < 0 ? static_cast<int>(pos.size()) : delivered;
        core.inputPass(s, pos.data(), c, n);
    }

    void output(int n, int b = 2) {
        outs.assign(static_cast<size_t>(b), std::vector<float>(static_cast<size_t>(n), -9.0f));
        std::vector<float*> p;
        for (auto& o : outs) p.push_back(o.data());
        core.outputPass(core.state(), p.data(), b, n);
    }
};

EngineStrip strip(int64_t id, int input, int state = ChannelStateActive, int gain = 0, int pan = 0) {
    EngineStrip s;
    s.csID = id;
    s.audioInput = input;
    s.channelState = state;
    s.gain = gain;
    s.pan = pan;
    return s;
}

// Takes everything queued, as floats.
std::vector<float> drain(LockFreeByteQueue& q) {
    size_t avail = 0;
    const auto* t = reinterpret_cast<const float*>(q.tail(&avail));
    std::vector<float> out(t, t + avail / sizeof(float));
    q.consume(avail);
    return out;
}

float first(LockFreeByteQueue& q) {
    size_t avail = 0;
    const auto* t = reinterpret_cast<const float*>(q.tail(&avail));
    return avail >= sizeof(float) ? t[0] : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

TEST(EnginePasses, GainAndPanOfTheMonitorMix) {
    struct Case {
        int gain, pan;
        float left, right;  // factors before the gain
        double gainFactor;
    };
    const Case cases[] = {
        {0, 0, 1, 1, 1.0},          {0, -50, 1, 0.5f, 1.0},     {0, 100, 0, 1, 1.0},
        {0, -100, 1, 0, 1.0},       {0, 50, 0.5f, 1, 1.0},      {-6, 0, 1, 1, std::pow(10.0, -6 / 20.0)},
        {6, -25, 1, 0.75f, std::pow(10.0, 6 / 20.0)},
        // Out-of-range values from a file are clamped: no infinity, no NaN.
        {1000000, 0, 1, 1, 1000.0}, {-1000000, 0, 1, 1, 1e-6},  {0, 250, 0, 1, 1.0},
        {0, -1000, 1, 0, 1.0},      {std::numeric_limits<int>::min(), std::numeric_limits<int>::min(), 1, 0, 1e-6},
    };
    for (const Case& c : cases) {
        Harness h;
        EngineState s;
        s.inputChannels = 2;
        s.strips = {strip(1, 1, ChannelStateActive, c.gain, c.pan)};
        h.core.publish(s);
        h.setChannels({0.0f, 0.5f}, 64);
        h.input(64);
        const double want = 0.5 * c.gainFactor;
        const std::vector<float> l = drain(h.core.monitorQueue(0)), r = drain(h.core.monitorQueue(1));
        ASSERT_EQ(l.size(), 64u);
        ASSERT_EQ(r.size(), 64u);
        EXPECT_NEAR(l[63], want * c.left, want * 1e-5) << "gain " << c.gain << " pan " << c.pan;
        EXPECT_NEAR(r[63], want * c.right, want * 1e-5) << "gain " << c.gain << " pan " << c.pan;
        EXPECT_TRUE(std::isfinite(l[0]) && std::isfinite(r[0]));
    }
}

TEST(EnginePasses, StripWithSoloOffIsMeteredAndWritesItsHistory) {
    Harness h;
    auto history = std::make_shared<LongAudioRingBuffer>();
    ASSERT_TRUE(history->allocateAudioBuffer(1, 48000));
    EngineState s;
    s.inputChannels = 1;
    EngineStrip a = strip(7, 0, ChannelStateOff, -6);
    a.audioAvailable = true;
    a.history = history;
    s.strips = {a};
    h.core.publish(s);
    h.channels = {std::vector<float>(256)};
    for (int i = 0; i < 256; ++i) h.channels[0][i] = 0.001f * static_cast<float>(i);
    h.input(256);

    for (float v : drain(h.core.monitorQueue(0))) ASSERT_EQ(v, 0.0f);  // not heard
    EXPECT_GT(h.core.levels()[0], 0);                                     // metered
    EXPECT_EQ(history->start(), 256);                                     // history written, after the gain
    std::vector<float> back(256);
    history->getSamplesFromPointer(0, back.data(), 256);
    const float g = static_cast<float>(std::pow(10.0, -6 / 20.0));
    for (int i = 0; i < 256; ++i) ASSERT_NEAR(back[i], h.channels[0][i] * g, 1e-6f) << i;
}

TEST(EnginePasses, QueuesHistoriesAndLevelsKeepEverySampleAtAnyPeriod) {
    // Periods that are not whole multiples of four samples shift the queue's
    // and the history's write positions off their usual alignment.
    for (int n : {128, 100, 37, 1}) {
        Harness h;
        auto history = std::make_shared<LongAudioRingBuffer>();
        ASSERT_TRUE(history->allocateAudioBuffer(1, 48000));
        EngineState s;
        s.inputChannels = 2;
        EngineStrip a = strip(1, 0, ChannelStateActive, -6);
        a.audioAvailable = true;
        a.history = history;
        s.strips = {a, strip(2, 1, ChannelStateOff, 0)};
        h.core.publish(s);
        std::vector<float> sent0, sent1;
        int8_t peak0 = 0, peak1 = 0;
        for (int cycle = 0; cycle < 5; ++cycle) {
            h.channels.assign(2, std::vector<float>(static_cast<size_t>(n)));
            for (int i = 0; i < n; ++i) {
                const int t = cycle * n + i;
                h.channels[0][size_t(i)] = 0.5f * std::sin(0.05f * static_cast<float>(t)) + 0.001f * (t % 7);
                h.channels[1][size_t(i)] = (t % 3 == 0 ? -0.25f : 0.125f) * static_cast<float>(cycle + 1);
            }
            sent0.insert(sent0.end(), h.channels[0].begin(), h.channels[0].end());
            sent1.insert(sent1.end(), h.channels[1].begin(), h.channels[1].end());
            peak0 = std::max(peak0, audioLevelScale(h.channels[0].data(), n, -6, h.core.state().gainMode));
            peak1 = std::max(peak1, audioLevelScale(h.channels[1].data(), n, 0, h.core.state().gainMode));
            h.input(n);
            h.output(n);  // keeps the monitor queue from filling up
            ASSERT_EQ(h.core.levels()[0], peak0) << "period " << n << " cycle " << cycle;
            ASSERT_EQ(h.core.levels()[1], peak1) << "period " << n << " cycle " << cycle;
        }
        EXPECT_EQ(drain(h.core.inputQueue(0)), sent0) << "period " << n;
        EXPECT_EQ(drain(h.core.inputQueue(1)), sent1) << "period " << n;
        const int total = 5 * n;
        ASSERT_EQ(history->start(), total);
        std::vector<float> back(static_cast<size_t>(total));
        history->getSamplesFromPointer(0, back.data(), total);
        const float g = static_cast<float>(std::pow(10.0, -6 / 20.0));
        for (int i = 0; i < total; ++i) ASSERT_EQ(back[size_t(i)], sent0[size_t(i)] * g) << "period " << n << " " << i;
    }
}

TEST(EnginePasses, LevelBytes) {
    struct Case {
        float amplitude;
        int gain, gainMode;
        int level;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {1.0f, 0, 1, 100},
        {0.1f, 0, 1, 60},
        {static_cast<float>(std::pow(10.0, -49.25 / 20)), 0, 1, 1},
        {static_cast<float>(std::pow(10.0, -50.5 / 20)), 0, 1, 0},
        {0.0f, 0, 1, 0},  // digital silence
        {0.5f, 0, 1, 87},
        {1.0f, 10, 1, 110},  // +10 dB: capped at 110
        {1.0f, 3, 1, 105},  // 211.99998 in single precision, halved and truncated
        {1.0f, 10, 0, 100},  // gain mode 0: the gain is not added
        {1.0f, 1000000, 1, 110},
        {nan, 0, 1, 0},  // never reaches the integer conversion
        {inf, 0, 1, 110},
    };
    for (const Case& c : cases) {
        std::vector<float> block(128, c.amplitude);
        EXPECT_EQ(audioLevelScale(block.data(), 128, c.gain, c.gainMode), c.level)
            << "amplitude " << c.amplitude << " gain " << c.gain << " mode " << c.gainMode;
    }

    // Through the pass: peak-held until the frame leaves, then from 0 again.
    Harness h;
    EngineState s;
    s.inputChannels = 2;
    s.strips = {strip(1, 0), strip(2, 1)};
    h.core.publish(s);
    h.setChannels({1.0f, nan}, 128);
    h.input(128);
    EXPECT_EQ(h.core.levels()[0], 100);
    EXPECT_EQ(h.core.levels()[1], 0);
    h.setChannels({0.1f, 0.0f}, 128);
    h.input(128);
    EXPECT_EQ(h.core.levels()[0], 100);  // held
    for (int i = 2; i < 38; ++i) h.input(128);
    size_t avail = 0;
    const auto* frame = reinterpret_cast<const int8_t*>(h.core.levelFrameQueue().tail(&avail));
    ASSERT_EQ(avail, static_cast<size_t>(kLevelFrameBytes));
    EXPECT_EQ(frame[0], 100);
    EXPECT_EQ(h.core.levels()[0], 0);  // cleared after the frame
    h.input(128);
    EXPECT_EQ(h.core.levels()[0], 60);
}

TEST(EnginePasses, LevelFrameClockFollowsTheAudio) {
    struct Case {
        int rate, n;
    };
    for (const Case c : {Case{48000, 128}, Case{96000, 128}, Case{48000, 1000}, Case{48000, 8192},
                         Case{96000, 8192}, Case{48000, 64}}) {
        Harness h;
        EngineState s;
        s.sampleRate = c.rate;
        s.inputChannels = 1;
        s.strips = {strip(1, 0)};
        h.core.publish(s);
        h.setChannels({1.0f}, c.n);
        const int periods = static_cast<int>(std::ceil(10.0 * c.rate / c.n));
        int frames = 0, firstAt = -1;
        bool allCarryLevel = true;
        for (int i = 0; i < periods; ++i) {
            h.input(c.n);
            size_t avail = 0;
            const auto* f = reinterpret_cast<const int8_t*>(h.core.levelFrameQueue().tail(&avail));
            for (size_t off = 0; off < avail; off += kLevelFrameBytes) allCarryLevel = allCarryLevel && f[off] == 100;
            if (avail && firstAt < 0) firstAt = i + 1;
            frames += static_cast<int>(avail / kLevelFrameBytes);
            h.core.levelFrameQueue().consume(avail);
        }
        const double seconds = static_cast<double>(periods) * c.n / c.rate;
        EXPECT_NEAR(frames, std::floor(seconds * 10), 1) << c.rate << " Hz, " << c.n << " frames";
        EXPECT_TRUE(allCarryLevel) << c.n;
        if (c.rate == 48000 && c.n == 128) {
            EXPECT_EQ(firstAt, 38);
        }
    }
}

TEST(EnginePasses, MuteAndMissingInputs) {
    {  // Muted: no queue, no history, no level frame; the meter reads 0.
        Harness h;
        auto history = std::make_shared<LongAudioRingBuffer>();
        ASSERT_TRUE(history->allocateAudioBuffer(1, 48000));
        EngineState s;
        s.inputChannels = 1;
        EngineStrip a = strip(1, 0, ChannelStateActive, -3);  // not 0 dB: its input is queued, too
        a.audioAvailable = true;
        a.history = history;
        s.strips = {a};
        h.core.publish(s);
        h.setChannels({0.5f}, 128);
        h.input(128);  // one block queued before mute
        h.core.setMute(true);
        h.meter.reset();
        const float clockBefore = h.core.timeSinceLastUpdate();
        for (int i = 0; i < 50; ++i) h.input(128);
        EXPECT_EQ(h.core.inputQueue(0).fillCount(), 512u);
        EXPECT_EQ(h.core.monitorQueue(0).fillCount(), 512u);
        EXPECT_EQ(history->start(), 128);
        EXPECT_EQ(h.core.timeSinceLastUpdate(), clockBefore);
        EXPECT_EQ(h.core.levelFrameQueue().fillCount(), 0u);
        EXPECT_EQ(h.meter.counter(), 50);
        EXPECT_EQ(h.meter.getLoad(), 0);
        h.output(128);
        for (auto& o : h.outs)
            for (float v : o) ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(h.core.monitorQueue(0).fillCount(), 512u);  // left as it was
    }
    {  // No strip with a valid input: frames of zeros go on, no mix, no underrun load.
        Harness h;
        EngineState s;
        s.inputChannels = 4;
        s.strips = {strip(1, -1), strip(2, 4), strip(3, -7)};
        h.core.publish(s);
        EXPECT_FALSE(h.core.state().audioInputsEnabled);
        for (const auto& st : h.core.state().strips) EXPECT_EQ(st.indexInInputStream, -1);
        for (int i = 0; i < 38; ++i) h.input(128);
        size_t avail = 0;
        const auto* f = reinterpret_cast<const int8_t*>(h.core.levelFrameQueue().tail(&avail));
        ASSERT_EQ(avail, static_cast<size_t>(kLevelFrameBytes));
        for (int i = 0; i < kLevelFrameBytes; ++i) ASSERT_EQ(f[i], 0);
        EXPECT_EQ(h.core.monitorQueue(0).fillCount(), 0u);
        h.output(128);
        EXPECT_EQ(h.meter.mix(), 0.0f);  // an underrun counts only while inputs are enabled
    }
    {  // Fewer delivered blocks than mapped strips: the others are left out and meter 0.
        Harness h;
        EngineState s;
        s.inputChannels = 2;
        s.strips = {strip(1, 0), strip(2, 1)};
        h.core.publish(s);
        h.setChannels({0.25f, 0.5f}, 64);
        h.input(64, /*delivered=*/1);
        EXPECT_FLOAT_EQ(first(h.core.monitorQueue(0)), 0.25f);
        EXPECT_GT(h.core.levels()[0], 0);
        EXPECT_EQ(h.core.levels()[1], 0);
    }
}

TEST(EnginePasses, SharedInputsAndManyStripsStayInRange) {
    Harness h;
    EngineState s;
    s.inputChannels = 2;
    for (int i = 0; i < 300; ++i) s.strips.push_back(strip(i + 1, i % 3 == 2 ? 5 : i % 2, ChannelStateActive, -40));
    h.core.publish(s);
    const EngineState& p = h.core.state();
    EXPECT_EQ(p.inputMap.size(), 200u);  // two of every three strips share inputs 0 and 1
    EXPECT_EQ(p.strips[0].indexInInputStream, 0);
    EXPECT_EQ(p.strips[1].indexInInputStream, 1);
    EXPECT_EQ(p.strips[2].indexInInputStream, -1);
    EXPECT_EQ(p.strips[3].indexInInputStream, 2);
    h.setChannels({0.5f, 0.25f}, 128);
    h.input(128);
    // 100 strips on each input at -40 dB.
    EXPECT_NEAR(first(h.core.monitorQueue(0)), 100 * 0.75 * 0.01, 1e-4);
    EXPECT_GT(h.core.levels()[126], 0);  // strip 126 still has its byte, strips past 127 none
}

TEST(EnginePasses, FullQueuesDropWholeBlocks) {
    Harness h;
    EngineState s;
    s.inputChannels = 1;
    s.strips = {strip(1, 0)};
    h.core.publish(s);
    h.setChannels({0.5f}, 1000);  // a period that does not divide 4096
    for (size_t i = 0; i < kInputQueueBytes / 4000 + 2; ++i) h.input(1000);
    EXPECT_EQ(h.core.inputQueue(0).fillCount(), (kInputQueueBytes / 4000) * 4000);
    EXPECT_EQ(h.core.monitorQueue(0).fillCount(), (kMonitorQueueBytes / 4000) * 4000);
    // The largest period fits, too.
    Harness big;
    big.core.publish(s);
    big.setChannels({0.5f}, kMaxPeriodFrames);
    for (size_t i = 0; i < kInputQueueBytes / (kMaxPeriodFrames * sizeof(float)) + 1; ++i) big.input(kMaxPeriodFrames);
    EXPECT_EQ(big.core.inputQueue(0).fillCount(), kInputQueueBytes);
    big.output(kMaxPeriodFrames);
    EXPECT_FLOAT_EQ(big.outs[0][kMaxPeriodFrames - 1], 0.5f);
}

TEST(EnginePasses, ClientSlotMixesAndStreams) {
    Harness h;
    EngineState s;
    s.inputChannels = 2;
    s.strips = {strip(1, 0, ChannelStateActive, 0, -50), strip(2, 1, ChannelStateOff, 0, 100)};
    auto copies = [&](int a, int b) {
        return std::vector<EngineStrip>{strip(1, 0, a, 0, -50), strip(2, 1, b, 0, 100), strip(99, 0, 1)};
    };
    for (auto& slot : s.clients) slot.queues = std::make_shared<ClientSlotQueues>();
    s.clients[0].strips = copies(1, 1);  // free
    s.clients[1] = {false, copies(0, 1), 1, false, 2, s.clients[1].queues, nullptr};
    s.clients[2] = {false, copies(1, 4), 1, true, 4, s.clients[2].queues, nullptr};
    s.clients[3] = {false, copies(2, 0), 2, true, -1, s.clients[3].queues, nullptr};
    s.clients[4] = {false, copies(3, 1), 3, true, 14, s.clients[4].queues, nullptr};
    h.core.publish(s);
    h.setChannels({0.5f, 0.25f}, 64);
    h.input(64);

    auto& q = h.core.state().clients;
    EXPECT_EQ(q[0].queues->mixLeft.fillCount(), 0u);  // a free slot fills nothing
    EXPECT_FLOAT_EQ(first(q[1].queues->mixLeft), 0.0f);
    EXPECT_FLOAT_EQ(first(q[1].queues->mixRight), 0.25f);
    EXPECT_EQ(q[1].queues->streamLeft.fillCount(), 0u);  // no stream addresses
    EXPECT_FLOAT_EQ(first(q[2].queues->mixLeft), 0.5f);
    EXPECT_FLOAT_EQ(first(q[2].queues->mixRight), 0.5f);
    EXPECT_FLOAT_EQ(first(q[2].queues->streamLeft), 0.75f);  // mono: unpanned sum
    EXPECT_EQ(q[2].queues->streamRight.fillCount(), 0u);
    EXPECT_FLOAT_EQ(first(q[3].queues->streamLeft), 0.5f);  // stereo: the slot's panned mix
    EXPECT_FLOAT_EQ(first(q[3].queues->streamRight), 0.25f);
    EXPECT_FLOAT_EQ(first(q[4].queues->streamLeft), 0.5f);  // neither 1 nor 2: panned left bus
    EXPECT_EQ(q[4].queues->streamRight.fillCount(), 0u);
    EXPECT_FLOAT_EQ(first(h.core.monitorQueue(0)), 0.5f);
    EXPECT_FLOAT_EQ(first(h.core.monitorQueue(1)), 0.25f);

    h.output(64, 8);
    EXPECT_FLOAT_EQ(h.outs[0][10], 0.5f);
    EXPECT_FLOAT_EQ(h.outs[1][10], 0.25f);
    EXPECT_FLOAT_EQ(h.outs[2][10], 0.0f);
    EXPECT_FLOAT_EQ(h.outs[3][10], 0.25f);
    EXPECT_FLOAT_EQ(h.outs[4][10], 0.5f);
    EXPECT_FLOAT_EQ(h.outs[5][10], 0.5f);
    for (int ch : {6, 7})
        for (float v : h.outs[ch]) ASSERT_EQ(v, 0.0f);
    // Played or not (no pair, pair past the last channel), every occupied slot's mix is consumed.
    for (int j = 1; j < 5; ++j) EXPECT_EQ(q[j].queues->mixLeft.fillCount(), 0u) << j;
    EXPECT_EQ(q[0].queues->mixLeft.fillCount(), 0u);
}

TEST(EnginePasses, OutputPassEdgeCases) {
    Harness h;
    EngineState s;
    s.inputChannels = 1;
    s.strips = {strip(1, 0)};
    h.core.publish(s);
    std::vector<float> block(128, 0.5f);
    // A monitor queue one sample short: silence, nothing consumed, full load shown.
    h.core.monitorQueue(0).produce(block.data(), 127 * 4);
    h.core.monitorQueue(1).produce(block.data(), 128 * 4);
    h.output(128);
    for (auto& o : h.outs)
        for (float v : o) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(h.core.monitorQueue(0).fillCount(), 127u * 4);
    EXPECT_EQ(h.meter.mix(), 1.0f);
    h.core.monitorQueue(0).produce(block.data(), 4);
    h.output(128);
    EXPECT_FLOAT_EQ(h.outs[0][0], 0.5f);
    EXPECT_EQ(h.core.monitorQueue(0).fillCount(), 0u);

    // Routing stream channels to device outputs.
    struct Case {
        std::vector<int> routing;
        std::vector<int> want;  // stream channel per device output, -1 silent
    };
    const Case cases[] = {
        {listRouting({0, 1, 0, 1}, 4), {0, 1, -1, -1}},
        {listRouting({2, 3, 0, 1, 7}, 4), {2, 3, 0, 1}},
        {monitorPairRouting(3, 4), {-1, -1, -1, 0}},  // the last output: left only
        {monitorPairRouting(4, 4), {-1, -1, -1, -1}},
        {monitorPairRouting(1, 4), {-1, 0, 1, -1}},
    };
    for (const Case& c : cases) {
        EngineState r;
        r.outputChannels = 4;
        r.streamChannels = 4;
        r.outputRouting = c.routing;
        prepareEngineState(r);
        std::vector<std::vector<float>> stream(4, std::vector<float>(16));
        for (int j = 0; j < 4; ++j) std::fill(stream[j].begin(), stream[j].end(), float(j + 1));
        std::vector<std::vector<float>> dev(4, std::vector<float>(16, -1.0f));
        std::vector<const float*> sp;
        std::vector<float*> dp;
        for (auto& x : stream) sp.push_back(x.data());
        for (auto& x : dev) dp.push_back(x.data());
        EngineCore::routeOutputs(r, sp.data(), 4, dp.data(), 4, 16);
        for (int d = 0; d < 4; ++d) EXPECT_EQ(dev[d][5], c.want[d] < 0 ? 0.0f : float(c.want[d] + 1)) << d;
    }
}

TEST(EnginePasses, PlaybackOfThePast) {
    Harness h;
    auto history = std::make_shared<LongAudioRingBuffer>();
    ASSERT_TRUE(history->allocateAudioBuffer(1, 48000));
    const int64_t len = history->length();
    auto cursor = std::make_shared<PlaybackCursor>();
    auto request = std::make_shared<PlaybackRequest>();
    EngineState s;
    s.inputChannels = 1;
    EngineStrip a = strip(42, 0, ChannelStateOff);
    a.audioAvailable = true;
    a.history = history;
    s.strips = {a};
    EngineStrip copyStrip = a;
    copyStrip.playback = cursor;
    s.clients[1] = {false, {copyStrip}, 1, false, 2, std::make_shared<ClientSlotQueues>(), request};
    h.core.publish(s);

    // A ramp: sample i of the input is i + 1.
    const int n = 256;
    h.channels = {std::vector<float>(n)};
    int64_t written = 0;
    auto feed = [&] {
        for (int j = 0; j < n; ++j) h.channels[0][j] = static_cast<float>(written + j + 1);
        h.input(n);
        written += n;
    };
    for (int i = 0; i < 10; ++i) feed();
    h.core.monitorQueue(0).clear();
    h.core.monitorQueue(1).clear();
    h.core.state().clients[1].queues->mixLeft.clear();
    h.core.state().clients[1].queues->mixRight.clear();
    auto valueAt = [&](int64_t index) { return index < written ? static_cast<float>(index + 1) : 0.0f; };

    // Monitor: exactly the history from (write position − delay).
    const int64_t delay = 1000;  // no multiple of the period
    history->startPlayback(delay);
    const int64_t from = history->start() - delay;
    h.playback.setPlayedCSID(42);
    h.playback.setDelayInSamples(static_cast<int32_t>(delay));
    // Slot 1: the copy's own position, across the end of the history.
    cursor->requestSeek(len - 100);
    request->playedCSID.store(42);
    request->delayInSamples.store(5);
    feed();
    h.output(n, 4);
    for (int j = 0; j < n; ++j) {
        ASSERT_EQ(h.outs[0][j], valueAt(from + j)) << j;
        ASSERT_EQ(h.outs[1][j], valueAt(from + j)) << j;
        ASSERT_EQ(h.outs[2][j], valueAt((len - 100 + j) % len)) << j;
        ASSERT_EQ(h.outs[3][j], h.outs[2][j]) << j;
    }
    EXPECT_EQ(history->playbackPointer(), from + n);
    EXPECT_EQ(cursor->position.load(), n - 100);
    EXPECT_EQ(h.core.monitorQueue(0).fillCount(), 0u);  // the live mix is consumed unheard

    // Delay 0: live again (the live mix of a strip with solo off is silence).
    h.playback.setDelayInSamples(0);
    request->delayInSamples.store(0);
    feed();
    h.output(n, 4);
    EXPECT_EQ(h.outs[0][0], 0.0f);
    EXPECT_EQ(history->playbackPointer(), from + n);

    // A history that is not available is no request.
    EngineState off = h.core.state();
    off.strips[0].audioAvailable = false;
    h.core.publish(off);
    h.playback.setDelayInSamples(static_cast<int32_t>(delay));
    request->delayInSamples.store(5);
    feed();
    h.output(n, 4);
    EXPECT_EQ(history->playbackPointer(), from + n);
    EXPECT_EQ(cursor->position.load(), n - 100);

    // A start further back than the write position wraps to the end part.
    history->startPlayback(history->start() + 10);
    EXPECT_EQ(history->playbackPointer(), len - 10);
}

TEST(EnginePasses, NoAllocationInsideACycle) {
    ASSERT_TRUE(kstest::selfCheck());

    Harness h;
    EngineState s;
    s.inputChannels = 4;
    s.outputChannels = 6;
    s.streamChannels = 6;
    s.outputRouting = listRouting({0, 1, 2, 3, 4, 5}, 6);
    std::vector<std::shared_ptr<LongAudioRingBuffer>> histories;
    for (int i = 0; i < 8; ++i) {
        EngineStrip a = strip(i + 1, i % 4, ChannelStateActive, -3, i * 20 - 70);
        a.history = std::make_shared<LongAudioRingBuffer>();
        ASSERT_TRUE(a.history->allocateAudioBuffer(1, 48000));
        a.audioAvailable = true;
        a.playback = std::make_shared<PlaybackCursor>();
        s.strips.push_back(a);
    }
    for (int j = 0; j < kClientSlotCount; ++j) {
        s.clients[j] = {false, s.strips, j % 2 + 1, true, j < 2 ? 2 + 2 * j : -1, std::make_shared<ClientSlotQueues>(),
                      std::make_shared<PlaybackRequest>()};
    }
    s.clients[0].playback->playedCSID = 3;
    s.clients[0].playback->delayInSamples = 100;
    h.core.publish(s);
    h.playback.setPlayedCSID(2);
    h.playback.setDelayInSamples(500);

    std::vector<std::vector<float>> in(4, std::vector<float>(512, 0.1f)), out(6, std::vector<float>(512));
    std::vector<const float*> ip;
    std::vector<float*> op;
    for (auto& x : in) ip.push_back(x.data());
    for (auto& x : out) op.push_back(x.data());
    kstest::startAllocationCount();
    for (int i = 0; i < 200; ++i) {
        h.core.processCycle(ip.data(), 4, op.data(), 6, 512);
        for (auto& slot : h.core.state().clients) {
            slot.queues->streamLeft.clear();
            slot.queues->streamRight.clear();
        }
        for (int k = 0; k < 8; ++k) h.core.inputQueue(k).clear();
        h.core.levelFrameQueue().clear();
    }
    EXPECT_EQ(kstest::probedCycles(), 200u);
    EXPECT_EQ(kstest::allocationsInCycles(), 0u);
    EXPECT_NE(out[0][100], 0.0f);
}

TEST(EnginePasses, ClosedGatePlaysSilenceAndReadsNoState) {
    Harness h;
    EngineState s;
    s.inputChannels = 1;
    s.outputChannels = 2;
    s.outputRouting = monitorPairRouting(0, 2);
    s.strips = {strip(1, 0)};
    h.core.publish(s);
    std::vector<float> in(64, 0.5f), l(64, 3.0f), r(64, 3.0f);
    const float* ip[] = {in.data()};
    float* op[] = {l.data(), r.data()};
    h.core.processCycle(ip, 1, op, 2, 64);
    EXPECT_FLOAT_EQ(l[0], 0.5f);
    h.core.setListening(false);
    const uint64_t cycles = h.core.cycleCount();
    h.core.processCycle(ip, 1, op, 2, 64);
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_EQ(h.core.cycleCount(), cycles + 1);
    EXPECT_EQ(h.core.inputQueue(0).fillCount(), 256u);  // only the first cycle queued
    // A period beyond the largest supported one is silence, too.
    h.core.setListening(true);
    std::vector<float> huge(kMaxPeriodFrames * 2, 1.0f), hl(kMaxPeriodFrames * 2, 1.0f);
    const float* hip[] = {huge.data()};
    float* hop[] = {hl.data(), hl.data()};
    h.core.processCycle(hip, 1, hop, 2, kMaxPeriodFrames * 2);
    EXPECT_EQ(hl.back(), 0.0f);
}

TEST(EnginePasses, DenormalsAreFlushedInsideTheCycleOnly) {
    Harness h;
    EngineState s;
    s.inputChannels = 1;
    s.outputChannels = 2;
    s.outputRouting = monitorPairRouting(0, 2);
    s.strips = {strip(1, 0)};
    h.core.publish(s);
    const float tiny = 1e-39f;  // below the smallest normal float
    ASSERT_TRUE(std::fpclassify(tiny) == FP_SUBNORMAL);
    std::vector<float> in(64, tiny), l(64, 1.0f), r(64, 1.0f);
    const float* ip[] = {in.data()};
    float* op[] = {l.data(), r.data()};
    h.core.processCycle(ip, 1, op, 2, 64);
    EXPECT_EQ(l[10], 0.0f);
    EXPECT_EQ(r[10], 0.0f);
    volatile float one = 1.0f;
    EXPECT_TRUE(std::fpclassify(tiny * one) == FP_SUBNORMAL);  // the caller's mode is back
}

TEST(EnginePasses, VisualsPassReadsInputsHeldByHistoriesThereAndKeepsEverySample) {
    // A strip whose history holds its input as it came (0 dB) is not queued a
    // second time: the visuals pass reads it from the history. A strip at
    // another gain, or without a history, is queued as before. Every window
    // of every strip holds exactly its 512 samples: the level alternates
    // between windows, so one sample lost or taken twice moves the window's
    // level by half a dB.
    Harness h;
    EngineState s;
    s.sampleRate = 48000;
    s.inputChannels = 3;
    std::vector<std::shared_ptr<LongAudioRingBuffer>> histories;
    for (int i = 0; i < 2; ++i) {
        histories.push_back(std::make_shared<LongAudioRingBuffer>());
        ASSERT_TRUE(histories.back()->allocateAudioBuffer(1, 48000));
    }
    EngineStrip a = strip(1, 0), b = strip(2, 1, ChannelStateActive, -6), c = strip(3, 2);
    a.audioAvailable = b.audioAvailable = true;
    a.history = histories[0];
    b.history = histories[1];
    s.strips = {a, b, c};
    h.core.publish(s);
    const EngineState& st = h.core.state();
    EXPECT_TRUE(st.inputInHistory[0]);
    EXPECT_FALSE(st.inputInHistory[1]);
    EXPECT_FALSE(st.inputInHistory[2]);

    PerformanceManager meter;
    AudioPassWorker worker(meter);  // not started: the passes run here
    VisualsJob job;
    job.sampleRate = 48000;
    for (const EngineStrip& e : st.strips) {
        job.strips.push_back({e.indexInInputStream, e.gain, false});
        job.csIDs.push_back(e.csID);
    }
    for (int k = 0; k < VisualsAnalyzer::kPositions; ++k) job.queues[size_t(k)] = &h.core.inputQueue(k);
    job.readInputsFromHistories(st);
    EXPECT_TRUE(job.histories[0].history && job.histories[0].pages);
    EXPECT_FALSE(job.histories[1].history);
    worker.setVisualsJob(job);
    EXPECT_EQ(worker.visualsPass(), 0);  // the history is read from here on

    // Window w of input k: level amp(w) × (k + 1) / 4, in periods that
    // end anywhere in the windows (and across the history's end).
    auto amp = [](int64_t t) { return (t / 512) % 2 == 0 ? 0.1f : 0.8f; };
    const int periods[] = {100, 37, 128, 200, 47};
    int64_t t = 0;
    std::vector<VisualsOutcome> got;
    for (int w = 0; w < 110; ++w) {  // 56,320 samples: more than the 1 s history
        for (int p = 0; t < (w + 1) * 512; ++p) {
            const int n = static_cast<int>(std::min<int64_t>(periods[p % 5], (w + 1) * 512 - t));
            h.channels.assign(3, std::vector<float>(static_cast<size_t>(n)));
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < 3; ++k) h.channels[size_t(k)][size_t(i)] = amp(t + i) * float(k + 1) / 4;
            h.input(n);
            h.core.monitorQueue(0).clear();
            h.core.monitorQueue(1).clear();
            t += n;
        }
        ASSERT_EQ(h.core.inputQueue(0).fillCount(), 0u) << "window " << w;  // not copied a second time
        ASSERT_EQ(h.core.inputQueue(1).fillCount(), 512u * sizeof(float)) << "window " << w;
        ASSERT_EQ(worker.visualsPass(), 3) << "window " << w;
        got.clear();
        worker.takeVisualsResults(got);
        ASSERT_EQ(got.size(), 3u);
        for (const VisualsOutcome& o : got) {
            const int k = o.position;
            const double want = 20.0 * std::log10(amp(int64_t(w) * 512) * (k + 1) / 4.0) + st.strips[size_t(k)].gain;
            ASSERT_NEAR(o.rms, want, 0.05) << "window " << w << " strip " << k;
        }
    }
    EXPECT_EQ(histories[0]->start(), t % histories[0]->length());
}

TEST(EnginePasses, MixesOfManyStripsAtAnyPeriodAreTheSumOfEveryHeardStrip) {
    // 512 strips (every input position) on distinct signals, gains and pans,
    // some of them off; a slot with a mono stream on its own solos. Each bus
    // sample is the sum over the heard strips, at periods that end anywhere
    // in the mix's blocks of frames.
    for (int n : {128, 100, 37, 16, 1}) {
        Harness h;
        EngineState s;
        s.inputChannels = 512;
        std::vector<EngineStrip> copies;
        for (int i = 0; i < 512; ++i) {
            s.strips.push_back(strip(i + 1, i, i % 7 == 3 ? ChannelStateOff : ChannelStateActive, -(i % 25),
                                     (i * 37) % 201 - 100));
            copies.push_back(strip(i + 1, i, i % 5 == 0 ? ChannelStateActive : ChannelStateOff, i % 4, 0));
        }
        s.clients[1] = {false, copies, 1, true, 2, std::make_shared<ClientSlotQueues>(), nullptr};
        h.core.publish(s);
        h.channels.assign(512, std::vector<float>(static_cast<size_t>(n)));
        for (int i = 0; i < 512; ++i)
            for (int j = 0; j < n; ++j) h.channels[size_t(i)][size_t(j)] = std::sin(0.01f * float((i + 1) * (j + 3)));
        h.input(n);

        const EngineState& p = h.core.state();
        // The sum in double precision, and the sum of the terms' sizes for
        // the rounding of a float sum.
        auto reference = [&](const std::vector<EngineStrip>& strips, int j, int side) {
            double sum = 0, size = 0;
            for (const EngineStrip& st : strips) {
                if (st.channelState == ChannelStateOff || st.indexInInputStream < 0) continue;
                const double g = st.gainFactor * (side == 0 ? st.leftGain : side == 1 ? st.rightGain : 1.0f);
                sum += double(h.channels[size_t(st.audioInput)][size_t(j)]) * g;
                size += std::fabs(double(h.channels[size_t(st.audioInput)][size_t(j)]) * g);
            }
            return std::pair(sum, size);
        };
        auto check = [&](LockFreeByteQueue& q, const std::vector<EngineStrip>& strips, int side, const char* what) {
            const std::vector<float> got = drain(q);
            ASSERT_EQ(got.size(), size_t(n)) << what;
            for (int j = 0; j < n; ++j) {
                const auto [sum, size] = reference(strips, j, side);
                ASSERT_GT(size, 1.0) << what;  // many strips heard
                ASSERT_NEAR(got[size_t(j)], sum, size * 1e-5) << what << " period " << n << " frame " << j;
            }
        };
        check(h.core.monitorQueue(0), p.strips, 0, "monitor left");
        check(h.core.monitorQueue(1), p.strips, 1, "monitor right");
        check(p.clients[1].queues->mixLeft, p.clients[1].strips, 0, "slot left");
        check(p.clients[1].queues->mixRight, p.clients[1].strips, 1, "slot right");
        check(p.clients[1].queues->streamLeft, p.clients[1].strips, 2, "slot mono stream");
    }
}
