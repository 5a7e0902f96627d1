// Solo rules: strip clicks and long clicks with link partners, group clicks
// and long clicks (desk, Master-slot client, other slot), automatic solo in
// both modes, the clear operations and the group assignments.
#include "support/StripModelFixture.h"

#include "core/ChannelState.h"

using namespace ks;
using kstest::StripModelTest;

namespace {

// The three places a click can come from. The desk and a Master-slot client work on the same group
// buttons; a client in another slot has its own strips' states and its own group states.
enum class Context { Desk, MasterClient, OtherSlot };
const char* contextName(Context c) {
    return c == Context::Desk ? "desk" : c == Context::MasterClient ? "Master-slot client" : "other slot";
}
const QString kMasterIP = "10.0.0.4";
const QString kSlotIP = "10.0.0.2";
constexpr int kOtherSlot = 2;

// Runs the solo rules on four strips, the first two linked, with one client in the Master slot and
// one in slot 2. The helpers take a Context, so one table of cases can be run for each origin of a
// click.
class SoloTest : public StripModelTest {
protected:
    // Strips: 0 "A" link "1", 1 "B" link "1", 2 "C" link "None", 3 "D" link "None".
    void SetUp() override {
        StripModelTest::SetUp();
        createStrips(4);
        const char* links[] = {"1", "1", "None", "None"};
        for (int i = 0; i < 4; ++i) strip(i).model().setLinkGroup(links[i]);
        // Slot copies made after the link groups were set.
        auto* other = clientSlots().client(kOtherSlot);
        // The slot works on its own copies, so they are refreshed after the link groups change;
        // otherwise linked partners would not follow in this slot.
        other->updateWithControllers(mainList());
        other->updateLongBufferReferences();
        ASSERT_TRUE(clientSlots().addClient(kMasterIP, RemoteClientManager::MasterClientSlot));
        ASSERT_TRUE(clientSlots().addClient(kSlotIP, kOtherSlot));
        sent.clear();
    }

    // Finds the list by client address, so it depends on the clients added in SetUp(). It returns
    // a reference because the tests both set and read states through it.
    ControllerList& listFor(Context c) {
        if (c == Context::OtherSlot) return clientSlots().clientWithIP(kSlotIP)->channelStripControllers();
        if (c == Context::MasterClient) return clientSlots().clientWithIP(kMasterIP)->channelStripControllers();
        return mainList();
    }
    static std::vector<uint32_t> states(const ControllerList& l) {
        std::vector<uint32_t> out;
        for (const auto& c : l) out.push_back(c->state().channelState());
        return out;
    }
    void postGroup(Context c, int group, bool longClick) {
        QVariantMap info{{"index", group}};
        // A desk click is marked by having no sender entry at all; a client's click carries its
        // address.
        if (c != Context::Desk) info["sender"] = c == Context::MasterClient ? kMasterIP : kSlotIP;
        NotificationCenter::defaultCenter().post(longClick ? "GroupLongClicked" : "GroupClicked", info);
    }
    int groupStateIn(Context c, int g) {
        // Groups count from 1, the vector from 0: group 3 is element 2.
        if (c == Context::OtherSlot) return clientSlots().client(kOtherSlot)->groupStates()[g - 1];
        return manager().groupState(g);
    }
    void setGroupStateIn(Context c, int g, int s) {
        if (c == Context::OtherSlot) {
            // This is a copy, so the changed vector has to be handed back to the slot as a whole.
            auto states = clientSlots().client(kOtherSlot)->groupStates();
            states[g - 1] = s;
            clientSlots().client(kOtherSlot)->setGroupStates(states);
        } else {
            manager().setGroupState(g, s);
            // The Master slot keeps a copy of the desk's group states; setting both lets a test
            // begin with the two in agreement.
            clientSlots().client(RemoteClientManager::MasterClientSlot)->setGroupStates(manager().groupStates());
        }
    }
};

}  // namespace

