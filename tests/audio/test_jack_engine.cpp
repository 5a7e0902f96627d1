// The engine on a real JACK server with test cards: the monitor pair and a
// client pair at their gains and pans, moving the monitor pair, separate input
// and output devices, device loss, server shutdown, a refused rate, start at
// 48000 and 96000 Hz with the period asked for, and no allocation in the
// process callback. CTest runs these on JACK2 and, under pw-jack, on PipeWire
// (KESTRUNE_TEST_JACK=pipewire, see support/OwnJackServer.h).
#include "AllocationProbe.h"
#include "JackTestCard.h"
#include "support/OwnJackServer.h"
#include "support/TestSupport.h"

#include "audio/KSAudioEngine.h"
#include "audio/LongBufferManager.h"
#include "core/UserSettingsManager.h"
#include "platform/JackClient.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <x86intrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace ks;
using kstest::JackTestCard;

namespace {

#define REQUIRE_JACK(server)                                               \
    std::string server;                                                    \
    do {                                                                   \
        std::string why_;                                                  \
        if (!kstest::jackForTests(&server, &why_)) {                       \
            if (kstest::jackExpected()) FAIL() << why_;                    \
            GTEST_SKIP() << why_;                                          \
        }                                                                  \
    } while (0)

std::string unique(const char* what) { return std::string("ks-") + what + "-" + std::to_string(getpid()); }

EngineStrip strip(int64_t id, int input, int state, int gain = 0, int pan = 0) {
    EngineStrip s;
    s.csID = id;
    s.audioInput = input;
    s.channelState = state;
    s.gain = gain;
    s.pan = pan;
    return s;
}

bool near(float a, double b) { return std::fabs(a - b) < 1e-4; }

}  // namespace

