// The five client slots: binding addresses, streams, the output channel
// list, the "clients" section of a show, channel order and level frames,
// copies following the local strips, and the state messages.
#include "support/StripModelFixture.h"

using namespace ks;
using kstest::StripModelTest;

namespace {

// Slots are numbered 0 to 4. Slots 0 to 3 own separate copies of the strips, while slot 4, the
// Master slot, works on the main strip list itself, so an edit made through it would reach the
// desk's own strips.
class SlotsTest : public StripModelTest {
protected:
    // The tests dereference the result without a null check, so pass only 0 to 4.
    static RemoteClient* slot(int i) { return clientSlots().client(i); }
    // The IDs come out in list order, so comparing two results checks the order of the strips as
    // well as which strips are there.
    static std::vector<int64_t> copyIDs(int i) {
        std::vector<int64_t> out;
        for (const auto& c : slot(i)->channelStripControllers()) out.push_back(c->csID());
        return out;
    }
};

}  // namespace

TEST_F(SlotsTest, FiveSlotsWithNames) {
    // The Master slot is left out of the name list, so it has four names for five slots.
    EXPECT_EQ(clientSlots().clientNames(), (QStringList{"Client 1", "Client 2", "Client 3", "Client 4"}));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(slot(i)->isMasterClient(), i == 4);
        EXPECT_TRUE(slot(i)->isFree());
        EXPECT_TRUE(slot(i)->soloOn());
        EXPECT_EQ(slot(i)->groupStates(), std::vector<int>(8, 0));
        EXPECT_EQ(slot(i)->streamingChannels(), 1);
        EXPECT_FALSE(slot(i)->wantsCompressedAudio());
        EXPECT_EQ(slot(i)->playedCSID(), -1);
    }
    EXPECT_EQ(slot(4)->clientName(), "Master");
    // The Master slot's solo mode is the desk's.
    UserSettingsManager::sharedInstance().soloOn = false;
    // The setter cannot override the desk: the setting was just put to false, and the Master slot
    // still reads false after being told true. Slot 0 keeps its own flag and stays true.
    slot(4)->setSoloOn(true);
    EXPECT_FALSE(slot(4)->soloOn());
    EXPECT_TRUE(slot(0)->soloOn());
}

TEST_F(SlotsTest, BindingAnAddressMovesIt) {
    const QString a = "10.0.0.5";
    const QString b = "10.0.0.6";
    EXPECT_TRUE(clientSlots().addClient(a, 1));
    // An address belongs to one slot at a time. The second call first takes it out of slot 1,
    // which is then empty and gets reset, and only then adds it to slot 2; the three log lines
    // below follow those steps.
    EXPECT_TRUE(clientSlots().addClient(a, 2));  // "ClientID" 2 after 1
    EXPECT_TRUE(slot(1)->isFree());
    EXPECT_EQ(clientSlots().clientWithIP(a), slot(2));
    EXPECT_TRUE(logged("Removed client from slot 1"));
    EXPECT_TRUE(logged("Slot empty -> reset"));
    EXPECT_TRUE(logged("Added client to slot 2"));
    // Two apps on one address share one binding.
    EXPECT_TRUE(clientSlots().addClient(a, 2));
    EXPECT_EQ(slot(2)->ipAddresses().size(), 1);
    // A slot number outside 0 to 4: unbound and refused.
    EXPECT_FALSE(clientSlots().addClient(a, 5));
    // The refused call still had an effect: the address was in slot 2 before it and is in no slot
    // after it. A false result therefore does not mean that the old binding survived.
    EXPECT_EQ(clientSlots().clientWithIP(a), nullptr);
    EXPECT_TRUE(clientSlots().addClient(a, 0));
    EXPECT_TRUE(clientSlots().addClient(b, 4));
    EXPECT_EQ(clientSlots().connectedClients(), "Client 1, Master");
    EXPECT_TRUE(clientSlots().removeClient(a));
    // The result tells whether the address was bound, so removing it a second time gives false.
    EXPECT_FALSE(clientSlots().removeClient(a));
    EXPECT_EQ(clientSlots().connectedClients(), "Master");
}

