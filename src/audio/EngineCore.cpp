#include "audio/EngineCore.h"

#include "platform/AudioReclaimer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ks {

namespace {

std::atomic<AudioCycleProbe> g_probe{nullptr};

inline double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void zero(float* dst, int n) { std::memset(dst, 0, sizeof(float) * static_cast<size_t>(n)); }
inline void copy(float* dst, const float* src, int n) { std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(n)); }

// The mixing loops are built for the baseline and for AVX2 with FMA; the
// loader picks one once, so the audio thread pays nothing for the choice.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(KESTRUNE_SANITIZED)
#define KS_MIX_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KS_MIX_CLONES
#endif

// The mix of a pass: l += Σ xs[i] · gl[i], r += Σ xs[i] · gr[i] and, with m,
// m += Σ xs[i] · gm[i], over the strips in their order. Sixteen frames at a
// time are summed over every strip in registers and stored once, so the
// buses are not read and written again for each strip; the sums come out as
// strip by strip, in the same order.
using Frames8 = float __attribute__((vector_size(32)));

inline void load8(Frames8& v, const float* p) { __builtin_memcpy(&v, p, sizeof v); }
inline void add8(float* p, const Frames8& v) {
    Frames8 a;
    __builtin_memcpy(&a, p, sizeof a);
    a += v;
    __builtin_memcpy(p, &a, sizeof a);
}

// Where the processor has AVX-512, 64 frames at a time in 16-float registers:
// per strip one load and three multiply-adds per 16 frames, a third of the
// instructions of the 8-float loop, with the same sums in the same order.
// Returns the frames done (a multiple of 64); the loop below does the rest.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KS_WIDE_MIX 1
using Frames16 = float __attribute__((vector_size(64)));

const bool kWideMix = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("x86-64-v4") != 0;
}();

__attribute__((target("arch=x86-64-v4"))) inline void add16(float* p, const Frames16& v) {
    Frames16 a;
    __builtin_memcpy(&a, p, sizeof a);
    a += v;
    __builtin_memcpy(p, &a, sizeof a);
}

// One block of 64 frames: with Mono, the mono bus too. The bus choice is a
// template argument, so no branch sits in the strip loop.
template <bool Mono>
__attribute__((target("arch=x86-64-v4"), always_inline)) inline void mixBlock64(
    float* __restrict l, float* __restrict r, float* __restrict m, const float* const* xs, const float* gl,
    const float* gr, const float* gm, int count, int j) {
    Frames16 sl[4] = {}, sr[4] = {}, sm[4] = {};
    for (int i = 0; i < count; ++i) {
        const float* x = xs[i] + j;
        const float a = gl[i], b = gr[i];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            Frames16 v;
            __builtin_memcpy(&v, x + 16 * q, sizeof v);
            sl[q] += v * a;
            sr[q] += v * b;
            if constexpr (Mono) sm[q] += v * gm[i];
        }
    }
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        add16(l + j + 16 * q, sl[q]);
        add16(r + j + 16 * q, sr[q]);
        if constexpr (Mono) add16(m + j + 16 * q, sm[q]);
    }
}

__attribute__((target("arch=x86-64-v4"))) int mixStrips64(float* __restrict l, float* __restrict r,
                                                          float* __restrict m, const float* const* xs,
                                                          const float* gl, const float* gr, const float* gm,
                                                          int count, int n) {
    int j = 0;
    for (; j + 64 <= n; j += 64) {
        if (m) mixBlock64<true>(l, r, m, xs, gl, gr, gm, count, j);
        else mixBlock64<false>(l, r, m, xs, gl, gr, gm, count, j);
    }
    return j;
}
#endif