TEST(JackEngine, MonitorAndClientPairsOnSeparateDevices) {
    REQUIRE_JACK(server);
    // On JACK2 a server of the test's own: another process's engine on the
    // shared server could take these cards as its default devices and mix
    // into them.
    std::optional<kstest::OwnJackServer> own;
    if (!kstest::facingPipeWire()) {
        own.emplace(QString::fromStdString(unique("pairs")), 48000);
        ASSERT_TRUE(own->ready());
        server = own->name().toStdString();
    }
    JackTestCard in(server, unique("in"), {0.1f, 0.2f, 0.3f, 0.4f}, 0);
    JackTestCard out(server, unique("out"), {}, 6);
    ASSERT_TRUE(in.ok() && out.ok());

    KSAudioEngine engine;
    if (own) engine.setServerName(own->name());
    bool listedIn = false, listedOut = false;
    for (const AudioDevice& d : engine.inputDevices()) listedIn |= d.uid.toStdString() == in.name() && d.inputChannels == 4;
    for (const AudioDevice& d : engine.outputDevices())
        listedOut |= d.uid.toStdString() == out.name() && d.outputChannels == 6;
    EXPECT_TRUE(listedIn && listedOut);

    engine.setCurrentInputDeviceUID(QString::fromStdString(in.name()));
    engine.setCurrentOutputDeviceUID(QString::fromStdString(out.name()));
    ASSERT_EQ(engine.initializeEngineWithCurrentDevices(), 4) << engine.lastError().toStdString();
    EXPECT_EQ(engine.sampleRate(), 48000);
    EXPECT_EQ(engine.outputChannels(), 6);
    EXPECT_EQ(engine.inputDeviceName().toStdString(), in.name());
    EXPECT_EQ(engine.outputDeviceName().toStdString(), out.name());

    EngineState s;
    s.strips = {strip(1, 1, ChannelStateActive, -6, -50), strip(2, 3, ChannelStateOff), strip(3, 9, 1)};
    s.clients[1].isFree = false;
    s.clients[1].queues = std::make_shared<ClientSlotQueues>();
    s.clients[1].outputInStream = 2;
    s.clients[1].strips = {strip(1, 1, ChannelStateOff), strip(2, 3, ChannelStateActive)};
    engine.publishState(s);
    EXPECT_EQ(engine.state().strips[2].indexInInputStream, -1);  // input 9 of 4
    engine.setOutputChannel(2);
    engine.startListening();
    ASSERT_TRUE(engine.isListening());

    const double g = std::pow(10.0, -6 / 20.0);
    auto monitorOn = [&](int k) {
        for (int d = 0; d < 6; ++d) {
            const double want = d == k ? 0.2 * g : d == k + 1 ? 0.1 * g : 0.0;
            if (!near(out.level(d), want)) return false;
        }
        return true;
    };
    EXPECT_TRUE(kstest::waitUntil([&] { return monitorOn(2); }, 5000))
        << out.level(0) << " " << out.level(1) << " " << out.level(2) << " " << out.level(3);

    engine.setOutputChannel(4);  // moves while running
    EXPECT_TRUE(kstest::waitUntil([&] { return monitorOn(4); }, 5000)) << out.level(4) << " " << out.level(5);

    // The monitor pair on outputs 1-2 and the slot's pair on 5-6.
    engine.mapOutputChannels({0, 1, 4, 5});
    EXPECT_TRUE(kstest::waitUntil(
        [&] {
            return near(out.level(0), 0.2 * g) && near(out.level(1), 0.1 * g) && near(out.level(2), 0) &&
                   near(out.level(3), 0) && near(out.level(4), 0.4) && near(out.level(5), 0.4);
        },
        5000))
        << out.level(4) << " " << out.level(5);

    // Level frames: strip 1 at 0.2 and -6 dB meters 60.
    EXPECT_TRUE(kstest::waitUntil(
        [&] {
            size_t avail = 0;
            const auto* f = reinterpret_cast<const int8_t*>(engine.levelFrameQueue().tail(&avail));
            const bool seen = avail >= 128 && f[avail - 128] == 60 && f[avail - 127] == 84;
            engine.levelFrameQueue().consume(avail);
            return seen;
        },
        5000));

    engine.stopListening();
    EXPECT_TRUE(kstest::waitUntil([&] { return near(out.level(0), 0) && near(out.level(4), 0); }, 5000));
    engine.closeDevices();
}

TEST(JackEngine, LosingACurrentDeviceStopsTheEngineAndOldDevicesAreNotWatched) {
    REQUIRE_JACK(server);
    JackTestCard oldIn(server, unique("oldin"), {0.1f, 0.1f}, 0);
    JackTestCard newIn(server, unique("newin"), {0.2f, 0.2f}, 0);
    JackTestCard out(server, unique("lossout"), {}, 2);
    ASSERT_TRUE(oldIn.ok() && newIn.ok() && out.ok());

    KSAudioEngine engine;
    QSignalSpy lost(&engine, &KSAudioEngine::deviceLost);
    QSignalSpy alert(&engine, &KSAudioEngine::restartMessageRequested);
    engine.setCurrentOutputDeviceUID(QString::fromStdString(out.name()));
    engine.setCurrentInputDeviceUID(QString::fromStdString(oldIn.name()));
    ASSERT_EQ(engine.initializeEngineWithCurrentDevices(), 2);
    engine.setCurrentInputDeviceUID(QString::fromStdString(newIn.name()));
    ASSERT_EQ(engine.initializeEngineWithCurrentDevices(), 2);
    EngineState s;
    s.strips = {strip(1, 0, ChannelStateActive)};
    engine.publishState(s);
    engine.startListening();
    ASSERT_TRUE(kstest::waitUntil([&] { return near(out.level(0), 0.2); }, 5000));

    // Negative checks wait until the engine has been told of the closed
    // client (a late notice must not arrive after the check).
    auto closeAndWaitForNotice = [&](JackTestCard& card) {
        const uint64_t seen = engine.jackClient().clientsGoneSeen();
        card.close();
        const bool told = kstest::waitUntil([&] { return engine.jackClient().clientsGoneSeen() > seen; }, 10000);
        QCoreApplication::processEvents();  // the loss notice, if one was written
        return told;
    };
    ASSERT_TRUE(closeAndWaitForNotice(oldIn));  // no longer used
    EXPECT_TRUE(engine.isListening());
    EXPECT_EQ(lost.count(), 0);

    newIn.close();
    ASSERT_TRUE(kstest::waitUntil([&] { return lost.count() > 0 && alert.count() > 0; }, 5000));
    EXPECT_FALSE(engine.isListening());
    EXPECT_EQ(alert.first().first().toString(), QString(KSAudioEngine::kDeviceLostText));

    // A loss while stopped shows nothing.
    ASSERT_TRUE(closeAndWaitForNotice(out));
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(alert.count(), 1);
    engine.closeDevices();
}