TEST_F(SlotsTest, StreamTargets) {
    const QString a = "10.0.0.5";
    int resets = 0;
    // The hook runs when a stream starts, at a moment when the slot has no stream targets. Code in
    // the hook can thus reset the slot's stream before the new address joins it.
    clientSlots().setStreamStartHook([&](RemoteClient& s) {
        EXPECT_EQ(&s, slot(3));
        EXPECT_FALSE(s.isStreaming());  // emptied before the address is added
        ++resets;
    });
    // The slot is looked up through the address binding, so addClient has to come before
    // startStreamTo.
    clientSlots().startStreamTo(a);  // no slot: nothing
    EXPECT_EQ(resets, 0);
    clientSlots().addClient(a, 3);
    clientSlots().startStreamTo(a);
    // A count of one also shows that binding the address did not run the hook; only startStreamTo
    // did.
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(slot(3)->isStreaming());
    EXPECT_TRUE(logged("Now streaming to {10.0.0.5}"));
    // Binding to the same slot again keeps the stream; moving to another slot
    // ends the old slot's stream to that address.
    clientSlots().addClient(a, 3);
    EXPECT_TRUE(slot(3)->isStreaming());
    clientSlots().addClient(a, 1);
    EXPECT_FALSE(slot(3)->streamTo().contains(a));
    EXPECT_FALSE(slot(3)->isStreaming());
    clientSlots().addClient(a, 3);
    clientSlots().startStreamTo(a);
    EXPECT_TRUE(slot(3)->isStreaming());
    clientSlots().stopStreamTo(a);
    EXPECT_FALSE(slot(3)->isStreaming());
    // The hook holds a reference to the local counter, so it has to be taken out before the test
    // returns, or a later stream start would write to a dead variable.
    clientSlots().setStreamStartHook(nullptr);
}

TEST_F(SlotsTest, OutputChannelList) {
    // The monitor channel counts from 0, the slots' audio outputs from 1. The monitor pair 6, 7
    // comes first, then each slot with a valid output adds its pair in slot order: output 3 gives
    // 2, 3 and output 9 gives 8, 9.
    clientSlots().setMonitorOutputChannel(6);
    slot(1)->setAudioOutput(3);
    slot(3)->setAudioOutput(9);
    slot(2)->setAudioOutput(0);  // below 1: no pair
    EXPECT_EQ(clientSlots().updateOutputChannelMap(), (std::vector<int>{6, 7, 2, 3, 8, 9}));
    // These are positions in the list above, not device channels. Slot 1's pair starts at position
    // 2 and slot 3's at position 4; -1 marks a slot without a pair.
    EXPECT_EQ(clientSlots().clientOutputsInStream(), (std::array<int32_t, 5>{-1, 2, -1, 4, -1}));
    slot(4)->setAudioOutput(1);
    EXPECT_EQ(clientSlots().updateOutputChannelMap(), (std::vector<int>{6, 7, 2, 3, 8, 9, 0, 1}));
    // Output 1 became the pair 0, 1 at the end of the list. Six entries stand before it, so the
    // Master slot's pair starts at position 6.
    EXPECT_EQ(clientSlots().clientOutputInStream(4), 6);
    EXPECT_EQ(clientSlots().clientOutputInStream(7), -1);
}

