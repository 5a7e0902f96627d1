// JACK cycles run while the main thread changes everything the engine reads:
// strips added and removed, histories switched on and off, playback moved,
// client slots bound and freed, a thousand times, with the program's own
// level sink installed. Built with ThreadSanitizer by ./scripts/test.sh (and
// with AddressSanitizer in the main build): no report, no fault.
#include "JackTestCard.h"
#include "audio/KSAudioEngine.h"
#include "audio/LongBufferManager.h"
#include "app/EngineBridge.h"
#include "app/EngineTimers.h"

#include "support/StripModelFixture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <unistd.h>

using namespace kstest;

namespace {

class EngineStress : public StripModelTest {};

}  // namespace

TEST_F(EngineStress, MainThreadChangesWhileCyclesRun) {
    std::string server, why;
    if (!jackForTests(&server, &why)) {
        if (std::getenv("JACK_DEFAULT_SERVER")) FAIL() << why;
        GTEST_SKIP() << why;
    }
    const std::string tag = std::to_string(getpid());
    JackTestCard in(server, "ks-stress-in-" + tag, {0.5f, 0.25f, 0.1f, 0.05f}, 0);
    JackTestCard out(server, "ks-stress-out-" + tag, {}, 8);
    ASSERT_TRUE(in.ok() && out.ok());

    auto& engine = ks::KSAudioEngine::sharedInstance();
    engine.setServerName(QString::fromStdString(server));
    engine.setCurrentInputDeviceUID(QString::fromStdString(in.name()));
    engine.setCurrentOutputDeviceUID(QString::fromStdString(out.name()));
    ASSERT_EQ(engine.initializeEngineWithCurrentDevices(), 4) << engine.lastError().toStdString();
    engine.mapOutputChannels({0, 1, 2, 3, 4, 5, 6, 7});

    createStrips(4);
    for (int i = 0; i < 4; ++i) strip(i).model().setAudioHistory(true);
    manager().updateChannels();
    auto& bridge = ks::EngineBridge::sharedInstance();
    auto& timers = ks::EngineTimers::sharedInstance();
    bridge.start();
    timers.startLevelTick();  // the program's level sink on the audio thread
    engine.startListening();
    ASSERT_TRUE(engine.isListening());
    const uint64_t cyclesBefore = engine.core().cycleCount();
    const uint64_t framesBefore = ks::LongBufferManager::sharedInstance().framesTaken();
    ks::PlaybackManager& monitor = ks::PlaybackManager::sharedInstance();

    for (int i = 0; i < 1000; ++i) {
        switch (i % 6) {
        case 0:  // a strip more, with its history
            if (mainList().size() < 12 && manager().createChannelStrip()) {
                strip(int(mainList().size()) - 1).model().setAudioHistory(true);
                manager().updateChannels();
            }
            break;
        case 1:  // a strip less
            if (mainList().size() > 2) manager().removeChannelStrips({int(i / 6) % int(mainList().size())});
            break;
        case 2: {  // a history switched
            ks::ChannelStripController& c = strip(i % int(mainList().size()));
            c.model().setAudioHistory(!c.model().audioHistory());
            manager().updateChannels();
            break;
        }
        case 3: {  // playback moved, monitor and slot
            ks::ChannelStripController& c = strip(i % int(mainList().size()));
            c.startPlayback(100 + i);
            monitor.setPlayedCSID(c.csID());
            monitor.setDelayInSamples(i % 2 ? 480 + i : 0);
            if (ks::LongAudioRingBuffer* h = c.longBufferForAudio()) h->startPlayback(480 + i);
            break;
        }
        case 4: {  // a slot bound, playing the past of a strip
            const int slot = i % 4;
            const QString ip = QString("10.0.%1.1").arg(slot);
            if (clientSlots().addClient(ip, slot)) {
                clientSlots().client(slot)->setPlayedCSID(strip(0).csID());
                clientSlots().client(slot)->setDelayInSamples(960);
            }
            break;
        }
        case 5:  // and freed again
            clientSlots().removeClient(QString("10.0.%1.1").arg(i % 4 == 0 ? 3 : (i % 4) - 1));
            break;
        }
        bridge.publish();
        if (i % 10 == 0) QCoreApplication::processEvents();  // level tick, reclaimer, hand-overs
    }
    ASSERT_TRUE(waitUntil([&] { return engine.core().cycleCount() > cyclesBefore + 20; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return ks::LongBufferManager::sharedInstance().framesTaken() > framesBefore; }, 20000));
    monitor.setDelayInSamples(0);
    monitor.setPlayedCSID(-1);
    engine.stopListening();
    timers.stopAll();
    bridge.stop();
    engine.closeDevices();
    for (int slot = 0; slot < 4; ++slot) clientSlots().removeClient(QString("10.0.%1.1").arg(slot));
}