TEST_F(SoloTest, StripClicksInEveryStateWithLinkPartnersFollowing) {
    struct Row {
        uint32_t from;
        bool longClick;
        uint32_t to;
    };
    // A plain click toggles between off and active and does nothing in either hard state. A long
    // click turns hard solo on, or ends either kind of it. Automatic solo behaves like off: a
    // click makes the strip active, a long click makes it hard.
    const Row table[] = {
        {ChannelStateOff, false, ChannelStateActive},
        {ChannelStateActive, false, ChannelStateOff},
        {ChannelStateHardSolo, false, ChannelStateHardSolo},
        {ChannelStateGroupHardSolo, false, ChannelStateGroupHardSolo},
        {ChannelStateAutoSolo, false, ChannelStateActive},
        {ChannelStateOff, true, ChannelStateHardSolo},
        {ChannelStateActive, true, ChannelStateHardSolo},
        {ChannelStateHardSolo, true, ChannelStateOff},
        {ChannelStateGroupHardSolo, true, ChannelStateOff},
        {ChannelStateAutoSolo, true, ChannelStateHardSolo},
    };
    for (Context ctx : {Context::Desk, Context::MasterClient, Context::OtherSlot}) {
        for (const Row& r : table) {
            SCOPED_TRACE(QString("%1: from %2, %3").arg(contextName(ctx)).arg(r.from).arg(r.longClick ? "long" : "click")
                             .toStdString());
            // The desk list is cleared even when another list is clicked, because the other slot's
            // case checks that the desk stays all off.
            for (auto& c : mainList()) c->state().setChannelState(ChannelStateOff);
            ControllerList& list = listFor(ctx);
            for (auto& c : list) c->state().setChannelState(ChannelStateOff);
            // The partner starts elsewhere: it takes the new state whatever it was.
            const uint32_t partnerFrom = r.from == ChannelStateOff ? ChannelStateHardSolo : ChannelStateOff;
            list[0]->state().setChannelState(r.from);
            // For the first row the partner starts in hard solo and must end active with the
            // clicked strip, which shows that the new state is copied and not toggled.
            list[1]->state().setChannelState(partnerFrom);
            list[3]->state().setChannelState(ChannelStateHardSolo);  // "None" is no link group
            if (r.longClick) list[0]->longClickedNotification(list);
            else list[0]->clickedNotification(list);
            // A click that changes nothing must not touch the partner either: with both strips
            // unequal and the first in hard solo, a plain click leaves the partner at its starting
            // state.
            const bool changed = r.to != r.from;
            EXPECT_EQ(states(list), (std::vector<uint32_t>{r.to, changed ? r.to : partnerFrom, ChannelStateOff,
                                                            ChannelStateHardSolo}));
            if (ctx == Context::OtherSlot) {
                EXPECT_EQ(states(mainList()), std::vector<uint32_t>(4, ChannelStateOff));
            }
        }
    }
    // These calls only change states; telling the clients is not part of them.
    EXPECT_TRUE(sent.empty());
}

TEST_F(SoloTest, GroupStateAppliedToAStripInEveryState) {
    const uint32_t expected[3] = {ChannelStateOff, ChannelStateActive, ChannelStateGroupHardSolo};
    for (int g = 0; g < 3; ++g)
        for (uint32_t from = 0; from <= 4; ++from) {
            // Values 0 to 4 cover off, active, hard solo, group hard solo and automatic solo. The
            // previous state has no influence: group state 1 turns even a hard-soloed strip
            // active.
            strip(0).state().setChannelState(from);
            strip(0).applyGroupState(g);
            EXPECT_EQ(strip(0).state().channelState(), expected[g]) << "group " << g << " from " << from;
        }
}