TEST_F(SlotsTest, ClientsSectionRoundTripAndOlderForms) {
    createStrips(3);
    slot(1)->setClientName("Stage left");
    slot(1)->setAudioOutput(5);
    slot(1)->channelStripControllers()[2]->model().setChannelEnabled(false);
    // The swap makes this slot's order differ from the main list, so a load that merely rebuilt
    // the copies from the main list would fail the order check below.
    std::swap(slot(1)->channelStripControllers()[0], slot(1)->channelStripControllers()[1]);
    const PlistValue saved = clientSlots().propertyArray();
    ASSERT_EQ(saved.size(), 5);
    EXPECT_EQ(saved.at(4).value(u"name").toString(), "Master");
    EXPECT_EQ(saved.at(4).value(u"controllers").size(), 3);  // the main list

    const std::vector<int64_t> order = copyIDs(1);
    // Emptying the lists makes sure that the copies checked after the load come from the saved
    // data.
    for (int i = 0; i < 4; ++i) slot(i)->updateWithControllers({});
    // Saving writes five entries, but loading accepts only the four client slots, so the Master
    // entry at the end must be dropped first. The full array is refused further down.
    PlistValue withoutMaster = PlistValue::array(PlistValue::Array(saved.items().begin(), saved.items().end() - 1));
    // The output count is the limit for loaded outputs. With 8 outputs, 7 is the highest start of
    // a pair; output 8 would need the zero-based channels 7 and 8, and 8 does not exist.
    clientSlots().setOutputChannelCount(8);
    ASSERT_TRUE(clientSlots().updateFromPropertyArray(withoutMaster));
    EXPECT_EQ(slot(1)->clientName(), "Stage left");
    EXPECT_EQ(slot(1)->audioOutput(), 5);
    EXPECT_EQ(copyIDs(1), order);
    EXPECT_FALSE(slot(1)->channelStripControllers()[2]->model().channelEnabled());
    // The stream positions are already current after the load, with no call to
    // updateOutputChannelMap here. The pair follows the monitor pair at positions 0 and 1.
    EXPECT_EQ(clientSlots().clientOutputInStream(1), 2);
    // Histories come back through the re-pointing the show reader does.
    EXPECT_EQ(slot(1)->channelStripControllers()[0]->longBuffer(), nullptr);
    // Each copy is matched to its main strip by csID and then shares that strip's buffer. The
    // check looks up by ID because the swap put this strip at index 1.
    slot(1)->updateLongBufferReferences();
    EXPECT_EQ(slot(1)->controllerByID(strip(0).csID())->longBuffer(), strip(0).longBuffer());

    // Older and damaged forms.
    PlistValue strips = manager().propertyArray();
    // The same strip 130 times: repeated csIDs are kept on loading, and only the length limit of
    // 128 cuts the list.
    PlistValue many = PlistValue::array();
    for (int i = 0; i < 130; ++i) many.append(strips.at(0));
    PlistValue noName = PlistValue::dictionary({{"controllers", strips}, {"audioOutput", PlistValue::integer(8)}});
    PlistValue tooMany = PlistValue::dictionary({{"controllers", many}, {"name", "Big"},
                                                 {"audioOutput", PlistValue::integer(0)}});
    // Entries are matched to slots by position, and a damaged one affects only its own slot; the
    // load as a whole still succeeds.
    ASSERT_TRUE(clientSlots().updateFromPropertyArray(
        PlistValue::array({strips, noName, PlistValue::integer(7), tooMany})));
    EXPECT_EQ(slot(0)->clientName(), "Client 1");  // a bare strip array
    EXPECT_EQ(slot(0)->audioOutput(), -1);
    EXPECT_EQ(copyIDs(0).size(), 3u);
    EXPECT_EQ(slot(1)->clientName(), "Client 2");  // no name
    EXPECT_EQ(slot(1)->audioOutput(), -1);         // at or above the device's 8 outputs
    EXPECT_EQ(slot(2)->clientName(), "Client 3");  // unreadable: rebuilt from the main list
    EXPECT_EQ(copyIDs(2), copyIDs(4));
    EXPECT_EQ(copyIDs(3).size(), 128u);  // cut
    EXPECT_EQ(slot(3)->audioOutput(), -1);

    // Wrong length: refused, nothing changed.
    EXPECT_FALSE(clientSlots().updateFromPropertyArray(saved));
    EXPECT_FALSE(clientSlots().updateFromPropertyArray(PlistValue::string("x")));
    EXPECT_TRUE(logged("Incorrect amount of clients!!"));
    EXPECT_EQ(slot(3)->clientName(), "Big");
}