KS_MIX_CLONES void mixStripsFrom(float* __restrict l, float* __restrict r, float* __restrict m, const float* const* xs,
                                 const float* gl, const float* gr, const float* gm, int count, int n, int j) {
    if (m) {
        for (; j + 16 <= n; j += 16) {
            Frames8 l0 = {}, l1 = {}, r0 = {}, r1 = {}, m0 = {}, m1 = {};
            for (int i = 0; i < count; ++i) {
                Frames8 x0, x1;
                load8(x0, xs[i] + j);
                load8(x1, xs[i] + j + 8);
                const float a = gl[i], b = gr[i], c = gm[i];
                l0 += x0 * a;
                l1 += x1 * a;
                r0 += x0 * b;
                r1 += x1 * b;
                m0 += x0 * c;
                m1 += x1 * c;
            }
            add8(l + j, l0);
            add8(l + j + 8, l1);
            add8(r + j, r0);
            add8(r + j + 8, r1);
            add8(m + j, m0);
            add8(m + j + 8, m1);
        }
    } else {
        for (; j + 16 <= n; j += 16) {
            Frames8 l0 = {}, l1 = {}, r0 = {}, r1 = {};
            for (int i = 0; i < count; ++i) {
                Frames8 x0, x1;
                load8(x0, xs[i] + j);
                load8(x1, xs[i] + j + 8);
                const float a = gl[i], b = gr[i];
                l0 += x0 * a;
                l1 += x1 * a;
                r0 += x0 * b;
                r1 += x1 * b;
            }
            add8(l + j, l0);
            add8(l + j + 8, l1);
            add8(r + j, r0);
            add8(r + j + 8, r1);
        }
    }
    for (; j < n; ++j) {
        float sl = 0.0f, sr = 0.0f, sm = 0.0f;
        for (int i = 0; i < count; ++i) {
            const float x = xs[i][j];
            sl += x * gl[i];
            sr += x * gr[i];
            if (m) sm += x * gm[i];
        }
        l[j] += sl;
        r[j] += sr;
        if (m) m[j] += sm;
    }
}

void mixStrips(float* __restrict l, float* __restrict r, float* __restrict m, const float* const* xs,
               const float* gl, const float* gr, const float* gm, int count, int n) {
    int j = 0;
#if defined(KS_WIDE_MIX)
    if (kWideMix) j = mixStrips64(l, r, m, xs, gl, gr, gm, count, n);
#endif
    mixStripsFrom(l, r, m, xs, gl, gr, gm, count, n, j);
}

// Copies a whole block of n samples into q, or drops it when q has no room.
inline void produceBlock(LockFreeByteQueue& q, const float* x, int n) { q.produce(x, sizeof(float) * size_t(n)); }

const EngineStrip* findByID(const std::vector<EngineStrip>& strips, int64_t csID) {
    for (const EngineStrip& s : strips) {
        if (s.csID == csID) return &s;
    }
    return nullptr;
}

}  // namespace

void setAudioCycleProbe(AudioCycleProbe probe) { g_probe.store(probe, std::memory_order_release); }

ScopedDenormalFlush::ScopedDenormalFlush() {
#if defined(__x86_64__) || defined(__i386__)
    saved_ = _mm_getcsr();
    _mm_setcsr(saved_ | 0x8040u);  // flush to zero, denormals are zero
#elif defined(__aarch64__)
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    saved_ = static_cast<unsigned>(fpcr);
    __asm__ volatile("msr fpcr, %0" ::"r"(fpcr | (1ull << 24)));
#endif
}

ScopedDenormalFlush::~ScopedDenormalFlush() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(saved_);
#elif defined(__aarch64__)
    uint64_t fpcr = saved_;
    __asm__ volatile("msr fpcr, %0" ::"r"(fpcr));
#endif
}

namespace {

// Four running sums in double precision, so the loop vectorises.
KS_MIX_CLONES double sumOfSquares(const float* x, int n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        s0 += static_cast<double>(x[j]) * x[j];
        s1 += static_cast<double>(x[j + 1]) * x[j + 1];
        s2 += static_cast<double>(x[j + 2]) * x[j + 2];
        s3 += static_cast<double>(x[j + 3]) * x[j + 3];
    }
    for (; j < n; ++j) s0 += static_cast<double>(x[j]) * x[j];
    return (s0 + s1) + (s2 + s3);
}