TEST_F(SoloTest, GroupClicksAndLongClicksInEveryContext) {
    // Group 3 holds A and C in the current snapshot.
    auto snap = SnapshotManager::addSnapshot(0);
    // Membership comes from these snapshot rows, since no snapshot is applied to the strips in
    // this test.
    snap->channelSettings() = {{strip(0).csID(), 3}, {strip(2).csID(), 3}};
    struct Row {
        int from;
        bool longClick;
        int to;
    };
    const Row table[] = {
        {GroupStateOff, false, GroupStateActive}, {GroupStateActive, false, GroupStateOff},
        {GroupStateHard, false, GroupStateHard},  {GroupStateOff, true, GroupStateHard},
        {GroupStateActive, true, GroupStateHard}, {GroupStateHard, true, GroupStateOff},
    };
    // Indexed by group state: 0 is off, 1 active and 2 hard, which gives the members group hard
    // solo and not hard solo of their own.
    const uint32_t memberState[3] = {ChannelStateOff, ChannelStateActive, ChannelStateGroupHardSolo};
    for (Context ctx : {Context::Desk, Context::MasterClient, Context::OtherSlot}) {
        for (const Row& r : table) {
            SCOPED_TRACE(QString("%1: group from %2, %3").arg(contextName(ctx)).arg(r.from)
                             .arg(r.longClick ? "long" : "click").toStdString());
            // The states outlive a row, so the buttons and both strip lists are put back to off
            // before the group under test gets its starting state.
            for (int g = 1; g <= 8; ++g) {
                setGroupStateIn(Context::Desk, g, GroupStateOff);
                setGroupStateIn(Context::OtherSlot, g, GroupStateOff);
            }
            for (auto* l : {&mainList(), &listFor(Context::OtherSlot)})
                for (auto& c : *l) c->state().setChannelState(ChannelStateOff);
            setGroupStateIn(ctx, 3, r.from);
            // Only messages caused by the click itself may remain for the checks below.
            sent.clear();
            postGroup(ctx, 3, r.longClick);

            EXPECT_EQ(groupStateIn(ctx, 3), r.to);
            // A desk click on a hard group leaves its members alone; a client's re-applies it.
            const bool untouched = ctx == Context::Desk && !r.longClick && r.from == GroupStateHard;
            // Take a plain click with group 3 hard and its members set to off: from the desk they
            // stay off, from a client they are brought to group hard solo although the group's
            // state doesn't change.
            const uint32_t m = untouched ? ChannelStateOff : memberState[r.to];
            const auto& list = listFor(ctx);
            // Strip 1 stays off although it is linked to strip 0: link partners follow strip
            // clicks, not group clicks.
            EXPECT_EQ(states(list), (std::vector<uint32_t>{m, ChannelStateOff, m, ChannelStateOff}));
            if (ctx == Context::OtherSlot) {
                EXPECT_EQ(states(mainList()), std::vector<uint32_t>(4, ChannelStateOff));
                EXPECT_EQ(manager().groupState(3), GroupStateOff);
                // A slot's group click informs that slot alone, with one full set of five state
                // messages.
                EXPECT_EQ(commandsTo(kSlotIP), (QStringList{"SoloedChannels", "ActiveChannels", "GroupStates",
                                                           "AutoSoloedChannels", "WirelessInfo"}));
                EXPECT_TRUE(commandsTo(kMasterIP).isEmpty());
            } else {
                // The Master slot's clients receive exactly the buttons' states.
                std::vector<int64_t> buttons;
                for (int s : manager().groupStates()) buttons.push_back(s);
                EXPECT_EQ(kstest::ids(lastValue(kMasterIP, "GroupStates")), buttons);
                // Desk clicks and Master-client clicks both end in one set of five messages to the
                // Master slot, and none to the other slot.
                EXPECT_EQ(commandsTo(kMasterIP).size(), 5);
                EXPECT_TRUE(commandsTo(kSlotIP).isEmpty());
                const std::vector<int64_t> soloed = kstest::ids(lastValue(kMasterIP, "SoloedChannels"));
                const std::vector<int64_t> active = kstest::ids(lastValue(kMasterIP, "ActiveChannels"));
                // The group has two members, so one of the two lists holds both of them and the
                // other is empty; when the group goes off, both lists are empty.
                EXPECT_EQ(soloed.size(), m == ChannelStateGroupHardSolo ? 2u : 0u);
                EXPECT_EQ(active.size(), m == ChannelStateActive ? 2u : 0u);
            }
        }
    }
}

