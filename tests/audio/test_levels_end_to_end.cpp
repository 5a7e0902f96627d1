// End to end on the JACK test server: a remote client bound to a slot gets
// the level messages ten times a second, following the card's signal, and
// the slot's audio stream carrying the card's tone.
#include "JackTestCard.h"

#include "audio/KSAudioEngine.h"
#include "audio/LongBufferManager.h"
#include "clients/ClientManager.h"
#include "app/EngineBridge.h"
#include "app/EngineTimers.h"
#include "platform/KeyedArchive.h"
#include "support/AacTestDecoder.h"
#include "support/StripModelFixture.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtEndian>

#include <cmath>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace kstest;

namespace {

struct Received {
    double at;  // ms since the client connected
    ks::PlistValue message;
    QString command() const { return message.value(u"Command").toString(); }
};

// A remote client app that collects every message the desk sends it.
struct LevelClient {
    QTcpSocket socket;
    QByteArray pending;
    std::vector<Received> received;
    QElapsedTimer clock;
    explicit LevelClient(quint16 port) {
        clock.start();
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            pending += socket.readAll();
            while (pending.size() >= 8) {
                const quint32 len = qFromLittleEndian<quint32>(pending.constData() + 4);
                if (pending.size() < qsizetype(8 + len)) break;
                auto m = ks::KeyedUnarchiver::unarchive(pending.mid(8, len));
                pending.remove(0, 8 + len);
                if (m) received.push_back({double(clock.elapsed()), *m});
            }
        });
        socket.connectToHost("127.0.0.1", port);
    }
    std::vector<Received> withCommand(const QString& c, double from = 0) const {
        std::vector<Received> out;
        for (const auto& r : received)
            if (r.command() == c && r.at >= from) out.push_back(r);
        return out;
    }
};

// The level byte of a sine of that peak: 2 per dB of its RMS above -50 dBFS.
int levelByte(double peak) { return static_cast<int>(2.0 * (20.0 * std::log10(peak / std::sqrt(2.0)) + 50.0)); }

// Frequency from the sign changes of the samples.
double frequencyOf(const std::vector<float>& s, double rate) {
    int crossings = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    return crossings / 2.0 / (double(s.size()) / rate);
}

class LevelsEndToEnd : public StripModelTest {};

}  // namespace

