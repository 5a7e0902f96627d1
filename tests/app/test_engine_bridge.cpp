// The engine state follows the strip model and the client slots.
#include "app/EngineBridge.h"

#include "support/StripModelFixture.h"
#include "support/TestSupport.h"

using namespace kstest;

// Collects every state the bridge publishes. The bridge is a shared instance that outlives each
// test, so whatever is set on it here has to be undone in TearDown.
class EngineBridgeTest : public StripModelTest {
protected:
    void SetUp() override {
        StripModelTest::SetUp();
        ks::EngineBridge::sharedInstance().setPublisher([this](ks::EngineState s) { states.push_back(std::move(s)); });
    }
    void TearDown() override {
        // The publisher captures this fixture, so the bridge is stopped and the callback removed
        // before the strips go and the fixture is destroyed.
        ks::EngineBridge::sharedInstance().stop();
        ks::EngineBridge::sharedInstance().setPublisher(nullptr);
        StripModelTest::TearDown();
    }
    std::vector<ks::EngineState> states;
};

// The bridge is not started here, so the changes publish nothing by themselves and the single
// state comes from the explicit publish().
TEST_F(EngineBridgeTest, StateMirrorsStripsAndSlots) {
    createStrips(3);
    strip(1).model().setGain(-6);
    strip(2).model().setPan(40);
    ASSERT_TRUE(clientSlots().addClient("10.0.0.9", 1));
    ks::EngineBridge::sharedInstance().publish();
    ASSERT_EQ(states.size(), 1u);
    // A reference into the vector, valid only while no further state is pushed; nothing below
    // publishes again.
    const ks::EngineState& s = states.back();
    ASSERT_EQ(s.strips.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.strips[i].csID, strip(i).csID());
        EXPECT_EQ(s.strips[i].audioInput, strip(i).model().audioInput());
        // The engine moves the controller's own playback position.
        EXPECT_EQ(s.strips[i].playback.get(), strip(i).playbackCursor().get());
    }
    EXPECT_EQ(s.strips[1].gain, -6);
    EXPECT_EQ(s.strips[2].pan, 40);
    const ks::EngineSlot& master = s.clients[ks::kMasterClientSlot];
    ASSERT_EQ(master.strips.size(), 3u);
    EXPECT_EQ(master.strips[0].playback.get(), strip(0).playbackCursor().get());
    EXPECT_FALSE(s.clients[1].isFree);
    EXPECT_TRUE(s.clients[0].isFree);
    EXPECT_EQ(s.clients[1].strips.size(), clientSlots().client(1)->channelStripControllers().size());
    EXPECT_EQ(s.clients[1].queues.get(), clientSlots().client(1)->queues().get());
    // Set after publishing and still visible in the old state, because the state shares the
    // playback objects instead of copying their values. The pointer value 77 below shows the same
    // for a strip.
    clientSlots().client(1)->setPlayedCSID(strip(0).csID());
    EXPECT_EQ(s.clients[1].playback->playedCSID.load(), strip(0).csID());
    strip(0).setPlaybackPointer(77);
    EXPECT_EQ(s.strips[0].playback->current(), 77);
}

TEST_F(EngineBridgeTest, RepublishesAfterEachChange) {
    createStrips(2);
    auto& bridge = ks::EngineBridge::sharedInstance();
    bridge.start();
    // Checked without waiting: start() itself publishes a first state.
    ASSERT_FALSE(states.empty());
    // The changes build on each other in this order, and the checks after the loop read their
    // combined result. The last one adds a strip, so the strip count has to follow too.
    const std::vector<std::function<void()>> changes = {
        [] { strip(0).model().setGain(3); },
        [] { strip(1).model().setPan(-20); },
        [] { strip(1).model().setAudioInput(7); },
        [] { strip(0).state().setChannelState(ks::ChannelStateActive); },
        [] { strip(0).model().setChannelEnabled(false); },
        [] { clientSlots().addClient("10.0.0.5", 2); },
        [this] { createStrips(1); },
    };
    for (const auto& change : changes) {
        // Counted before the change, so a state published during the call itself is not missed.
        const size_t before = states.size();
        change();
        ASSERT_TRUE(waitUntil([&] { return states.size() > before; }, 2000));
        EXPECT_EQ(states.back().strips.size(), mainList().size());
    }
    EXPECT_EQ(states.back().strips[0].gain, 3);
    EXPECT_EQ(states.back().strips[1].audioInput, 7);
    EXPECT_EQ(states.back().strips[0].channelState, static_cast<int>(ks::ChannelStateActive));
    // Nothing changed: nothing republished.
    const size_t settled = states.size();
    spin(200);
    EXPECT_EQ(states.size(), settled);
}
