// Snapshot application: group buttons, group lists, solo states, the client
// slots' copies and the messages, in order.
#include "support/StripModelFixture.h"

using namespace ks;
using kstest::StripModelTest;

namespace {

const QString kSlotIP = "10.0.0.1";
const QString kMasterIP = "10.0.0.4";

// Each test starts with four strips, one client in slot 0 and one in the Master slot, and a stored
// snapshot whose rows cover the normal and the odd cases: a strip in two groups, group 0, an
// unknown strip and a group number above 8.
class SnapshotApplyTest : public StripModelTest {
protected:
    void SetUp() override {
        StripModelTest::SetUp();
        createStrips(4);
        ASSERT_TRUE(clientSlots().addClient(kSlotIP, 0));
        ASSERT_TRUE(clientSlots().addClient(kMasterIP, RemoteClientManager::MasterClientSlot));
        snap = SnapshotManager::addSnapshot(0);
        QStringList names;
        // A name's position is its group number, so group 2 takes "Scene 2" and position 0 belongs
        // to no button.
        for (int i = 0; i < 9; ++i) names << QString("Scene %1").arg(i);
        snap->setGroupNames(names);
        // Strip 0 in groups 2 and 5, strip 1 in 3, strip 2 in no group, a missing strip in 4.
        snap->channelSettings() = {{id(0), 2}, {id(0), 5}, {id(1), 3}, {id(2), 0}, {999, 4}, {id(3), 12}};
        // Setting up the clients may have sent messages; the tests compare only what follows.
        sent.clear();
    }
    // Snapshot rows refer to strips by csID, not by their position in the list.
    static int64_t id(int i) { return strip(i).csID(); }
    static std::vector<uint32_t> states(const ControllerList& l) {
        std::vector<uint32_t> out;
        for (const auto& c : l) out.push_back(c->state().channelState());
        return out;
    }
    // "address command" per message sent, in order ("*" for everyone).
    std::vector<std::string> sequence() const {
        std::vector<std::string> out;
        for (const auto& m : sent) out.push_back(((m.ip.isEmpty() ? "*" : m.ip) + " " + m.command()).toStdString());
        return out;
    }
    // The first snapshot stored is the current one, and adding a second doesn't change that.
    std::shared_ptr<Snapshot> snap;
};

}  // namespace