// Copies n samples to dst and returns their sum of squares, summed exactly as
// sumOfSquares() does. The copy is for a reader that comes much later (the
// visuals pass): streaming stores send it straight to memory, so the copy
// neither reads the cold destination first nor evicts the cycle's working set.
double copyStreamingSumOfSquares(float* dst, const float* x, int n) {
#if defined(__SSE2__)
    if ((reinterpret_cast<uintptr_t>(dst) & 15u) == 0) {
        __m128d s01 = _mm_setzero_pd();
        __m128d s23 = _mm_setzero_pd();
        int j = 0;
        for (; j + 4 <= n; j += 4) {
            const __m128 v = _mm_loadu_ps(x + j);
            _mm_stream_ps(dst + j, v);
            const __m128d lo = _mm_cvtps_pd(v);
            const __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
            s01 = _mm_add_pd(s01, _mm_mul_pd(lo, lo));
            s23 = _mm_add_pd(s23, _mm_mul_pd(hi, hi));
        }
        double a[2], b[2];
        _mm_storeu_pd(a, s01);
        _mm_storeu_pd(b, s23);
        for (; j < n; ++j) {
            dst[j] = x[j];
            a[0] += static_cast<double>(x[j]) * x[j];
        }
        return (a[0] + a[1]) + (b[0] + b[1]);
    }
#endif
    copy(dst, x, n);
    return sumOfSquares(x, n);
}

int8_t levelOfSumOfSquares(double sumSq, int n, int gainDb, int gainMode);

}  // namespace

double calcAudioRMS(const float* x, int n) {
    if (n <= 0) return 0.0;
    return std::sqrt(sumOfSquares(x, n) / n);
}

int8_t audioLevelScale(const float* x, int n, int gainDb, int gainMode) {
    return levelOfSumOfSquares(n > 0 ? sumOfSquares(x, n) : 0.0, n, gainDb, gainMode);
}

namespace {

int8_t levelOfSumOfSquares(double sumSq, int n, int gainDb, int gainMode) {
    const double rms = n > 0 ? std::sqrt(sumSq / n) : 0.0;
    if (!(rms > 0.0)) return 0;  // silence (log10 of 0 would take libm's slow error path)
    float dB = static_cast<float>(20.0 * std::log10(rms));
    if (gainMode == 1) dB += static_cast<float>(std::clamp(gainDb, kMinGainDb, kMaxGainDb));
    if (std::isnan(dB)) return 0;
    const float scaled = (std::max(dB, -50.0f) + 50.0f) / 50.0f * 2.0f * 100.0f;
    const double level = std::trunc(static_cast<double>(scaled) * 0.5);
    if (!(level > 0.0)) return 0;
    return static_cast<int8_t>(std::min(level, 110.0));
}

}  // namespace

EngineCore::EngineCore(PerformanceManager& meter, PlaybackManager& monitorPlayback)
    : meter_(meter), monitorPlayback_(monitorPlayback), reclaimer_(AudioReclaimer::instance()), sink_(&defaultSink_) {
    for (auto& q : inputQueues_) q = std::make_unique<LockFreeByteQueue>(kInputQueueBytes);
    for (auto& q : monitorQueues_) q = std::make_unique<LockFreeByteQueue>(kMonitorQueueBytes);
    // ML, MR, SL, playback, silence, then the stream channels.
    constexpr int blocks = 5 + kMaxStreamChannels;
    scratch_.reset(new float[static_cast<size_t>(blocks) * kMaxPeriodFrames]());
    float* p = scratch_.get();
    ml_ = p;
    mr_ = p + kMaxPeriodFrames;
    sl_ = p + 2 * kMaxPeriodFrames;
    play_ = p + 3 * kMaxPeriodFrames;
    silence_ = p + 4 * kMaxPeriodFrames;
    for (int i = 0; i < kMaxStreamChannels; ++i) streamBlocks_[i] = p + (5 + i) * kMaxPeriodFrames;
    publish(EngineState{});
}

EngineCore::~EngineCore() {
    // The audio thread no longer calls in (its client is closed first).
    current_.store(nullptr, std::memory_order_release);
}

void EngineCore::publish(EngineState state) {
    prepareEngineState(state);
    std::shared_ptr<const EngineState> next = std::make_shared<const EngineState>(std::move(state));
    std::shared_ptr<const EngineState> old = std::move(owned_);
    owned_ = std::move(next);
    current_.store(owned_.get(), std::memory_order_release);
    if (old) reclaimer_.retire(std::move(old));
}

void EngineCore::setLevelFrameSink(LevelFrameSink* sink) {
    sink_.store(sink ? sink : &defaultSink_, std::memory_order_release);
}