TEST(JackEngine, ServerShutdownStopsTheEngine) {
    REQUIRE_JACK(server);
    kstest::OwnJackServer own(QString::fromStdString(unique("kill")), 48000);
    ASSERT_TRUE(own.ready());
    KSAudioEngine engine;
    engine.setServerName(own.name());
    QSignalSpy lost(&engine, &KSAudioEngine::deviceLost);
    QSignalSpy alert(&engine, &KSAudioEngine::restartMessageRequested);
    ASSERT_GT(engine.initializeEngineWithCurrentDevices(), 0) << engine.lastError().toStdString();
    engine.startListening();
    const uint64_t start = engine.core().cycleCount();
    ASSERT_TRUE(kstest::waitUntil([&] { return engine.core().cycleCount() > start + 10; }, 5000));

    own.stop();
    ASSERT_TRUE(kstest::waitUntil([&] { return lost.count() > 0 && alert.count() > 0; }, 10000));
    EXPECT_FALSE(engine.isListening());
    EXPECT_FALSE(engine.devicesOpen());
    EXPECT_EQ(engine.sampleRate(), 0);
    engine.startListening();  // no devices: nothing plays, nothing breaks
    engine.stopListening();
}

// The engine on a server of its own at each rate, with the buffer-length
// setting (and a PIPEWIRE_LATENCY of the user's) as given: it takes the
// server's rate, connects every device port, stays running, leaves no latency
// of its own in the environment, and on PipeWire the graph runs the period the
// setting asks for (on JACK2 the server's own period, 256).
namespace {

struct RateCase {
    const char* name;
    int rate;
    int bufferLen;
    const char* userLatency;    // PIPEWIRE_LATENCY set by the user, or none
    int pipewirePeriod;         // the period PipeWire runs
    const char* nodeLatency;    // the engine node's node.latency on PipeWire
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class JackEngineRate : public ::testing::TestWithParam<RateCase> {};

bool devicePortsConnected(const std::string& server, const std::string& device, bool capture) {
    // A probe of its own name each time; on a busy machine the server may
    // refuse a client for a moment, so opening is tried for a few seconds.
    static int probes = 0;
    const std::string name = "ks-port-probe-" + std::to_string(::getpid()) + "-" + std::to_string(++probes);
    JackClient probe;
    bool opened = probe.open(name, server, nullptr);
    for (int tries = 0; !opened && tries < 50; ++tries) {
        ::usleep(100 * 1000);
        opened = probe.open(name, server, nullptr);
    }
    if (!opened) return false;
    for (const JackDeviceInfo& d : probe.devices()) {
        if (d.name != device) continue;
        const auto& ports = capture ? d.capturePorts : d.playbackPorts;
        for (size_t i = 0; i < ports.size(); ++i) {
            const std::string ours = (capture ? ":in_" : ":out_") + std::to_string(i + 1);
            jack_port_t* port = jack_port_by_name(probe.handle(), ports[i].c_str());
            const char** peers = port ? jack_port_get_all_connections(probe.handle(), port) : nullptr;
            bool found = false;
            for (int k = 0; peers && peers[k]; ++k) {
                const std::string p = peers[k];
                found |= p.rfind("Kestrune", 0) == 0 && p.size() > ours.size() &&
                         p.compare(p.size() - ours.size(), ours.size(), ours) == 0;
            }
            if (peers) jack_free(peers);
            if (!found) return false;
        }
        return !ports.empty();
    }
    return false;
}

}  // namespace

TEST_P(JackEngineRate, StartsAndStaysRunningAtTheServerRate) {
    REQUIRE_JACK(server);
    const RateCase c = GetParam();
    if (c.userLatency && !kstest::facingPipeWire()) GTEST_SKIP() << "PIPEWIRE_LATENCY means nothing to JACK2";
    kstest::OwnJackServer own(QString::fromStdString(unique("rate")) + "-" + c.name, c.rate);
    ASSERT_TRUE(own.ready());
    const std::string ownServer = own.name().toStdString();

    auto& settings = UserSettingsManager::sharedInstance();
    const int savedLength = settings.bufferLength;
    settings.bufferLength = c.bufferLen;
    KSAudioEngine engine;  // takes the setting
    settings.bufferLength = savedLength;
    engine.setServerName(own.name());
    QSignalSpy lost(&engine, &KSAudioEngine::deviceLost);

    if (c.userLatency) setenv("PIPEWIRE_LATENCY", c.userLatency, 1);
    const int channels = engine.initializeEngineWithCurrentDevices();
    const char* left = std::getenv("PIPEWIRE_LATENCY");
    const std::string leftValue = left ? left : "";
    unsetenv("PIPEWIRE_LATENCY");
    EXPECT_EQ(leftValue, c.userLatency ? c.userLatency : "");  // only the user's own
    ASSERT_GT(channels, 0) << engine.lastError().toStdString();
    EXPECT_EQ(engine.sampleRate(), c.rate);
    EXPECT_TRUE(devicePortsConnected(ownServer, engine.inputDeviceName().toStdString(), true));
    EXPECT_TRUE(devicePortsConnected(ownServer, engine.outputDeviceName().toStdString(), false));

    EngineState s;
    s.strips = {strip(1, 0, ChannelStateActive)};
    engine.publishState(s);
    engine.startListening();
    ASSERT_TRUE(engine.isListening());
    const int period = kstest::facingPipeWire() ? c.pipewirePeriod : 256;
    EXPECT_TRUE(kstest::waitUntil([&] { return engine.periodFrames() == period; }, 5000)) << engine.periodFrames();
    // About a second of cycles, then still running at the same rate.
    const uint64_t start = engine.core().cycleCount();
    const uint64_t second = static_cast<uint64_t>(c.rate / period);
    EXPECT_TRUE(kstest::waitUntil(
        [&] { return engine.core().cycleCount() > start + second || !engine.isListening(); }, 20000));
    EXPECT_TRUE(engine.isListening());
    EXPECT_EQ(lost.count(), 0) << (lost.isEmpty() ? "" : lost.first().first().toString().toStdString());
    EXPECT_EQ(engine.sampleRate(), c.rate);
    EXPECT_EQ(engine.periodFrames(), period);
    if (kstest::facingPipeWire()) {
        EXPECT_EQ(kstest::pipewireNodeProperty(own.name(), "Kestrune", "node.latency").toStdString(), c.nodeLatency);
    }

    engine.stopListening();
    engine.closeDevices();
    // The device window's probes see the server's rate (no latency left behind).
    EXPECT_EQ(engine.serverSampleRate(), c.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, JackEngineRate,
    ::testing::Values(RateCase{"48k128", 48000, 128, nullptr, 128, "128/48000"},
                      RateCase{"96k128", 96000, 128, nullptr, 128, "128/96000"},
                      RateCase{"96k512", 96000, 512, nullptr, 512, "512/96000"},
                      // The user's 64/48000 is 128 frames at 96000 Hz and wins over the setting.
                      RateCase{"96kUser", 96000, 256, "64/48000", 128, "64/48000"},
                      // A user's request at a rate the engine refuses is no reason to refuse the graph's 48000.
                      RateCase{"48kUser44k", 48000, 256, "147/44100", 128, "147/44100"}),
    [](const ::testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

TEST(JackEngine, RatesOtherThan48000And96000AreRefused) {
    REQUIRE_JACK(server);
    kstest::OwnJackServer own(QString::fromStdString(unique("44k")), 44100);
    ASSERT_TRUE(own.ready());
    KSAudioEngine engine;
    engine.setServerName(own.name());
    EXPECT_EQ(engine.serverSampleRate(), 44100);
    EXPECT_EQ(engine.initializeEngineWithCurrentDevices(), 0);
    EXPECT_FALSE(engine.devicesOpen());
    EXPECT_EQ(engine.sampleRate(), 0);
    EXPECT_TRUE(engine.lastError().contains("44100")) << engine.lastError().toStdString();

    // A user's latency at 48000 makes PipeWire's libjack say 48000 until the
    // client runs: the rate read once it runs is the one refused.
    setenv("PIPEWIRE_LATENCY", "128/48000", 1);
    const int channels = engine.initializeEngineWithCurrentDevices();
    unsetenv("PIPEWIRE_LATENCY");
    EXPECT_EQ(channels, 0);
    EXPECT_FALSE(engine.devicesOpen());
    EXPECT_TRUE(engine.lastError().contains("44100")) << engine.lastError().toStdString();
}

TEST(JackEngine, ProcessCallbackDoesNotAllocate) {
    REQUIRE_JACK(server);
    JackTestCard in(server, unique("alloc-in"), {0.1f, 0.2f, 0.3f, 0.4f}, 0);
    JackTestCard out(server, unique("alloc-out"), {}, 8);
    ASSERT_TRUE(in.ok() && out.ok());
    KSAudioEngine engine;
    engine.setCurrentInputDeviceUID(QString::fromStdString(in.name()));
    engine.setCurrentOutputDeviceUID(QString::fromStdString(out.name()));
    ASSERT_EQ(engine.initializeEngineWithCurrentDevices(), 4);

    EngineState s;
    for (int i = 0; i < 8; ++i) {
        EngineStrip a = strip(i + 1, i % 4, ChannelStateActive, -3, i * 25 - 100);
        a.history = std::make_shared<LongAudioRingBuffer>();
        ASSERT_TRUE(a.history->allocateAudioBuffer(2, 48000));
        a.audioAvailable = true;
        a.playback = std::make_shared<PlaybackCursor>();
        s.strips.push_back(a);
    }
    for (int j = 0; j < kClientSlotCount; ++j) {
        s.clients[j] = {false, s.strips, j % 2 + 1, true, 2 + 2 * j, std::make_shared<ClientSlotQueues>(),
                      std::make_shared<PlaybackRequest>()};
    }
    s.clients[2].playback->playedCSID = 3;
    s.clients[2].playback->delayInSamples = 1000;
    engine.publishState(s);
    engine.mapOutputChannels({0, 1, 2, 3, 4, 5, 6, 7});
    PlaybackManager::sharedInstance().setPlayedCSID(2);
    PlaybackManager::sharedInstance().setDelayInSamples(2000);

    // The program's own level sink takes the frames (the level histories).
    LongBufferManager& levels = LongBufferManager::sharedInstance();
    engine.core().setLevelFrameSink(&levels);
    const uint64_t framesBefore = levels.framesTaken();
    ASSERT_TRUE(kstest::selfCheck());
    engine.startListening();
    // Solo changes while running: each one publishes a new state.
    for (int i = 0; i < 10; ++i) {
        EngineState next = engine.state();
        next.strips[i % 8].channelState = i % 2 ? ChannelStateOff : ChannelStateActive;
        engine.publishState(next);
        kstest::spin(60);
        for (auto& slot : engine.state().clients) {
            slot.queues->streamLeft.clear();
            slot.queues->streamRight.clear();
        }
    }
    EXPECT_TRUE(kstest::waitUntil([] { return kstest::probedCycles() > 20; }, 20000));  // slow under load
    EXPECT_TRUE(kstest::waitUntil([&] { return levels.framesTaken() > framesBefore; }, 20000));
    engine.stopListening();
    engine.core().setLevelFrameSink(nullptr);
    PlaybackManager::sharedInstance().setDelayInSamples(0);
    EXPECT_GT(kstest::probedCycles(), 20u);
    EXPECT_EQ(kstest::allocationsInCycles(), 0u);
    engine.closeDevices();
}

// JACK2 ends a closing client's process thread with an asynchronous
// pthread_cancel. A cycle that is still running then (a late cycle, or one
// caught by the close) must not be cut anywhere inside the engine: unwinding
// from an arbitrary instruction of a frame with cleanups ends the program with
// std::terminate. Here every cycle runs long, in a frame with a cleanup, so
// each close lands inside one.
namespace {

std::atomic<int> g_longCyclesEntered{0};
std::atomic<int> g_longCyclesFinished{0};
std::atomic<int> g_longCyclesLeft{0};
std::atomic<uint64_t> g_longCycleTicks{0};

struct LongCycleMark {
    ~LongCycleMark() { g_longCyclesLeft.fetch_add(1, std::memory_order_relaxed); }
};

void longCycle(bool entering) {
    if (!entering) return;
    LongCycleMark mark;
    g_longCyclesEntered.fetch_add(1, std::memory_order_relaxed);
    const uint64_t until = __rdtsc() + g_longCycleTicks.load(std::memory_order_relaxed);
    while (__rdtsc() < until) {
    }
    g_longCyclesFinished.fetch_add(1, std::memory_order_relaxed);
}

uint64_t tscTicksPerMs() {
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t c0 = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t c1 = __rdtsc();
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<uint64_t>(static_cast<double>(c1 - c0) / ms);
}

}  // namespace

TEST(JackEngine, ClosingDuringALongCycleEndsTheClientCleanly) {
    REQUIRE_JACK(server);
    // A server of its own: these cycles would make every other client on a
    // shared one late.
    kstest::OwnJackServer own(QString::fromStdString(unique("cancel")), 48000);
    ASSERT_TRUE(own.ready());
    server = own.name().toStdString();
    JackTestCard in(server, unique("cancel-in"), {0.1f, 0.2f}, 0);
    JackTestCard out(server, unique("cancel-out"), {}, 2);
    ASSERT_TRUE(in.ok() && out.ok());

    // Each cycle takes about three periods (5.3 ms at 48 kHz / 256 frames on
    // JACK2).
    g_longCycleTicks = 16 * tscTicksPerMs();
    setAudioCycleProbe(&longCycle);
    KSAudioEngine engine;
    engine.setServerName(QString::fromStdString(server));
    engine.setCurrentInputDeviceUID(QString::fromStdString(in.name()));
    engine.setCurrentOutputDeviceUID(QString::fromStdString(out.name()));
    for (int round = 0; round < 6; ++round) {
        ASSERT_EQ(engine.initializeEngineWithCurrentDevices(), 2) << engine.lastError().toStdString();
        engine.startListening();
        const int entered = g_longCyclesEntered.load();
        ASSERT_TRUE(kstest::waitUntil([&] { return g_longCyclesEntered.load() > entered + 2; }, 10000));
        engine.closeDevices();  // lands inside a cycle
        EXPECT_FALSE(engine.devicesOpen());
    }
    setAudioCycleProbe(nullptr);
    // Every cycle that began ran to its end: none was cut short.
    EXPECT_EQ(g_longCyclesFinished.load(), g_longCyclesEntered.load());
    EXPECT_EQ(g_longCyclesLeft.load(), g_longCyclesEntered.load());
}