TEST_F(SoloTest, GroupClickWithSoloModeClearsOtherActiveSolos) {
    auto snap = SnapshotManager::addSnapshot(0);
    snap->channelSettings() = {{strip(0).csID(), 1}};
    // The same starting position is run with solo mode on and off; every state is set again
    // because the click in the first pass changes them.
    for (bool soloOn : {true, false}) {
        SCOPED_TRACE(soloOn);
        UserSettingsManager::sharedInstance().soloOn = soloOn;
        for (int g = 1; g <= 8; ++g) manager().setGroupState(g, GroupStateOff);
        manager().setGroupState(2, GroupStateActive);
        manager().setGroupState(4, GroupStateHard);
        strip(1).state().setChannelState(ChannelStateActive);
        strip(2).state().setChannelState(ChannelStateHardSolo);
        strip(3).state().setChannelState(ChannelStateGroupHardSolo);
        strip(0).state().setChannelState(ChannelStateOff);
        // With solo mode on, a click on group 1 first clears whatever else is active, then
        // activates its own member, strip 0.
        postGroup(Context::Desk, 1, false);
        EXPECT_EQ(strip(0).state().channelState(), ChannelStateActive);
        EXPECT_EQ(strip(1).state().channelState(), soloOn ? ChannelStateOff : ChannelStateActive);
        // Solo mode clears only the active state: hard solo, group hard solo and hard groups stay
        // in either mode.
        EXPECT_EQ(strip(2).state().channelState(), ChannelStateHardSolo);
        EXPECT_EQ(strip(3).state().channelState(), ChannelStateGroupHardSolo);
        EXPECT_EQ(manager().groupState(2), soloOn ? GroupStateOff : GroupStateActive);
        EXPECT_EQ(manager().groupState(4), GroupStateHard);
        // The Master slot's copy must follow the desk, including the groups switched off by solo
        // mode.
        EXPECT_EQ(clientSlots().client(RemoteClientManager::MasterClientSlot)->groupStates(), manager().groupStates());
    }
    // The same on a slot with its own solo mode off.
    auto* slot = clientSlots().client(kOtherSlot);
    slot->setSoloOn(false);
    slot->setGroupStates({0, 1, 0, 0, 0, 0, 0, 0});
    postGroup(Context::OtherSlot, 1, false);
    // Group 2 stays active beside the newly clicked group 1, because this slot has solo mode off.
    EXPECT_EQ(slot->groupStates(), (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SoloTest, WrongGroupIndexOrUnknownSenderChangesNothing) {
    auto* slot = clientSlots().client(kOtherSlot);
    slot->channelStripControllers()[1]->state().setChannelState(ChannelStateActive);
    postGroup(Context::OtherSlot, 9, true);
    EXPECT_TRUE(logged("Wrong group index???"));
    EXPECT_EQ(slot->groupStates(), std::vector<int>(8, 0));
    // A long click with a bad index does no clearing, so the active strip remains; the plain click
    // below differs.
    EXPECT_EQ(slot->channelStripControllers()[1]->state().channelState(), ChannelStateActive);
    // A click still does the solo-mode clearing first.
    postGroup(Context::OtherSlot, 0, false);
    EXPECT_EQ(slot->channelStripControllers()[1]->state().channelState(), ChannelStateOff);
    // Even though a strip was cleared, a click with an invalid group index sends no state
    // messages.
    EXPECT_TRUE(sent.empty());
    NotificationCenter::defaultCenter().post("GroupClicked", {{"index", 1}, {"sender", "192.168.9.9"}});
    // A known sender without an index is ignored as well.
    NotificationCenter::defaultCenter().post("GroupClicked", {{"sender", kSlotIP}});
    EXPECT_EQ(manager().groupStates(), std::vector<int>(8, 0));
    EXPECT_TRUE(sent.empty());
}

TEST_F(SoloTest, AutomaticSoloInBothModes) {
    // A and B take part in automatic solo.
    strip(0).model().setAutoSolo(true);
    strip(1).model().setAutoSolo(true);
    // Strips 0 and 1 are linked by the fixture; without unlinking them a click on one would move
    // the other and hide the effect of automatic solo.
    strip(0).model().setLinkGroup("None");
    strip(1).model().setLinkGroup("None");
    auto& list = mainList();
    using S = std::vector<uint32_t>;
    const uint32_t O = ChannelStateOff, A = ChannelStateActive, H = ChannelStateHardSolo, U = ChannelStateAutoSolo;
    // One step of a running sequence. A null action only updates the automatic solos and compares
    // the result with changed; otherwise a strip is clicked first.
    struct Step {
        const char* what;
        bool hardMutes;
        std::function<void()> action;  // null: just the update
        S expected;
        bool changed;
    };
    // The index is captured by value because the returned function runs later, after this call has
    // ended; the list is shared by reference.
    auto click = [&](int i) { return [&list, i] { list[i]->clickedNotification(list); }; };
    auto longClick = [&](int i) { return [&list, i] { list[i]->longClickedNotification(list); }; };
    bool result = false;
    // Each step starts from the states the previous one left, so the order matters. Step 3 puts
    // strip 2 in hard solo and step 4 takes it out again; leaving out one of them would shift all
    // that follow.
    const Step steps[] = {
        {"yes: nothing soloed", true, nullptr, S{U, U, O, O}, true},
        {"yes: again", true, nullptr, S{U, U, O, O}, false},
        {"yes: hard solo mutes", true, longClick(2), S{O, O, H, O}, true},
        {"yes: hard solo ends", true, longClick(2), S{U, U, O, O}, true},
        {"yes: click on an auto-solo strip", true, click(0), S{A, O, O, O}, true},
        {"yes: click it off", true, click(0), S{U, U, O, O}, true},
        {"no: hard solo and auto solos sound together", false, longClick(2), S{U, U, H, O}, false},
        {"no: an active strip mutes", false, click(3), S{O, O, H, A}, true},
        {"no: active ends", false, click(3), S{U, U, H, O}, true},
        {"no: long click on an auto-solo strip", false, longClick(0), S{H, U, H, O}, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Set before the action, since the click itself already recomputes the automatic solos
        // under this rule. With it on, strip 2's hard solo turns U, U into O, O; with it off they
        // stay, and only an active strip, such as strip 3, suspends them.
        UserSettingsManager::sharedInstance().hardSoloMutesAutoSolo = s.hardMutes;
        if (s.action) {
            s.action();
            // The click has already updated the automatic solos, so another pass must find nothing
            // to do.
            result = manager().updateAutoSolos(list);  // settled: no further change
            EXPECT_FALSE(result);
        } else {
            result = manager().updateAutoSolos(list);
            EXPECT_EQ(result, s.changed);
        }
        EXPECT_EQ(states(list), s.expected);
    }
    // Switching a strip's automatic solo off drops it at the next pass, in both modes.
    for (bool mode : {true, false}) {
        SCOPED_TRACE(mode);
        UserSettingsManager::sharedInstance().hardSoloMutesAutoSolo = mode;
        // Clears what the sequence left, such as strip 0's hard solo, which would keep it out of
        // automatic solo.
        for (auto& c : list) c->state().setChannelState(O);
        strip(0).model().setAutoSolo(true);
        manager().updateAutoSolos(list);
        ASSERT_EQ(strip(0).state().channelState(), U);
        strip(0).model().setAutoSolo(false);
        // Switching the option off doesn't alter the strip's state at once; this pass drops it and
        // reports the change.
        EXPECT_TRUE(manager().updateAutoSolos(list));
        EXPECT_EQ(strip(0).state().channelState(), O);
    }
}

TEST_F(SoloTest, AutoSoloChangeFromAClickIsReported) {
    strip(2).model().setAutoSolo(true);
    // Strip 2 has to be in automatic solo already, or the first click would have nothing to
    // suspend and would report no change.
    manager().updateAutoSolos(mainList());
    EXPECT_TRUE(strip(3).clickedNotification(mainList()));   // the automatic solo is muted
    EXPECT_TRUE(strip(3).clickedNotification(mainList()));   // and comes back
    strip(0).state().setChannelState(ChannelStateHardSolo);
    // Setting strip 0 to hard solo directly runs no update, so strip 2 is still in automatic solo
    // until this click recomputes it.
    EXPECT_TRUE(strip(3).clickedNotification(mainList()));
    // The click takes strip 3 back to off, yet the result is false: it tells whether automatic
    // solos changed, not whether the clicked strip did.
    EXPECT_FALSE(strip(3).clickedNotification(mainList()));  // hard solo keeps it muted
}

TEST_F(SoloTest, ClearAndHardClear) {
    auto* master = clientSlots().client(RemoteClientManager::MasterClientSlot);
    // Sets up one strip in each of the active, hard and group hard states, with an active and a
    // hard group. It runs before each of the two desk clears because the first one removes the
    // active states.
    auto prepare = [&] {
        strip(0).state().setChannelState(ChannelStateActive);
        strip(1).state().setChannelState(ChannelStateHardSolo);
        strip(2).state().setChannelState(ChannelStateGroupHardSolo);
        manager().setGroupState(1, GroupStateActive);
        manager().setGroupState(2, GroupStateHard);
        master->setGroupStates(manager().groupStates());
    };
    prepare();
    manager().soloClear();
    // The ordinary clear takes away only the active state; strips at 2 and 3 stay, as does the
    // hard group.
    EXPECT_EQ(states(mainList()), (std::vector<uint32_t>{0, 2, 3, 0}));
    EXPECT_EQ(manager().groupStates(), (std::vector<int>{0, 2, 0, 0, 0, 0, 0, 0}));
    prepare();
    manager().soloHardClear();
    EXPECT_EQ(states(mainList()), std::vector<uint32_t>(4, 0));
    EXPECT_EQ(manager().groupStates(), std::vector<int>(8, 0));
    // The hard clear must also reach the Master slot's copy, which prepare() had filled with
    // active and hard groups.
    EXPECT_EQ(master->groupStates(), std::vector<int>(8, 0));

    // A slot's own clears touch only its copies and its group states.
    auto* slot = clientSlots().client(kOtherSlot);
    slot->channelStripControllers()[0]->state().setChannelState(ChannelStateActive);
    slot->channelStripControllers()[1]->state().setChannelState(ChannelStateHardSolo);
    slot->setGroupStates({1, 2, 0, 0, 0, 0, 0, 0});
    // Marks a desk strip that both slot clears must leave active, as the last check confirms.
    strip(0).state().setChannelState(ChannelStateActive);
    slot->soloClear();
    EXPECT_EQ(states(slot->channelStripControllers()), (std::vector<uint32_t>{0, 2, 0, 0}));
    EXPECT_EQ(slot->groupStates(), (std::vector<int>{0, 2, 0, 0, 0, 0, 0, 0}));
    slot->soloHardClear();
    EXPECT_EQ(states(slot->channelStripControllers()), std::vector<uint32_t>(4, 0));
    EXPECT_EQ(slot->groupStates(), std::vector<int>(8, 0));
    EXPECT_EQ(strip(0).state().channelState(), ChannelStateActive);
}

TEST_F(SoloTest, GroupAssignmentsPromoteMembersOfHardGroups) {
    strip(0).state().addAssignedGroup(2);
    strip(0).state().addAssignedGroup(5);
    strip(1).state().addAssignedGroup(0);
    // Group 9 has no button; it must neither promote the strip nor disturb the lookup of group
    // states.
    strip(2).state().addAssignedGroup(9);
    manager().setGroupState(2, GroupStateHard);
    // Building the list also changes states: strips in a hard group are promoted on the way, so
    // the state checks have to come after this call.
    const PlistValue a = manager().groupAssignments();
    ASSERT_EQ(a.size(), 4);
    EXPECT_TRUE(a.at(0).isSet());
    EXPECT_EQ(kstest::ids(a.at(0)), (std::vector<int64_t>{2, 5}));
    EXPECT_EQ(kstest::ids(a.at(1)), (std::vector<int64_t>{0}));
    // One hard group among several is enough: group 2 is hard, group 5 is not.
    EXPECT_EQ(strip(0).state().channelState(), ChannelStateGroupHardSolo);
    EXPECT_EQ(strip(1).state().channelState(), ChannelStateOff);
    EXPECT_EQ(strip(2).state().channelState(), ChannelStateOff);
}

TEST_F(SoloTest, ClientClicksBecomeNotifications) {
    QList<QVariantMap> got;
    auto& nc = NotificationCenter::defaultCenter();
    auto a = nc.addObserver("CSClicked", [&](const Notification& n) { got << n.userInfo; });
    auto b = nc.addObserver("CSLongClicked", [&](const Notification& n) { got << n.userInfo; });
    // 4,000,000,000 exceeds the largest signed 32-bit number, 2,147,483,647, so the id survives
    // only if it is carried in 64 bits all the way into the notification.
    manager().clientClickedChannel(int64_t(4'000'000'000), kSlotIP);
    manager().clientLongClickedChannel(7, kMasterIP);
    // The observers hold a reference to the local list, so they must be gone before it is.
    nc.removeObserver(a);
    nc.removeObserver(b);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].value("index").toLongLong(), 4'000'000'000LL);
    EXPECT_EQ(got[0].value("sender").toString(), kSlotIP);
    EXPECT_EQ(got[1].value("index").toLongLong(), 7);
    EXPECT_EQ(got[1].value("sender").toString(), kMasterIP);
}