TEST_F(SnapshotApplyTest, AppliesInOrderAndTellsTheClients) {
    manager().setGroupState(1, GroupStateActive);
    manager().setGroupState(3, GroupStateHard);
    manager().setGroupState(6, GroupStateActive);
    strip(0).state().setChannelState(ChannelStateActive);
    strip(2).state().setChannelState(ChannelStateHardSolo);
    strip(3).state().setChannelState(ChannelStateAutoSolo);
    // Slot 0: group 2 in hard state; its copy of strip 3 takes part in automatic
    // solo, which only active strips suspend.
    UserSettingsManager::sharedInstance().hardSoloMutesAutoSolo = false;
    auto* slot = clientSlots().client(0);
    // Position g - 1 holds group g: here group 2 is hard and group 3 active, unlike on the desk,
    // so the same rows must give different strip states. Strip 0 becomes 3 through group 2, while
    // strip 1, active before, ends at 0.
    slot->setGroupStates({0, 2, 1, 0, 0, 0, 0, 0});
    slot->channelStripControllers()[3]->model().setAutoSolo(true);
    slot->channelStripControllers()[1]->state().setChannelState(ChannelStateActive);

    manager().applySnapshot(snap.get());

    // Buttons: named and shown for the groups in use (a row for a missing strip counts), active ones off.
    for (int g = 1; g <= 8; ++g) {
        SCOPED_TRACE(g);
        // Strip 0 brings in groups 2 and 5, strip 1 group 3 and the unknown strip group 4. The row
        // with group 12 has no button and shows none.
        const bool inUse = g >= 2 && g <= 5;
        EXPECT_EQ(manager().groupHidden(g), !inUse);
        EXPECT_EQ(manager().groupName(g), inUse ? QString("Scene %1").arg(g) : QString("Gr %1").arg(g));
    }
    // Groups 1 and 6 were active and go off; group 3 was hard and survives the change of snapshot.
    EXPECT_EQ(manager().groupStates(), (std::vector<int>{0, 0, 2, 0, 0, 0, 0, 0}));
    // Group lists in row order; strips of hard groups in hard solo through the group.
    EXPECT_EQ(strip(0).state().assignedGroups(), (std::vector<int>{2, 5}));
    EXPECT_EQ(strip(1).state().assignedGroups(), (std::vector<int>{3}));
    EXPECT_EQ(strip(2).state().assignedGroups(), (std::vector<int>{0}));
    // Group 12 is dropped, which leaves an empty list, whereas strip 2's explicit group 0 is kept
    // as an entry.
    EXPECT_TRUE(strip(3).state().assignedGroups().empty());
    // Strip 0 loses its active state, strip 1 becomes 3 through hard group 3, and strip 2 keeps
    // its own hard solo, 2. Strip 3 drops from 4 to 0 because automatic solo was switched on only
    // in the slot's copy.
    EXPECT_EQ(states(mainList()), (std::vector<uint32_t>{0, 3, 2, 0}));
    // The slot applies the same rows under its own group states.
    EXPECT_EQ(states(slot->channelStripControllers()), (std::vector<uint32_t>{3, 0, 0, 4}));
    EXPECT_EQ(clientSlots().client(RemoteClientManager::MasterClientSlot)->groupStates(), manager().groupStates());

    // The slot's automatic solo change goes out while the snapshot is being applied, then the two
    // broadcasts, then a full set of five state messages per occupied slot, with slot 0 before the
    // Master slot.
    const std::vector<std::string> expected = {
        "10.0.0.1 AutoSoloedChannels",  // the slot's automatic solos changed
        "* GroupNames",
        "* GroupAssignments",
        "10.0.0.1 SoloedChannels",
        "10.0.0.1 ActiveChannels",
        "10.0.0.1 GroupStates",
        "10.0.0.1 AutoSoloedChannels",
        "10.0.0.1 WirelessInfo",
        "10.0.0.4 SoloedChannels",
        "10.0.0.4 ActiveChannels",
        "10.0.0.4 GroupStates",
        "10.0.0.4 AutoSoloedChannels",
        "10.0.0.4 WirelessInfo",
    };
    EXPECT_EQ(sequence(), expected);
    EXPECT_EQ(lastValue("", "GroupNames").size(), 9);
    const PlistValue assignments = lastValue("", "GroupAssignments");
    // One entry per strip in list order; the rows for the unknown strip add none.
    ASSERT_EQ(assignments.size(), 4);
    EXPECT_EQ(kstest::ids(assignments.at(0)), (std::vector<int64_t>{2, 5}));
    // A strip without groups must still send an empty list, so that later entries keep their
    // positions.
    EXPECT_TRUE(assignments.at(3).isSet());
    EXPECT_EQ(assignments.at(3).size(), 0);
    // Both kinds of hard solo are reported together: strip 1 is soloed through its group, strip 2
    // by itself.
    EXPECT_EQ(kstest::ids(lastValue(kMasterIP, "SoloedChannels")), (std::vector<int64_t>{id(1), id(2)}));
    EXPECT_EQ(kstest::ids(lastValue(kSlotIP, "SoloedChannels")), (std::vector<int64_t>{id(0)}));
    EXPECT_EQ(kstest::ids(lastValue(kSlotIP, "AutoSoloedChannels")), (std::vector<int64_t>{id(3)}));
    EXPECT_EQ(kstest::ids(lastValue(kMasterIP, "GroupStates")), (std::vector<int64_t>{0, 0, 2, 0, 0, 0, 0, 0}));
}

