// One engine cycle (input pass, output pass, output routing) as a fraction of
// the period: strips × occupied client slots × period × rate, every strip
// soloed and writing its audio history, every occupied slot mixing every strip
// into its pair and a mono stream.
#include "audio/EngineCore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

using namespace ks;

namespace {

void engineCycle(benchmark::State& state) {
    const int strips = static_cast<int>(state.range(0));
    const int slots = static_cast<int>(state.range(1));
    const int n = static_cast<int>(state.range(2));
    const int rate = static_cast<int>(state.range(3));
    const int outputs = 2 + 2 * kClientSlotCount;

    PerformanceManager meter;
    PlaybackManager playback;
    EngineCore core(meter, playback);
    EngineState s;
    s.sampleRate = rate;
    s.inputChannels = strips;
    s.outputChannels = outputs;
    std::vector<int> list;
    for (int d = 0; d < outputs; ++d) list.push_back(d);
    s.streamChannels = outputs;
    s.outputRouting = listRouting(list, outputs);
    for (int i = 0; i < strips; ++i) {
        EngineStrip st;
        st.csID = i + 1;
        st.audioInput = i;
        st.channelState = ChannelStateActive;
        st.gain = -(i % 12);
        st.pan = (i * 37) % 201 - 100;
        // The cost of a write does not depend on the history's length; 4 s keeps memory and set-up time modest.
        st.history = std::make_shared<LongAudioRingBuffer>();
        if (!st.history->allocateAudioBuffer(4, rate)) {
            state.SkipWithError("no memory for the histories");
            return;
        }
        st.audioAvailable = true;
        st.playback = std::make_shared<PlaybackCursor>();
        s.strips.push_back(st);
    }
    for (int j = 0; j < slots; ++j) {
        EngineSlot& slot = s.clients[j];
        slot.isFree = false;
        slot.strips = s.strips;
        slot.streamingChannels = 1;
        slot.streaming = true;
        slot.outputInStream = 2 + 2 * j;
        slot.queues = std::make_shared<ClientSlotQueues>();
        slot.playback = std::make_shared<PlaybackRequest>();
    }
    core.publish(std::move(s));
    core.setListening(true);

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<std::vector<float>> in(static_cast<size_t>(strips), std::vector<float>(static_cast<size_t>(n)));
    for (auto& ch : in)
        for (float& v : ch) v = dist(rng);
    std::vector<std::vector<float>> out(outputs, std::vector<float>(static_cast<size_t>(n)));
    std::vector<const float*> ip;
    std::vector<float*> op;
    for (auto& x : in) ip.push_back(x.data());
    for (auto& x : out) op.push_back(x.data());

    const double period = static_cast<double>(n) / rate;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        core.processCycle(ip.data(), strips, op.data(), outputs, n);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(took);
        total += took;
        // The consumers of the other threads, outside the measured time.
        for (int k = 0; k < std::min(strips, kInputQueueCount); ++k) core.inputQueue(k).clear();
        for (auto& slot : core.state().clients) {
            if (!slot.queues) continue;
            slot.queues->streamLeft.clear();
            slot.queues->streamRight.clear();
        }
        core.levelFrameQueue().clear();
    }
    state.counters["period_us"] = period * 1e6;
    state.counters["fraction"] = benchmark::Counter(total / period, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(engineCycle)
    ->ArgNames({"strips", "slots", "frames", "rate"})
    ->ArgsProduct({{8, 32, 64, 128}, {0, 5}, {64, 128, 512}, {48000, 96000}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
