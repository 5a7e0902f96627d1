// Receiver-fed audio levels and the routing of a level frame to the panel overviews.
#include "core/ChannelStripManager.h"
#include "core/LevelOverview.h"
#include "platform/Clock.h"
#include "support/StripModelFixture.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

using namespace kstest;

// The clock is pinned at 20000.0, so a receiver's age is exactly what a test subtracts from now()
// and doesn't depend on how fast the test runs.
class LevelRoutingTest : public StripModelTest {
protected:
    void SetUp() override {
        StripModelTest::SetUp();
        ks::Clock::setManualTime(20000.0);
    }
    void TearDown() override {
        // Receivers live in a process-wide manager and would otherwise be found by name in later
        // tests.
        for (const QString& n : added) ks::WirelessManager::sharedInstance().removeDevice(n);
        // The overviews are locals of the test body and are already destroyed here, so the manager
        // must let go of their addresses.
        manager().setLevelOverviews(nullptr, nullptr);
        ks::Clock::setManualTime(std::nullopt);
        StripModelTest::TearDown();
    }
    ks::WirelessDevice* addReceiver(const QString& name, unsigned make) {
        auto d = std::make_unique<ks::WirelessDevice>();
        d->name = name;
        d->deviceType = make;
        d->lastSeen = ks::Clock::now();
        added << name;
        // Ownership moves to the manager; the returned pointer lets a test alter the receiver
        // afterwards, until TearDown() removes it by name.
        return ks::WirelessManager::sharedInstance().addDevice(std::move(d));
    }
    QStringList added;
};

TEST_F(LevelRoutingTest, ReceiverLevelsReplaceMeasuredOnesForStripsWithoutInput) {
    struct Case { unsigned make; int input; bool bActive; int afA, afB; int expected; };
    // The flag picks the side: with bActive the level comes from afB, otherwise from afA. The
    // replaced values fit 86 * (50 + level) / 50, cut to a whole number and held at 0: -20 gives
    // 51.6, so 51, and -80 gives 0.
    const Case cases[] = {
        {9, -1, true, 0, -20, 51},  {9, -1, false, -25, 0, 43}, {15, -1, false, -10, 0, 68},
        {15, -1, false, 0, 0, 86},  {9, -1, false, -80, 0, 0},  {9, 3, true, 0, -20, 77},  // has an input
        {8, -1, true, 0, -20, 77},  // a make without audio levels
    };
    createStrips(1);
    ks::WirelessDevice* rx = addReceiver("rx", 9);
    strip(0).model().setWirelessName("rx");
    for (const Case& c : cases) {
        rx->deviceType = c.make;
        rx->isB_active = c.bActive;
        rx->afA = c.afA;
        rx->afB = c.afB;
        strip(0).model().setAudioInput(c.input);
        int8_t frame[128] = {};
        // 77 plays the measured level; finding it again means that the strip was left alone.
        frame[0] = 77;
        ks::ChannelStripManager::replaceLevelsWithReceiverLevels(frame, mainList());
        EXPECT_EQ(int(uint8_t(frame[0])), c.expected) << c.make << " " << c.afA << " " << c.afB;
    }
}

TEST_F(LevelRoutingTest, FrameGoesToThePanelsWithRfAndStaleness) {
    createStrips(5);
    const char* panels[] = {"A", "B", "A", "B", "C"};
    for (int i = 0; i < 5; ++i) strip(i).model().setPanel(panels[i]);
    strip(0).model().setWirelessName("fresh");
    strip(1).model().setWirelessName("stale");
    strip(2).model().setWirelessName("missing");
    strip(3).model().setWirelessName("unreported");
    addReceiver("fresh", 8)->rf = 70;
    ks::WirelessDevice* stale = addReceiver("stale", 8);
    stale->rf = 60;
    stale->lastSeen = ks::Clock::now() - 3.5;
    addReceiver("unreported", 8)->rf = -1;
    manager().updateChannels();
    // Panel A holds strips 0 and 2, panel B strips 1 and 3.
    ASSERT_EQ(manager().levelCount(0), 2);
    ASSERT_EQ(manager().levelCount(1), 2);
    ks::LevelOverview a, b;
    manager().setLevelOverviews(&a, &b);
    // The frame is indexed by strip, the overviews by place within the panel: strip 2's 12 lands
    // in a.levels[1].
    int8_t frame[128] = {10, 11, 12, 13, 14};
    manager().updateLevels(frame);
    EXPECT_EQ(a.levels[0], 10);
    EXPECT_EQ(a.levels[1], 12);
    EXPECT_EQ(b.levels[0], 11);
    EXPECT_EQ(b.levels[1], 13);
    // Strip 4 ("C"): no room left in A for its level; its RF place is in B.
    EXPECT_EQ(a.rfLevels[0], 70);
    EXPECT_EQ(a.rfLevels[1], 0);    // missing record keeps its place
    EXPECT_EQ(b.rfLevels[0], 0);    // seen 3.5 s ago
    EXPECT_EQ(b.rfLevels[1], 255);  // -1 as an unsigned byte
    stale->lastSeen = ks::Clock::now() - 2.0;
    // Staleness is judged anew on each frame: with the age down from 3.5 to 2.0 seconds the RF
    // level returns, without another updateChannels().
    manager().updateLevels(frame);
    EXPECT_EQ(b.rfLevels[0], 60);
}

TEST_F(LevelRoutingTest, ClientUpdatesAndChatName) {
    createStrips(2);
    ASSERT_TRUE(clientSlots().addClient("10.1.1.1", 0));
    sent.clear();
    manager().updateClients();
    // The last five are the usual state messages for one slot, which is why WirelessInfo comes
    // twice.
    const QStringList expected = {"Channels", "WirelessInfo", "SoloedChannels", "ActiveChannels",
                                  "GroupStates", "AutoSoloedChannels", "WirelessInfo"};
    EXPECT_EQ(commandsTo("10.1.1.1"), expected);
    EXPECT_EQ(lastValue("10.1.1.1", "Channels").items().size(), 2u);

    EXPECT_EQ(manager().activeChannelNamesForChat(), "(No channel selected)");
    strip(1).model().setName("Vox");
    strip(1).state().setChannelState(ks::ChannelStateAutoSolo);
    // An automatically soloed strip counts as active here, and the strip at index 1 is shown as
    // number 2.
    EXPECT_EQ(manager().activeChannelNamesForChat(), "Vox(2)");

    // The switch acts on the clients' copies; the desk's own model keeps its value.
    manager().updateAudioHistoryOnClients(strip(1).csID(), true);
    EXPECT_TRUE(clientSlots().client(0)->controllerByID(strip(1).csID())->model().audioHistory());
    EXPECT_FALSE(strip(1).model().audioHistory());
}
