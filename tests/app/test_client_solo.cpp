// A client's click solos the strip on that client's own slot and nowhere
// else, through the program as main() composes it (main window controller,
// engine bridge), with no audio device and no JACK server: the engine state
// the audio thread would read carries the slot's solo.
#include "app/Alerts.h"
#include "app/AppComposition.h"
#include "app/ViewController.h"
#include "audio/KSAudioEngine.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "platform/NotificationCenter.h"
#include "support/DeskLaunch.h"
#include "support/TestProgram.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ks;

namespace {

int stateIn(const EngineSlot& slot, int64_t csID) {
    for (const EngineStrip& s : slot.strips)
        if (s.csID == csID) return s.channelState;
    return -1;
}

}  // namespace

TEST(ClientSolo, AClientsClickSolosOnItsOwnSlotWithoutAnAudioServer) {
    kstest::dropProgram();  // the desk below is this test's program
    RecordingAlerts alerts;  // without an audio server the desk says so and goes on
    AppOptions options = kstest::deskOptions();
    options.inputChannelsWithoutDevice = 16;
    options.sampleRateWithoutDevice = 48000;
    AppComposition program(options);
    ASSERT_NE(program.viewController(), nullptr);
    ASSERT_FALSE(KSAudioEngine::sharedInstance().devicesOpen());

    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(csm.createChannelStrip());
    csm.updateChannels();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    ASSERT_TRUE(rcm.addClient("127.0.0.41", 1));
    RemoteClient* slot = rcm.client(1);
    ASSERT_EQ(slot->channelStripControllers().size(), 2u);
    const int64_t id = csm.channelStripControllers()[1]->model().csID();

    NotificationCenter::defaultCenter().post("CSClicked", {{"index", qlonglong(id)}, {"sender", "127.0.0.41"}});

    // The slot's own copy is soloed; the desk's strip and the other slots are not.
    EXPECT_EQ(slot->controllerByID(id)->state().channelState(), ChannelStateActive);
    EXPECT_NE(csm.controllerByID(id)->state().channelState(), ChannelStateActive);
    const auto& engine = KSAudioEngine::sharedInstance();
    ASSERT_TRUE(kstest::waitUntil([&] { return stateIn(engine.state().clients[1], id) == ChannelStateActive; }, 5000));
    EXPECT_NE(stateIn(engine.state().clients[kMasterClientSlot], id), ChannelStateActive);
    for (const EngineStrip& s : engine.state().strips)
        if (s.csID == id) EXPECT_NE(s.channelState, ChannelStateActive);
}