TEST_F(SlotsTest, ChannelOrderAndLevelFrames) {
    createStrips(8);
    // Slot 0 lists A (enabled), B (disabled), C (enabled): main indexes 5, 6, 7.
    ControllerList list{mainList()[5], mainList()[6], mainList()[7]};
    slot(0)->updateWithControllers(list);
    slot(0)->channelStripControllers()[1]->model().setChannelEnabled(false);
    slot(0)->channelStripControllers().push_back(
        ChannelStripController::fromDictionaryWithoutView(ChannelStripModel().property()));  // not in the main list
    // The slot's list was edited directly, so this notification is what lets the slot rebuild its
    // channel order.
    NotificationCenter::defaultCenter().post("ChannelStripsEdited");
    EXPECT_EQ(slot(0)->channelStripOrder()[0], 5);
    EXPECT_EQ(slot(0)->channelStripOrder()[1], 7);
    // Positions count enabled strips only. The unknown strip is at index 3 of the list, but with B
    // skipped it takes position 2, and that number is used as its main index.
    EXPECT_EQ(slot(0)->channelStripOrder()[2], 2);  // identity for the unknown strip
    uint8_t frame[128];
    // Each byte tells which main index it came from: 105 can only be the level of main strip 5.
    // The highest value, 227, still fits in a byte.
    for (int i = 0; i < 128; ++i) frame[i] = static_cast<uint8_t>(100 + i);
    int n = 0;
    // Output byte k is the frame byte at order[k]. The order 5, 7, 2 turns into 105, 107, 102, and
    // the byte after the count is zero.
    const uint8_t* levels = slot(0)->rearrangeLevels(frame, &n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(levels[0], 105);
    EXPECT_EQ(levels[1], 107);
    EXPECT_EQ(levels[2], 102);
    EXPECT_EQ(levels[3], 0);

    // The Master slot: one byte per enabled strip, each that strip's own.
    strip(3).model().setChannelEnabled(false);
    clientSlots().channelStripsEdited();
    levels = slot(4)->rearrangeLevels(frame, &n);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(levels[2], 102);
    // With strip 3 disabled, the positions from 3 on move up by one: position 3 shows strip 4 and
    // position 6 shows strip 7.
    EXPECT_EQ(levels[3], 104);
    EXPECT_EQ(levels[6], 107);
}

TEST_F(SlotsTest, CopiesFollowTheLocalStrips) {
    createStrips(3);
    auto& local = strip(1);
    local.model().setName("Renamed");
    local.model().setAudioInput(12);
    local.model().setPan(50);  // the copies keep their own pan
    manager().updateInputStreamPositions();
    for (int i = 0; i < 4; ++i) {
        auto* copy = slot(i)->controllerByID(local.csID());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->model().name(), "Renamed");
        EXPECT_EQ(copy->model().audioInput(), 12);
        // This is a position in the input stream, not the input number: input 12 is at position 1
        // here.
        EXPECT_EQ(copy->model().indexInInputStream(), 1);
        EXPECT_EQ(copy->model().pan(), 0);
        // The history buffer is shared with the local strip, not copied.
        EXPECT_EQ(copy->longBuffer(), local.longBuffer());
        EXPECT_EQ(slot(i)->getIndexOfCS(local.csID()), 1);
        EXPECT_EQ(slot(i)->getInputStreamIndex(local.csID()), 1);
    }
    // Only the last copy with the csID follows and is removed.
    slot(0)->addController(local);
    // The slot now holds two copies with this csID, at indexes 1 and 3, since adding does not
    // check for duplicates. The update reaches index 3 only, so index 1 keeps the older name.
    local.model().setName("Again");
    clientSlots().updateController(local);
    EXPECT_EQ(slot(0)->channelStripControllers()[1]->model().name(), "Renamed");
    EXPECT_EQ(slot(0)->channelStripControllers()[3]->model().name(), "Again");
    slot(0)->removeController(local);
    EXPECT_EQ(slot(0)->channelStripControllers().size(), 3u);
    EXPECT_EQ(slot(0)->channelStripControllers()[1]->model().name(), "Renamed");
    // The Master slot's list is the main list: its copy operations change nothing.
    slot(4)->removeController(local);
    EXPECT_EQ(manager().count(), 3);
}

