// KSAudioEngine without devices: start and stop, the published state with the
// engine's own fields, output maps, client-only mode and the error policy.
#include "audio/KSAudioEngine.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>

using namespace ks;

namespace {

// Collects system log lines for as long as it lives. The sink holds a pointer to this object, so
// the destructor must remove it. Declare it before the engine: it is then destroyed after it, and
// lines logged during the engine's teardown still have somewhere to go.
struct LogCapture {
    QStringList lines;
    LogCapture() {
        setSystemLogSink([this](const QString& l) { lines << l; });
    }
    ~LogCapture() { setSystemLogSink({}); }
};

EngineStrip strip(int64_t id, int input) {
    EngineStrip s;
    s.csID = id;
    s.audioInput = input;
    s.channelState = ChannelStateActive;
    return s;
}

}  // namespace

TEST(EngineLifecycle, StartStopAndPublishedState) {
    LogCapture log;
    KSAudioEngine engine;
    // Attached before the first start, so the count at the end covers every change.
    QSignalSpy changed(&engine, &KSAudioEngine::listeningChanged);
    engine.setFormatWithoutDevice(4, 96000);
    EngineState s;
    s.inputChannels = 99;  // the engine's own figures replace these
    s.sampleRate = 1;
    s.strips = {strip(1, 3), strip(2, 4), strip(3, -1), strip(4, 0)};
    engine.publishState(s);
    EXPECT_EQ(engine.state().inputChannels, 4);
    EXPECT_EQ(engine.state().sampleRate, 96000);
    // With four input channels, input 4 is out of range and -1 is no input, so only 3 and 0
    // remain, in strip order rather than sorted. The fourth strip therefore reads slot 1.
    EXPECT_EQ(engine.state().inputMap, (std::vector<int>{3, 0}));
    EXPECT_EQ(engine.state().strips[3].indexInInputStream, 1);
    EXPECT_TRUE(engine.audioInputsEnabled());

    engine.startListening();
    engine.startListening();  // already listening: nothing
    EXPECT_TRUE(engine.isListening() && engine.isRunning());
    EXPECT_TRUE(engine.core().listening());
    engine.mapChannels();  // republishes; stays running
    EXPECT_TRUE(engine.isListening());
    engine.stopListening();
    engine.stopListening();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_FALSE(engine.core().listening());
    // One change for the start and one for the stop; the repeated calls and the remapping add
    // none.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(log.lines.filter("Started listening").size(), 1);
    EXPECT_EQ(log.lines.filter("Stopped").size(), 1);
    EXPECT_EQ(log.lines.filter("Changed to 1").size(), 1);

    // Both setter names and both getter names must act on the same mute state.
    engine.setMuted(true);
    EXPECT_TRUE(engine.mute() && engine.core().mute());
    engine.setMute(false);
    EXPECT_FALSE(engine.muted());

    engine.mapOutputChannels({0, 1, 4, 5});
    EXPECT_EQ(engine.state().streamChannels, 4);
    engine.setOutputChannel(6);
    EXPECT_EQ(engine.outputChannel(), 6);
    EXPECT_EQ(engine.state().outputChannel, 6);
    EXPECT_EQ(engine.state().streamChannels, 4);  // the stream keeps its channels
}

TEST(EngineLifecycle, ClientOnlyModeMapsNoInput) {
    auto& settings = UserSettingsManager::sharedInstance();
    // The settings object is shared by the whole process, so the flag has to be put back before
    // the test ends.
    settings.actAsClient = true;
    KSAudioEngine engine;
    engine.setFormatWithoutDevice(2, engine.sampleRate());
    EngineState s;
    s.strips = {strip(1, 0)};
    engine.publishState(s);
    engine.startListening();
    EXPECT_FALSE(engine.state().inputEnabled);
    EXPECT_FALSE(engine.audioInputsEnabled());
    // Input 0 would be valid with two channels, so -1 here results from client mode alone.
    EXPECT_EQ(engine.state().strips[0].indexInInputStream, -1);
    engine.stopListening();
    settings.actAsClient = false;
    // The restored setting is picked up when the channels are mapped again.
    engine.mapChannels();
    EXPECT_TRUE(engine.audioInputsEnabled());
}

TEST(EngineLifecycle, ErrorPolicy) {
    // Packs four characters, first one highest, into 0x666D743F. codeText shows such a code as
    // quoted text and the small numbers below as decimals.
    const int32_t fmt = ('f' << 24) | ('m' << 16) | ('t' << 8) | '?';
    EXPECT_EQ(KSAudioEngine::codeText(fmt), "'fmt?'");
    EXPECT_EQ(KSAudioEngine::codeText(-50), "-50");
    EXPECT_EQ(KSAudioEngine::codeText(17), "17");

    KSAudioEngine engine;
    QSignalSpy alert(&engine, &KSAudioEngine::restartMessageRequested);
    engine.checkResult(0, "Nothing failed");
    engine.checkResult(-50, "Failed while stopped");  // only the error line
    // Gives a late signal time to arrive, so that the zero count means something.
    kstest::spin(50);
    EXPECT_EQ(alert.count(), 0);
    engine.startListening();
    engine.checkResult(fmt, "Failed to start");
    EXPECT_FALSE(engine.isListening());
    // Listening has already ended, but the alert may come later, so it is waited for. ASSERT stops
    // the test before first() could be called on an empty spy.
    ASSERT_TRUE(kstest::waitUntil([&] { return alert.count() == 1; }, 20000));
    EXPECT_EQ(alert.first().first().toString(), "Audio device lost. Please restart Kestrune");
}