void EngineCore::processCycle(const float* const* deviceInputs, int inputCount, float* const* deviceOutputs,
                              int outputCount, int n) {
    const AudioCycleProbe probe = g_probe.load(std::memory_order_acquire);
    if (probe) probe(true);
    ScopedDenormalFlush flush;

    const EngineState* s = acquire();
    if (!listening() || !s || n <= 0 || n > kMaxPeriodFrames) {
        for (int d = 0; d < outputCount; ++d) {
            if (deviceOutputs[d] && n > 0) zero(deviceOutputs[d], n);
        }
        finishCycle();
        if (probe) probe(false);
        return;
    }

    // One mute value for the whole cycle.
    const bool muted = mute();
    if (s->inputEnabled) {
        const int c = std::min<int>(static_cast<int>(s->inputMap.size()), kMaxInputPositions);
        for (int k = 0; k < c; ++k) {
            const int ch = s->inputMap[k];
            positions_[k] = (ch >= 0 && ch < inputCount && deviceInputs[ch]) ? deviceInputs[ch] : silence_;
        }
        inputPass(*s, positions_, c, n, muted);
    }
    const int b = std::clamp(s->streamChannels, 2, kMaxStreamChannels);
    outputPass(*s, streamBlocks_, b, n, muted);
    routeOutputs(*s, streamBlocks_, b, deviceOutputs, outputCount, n);

    finishCycle();
    if (probe) probe(false);
}

void EngineCore::finishCycle() {
    cycles_.fetch_add(1, std::memory_order_acq_rel);
    reclaimer_.cycleCompleted();
}

void EngineCore::advanceLevelClock(double seconds) {
    timeSinceLastUpdate_ += static_cast<float>(seconds);
    // A period longer than 0.1 s covers several frames: each of them carries
    // the period's levels, so the frame clock keeps pace with the audio.
    bool handed = false;
    while (static_cast<double>(timeSinceLastUpdate_) > 0.1) {
        sink_.load(std::memory_order_acquire)->produceOne(levels_, kLevelFrameBytes);
        timeSinceLastUpdate_ -= 0.1f;
        handed = true;
    }
    if (handed) std::memset(levels_, 0, sizeof levels_);
}