TEST_F(SlotsTest, StateMessagesGoToEveryBoundAddress) {
    createStrips(3);
    auto* s = slot(1);
    s->sendChannelAndGroupStates();
    EXPECT_TRUE(sent.empty());  // a free slot sends nothing
    clientSlots().addClient("10.0.0.1", 1);
    clientSlots().addClient("10.0.0.2", 1);
    auto& copies = s->channelStripControllers();
    copies[0]->state().setChannelState(ChannelStateHardSolo);
    copies[1]->state().setChannelState(ChannelStateGroupHardSolo);
    copies[2]->state().setChannelState(ChannelStateActive);
    // The missing group states are filled up with 0, so clients receive eight values.
    s->setGroupStates({0, 2, 1});
    strip(0).model().setWirelessName("RX A");
    strip(2).model().setWirelessName("RX C");
    // Only RX A is known to the lookup. RX C gives no frequency, so its strip is left out of
    // WirelessInfo instead of being sent without one.
    clientSlots().setReceiverLookup([](const QString& name) -> std::optional<int64_t> {
        if (name == "RX A") return 606'500;
        return std::nullopt;
    });
    s->sendChannelAndGroupStates();
    for (const QString ip : {"10.0.0.1", "10.0.0.2"}) {
        SCOPED_TRACE(ip.toStdString());
        // The order of the commands is checked too. AutoSoloedChannels is sent although no copy is
        // auto-soloed, and both kinds of hard solo are reported together under SoloedChannels.
        EXPECT_EQ(commandsTo(ip),
                  (QStringList{"SoloedChannels", "ActiveChannels", "GroupStates", "AutoSoloedChannels", "WirelessInfo"}));
        EXPECT_EQ(kstest::ids(lastValue(ip, "SoloedChannels")), (std::vector<int64_t>{copies[0]->csID(), copies[1]->csID()}));
        EXPECT_EQ(kstest::ids(lastValue(ip, "ActiveChannels")), (std::vector<int64_t>{copies[2]->csID()}));
        EXPECT_EQ(kstest::ids(lastValue(ip, "GroupStates")), (std::vector<int64_t>{0, 2, 1, 0, 0, 0, 0, 0}));
        const PlistValue info = lastValue(ip, "WirelessInfo");
        ASSERT_EQ(info.size(), 1);
        const PlistValue* entry = info.find(PlistValue::integer(0));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->value(u"Name").toString(), "RX A");
        EXPECT_EQ(entry->value(u"Frequency").toInt(), 606'500);
    }
    EXPECT_TRUE(commandsTo("").isEmpty());
}

TEST_F(SlotsTest, SlotSnapshotKeepsHardSolosAndPromotesHardGroups) {
    createStrips(3);
    auto* s = slot(2);
    clientSlots().addClient("10.0.0.3", 2);
    Snapshot snap;
    snap.setGroupNames(Snapshot::defaultGroupNames());
    // Snapshot groups count from 1, and 0 means no group. Strip 0 is in group 4, whose state is at
    // index 3 below; 99 is out of range and leaves strip 2 without any group.
    snap.channelSettings() = {{strip(0).csID(), 4}, {strip(1).csID(), 0}, {strip(2).csID(), 99}};
    s->setGroupStates({0, 0, 0, 2});
    auto& copies = s->channelStripControllers();
    copies[0]->state().setChannelState(ChannelStateActive);
    copies[1]->state().setChannelState(ChannelStateHardSolo);
    copies[2]->state().setChannelState(ChannelStateAutoSolo);
    // The new channel states are worked out from the slot's present group states, so those must be
    // set first. Group 4 has state 2, which lifts copy 0 from active to group hard solo. Copy 2
    // has no group left to hold it and goes off.
    s->updateControllersFromSnapshot(&snap);
    EXPECT_EQ(copies[0]->state().channelState(), ChannelStateGroupHardSolo);
    EXPECT_EQ(copies[1]->state().channelState(), ChannelStateHardSolo);
    EXPECT_EQ(copies[1]->state().assignedGroups(), std::vector<int>{0});
    EXPECT_EQ(copies[2]->state().channelState(), ChannelStateOff);
    EXPECT_TRUE(copies[2]->state().assignedGroups().empty());
    // The main strips are not touched.
    EXPECT_TRUE(strip(0).state().assignedGroups().empty());
    // Nothing automatic changed, so nothing was sent.
    EXPECT_TRUE(sent.empty());
    // A rebound slot keeps what the previous client left.
    clientSlots().removeClient("10.0.0.3");
    // Removing the last address empties the slot, yet its strip copies and group states stay, so
    // the next client starts from them.
    clientSlots().addClient("10.0.0.9", 2);
    EXPECT_EQ(copies[0]->state().channelState(), ChannelStateGroupHardSolo);
    EXPECT_EQ(s->groupStates()[3], 2);
}
