// The audio thread against a main thread that changes things while cycles
// run: mute toggled a thousand times adds no delay to the monitor or the
// client pairs, a playback re-seek is never lost, the queues and histories are
// mapped in before the audio thread writes them, and a history the memory
// cannot hold is refused.
#include "audio/EngineCore.h"
#include "platform/HistoryPager.h"
#include "platform/LongAudioRingBuffer.h"
#include "platform/LockFreeByteQueue.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace ks;

namespace {

[[gnu::noinline]] void touchStackBelow() {
    volatile char stack[64 * 1024];
    for (size_t i = 0; i < sizeof(stack); i += 512) stack[i] = 0;
}

// Minor page faults the calling thread takes in `work`. Its own stack is
// touched first, so a fresh thread's stack does not count. The kernel may
// still fault the odd page on its own (NUMA sampling, page migration), so
// callers compare with the number of pages written, not with zero.
template <typename Work>
long threadFaultsDuring(Work&& work) {
    touchStackBelow();  // the frames `work` will use, below this one
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    work();
    getrusage(RUSAGE_THREAD, &after);
    return after.ru_minflt - before.ru_minflt;
}

EngineStrip strip(int64_t id, int input) {
    EngineStrip s;
    s.csID = id;
    s.audioInput = input;
    s.channelState = ChannelStateActive;
    return s;
}

// Runs processCycle on a thread of its own, like the JACK process thread:
// input channel c of cycle k plays the constant k + 1 + c / 10.
class CycleThread {
public:
    CycleThread(EngineCore& core, int inputs, int outputs, int n, std::chrono::microseconds pace = {})
        : core_(core), in_(inputs, std::vector<float>(n)), out_(outputs, std::vector<float>(n)), n_(n), pace_(pace) {
        thread_ = std::thread([this] { run(); });
    }
    ~CycleThread() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // One cycle on the calling thread (after stop()); returns the outputs.
    const std::vector<std::vector<float>>& cycleOnce() {
        cycle();
        return out_;
    }
    float inputValue(int c) const { return static_cast<float>(k_) + 1.0f + c / 10.0f; }

private:
    void cycle() {
        ++k_;
        for (size_t c = 0; c < in_.size(); ++c) std::fill(in_[c].begin(), in_[c].end(), inputValue(int(c)));
        std::vector<const float*> ip;
        std::vector<float*> op;
        for (auto& x : in_) ip.push_back(x.data());
        for (auto& x : out_) op.push_back(x.data());
        core_.processCycle(ip.data(), int(ip.size()), op.data(), int(op.size()), n_);
    }
    void run() {
        while (!stop_) {
            cycle();
            if (pace_.count() > 0) std::this_thread::sleep_for(pace_);
        }
    }
    EngineCore& core_;
    std::vector<std::vector<float>> in_;
    std::vector<std::vector<float>> out_;
    int n_;
    std::chrono::microseconds pace_;
    int k_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool waitForCycles(const EngineCore& core, uint64_t count) {
    const uint64_t target = core.cycleCount() + count;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (core.cycleCount() < target) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(RealTimeSafety, MuteToggledAThousandTimesAddsNoDelay) {
    PerformanceManager meter;
    PlaybackManager playback;
    EngineCore core(meter, playback);
    EngineState s;
    s.inputChannels = 2;
    s.outputChannels = 6;
    s.streamChannels = 6;
    s.outputRouting = listRouting({0, 1, 2, 3, 4, 5}, 6);
    s.strips = {strip(1, 0), strip(2, 1)};
    s.strips[0].pan = -100;  // strip 1 left only, strip 2 right only
    s.strips[1].pan = 100;
    for (int j : {0, 1}) {
        s.clients[j].isFree = false;
        s.clients[j].strips = s.strips;
        s.clients[j].outputInStream = 2 + 2 * j;
        s.clients[j].queues = std::make_shared<ClientSlotQueues>();
        s.clients[j].playback = std::make_shared<PlaybackRequest>();
    }
    core.publish(s);
    core.setListening(true);

    constexpr int n = 64;
    CycleThread cycles(core, 2, 6, n);
    for (int i = 0; i < 1000; ++i) {
        core.setMute(i % 2 == 0);
        // Toggles land anywhere in a cycle, now and then between the two passes.
        if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        else std::this_thread::yield();
    }
    core.setMute(false);
    ASSERT_TRUE(waitForCycles(core, 3));
    cycles.stop();

    // Every pair plays the block of its own cycle: 0 frames of added delay.
    const auto& out = cycles.cycleOnce();
    const float left = cycles.inputValue(0), right = cycles.inputValue(1);
    for (int ch : {0, 2, 4}) {
        EXPECT_FLOAT_EQ(out[ch][0], left) << ch;
        EXPECT_FLOAT_EQ(out[ch + 1][n - 1], right) << ch;
    }
    EXPECT_EQ(core.monitorQueue(0).fillCount(), 0u);
    EXPECT_EQ(core.monitorQueue(1).fillCount(), 0u);
    for (int j : {0, 1}) {
        EXPECT_EQ(core.state().clients[j].queues->mixLeft.fillCount(), 0u) << j;
        EXPECT_EQ(core.state().clients[j].queues->mixRight.fillCount(), 0u) << j;
    }
}

TEST(RealTimeSafety, PlaybackReSeekIsNeverLost) {
    PerformanceManager meter;
    PlaybackManager playback;
    EngineCore core(meter, playback);
    EngineState s;
    s.inputChannels = 1;
    s.outputChannels = 4;
    s.streamChannels = 4;
    s.outputRouting = listRouting({0, 1, 2, 3}, 4);
    EngineStrip a = strip(7, 0);
    a.history = std::make_shared<LongAudioRingBuffer>();
    ASSERT_TRUE(a.history->allocateAudioBuffer(1, 48000));
    a.audioAvailable = true;
    a.playback = std::make_shared<PlaybackCursor>();
    s.strips = {a};
    s.clients[0].isFree = false;
    s.clients[0].strips = s.strips;
    s.clients[0].outputInStream = 2;
    s.clients[0].queues = std::make_shared<ClientSlotQueues>();
    s.clients[0].playback = std::make_shared<PlaybackRequest>();
    s.clients[0].playback->playedCSID = 7;
    s.clients[0].playback->delayInSamples = 1;
    core.publish(s);
    playback.setPlayedCSID(7);
    playback.setDelayInSamples(1);
    core.setListening(true);

    constexpr int n = 64;  // the history length is a whole number of periods
    const int64_t len = a.history->length();
    ASSERT_EQ(len % n, 0);
    PlaybackCursor& cursor = *a.playback;
    LongAudioRingBuffer& history = *a.history;
    CycleThread cycles(core, 1, 4, n, std::chrono::microseconds(20));
    for (int i = 0; i < 1000; ++i) {
        // Each target lies off the grid the previous one left the positions on.
        const int64_t target = (int64_t(i) * 4096 + 1 + i % (n - 1)) % (len - n);
        cursor.requestSeek(target);
        history.setPlaybackPointer(target);
        ASSERT_TRUE(waitForCycles(core, 2));
        const int64_t c = cursor.position.load();
        const int64_t m = history.playbackPointer();
        ASSERT_EQ(((c - target) % n + n) % n, 0) << "slot seek " << i << " lost: at " << c << ", asked " << target;
        ASSERT_EQ(((m - target) % n + n) % n, 0) << "monitor seek " << i << " lost: at " << m << ", asked " << target;
    }
    playback.setDelayInSamples(0);
}

TEST(RealTimeSafety, QueuePagesAreMappedInWhenMade) {
#if defined(KESTRUNE_TSAN)
    GTEST_SKIP() << "ThreadSanitizer's shadow memory takes page faults of its own";
#endif
    // Writing a whole queue, both views, takes no page fault on the writing thread.
    LockFreeByteQueue q(256 * 1024);
    ASSERT_TRUE(q.isValid());
    std::vector<uint8_t> block(4096, 0x5a);
    std::atomic<long> faults{-1};
    std::thread writer([&] {
        faults = threadFaultsDuring([&] {
            for (int round = 0; round < 2; ++round) {
                while (q.produce(block.data(), block.size())) {
                }
                q.clear();  // a consumer on the same thread, so both halves of the view are written
                size_t room = 0;
                q.head(&room);
            }
        });
    });
    writer.join();
    // 64 pages written twice: unmapped, that would be 64 faults or more.
    EXPECT_LE(faults.load(), 2);
}

TEST(RealTimeSafety, HistoriesComeZeroedAndPagedInAheadOfTheWriter) {
#if defined(KESTRUNE_TSAN)
    GTEST_SKIP() << "ThreadSanitizer's shadow memory takes page faults of its own";
#endif
    // Five minutes: 57.6 MB at 48 kHz, 115.2 MB at 96 kHz; nothing zeroed by hand.
    EXPECT_EQ(LongAudioRingBuffer::bytesFor(300, 48000), 57606144u);
    EXPECT_EQ(LongAudioRingBuffer::bytesFor(300, 96000), 115212288u);
    LongAudioRingBuffer history;
    ASSERT_TRUE(history.allocateAudioBuffer(300, 96000));
    EXPECT_TRUE(history.isReady());  // the first stretch is in
    std::vector<float> probe(4096, 1.0f);
    history.getSamplesFromPointer(history.length() - 4096, probe.data(), 4096);
    EXPECT_EQ(*std::max_element(probe.begin(), probe.end()), 0.0f);
    ASSERT_TRUE(HistoryPager::instance().waitIdle(60000));
    EXPECT_EQ(HistoryPager::pendingBytes(), 0u);

    // A writer thread running round the whole history takes no page fault.
    std::vector<float> block(1024, 0.25f);
#if defined(KESTRUNE_SANITIZED)
    // The sanitizer's own shadow of the history comes in on first use: a read
    // of the whole history here brings it in, so only the program's faults count.
    for (int64_t at = 0; at < history.length(); at += 1024) history.getSamplesFromPointer(at, block.data(), 1024);
    std::fill(block.begin(), block.end(), 0.25f);
#endif
    std::atomic<long> faults{-1};
    std::thread writer([&] {
        faults = threadFaultsDuring([&] {
            for (int64_t done = 0; done < history.length(); done += 1024) history.produce(block.data(), 1024, 1.0f);
        });
    });
    writer.join();
    // About 28,000 pages: a history not paged in faults on every one of them.
    const long pages = static_cast<long>(history.length() * sizeof(float) / static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_LE(faults.load(), pages / 1000) << "of " << pages << " pages";
    EXPECT_EQ(history.start(), 0);  // once round
}

TEST(RealTimeSafety, HistoryWritesBecomeReadableOnlyWhenTheirPositionIsPublished) {
    LongAudioRingBuffer history;
    ASSERT_TRUE(history.allocateAudioBuffer(1, 48000));
    ASSERT_TRUE(history.isReady());
    // The storage starts on a huge-page boundary, so the kernel can back it with huge pages.
    ASSERT_NE(history.storage(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(history.storage()->data) % (uintptr_t(2) << 20), 0u);
    const int64_t len = history.length();
    history.setStart(len - 100);  // the next write crosses the end
    std::vector<float> block(256);
    for (size_t i = 0; i < block.size(); ++i) block[i] = 0.001f * static_cast<float>(i + 1);

    const int64_t pos = history.writeUnpublished(block.data(), 256, 2.0f);
    EXPECT_EQ(pos, 156);
    EXPECT_EQ(history.start(), len - 100);  // readers still see the old position
    LongAudioRingBuffer::streamingFence();
    history.publishStart(pos);
    EXPECT_EQ(history.start(), 156);
    std::vector<float> back(256);
    history.getSamplesFromPointer(len - 100, back.data(), 256);
    for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], block[i] * 2.0f) << i;

    // Without storage nothing is written and no position comes back.
    history.releaseAudioBuffer();
    EXPECT_EQ(history.writeUnpublished(block.data(), 256, 1.0f), -1);
}

TEST(RealTimeSafety, AHistoryTheMemoryCannotHoldIsRefused) {
    std::vector<QString> log;
    setSystemLogSink([&](const QString& line) { log.push_back(line); });
    const size_t available = HistoryPager::availableMemoryBytes();
    ASSERT_GT(available, 0u);
    // More seconds than the machine has memory for: the kernel would promise
    // it, and kill the program when the pages are touched.
    const int seconds = static_cast<int>(std::min<size_t>(available / (96000 * sizeof(float)) * 2 + 1000, INT32_MAX));
    LongAudioRingBuffer history;
    ASSERT_TRUE(history.allocateAudioBuffer(1, 48000));
    EXPECT_FALSE(history.allocateAudioBuffer(seconds, 96000));
    EXPECT_EQ(history.length(), LongAudioRingBuffer::findLength(1, 48000));  // the old storage stays
    setSystemLogSink(nullptr);
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().contains("would not fit")) << log.back().toStdString();
}