void EngineCore::inputPass(const EngineState& s, const float* const* inputs, int c, int n, bool muted) {
    if (n <= 0 || n > kMaxPeriodFrames) return;
    c = std::clamp(c, 0, kMaxInputPositions);
    const double t0 = nowSeconds();
    const double period = static_cast<double>(n) / (s.sampleRate > 0 ? s.sampleRate : 48000);

    if (!s.audioInputsEnabled) {
        meter_.setMixValue(0.0f);
        advanceLevelClock(period);
        return;
    }
    if (!listening() || muted) {
        meter_.setMixValue(0.0f);
        return;
    }

    // Each delivered channel for the visuals pass, with its sum of squares
    // for the levels in the same pass: a channel its strip's history holds
    // as it came is read there (the mix pass writes it), any other goes to
    // its position's queue (a whole block or nothing).
    const int queued = std::min(c, kInputQueueCount);
    const size_t bytes = sizeof(float) * static_cast<size_t>(n);
    double sumSq[kInputQueueCount];  // each queued position's sum of squares
    bool copied[kInputQueueCount];   // whether its block went into its queue
    // The device's blocks are read here first: a few channels ahead are
    // asked for, so their cache misses overlap.
    const size_t ahead = std::min<size_t>(bytes, 1024);
    for (int i = 0; i < queued; ++i) {
        if (i + 4 < queued) {
            const char* next = reinterpret_cast<const char*>(inputs[i + 4]);
            for (size_t b = 0; b < ahead; b += 64) __builtin_prefetch(next + b);
        }
        if (s.inputInHistory[static_cast<size_t>(i)]) {
            copied[i] = false;
            sumSq[i] = sumOfSquares(inputs[i], n);
            continue;
        }
        LockFreeByteQueue& q = *inputQueues_[i];
        size_t room = 0;
        uint8_t* head = q.head(&room);
        copied[i] = head && room >= bytes;
        sumSq[i] = copied[i] ? copyStreamingSumOfSquares(reinterpret_cast<float*>(head), inputs[i], n)
                               : sumOfSquares(inputs[i], n);
    }
#if defined(__SSE2__)
    _mm_sfence();  // the streamed blocks are visible before the worker sees them queued
#endif
    for (int i = 0; i < queued; ++i) {
        if (copied[i]) inputQueues_[i]->produced(bytes);
    }

    if (!listening()) {
        meter_.setMix(0.0f);
        return;
    }

    zero(ml_, n);
    zero(mr_, n);
    mixPass(s.strips, inputs, c, n, /*monitor=*/true, /*monoBus=*/false);
    produceBlock(*monitorQueues_[0], ml_, n);
    produceBlock(*monitorQueues_[1], mr_, n);

    for (const EngineSlot& slot : s.clients) {
        if (slot.isFree) continue;
        zero(ml_, n);
        zero(mr_, n);
        // The stream bus: a mono stream takes the unpanned sum; a stereo
        // stream carries the slot's own mix, and any other channel count the
        // panned left bus, which is the slot's left mix itself.
        const bool monoBus = slot.streaming && slot.streamingChannels == 1;
        if (monoBus) zero(sl_, n);
        mixPass(slot.strips, inputs, c, n, /*monitor=*/false, monoBus);
        if (!slot.queues) continue;
        produceBlock(slot.queues->mixLeft, ml_, n);
        produceBlock(slot.queues->mixRight, mr_, n);
        if (slot.streaming) {
            if (slot.streamingChannels == 2) {
                produceBlock(slot.queues->streamLeft, ml_, n);
                produceBlock(slot.queues->streamRight, mr_, n);
            } else {
                produceBlock(slot.queues->streamLeft, monoBus ? sl_ : ml_, n);
            }
        }
    }

    const double t1 = nowSeconds();

    // Levels, peak-held until the next frame; strips without a delivered block meter 0.
    const std::atomic<int>* gainModeSource = gainModeSource_.load(std::memory_order_acquire);
    const int gainMode = gainModeSource ? gainModeSource->load(std::memory_order_relaxed) : s.gainMode;
    const int metered = std::min<int>(static_cast<int>(s.strips.size()), kLevelFrameBytes);
    for (int i = 0; i < metered; ++i) {
        const EngineStrip& st = s.strips[i];
        const int k = st.indexInInputStream;
        if (k >= 0 && k < c) {
            const double sum = k < queued ? sumSq[k] : sumOfSquares(inputs[k], n);
            const int8_t level = levelOfSumOfSquares(sum, n, st.clampedGain, gainMode);
            if (level > levels_[i]) levels_[i] = level;
        } else {
            levels_[i] = 0;
        }
    }

    const double took = t1 - t0;
    const float load = static_cast<float>(took / period);
    advanceLevelClock(period);
    meter_.setMixValue(load);
    if (took > period) slowBuffers_.fetch_add(1, std::memory_order_relaxed);
}

void EngineCore::mixPass(const std::vector<EngineStrip>& strips, const float* const* inputs, int c, int n,
                         bool monitor, bool monoBus) {
    if (!listening()) return;
    // The heard strips are gathered (input and gains), then mixed in one go.
    int heard = 0;
    auto mixHeard = [&] {
        if (heard > 0) mixStrips(ml_, mr_, monoBus ? sl_ : nullptr, mixInputs_, mixLeft_, mixRight_, mixMono_, heard, n);
        heard = 0;
    };
    const size_t count = strips.size();
    for (size_t i = 0; i < count; ++i) {
        const EngineStrip& st = strips[i];
        if (monitor) {
            // The histories lie scattered over the heap: their objects and
            // then their storage descriptions are asked for a few strips
            // ahead, so the misses overlap instead of adding up.
            if (i + 12 < count && strips[i + 12].history) __builtin_prefetch(strips[i + 12].history.get());
            if (i + 8 < count && strips[i + 8].history) strips[i + 8].history->prefetchForProduce();
            if (i + 4 < count && strips[i + 4].history) strips[i + 4].history->prefetchDestination();
        }
        const int k = st.indexInInputStream;
        if (k < 0 || k >= c) continue;
        const float* x = inputs[k];
        const float g = st.gainFactor;
        // Every strip with audio history is written, whatever its solo state.
        if (monitor && st.audioAvailable && st.history) {
            const int64_t pos = st.history->writeUnpublished(x, n, g);
            if (pos >= 0) {
                written_[writtenCount_] = {st.history.get(), pos};
                if (++writtenCount_ == kHistoryBatch) publishHistories();
            }
        }
        if (st.channelState == ChannelStateOff) continue;
        mixInputs_[heard] = x;
        mixLeft_[heard] = g * st.leftGain;
        mixRight_[heard] = g * st.rightGain;
        mixMono_[heard] = g;
        if (++heard == kMixGather) mixHeard();
    }
    mixHeard();
    publishHistories();
}