TEST_F(SnapshotApplyTest, PersistSelectedChannelsKeepsSelections) {
    UserSettingsManager::sharedInstance().persistSelectedChannels = true;
    strip(0).state().setChannelState(ChannelStateActive);
    strip(3).state().setChannelState(ChannelStateAutoSolo);
    manager().setGroupState(3, GroupStateHard);
    auto* slot = clientSlots().client(0);
    slot->channelStripControllers()[2]->state().setChannelState(ChannelStateActive);
    manager().applySnapshot(snap.get());
    // Automatic solo is still recomputed: the active strip suspends it.
    EXPECT_EQ(states(mainList()), (std::vector<uint32_t>{1, 3, 0, 0}));
    EXPECT_EQ(slot->channelStripControllers()[2]->state().channelState(), ChannelStateActive);
}

TEST_F(SnapshotApplyTest, MoreThanNineNamesNeverReachPastTheEighthButton) {
    QStringList names;
    for (int i = 0; i < 12; ++i) names << QString("N%1").arg(i);
    snap->setGroupNames(names);
    // Group 8 is the last button; its name is the ninth in the list, and the three names after it
    // have nowhere to go.
    snap->channelSettings() = {{id(0), 8}};
    manager().applySnapshot(snap.get());
    EXPECT_EQ(manager().groupName(8), "N8");
    EXPECT_FALSE(manager().groupHidden(8));
    EXPECT_EQ(manager().groupName(9), QString());
    // Fewer names leave the later buttons as they were.
    snap->setGroupNames({"none", "One"});
    // Group 8 is in use but the list ends at position 1, so its button keeps the earlier "N8".
    snap->channelSettings() = {{id(0), 1}, {id(1), 8}};
    manager().applySnapshot(snap.get());
    EXPECT_EQ(manager().groupName(1), "One");
    EXPECT_EQ(manager().groupName(8), "N8");
}

TEST_F(SnapshotApplyTest, SelectionAndListChangesApplySnapshots) {
    auto second = SnapshotManager::addSnapshot(1);
    second->channelSettings() = {{id(2), 7}};
    NotificationCenter::defaultCenter().post("snapshotSelected", {{"index", 1}});
    ASSERT_FALSE(sent.empty());
    // The snapshot itself is broadcast before the messages that result from applying it.
    EXPECT_EQ(sent.front().ip, "");
    EXPECT_EQ(sent.front().command(), "Snapshot");
    EXPECT_EQ(sent.front().value(), second->property());
    EXPECT_EQ(strip(2).state().assignedGroups(), (std::vector<int>{7}));
    // The store's current snapshot is not changed by a selection.
    EXPECT_EQ(SnapshotManager::sharedInstance().currentSnapshot(), snap.get());

    sent.clear();
    NotificationCenter::defaultCenter().post("snapshotSelected", {{"index", 2}});
    NotificationCenter::defaultCenter().post("snapshotSelected", {{"index", -1}});
    // A missing index must not be read as 0, which would apply the first snapshot and send
    // messages.
    NotificationCenter::defaultCenter().post("snapshotSelected", {});
    EXPECT_TRUE(sent.empty());

    // This applies the current snapshot again, so strip 2 goes back from group 7 to group 0.
    NotificationCenter::defaultCenter().post("SnapshotsUpdated");
    EXPECT_EQ(strip(0).state().assignedGroups(), (std::vector<int>{2, 5}));
    EXPECT_TRUE(strip(2).state().assignedGroups() == std::vector<int>{0});
    manager().applySnapshot(nullptr);  // nothing
}

TEST_F(SnapshotApplyTest, GroupClicksUseTheFirstSnapshotWhenNoneIsCurrent) {
    SnapshotManager::sharedInstance().setCurrentSnapshot(nullptr);
    NotificationCenter::defaultCenter().post("GroupClicked", {{"index", 3}});
    // Strip 1 belongs to group 3 only through a row of the stored snapshot, so its change shows
    // that the snapshot was consulted although none is current.
    EXPECT_EQ(strip(1).state().channelState(), ChannelStateActive);
    EXPECT_EQ(manager().groupState(3), GroupStateActive);
}