TEST_F(LevelsEndToEnd, LevelsAndStreamReachABoundClient) {
    std::string server, why;
    if (!jackForTests(&server, &why)) {
        if (std::getenv("JACK_DEFAULT_SERVER")) FAIL() << why;
        GTEST_SKIP() << why;
    }
    const std::string tag = std::to_string(getpid());
    JackTestCard in(server, "ks-e2e-in-" + tag, {0.5f, 0.05f}, 0);
    JackTestCard out(server, "ks-e2e-out-" + tag, {}, 2);
    ASSERT_TRUE(in.ok() && out.ok());
    in.setTone(0, 1000.0);
    in.setTone(1, 1000.0);

    ks::ClientManager desk(0);
    desk.setAnnounces(false);
    desk.setActAsClient(false);
    desk.startListening();
    ASSERT_TRUE(desk.isListening());
    clientSlots().setSendFunctions([&](const ks::PlistValue& m) { desk.sendDictionaryToEveryone(m); },
                                   [&](const ks::PlistValue& m, const QString& ip) { desk.sendDictionaryTo(m, ip); });
    auto& timers = ks::EngineTimers::sharedInstance();
    timers.setStreamSend([&](const ks::PlistValue& m, const QString& host) { desk.sendStream(m, host); });

    auto& engine = ks::KSAudioEngine::sharedInstance();
    engine.setServerName(QString::fromStdString(server));
    engine.setCurrentInputDeviceUID(QString::fromStdString(in.name()));
    engine.setCurrentOutputDeviceUID(QString::fromStdString(out.name()));
    ASSERT_EQ(engine.initializeEngineWithCurrentDevices(), 2) << engine.lastError().toStdString();

    createStrips(2);
    // The first strip keeps a history: its input is read there by the visuals
    // pass; the second one's comes through its queue.
    strip(0).model().setAudioHistory(true);
    manager().updateChannels();
    manager().updateInputStreamPositions();
    LevelClient client(desk.serverPort());
    ASSERT_TRUE(waitUntil([&] { return desk.connectedSockets().size() == 1; }));
    ASSERT_TRUE(clientSlots().addClient("127.0.0.1", 1));
    ks::RemoteClient* slot = clientSlots().client(1);
    ASSERT_EQ(slot->channelStripControllers().size(), 2u);
    slot->channelStripControllers()[0]->state().setChannelState(ks::ChannelStateActive);
    slot->setStreamingChannels(1);
    clientSlots().startStreamTo("127.0.0.1");

    ks::EngineBridge::sharedInstance().start();
    timers.startLevelTick();
    engine.startListening();
    ASSERT_TRUE(engine.isListening());
    EXPECT_TRUE(timers.audioTimersRunning());

    // Level frames come ten a second; waited for by count (a loaded machine
    // only makes them late), then checked not to come faster than that.
    ASSERT_TRUE(waitUntil([&] { return !client.withCommand("LevelData", 0).empty(); }));
    const double from = client.clock.elapsed();
    ASSERT_TRUE(waitUntil([&] { return client.withCommand("LevelData", from).size() >= 20; }, 30000))
        << client.withCommand("LevelData", from).size();
    const auto levels = client.withCommand("LevelData", from);
    const double seconds = (client.clock.elapsed() - from) / 1000.0;
    EXPECT_LE(double(levels.size()) / seconds, 15.0);
    const QByteArray bytes = levels.back().message.value(u"Value").toData();
    ASSERT_EQ(bytes.size(), 2);
    EXPECT_NEAR(int(uint8_t(bytes[0])), levelByte(0.5), 2);
    EXPECT_NEAR(int(uint8_t(bytes[1])), levelByte(0.05), 2);
    EXPECT_GE(client.withCommand("QualityLevelData", from).size() + 1, levels.size());
    // The visuals pass measured each strip from its own input, the first
    // one's read from its history.
    EXPECT_TRUE(engine.state().inputInHistory[0]);
    EXPECT_FALSE(engine.state().inputInHistory[1]);
    EXPECT_NEAR(strip(0).state().rms, 20.0 * std::log10(0.5 / std::sqrt(2.0)), 1.0);
    EXPECT_NEAR(strip(1).state().rms, 20.0 * std::log10(0.05 / std::sqrt(2.0)), 1.0);

    // The slot's mono stream: the first strip's tone (at least 0.2 s of it).
    auto streamSamples = [&] {
        std::vector<float> out;
        for (const auto& r : client.withCommand("StreamData", from)) {
            const QByteArray raw = r.message.value(u"LeftValue").toData();
            for (qsizetype i = 0; i + 4 <= raw.size(); i += 4) out.push_back(qFromLittleEndian<float>(raw.constData() + i));
        }
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return streamSamples().size() >= 9600u; }, 30000)) << streamSamples().size();
    const std::vector<float> samples = streamSamples();
    EXPECT_NEAR(frequencyOf(samples, 48000.0), 1000.0, 20.0);
    float peak = 0;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.2f);

    // A main thread stalled for a whole second loses no stream audio and no
    // level frame: the passes run on their worker, the queues hold the rest.
    auto streamedCount = [&] {
        size_t count = 0;
        for (const auto& r : client.withCommand("StreamData")) count += size_t(r.message.value(u"LeftValue").toData().size()) / 4;
        return count;
    };
    auto& levelHistories = ks::LongBufferManager::sharedInstance();
    const size_t samplesBefore = streamedCount();
    const size_t levelsBefore = client.withCommand("LevelData").size();
    const uint64_t framesBefore = levelHistories.framesTaken();
    const uint64_t cyclesBefore = engine.core().cycleCount();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the stall
    // What was queued or on the way at either end differs by a tenth of a
    // second at most once the main thread has caught up.
    auto streamedAll = [&] {
        const double streamed = double(streamedCount() - samplesBefore);
        const double played = double(engine.core().cycleCount() - cyclesBefore) * engine.periodFrames();
        return streamed >= played - 0.1 * engine.sampleRate();
    };
    auto levelsAll = [&] {
        const int levelFrames = int(client.withCommand("LevelData").size() - levelsBefore);
        const int framesTaken = int(levelHistories.framesTaken() - framesBefore);
        return framesTaken >= 20 && levelFrames >= framesTaken - 2;
    };
    EXPECT_TRUE(waitUntil([&] { return streamedAll() && levelsAll(); }, 20000))
        << "stream audio or level frames lost in the stall: streamed " << streamedCount() - samplesBefore
        << ", level frames " << client.withCommand("LevelData").size() - levelsBefore << " of "
        << levelHistories.framesTaken() - framesBefore;

    // Compressed: AAC packets that decode to the same tone.
    slot->setWantsCompressedAudio(true);
    ASSERT_TRUE(waitUntil([&] { return !client.withCommand("AACStreamDataMono", from).empty(); }, 30000));
    const double aacFrom = client.clock.elapsed();
    QByteArray config(2, '\0');  // AudioSpecificConfig: LC, 48 kHz, mono
    config[0] = char(0x11);
    config[1] = char(0x88);
    AacTestDecoder decoder(config);
    size_t decoded = 0;
    ASSERT_TRUE(waitUntil([&] {
        const auto packets = client.withCommand("AACStreamDataMono", aacFrom);
        for (; decoded < packets.size(); ++decoded)
            if (!decoder.decode(packets[decoded].message.value(u"LeftValue").toData())) return true;
        return decoder.samples[0].size() >= 12000u;
    }, 30000));
    ASSERT_GE(decoder.samples[0].size(), 12000u);
    std::vector<float> tail(decoder.samples[0].begin() + 2048, decoder.samples[0].end());
    EXPECT_NEAR(frequencyOf(tail, 48000.0), 1000.0, 20.0);

    engine.stopListening();
    engine.closeDevices();
    timers.stopAll();
    timers.setStreamSend(nullptr);
    ks::EngineBridge::sharedInstance().stop();
    clientSlots().setSendFunctions(nullptr, nullptr);
}