void EngineCore::publishHistories() {
    if (writtenCount_ == 0) return;
    LongAudioRingBuffer::streamingFence();
    for (int i = 0; i < writtenCount_; ++i) written_[i].history->publishStart(written_[i].start);
    writtenCount_ = 0;
}

void EngineCore::outputPass(const EngineState& s, float* const* out, int b, int n, bool muted) {
    if (n <= 0 || n > kMaxPeriodFrames) return;
    for (int j = 0; j < b; ++j) zero(out[j], n);
    if (muted) return;
    const size_t bytes = sizeof(float) * static_cast<size_t>(n);

    // Monitor pair: the queued monitor mix, or the played strip's past on both sides.
    {
        LockFreeByteQueue& qL = *monitorQueues_[0];
        LockFreeByteQueue& qR = *monitorQueues_[1];
        size_t fL = 0, fR = 0;
        const float* pL = reinterpret_cast<const float*>(qL.tail(&fL));
        const float* pR = reinterpret_cast<const float*>(qR.tail(&fR));
        const int64_t played = monitorPlayback_.playedCSID();
        if (played > 0 && monitorPlayback_.delayInSamples() > 0) {
            const EngineStrip* st = findByID(s.strips, played);
            if (st && st->audioAvailable && st->history) {
                st->history->getSamples(play_, n);
                pL = pR = play_;
            }
        }
        if (bytes > fL || bytes > fR) {
            if (s.audioInputsEnabled) meter_.setMix(1.0f);
        } else {
            if (b > 0) copy(out[0], pL, n);
            if (b > 1) copy(out[1], pR, n);
            qL.consume(bytes);
            qR.consume(bytes);
        }
        qL.rewindIfEmpty();
        qR.rewindIfEmpty();
    }

    for (const EngineSlot& slot : s.clients) {
        if (slot.isFree || !slot.queues) continue;
        LockFreeByteQueue& qL = slot.queues->mixLeft;
        LockFreeByteQueue& qR = slot.queues->mixRight;
        size_t fL = 0, fR = 0;
        const float* pL = reinterpret_cast<const float*>(qL.tail(&fL));
        const float* pR = reinterpret_cast<const float*>(qR.tail(&fR));
        if (slot.playback && slot.playback->isPlaying()) {
            const int64_t played = slot.playback->playedCSID.load(std::memory_order_acquire);
            const EngineStrip* copyStrip = findByID(slot.strips, played);
            const EngineStrip* local = findByID(s.strips, played);
            if (copyStrip && copyStrip->playback && local && local->audioAvailable) {
                const LongAudioRingBuffer* h = copyStrip->history ? copyStrip->history.get() : local->history.get();
                if (h) {
                    PlaybackCursor& cur = *copyStrip->playback;
                    cur.position.store(h->getSamplesFromPointer(cur.take(), play_, n), std::memory_order_release);
                    pL = pR = play_;
                }
            }
        }
        if (bytes <= fL && bytes <= fR) {
            const int ch = slot.outputInStream;
            if (ch >= 0 && b > ch + 1) {
                copy(out[ch], pL, n);
                copy(out[ch + 1], pR, n);
            }
            qL.consume(bytes);
            qR.consume(bytes);
        }
        qL.rewindIfEmpty();
        qR.rewindIfEmpty();
    }
}

void EngineCore::routeOutputs(const EngineState& s, const float* const* stream, int b, float* const* deviceOutputs,
                              int outputCount, int n) {
    for (int d = 0; d < outputCount; ++d) {
        float* dst = deviceOutputs[d];
        if (!dst) continue;
        const int src = d < static_cast<int>(s.outputRouting.size()) ? s.outputRouting[d] : -1;
        if (src >= 0 && src < b) copy(dst, stream[src], n);
        else zero(dst, n);
    }
}

}  // namespace ks
