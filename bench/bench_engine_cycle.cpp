// One engine cycle (input pass, output pass, output routing) as a fraction of
// the period: strips × occupied client slots × period × rate, every strip
// soloed and writing its full 300 s audio history, every occupied slot mixing
// every strip into its pair and a mono stream and playing a strip's past.
// Cycles are paced one per period, as the audio thread runs them (the caches
// cool down in between), and the median and 99th percentile are reported
// besides the mean ("median", "p99" and "fraction": of the period).
//
// The histories take 57.6 MB per strip at 48 kHz and 115.2 MB at 96 kHz
// (128 strips at 96 kHz: 14.7 GB); a run whose histories do not fit the
// available memory is skipped. KESTRUNE_BENCH_MAX_STRIPS caps the strip count.
#include "audio/EngineCore.h"
#include "platform/HistoryPager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace ks;

namespace {

// Histories are made once per rate and shared by the runs (one rate's at a
// time, so the memory holds one set).
std::shared_ptr<LongAudioRingBuffer> historyFor(int rate, int index) {
    static int cachedRate = 0;
    static std::vector<std::shared_ptr<LongAudioRingBuffer>> list;
    if (cachedRate != rate) {
        list.clear();
        cachedRate = rate;
    }
    while (static_cast<int>(list.size()) <= index) {
        auto h = std::make_shared<LongAudioRingBuffer>();
        if (!h->allocateAudioBuffer(LongAudioRingBuffer::kDefaultSeconds, rate)) return nullptr;
        list.push_back(std::move(h));
    }
    HistoryPager::instance().waitIdle(600000);
    return list[static_cast<size_t>(index)];
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

void engineCycle(benchmark::State& state) {
    const int strips = static_cast<int>(state.range(0));
    if (const char* cap = std::getenv("KESTRUNE_BENCH_MAX_STRIPS"); cap && strips > std::atoi(cap)) {
        state.SkipWithError("more strips than KESTRUNE_BENCH_MAX_STRIPS");
        return;
    }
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
        st.history = historyFor(rate, i);
        if (!st.history) {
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
        // Each slot plays a strip's past, from its own position.
        slot.playback->playedCSID = 1 + j;
        slot.playback->delayInSamples = rate;
    }
    for (int j = 0; j < slots && j < strips; ++j) s.strips[static_cast<size_t>(j)].playback->startPlayback(*s.strips[static_cast<size_t>(j)].history, rate);
    playback.setPlayedCSID(1);
    playback.setDelayInSamples(rate);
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
    const auto periodDuration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(period));
    double total = 0;
    std::vector<double> times;
    times.reserve(1 << 16);
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // One cycle per period, as the audio thread runs them.
        next += periodDuration;
        std::this_thread::sleep_until(next);
        const auto t0 = std::chrono::steady_clock::now();
        core.processCycle(ip.data(), strips, op.data(), outputs, n);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(took);
        total += took;
        times.push_back(took / period);
        // The consumers of the other threads, outside the measured time.
        for (int k = 0; k < std::min(strips, kInputQueueCount); ++k) core.inputQueue(k).clear();
        for (auto& slot : core.state().clients) {
            if (!slot.queues) continue;
            slot.queues->streamLeft.clear();
            slot.queues->streamRight.clear();
        }
        core.levelFrameQueue().clear();
        core.monitorQueue(0).clear();
        core.monitorQueue(1).clear();
    }
    state.counters["period_us"] = period * 1e6;
    state.counters["fraction"] = benchmark::Counter(total / period, benchmark::Counter::kAvgIterations);
    state.counters["median"] = percentile(times, 0.5);
    state.counters["p99"] = percentile(times, 0.99);
}

}  // namespace

// The goal: 128 strips, 5 slots, 128 frames at 96 kHz within a median of 5%
// and a 99th percentile of 15% of the period.
BENCHMARK(engineCycle)
    ->ArgNames({"strips", "slots", "frames", "rate"})
    ->ArgsProduct({{8, 32, 128}, {5}, {128}, {48000, 96000}})
    ->Iterations(3000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
