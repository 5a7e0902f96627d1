// The visuals pass over 128 strips with every check on, at 48 and 96 kHz. The
// "window_fraction" counter is the pass's time as a fraction of its timer
// period (512 samples at 48 kHz, 10.67 ms), the figure the load meter shows;
// "cpu_fraction" is the same in the thread's CPU time, which on a shared
// machine leaves out the time the thread waited for a core. visualsLoops runs
// the pass at 96 kHz with each set of sample loops the CPU has (0 plain, 1
// AVX2, 2 AVX-512), the best of which visualsPass takes.
#include "audio/VisualsAnalyzer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <time.h>
#include <vector>

namespace {

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void runVisualsPass(benchmark::State& state, ks::VisualsAnalyzer::Loops loops) {
    const double rate = static_cast<double>(state.range(0));
    constexpr int kStrips = 128;
    ks::VisualsAnalyzer analyzer(rate, loops);
    const int n = analyzer.windowLength();

    std::vector<std::unique_ptr<ks::LockFreeByteQueue>> owned;
    std::vector<ks::LockFreeByteQueue*> queues;
    std::vector<ks::VisualsStrip> strips;
    std::vector<std::vector<float>> signals;
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (int k = 0; k < kStrips; ++k) {
        owned.push_back(std::make_unique<ks::LockFreeByteQueue>(20480));
        queues.push_back(owned.back().get());
        strips.push_back({k, (k % 7) - 3, true});
        // Voices and programme: a few partials plus noise; every fourth strip noise alone.
        std::vector<float> s(static_cast<size_t>(n) * 16);
        for (size_t i = 0; i < s.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            double v = noise(rng);
            if (k % 4 != 0)
                v += 0.3 * std::sin(2 * std::numbers::pi * (110.0 + 7 * k) * t) +
                     0.1 * std::sin(2 * std::numbers::pi * (2300.0 + 31 * k) * t);
            s[i] = static_cast<float>(v);
        }
        signals.push_back(std::move(s));
    }
    ks::VisualsSettings settings;
    settings.lowSensitivity = 2;
    settings.disableAllWarnings = state.range(1) == 0;
    std::vector<ks::VisualsStripResult> results(kStrips);

    double seconds = 0.0;
    double cpuSeconds = 0.0;
    int64_t passes = 0;
    size_t offset = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < kStrips; ++k)
            queues[static_cast<size_t>(k)]->produce(signals[static_cast<size_t>(k)].data() + offset, static_cast<size_t>(n) * 4);
        offset = (offset + static_cast<size_t>(n)) % (static_cast<size_t>(n) * 16);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuSeconds();
        const int taken = analyzer.runPass(strips, queues, settings, results);
        cpuSeconds += threadCpuSeconds() - c0;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++passes;
        benchmark::DoNotOptimize(taken);
        benchmark::DoNotOptimize(results.data());
    }
    state.counters["window_fraction"] = passes ? seconds / passes / (512.0 / 48000.0) : 0.0;
    state.counters["cpu_fraction"] = passes ? cpuSeconds / passes / (512.0 / 48000.0) : 0.0;
}

void visualsPass(benchmark::State& state) { runVisualsPass(state, ks::VisualsAnalyzer::bestLoops()); }

void visualsLoops(benchmark::State& state) {
    const auto loops = static_cast<ks::VisualsAnalyzer::Loops>(state.range(2));
    if (!ks::VisualsAnalyzer::loopsAvailable(loops)) {
        state.SkipWithError("this CPU does not run these loops");
        return;
    }
    runVisualsPass(state, loops);
}

}  // namespace

// Second argument: 1 every check on, 0 all warnings off (the levels alone).
BENCHMARK(visualsPass)->Args({48000, 1})->Args({96000, 1})->Args({96000, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(visualsLoops)->Args({96000, 1, 0})->Args({96000, 1, 1})->Args({96000, 1, 2})->Unit(benchmark::kMicrosecond);
