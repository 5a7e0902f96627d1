// The audio histories' share of loading a show: the main thread's time to
// put every strip's five-minute history in place at 96 kHz (the pages come
// in on the history pager's worker afterwards), and the time until the
// worker has brought them all in. Strip counts whose histories do not fit
// the available memory are skipped (KESTRUNE_BENCH_MAX_STRIPS caps them too).
#include "platform/HistoryPager.h"
#include "platform/LongAudioRingBuffer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void historiesOfAShow(benchmark::State& state) {
    using namespace ks;
    const int strips = static_cast<int>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    if (const char* cap = std::getenv("KESTRUNE_BENCH_MAX_STRIPS"); cap && strips > std::atoi(cap)) {
        state.SkipWithError("more strips than KESTRUNE_BENCH_MAX_STRIPS");
        return;
    }
    const size_t need = LongAudioRingBuffer::bytesFor(LongAudioRingBuffer::kDefaultSeconds, rate) * size_t(strips);
    if (need > HistoryPager::availableMemoryBytes()) {
        state.SkipWithError("the histories do not fit the available memory");
        return;
    }
    double mainSeconds = 0.0, pagedSeconds = 0.0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<LongAudioRingBuffer>> histories;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < strips; ++i) {
            histories.push_back(std::make_unique<LongAudioRingBuffer>());
            if (!histories.back()->allocateAudioBuffer(LongAudioRingBuffer::kDefaultSeconds, rate)) {
                state.SkipWithError("a history was refused");
                return;
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        HistoryPager::instance().waitIdle(600000);
        const auto t2 = std::chrono::steady_clock::now();
        mainSeconds += std::chrono::duration<double>(t1 - t0).count();
        pagedSeconds += std::chrono::duration<double>(t2 - t0).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["main_s"] = benchmark::Counter(mainSeconds, benchmark::Counter::kAvgIterations);
    state.counters["paged_in_s"] = benchmark::Counter(pagedSeconds, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(historiesOfAShow)
    ->ArgNames({"strips", "rate"})
    ->ArgsProduct({{8, 32, 128}, {96000}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
