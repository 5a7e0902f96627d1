// The client command dispatcher on a real client server (loopback, a free
// port) with test clients connecting from distinct loopback addresses.

#include "chat/ChatController.h"
#include "chat/ChatManager.h"
#include "clients/ClientCommandDispatcher.h"
#include "clients/ClientManager.h"
#include "platform/KeyedArchive.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/ClientPeer.h"
#include "support/StripModelFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>

using ks::ClientCommandDispatcher;
using ks::ClientManager;
using ks::PlistValue;
using kstest::ClientPeer;
using kstest::waitUntil;

namespace {

// Text literals turn into PlistValue by implicit conversion, while numbers and booleans are
// wrapped by the caller, which fixes the plist type that goes on the wire. The tests depend on
// that difference: {"Value", "3"} sends text, not the integer 3.
PlistValue msg(std::initializer_list<std::pair<const char*, PlistValue>> entries) {
    return PlistValue::dictionary(entries);
}

// Fixture that puts a dispatcher behind the shared client server and talks to it through real
// loopback connections. A test calls connect(), usually bind(), then roundTrip(); the relay coming
// back marks the command as carried out, so state can be checked straight afterwards without
// sleeping. Effects land either in the slots, in the strips, or in the fields filled by the
// service callbacks and the notification observer.
class Dispatcher : public kstest::StripModelTest {
protected:
    void SetUp() override {
        StripModelTest::SetUp();
        // Slot messages go out through the real client server.
        clientSlots().setSendFunctions(nullptr, nullptr);
        // The server is one shared instance and TearDown leaves it listening, so a later test in
        // the same process finds it running and reuses its port. Only what hangs on it, the
        // delegate and the connections, is renewed per test.
        ClientManager& server = ClientManager::sharedInstance();
        if (!server.isListening()) {
            server.setAnnounces(false);
            // Port 0 lets the system choose, so the real number has to be read back from
            // serverPort() once listening has begun.
            server.setListenPort(0);
            server.startListening();
        }
        ASSERT_TRUE(server.isListening());
        port = server.serverPort();
        dispatcher = std::make_unique<ClientCommandDispatcher>(server, clientSlots());
        // These callbacks stand in for the desk. The fixed answers come back in the initial data,
        // for example 16 as ChannelCount, and the others write to fixture fields. They capture
        // this, so the dispatcher must not outlive the fixture.
        ClientCommandDispatcher::Services s;
        s.inputChannelCount = [] { return 16; };
        s.aacAvailable = [](int) { return true; };
        s.setConnectedText = [this](const QString& t) { connectedText = t; };
        s.setStreamingText = [this](const QString& t) { streamingText = t; };
        s.resetWarnings = [this] { ++warningResets; };
        s.updateRemotePlayers = [this](const QString& ip, const PlistValue& p) { remotePlayers[ip] = p; };
        // The server is handed a raw pointer while the fixture keeps ownership, which is why
        // TearDown clears the delegate before it destroys the dispatcher.
        server.setDelegate(dispatcher.get());
        dispatcher->setServices(std::move(s));
        // The chat adds its two commands, as in the program.
        chat = std::make_unique<ks::ChatController>(&server);
        chat->registerClientCommands(*dispatcher);
        // All five names feed one list, so posted also records the order across different
        // commands. Registering with this as the owner lets TearDown remove the five observers in
        // one call.
        for (const char* n : {"CSClicked", "CSLongClicked", "GroupClicked", "GroupLongClicked", "ChatMessage"})
            ks::NotificationCenter::defaultCenter().addObserver(
                n, [this](const ks::Notification& note) { posted.push_back(note); }, this);
        // A stored value would add a GroupColors message to the initial data, so a setting left by
        // an earlier test would change the expected sequence.
        ks::UserDefaults::standard().remove("groupColors");
    }
    // The order matters. Observers go first so that nothing more is appended to posted, then the
    // clients close and the server is given time to notice while the delegate still exists. Only
    // then is the delegate cleared and the dispatcher destroyed, followed by the chat whose
    // commands were registered with it.
    void TearDown() override {
        ks::NotificationCenter::defaultCenter().removeObservers(this);
        peers.clear();
        // Every connection of this test ends before the next one starts.
        waitUntil([] { return ClientManager::sharedInstance().connectedSockets().isEmpty(); });
        ClientManager::sharedInstance().setDelegate(nullptr);
        dispatcher.reset();
        chat.reset();
        StripModelTest::TearDown();
    }

    // A connected client that has had its greeting.
    ClientPeer& connect(const QString& from) {
        // Peers are held by pointer, so a reference returned earlier stays valid when a later
        // connect() makes the vector grow.
        peers.push_back(std::make_unique<ClientPeer>(port, from));
        ClientPeer& p = *peers.back();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(p.waitFor("ClientNames"));
        return p;
    }
    // Binds a client to a slot and waits for the end of its initial data.
    void bind(ClientPeer& p, int slot) {
        // The count is taken before sending, so the wait looks only at frames that arrive after
        // this request and cannot be satisfied by an older identical message.
        const size_t from = p.count();
        // send() returns the encoded body. The server relays those same bytes after the initial
        // data, so finding them again means the initial data has already arrived.
        const QByteArray body = p.send("ClientID", PlistValue::integer(slot));
        ASSERT_TRUE(p.waitForBody(body, from));
    }
    // Sends and waits for the relay: the dispatcher has then carried it out.
    // Every connected client gets the relay.
    void roundTrip(ClientPeer& p, const PlistValue& m) {
        // One starting position per peer, in the same order as peers, and recorded before the send
        // so that a quick relay is not missed. A peer that has disconnected is skipped in the wait
        // below.
        std::vector<size_t> from;
        for (auto& q : peers) from.push_back(q->count());
        const QByteArray body = p.send(m);
        for (size_t i = 0; i < peers.size(); ++i)
            if (peers[i]->isConnected())
                ASSERT_TRUE(peers[i]->waitForBody(body, from[i])) << m.value("Command").toString().toStdString();
    }

    quint16 port = 0;
    std::unique_ptr<ClientCommandDispatcher> dispatcher;
    std::unique_ptr<ks::ChatController> chat;
    std::vector<std::unique_ptr<ClientPeer>> peers;
    // Notifications in order of arrival. It is not cleared between commands, so indexes and sizes
    // in a test count from its start.
    std::vector<ks::Notification> posted;
    QString connectedText, streamingText;
    // Reads the shared chat manager rather than this fixture's controller, so it shows what a
    // registration really stored.
    static QStringList chatNames() {
        QStringList names;
        for (const ks::ChatClient& c : ks::ChatManager::sharedInstance().chatClients()) names << c.chatName;
        return names;
    }
    int warningResets = 0;
    std::map<QString, PlistValue> remotePlayers;
};

// Checks the complete sequence of frames, so an extra, missing or reordered message fails. The
// same client binds to slot 1 twice, first without and then with the optional data, which also
// shows that a repeated ClientID sends the whole set again.
TEST_F(Dispatcher, ClientIdGetsExactlyTheConditionalInitialDataThenItsOwnRelay) {
    createStrips(3);
    // The slot's own order is the reverse of the desk's.
    clientSlots().client(1)->updateWithControllers({mainList()[2], mainList()[1], mainList()[0]});
    ClientPeer& a = connect("127.0.0.1");

    // The snapshot flag also switches on the performer callback, so it accounts for the NewPlayer
    // messages as well as the snapshot ones.
    struct Case {
        bool groupColors;
        bool snapshot;
        QStringList expected;
    };
    const QStringList head{"InitialDataReady", "ChannelCount",       "ClientsEnabled", "SampleRate",
                           "Channels",         "SoloedChannels",     "ActiveChannels", "GroupStates",
                           "AutoSoloedChannels", "WirelessInfo",     "ChatMessageHistory", "AACAvailable",
                           "BatteryThreshold"};
    QStringList withAll = head;
    // Index 1 places GroupColors directly after the opening InitialDataReady.
    withAll.insert(1, "GroupColors");
    // Two NewPlayer messages for three strips, because the callback below has nothing to send for
    // strip 1.
    withAll << "NewPlayer" << "NewPlayer" << "Snapshot" << "GroupNames" << "GroupAssignments" << "SnapshotNames";
    const Case cases[] = {
        {false, false, head + QStringList{"ClientNames", "InitialDataReady", "ClientID"}},
        {true, true, withAll + QStringList{"ClientNames", "InitialDataReady", "ClientID"}},
    };
    for (const Case& c : cases) {
        if (c.groupColors) {
            PlistValue colors = PlistValue::array();
            for (int i = 0; i < 9; ++i) colors.append(msg({{"red", PlistValue::real(1)}}));
            ks::UserDefaults::standard().setValue("groupColors", colors);
        }
        // services() gives access to the set in use, so replacing a callback here takes effect at
        // the next ClientID. Both optional ones are emptied first so that a case starts from the
        // same state.
        auto& s = dispatcher->services();
        s.currentSnapshot = nullptr;
        s.playerNeededForRemote = nullptr;
        if (c.snapshot) {
            s.currentSnapshot = [] {
                return std::optional<ClientCommandDispatcher::SnapshotData>(
                    {msg({{"title", "Act 1"}}), PlistValue::array(), PlistValue::array()});
            };
            // Strips 0 and 2 have a performer the client lacks; they go out
            // in the slot's order, each for the strip at that position.
            s.playerNeededForRemote = [](int mainIndex, const QString& ip) {
                EXPECT_EQ(ip, "127.0.0.1");
                // An empty PlistValue means that the client needs no performer for that strip.
                // With the slot ordered 2, 1, 0, the calls yield "2", nothing and "0", hence the
                // "2,0" expected below.
                return mainIndex == 1 ? PlistValue() : msg({{"Name", PlistValue::string(QString::number(mainIndex))}});
            };
        }
        const size_t from = a.count();
        const QByteArray body = a.send("ClientID", PlistValue::integer(1));
        ASSERT_TRUE(a.waitForBody(body, from));
        QStringList got;
        for (const auto& f : a.framesSince(from)) got << f.command();
        EXPECT_EQ(got.join(","), c.expected.join(","));
        const auto frames = a.framesSince(from);
        // InitialDataReady brackets the data: false at the start, true at the end. The type check
        // and the opposite defaults, true here and false for the closing one, keep a missing or
        // wrongly typed value from passing.
        EXPECT_EQ(frames.front().value().type(), PlistValue::Type::Boolean);
        EXPECT_FALSE(frames.front().value().toBool(true));
        // The last frame is the relay of the request itself, so the closing InitialDataReady is
        // the one before it.
        EXPECT_TRUE(frames[frames.size() - 2].value().toBool(false));
        EXPECT_EQ(frames.back().body, body);  // the very bytes sent
        // The type is checked apart from the number, because a rate sent as an integer could still
        // read as 48000.0.
        EXPECT_EQ(a.last("SampleRate").value().type(), PlistValue::Type::Real);
        EXPECT_EQ(a.last("SampleRate").value().toReal(), 48000.0);
        EXPECT_EQ(a.last("Channels").value().size(), 3);
        EXPECT_EQ(a.last("ChannelCount").value().toInt(), 16);
        // Four names, one fewer than the slot numbers 0 to 4.
        EXPECT_EQ(a.last("ClientNames").value().size(), 4);
        if (c.snapshot) {
            QStringList players;
            for (const auto& f : frames)
                if (f.command() == "NewPlayer") players << f.value().value("Name").toString();
            EXPECT_EQ(players.join(","), "2,0");
            EXPECT_EQ(a.last("Channels").value().size(), 3);
            // The snapshot's own arrays are empty, yet there are three assignments, matching the
            // three strips.
            EXPECT_EQ(a.last("GroupAssignments").value().size(), 3);
        }
    }
    EXPECT_EQ(clientSlots().clientWithIP("127.0.0.1"), clientSlots().client(1));
    // Slots count from 0 but the label counts from 1, so slot 1 reads "Client 2".
    EXPECT_EQ(connectedText, "Connected to: Client 2");
    // A slot number outside 0 to 4: bound nowhere, no initial data, still relayed.
    const size_t from = a.count();
    const QByteArray body = a.send("ClientID", PlistValue::integer(7));
    ASSERT_TRUE(a.waitForBody(body, from));
    // A single frame, the relay, proves that no initial data was sent. The refused number also
    // ends the earlier binding to slot 1, which leaves the label without a name.
    EXPECT_EQ(a.framesSince(from).size(), 1u);
    EXPECT_EQ(clientSlots().clientWithIP("127.0.0.1"), nullptr);
    EXPECT_EQ(connectedText, "Connected to: ");
}

// Runs the commands one after another on the same slot, so later steps build on earlier ones:
// playback needs the buffer allocated midway, and the notification checks count from the first
// click.
TEST_F(Dispatcher, EveryCommandTakesEffect) {
    createStrips(3);
    for (int s = 0; s < 4; ++s) clientSlots().client(s)->updateWithControllers(mainList());
    ClientPeer& a = connect("127.0.0.2");
    ClientPeer& b = connect("127.0.0.3");
    // Both clients share slot 0, so that streams, which are kept per address, can be told apart
    // within one slot.
    bind(a, 0);
    bind(b, 0);
    ks::RemoteClient* slot = clientSlots().client(0);
    const int64_t id0 = strip(0).csID(), id1 = strip(1).csID();

    roundTrip(a, msg({{"Command", "SoloOn"}, {"Value", PlistValue::boolean(false)}}));
    EXPECT_FALSE(slot->soloOn());
    // The mode is an integer; a boolean true is refused, as the test of wrong types shows.
    roundTrip(a, msg({{"Command", "StreamingMode"}, {"Value", PlistValue::integer(1)}}));
    EXPECT_TRUE(slot->wantsCompressedAudio());
    roundTrip(a, msg({{"Command", "StreamingChannels"}, {"Value", PlistValue::integer(2)}}));
    EXPECT_EQ(slot->streamingChannels(), 2);
    EXPECT_TRUE(logged("Received streaming channels 2"));

    // Streams per address.
    roundTrip(a, msg({{"Command", "StartStream"}}));
    roundTrip(b, msg({{"Command", "StartStream"}}));
    EXPECT_EQ(slot->streamTo(), (QSet<QString>{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(streamingText, "Streaming to: 127.0.0.3");
    roundTrip(a, msg({{"Command", "StopStream"}}));
    EXPECT_EQ(slot->streamTo(), (QSet<QString>{"127.0.0.3"}));
    EXPECT_EQ(streamingText, "Streaming: OFF");

    // Playback needs a history; the delay is kept as asked within range.
    roundTrip(a, msg({{"Command", "PlaybackStarted"}, {"CSID", PlistValue::integer(id0)},
                      {"DelayInSamples", PlistValue::integer(4800)}}));
    // -1 stands for no strip being played. The request named a valid strip, but that strip had no
    // audio history yet.
    EXPECT_EQ(slot->playedCSID(), -1);
    ASSERT_TRUE(strip(0).allocateAudioBuffer(2));
    // Must follow the allocation: the slot's controllers take up the strip's new buffer here, and
    // without it the request below would still find no history.
    slot->updateLongBufferReferences();
    roundTrip(a, msg({{"Command", "PlaybackStarted"}, {"CSID", PlistValue::integer(id0)},
                      {"DelayInSamples", PlistValue::integer(4800)}}));
    EXPECT_EQ(slot->playedCSID(), id0);
    EXPECT_EQ(slot->delayInSamples(), 4800);
    // A delay beyond any history is clamped; playback starts within the history.
    roundTrip(a, msg({{"Command", "PlaybackStarted"}, {"CSID", PlistValue::integer(id0)},
                      {"DelayInSamples", PlistValue::integer(int64_t(1) << 40)}}));
    // The request was 2^40, or 1,099,511,627,776 samples, and is held at 2,147,483,647 instead of
    // wrapping to some other number. The playback pointer is limited separately, to 0 to 95,999
    // within the 2 * 48000 samples checked below.
    EXPECT_EQ(slot->delayInSamples(), INT32_MAX);
    EXPECT_GE(slot->controllerByID(id0)->playbackPointer(), 0);
    EXPECT_LT(slot->controllerByID(id0)->playbackPointer(), 2 * 48000);
    roundTrip(a, msg({{"Command", "PlaybackStopped"}, {"CSID", PlistValue::integer(id0)}}));
    EXPECT_EQ(slot->playedCSID(), -1);
    EXPECT_EQ(slot->delayInSamples(), 0);

    // Clicks and groups become notifications with the sender's address.
    roundTrip(a, msg({{"Command", "ChannelClicked"}, {"Value", PlistValue::integer(id1)}}));
    roundTrip(a, msg({{"Command", "ChannelLongClicked"}, {"Value", PlistValue::integer(id0)}}));
    roundTrip(b, msg({{"Command", "GroupClicked"}, {"Value", PlistValue::integer(3)}}));
    roundTrip(b, msg({{"Command", "GroupLongClicked"}, {"Value", PlistValue::integer(8)}}));
    roundTrip(a, msg({{"Command", "ChatMessageFromClient"},
                      {"Value", msg({{"message", "hi"}, {"sender", "Anna"}, {"recipient", "All"}})}}));
    roundTrip(a, msg({{"Command", "ChatMessageFromClient"}, {"type", PlistValue::integer(5)},
                      {"Value", msg({{"message", "page"}, {"sender", "Anna"}, {"recipient", "All"}})}}));
    // Six messages were sent but five notifications are expected: four clicks and the chat text
    // "hi". The chat message with type 5 beside its Command adds none under the observed names.
    ASSERT_EQ(posted.size(), 5u);
    const std::vector<std::tuple<QString, qlonglong, QString>> expected{
        {"CSClicked", id1, "127.0.0.2"},
        {"CSLongClicked", id0, "127.0.0.2"},
        {"GroupClicked", 3, "127.0.0.3"},
        {"GroupLongClicked", 8, "127.0.0.3"}};
    // Only the four clicks carry an index and a sender address in this form; the chat notification
    // at position 4 is checked by its own keys.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(posted[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(posted[i].userInfo.value("index").toLongLong(), std::get<1>(expected[i]));
        EXPECT_EQ(posted[i].userInfo.value("sender").toString(), std::get<2>(expected[i]));
    }
    EXPECT_EQ(posted[4].name, "ChatMessage");
    EXPECT_EQ(posted[4].userInfo.value("message").toString(), "hi");
    EXPECT_EQ(posted[4].userInfo.value("recipient").toString(), "All");

    // Chat registration answers everyone.
    const size_t bFrom = b.count();
    // The relay does not prove that the chat's answers have arrived, so b waits for them
    // separately, starting from the count taken before the request.
    roundTrip(a, msg({{"Command", "RegisterToChat"}, {"Value", "Anna"}}));
    EXPECT_EQ(chatNames().join(","), "Anna");
    ASSERT_TRUE(b.waitFor("ChatColors", bFrom));
    EXPECT_TRUE(b.last("ChatColors").value().contains(u"Anna"));
    EXPECT_TRUE(b.waitFor("ChatClients", bFrom));

    // Performer inventory: dictionaries only.
    roundTrip(a, msg({{"Command", "ExistingPlayers"},
                      {"Value", PlistValue::array({msg({{"DisplayName", "Kim"}, {"Version", PlistValue::integer(2)}}),
                                                   PlistValue::string("junk")})}}));
    // Two entries were sent and one is kept, because the text "junk" is not a dictionary.
    ASSERT_EQ(remotePlayers["127.0.0.2"].size(), 1);

    roundTrip(b, msg({{"Command", "ResetWarnings"}}));
    EXPECT_EQ(warningResets, 1);

    // Clear keeps hard solos; HardClear clears everything. Both send the five states.
    slot->controllerByID(id0)->state().setChannelState(ks::ChannelStateHardSolo);
    // One hard solo and one plain active strip, so that a single Clear shows both outcomes: the
    // first stays and the second goes off.
    slot->controllerByID(id1)->state().setChannelState(ks::ChannelStateActive);
    size_t aFrom = a.count();
    roundTrip(a, msg({{"Command", "Clear"}}));
    EXPECT_EQ(slot->controllerByID(id0)->state().channelState(), ks::ChannelStateHardSolo);
    EXPECT_EQ(slot->controllerByID(id1)->state().channelState(), ks::ChannelStateOff);
    QStringList got;
    for (const auto& f : a.framesSince(aFrom)) got << f.command();
    // The relay comes last, so the five state messages are already there when roundTrip() returns.
    EXPECT_EQ(got.join(","), "SoloedChannels,ActiveChannels,GroupStates,AutoSoloedChannels,WirelessInfo,Clear");
    EXPECT_EQ(kstest::ids(a.last("SoloedChannels").value()), std::vector<int64_t>{id0});
    roundTrip(a, msg({{"Command", "HardClear"}}));
    EXPECT_EQ(slot->controllerByID(id0)->state().channelState(), ks::ChannelStateOff);

    // The main strip's runtime state is reset.
    strip(1).state().warningOn = true;
    // Sent by b but applied to the desk's own strip, not to a copy in the slot.
    roundTrip(b, msg({{"Command", "ResetChannel"}, {"Value", PlistValue::integer(id1)}}));
    EXPECT_FALSE(strip(1).state().warningOn);

    // A disconnect unbinds the address and updates the label.
    peers[0]->disconnect();
    ASSERT_TRUE(waitUntil([&] { return !slot->ipAddresses().contains("127.0.0.2"); }));
    // b is still bound to slot 0, so the label keeps that slot's name.
    EXPECT_EQ(connectedText, "Connected to: Client 1");
}

// Sends malformed or out-of-range commands from a bound client and compares the state with the
// same baseline after each one. Where a strip is named, its id is a valid one, so a refusal is due
// to the type or to a missing field and not to an unknown strip.
TEST_F(Dispatcher, WrongTypedValuesChangeNothingAndAreStillRelayed) {
    createStrips(2);
    clientSlots().client(2)->updateWithControllers(mainList());
    ClientPeer& a = connect("127.0.0.4");
    bind(a, 2);
    ks::RemoteClient* slot = clientSlots().client(2);
    // With a history in place, a refused PlaybackStarted cannot be explained by a missing buffer,
    // which would also leave playedCSID at -1.
    ASSERT_TRUE(strip(0).allocateAudioBuffer(2));
    slot->updateLongBufferReferences();
    const int64_t id = strip(0).csID();
    const PlistValue idText = PlistValue::string(QString::number(id));

    // Some entries have the right type and fail on range alone: group 9, where 8 is accepted
    // elsewhere, and streaming channels 0 and 3, where 2 is accepted. The last three have a
    // Command that is a number, absent or unknown.
    const PlistValue cases[] = {
        msg({{"Command", "ClientID"}, {"Value", "3"}}),
        msg({{"Command", "ClientID"}, {"Value", PlistValue::real(3.0)}}),
        msg({{"Command", "ClientID"}}),
        msg({{"Command", "ChannelClicked"}, {"Value", idText}}),
        msg({{"Command", "ChannelLongClicked"}, {"Value", PlistValue::real(double(id))}}),
        msg({{"Command", "GroupClicked"}, {"Value", "2"}}),
        msg({{"Command", "GroupClicked"}, {"Value", PlistValue::integer(9)}}),
        msg({{"Command", "GroupLongClicked"}, {"Value", PlistValue::array()}}),
        msg({{"Command", "SoloOn"}, {"Value", "NO"}}),
        msg({{"Command", "StreamingMode"}, {"Value", PlistValue::boolean(true)}}),
        msg({{"Command", "StreamingChannels"}, {"Value", PlistValue::integer(3)}}),
        msg({{"Command", "StreamingChannels"}, {"Value", PlistValue::integer(0)}}),
        msg({{"Command", "StreamingChannels"}, {"Value", "2"}}),
        msg({{"Command", "PlaybackStarted"}, {"CSID", idText}, {"DelayInSamples", PlistValue::integer(480)}}),
        msg({{"Command", "PlaybackStarted"}, {"CSID", PlistValue::integer(id)}, {"DelayInSamples", "480"}}),
        msg({{"Command", "PlaybackStarted"}, {"CSID", PlistValue::integer(id)}}),
        msg({{"Command", "RegisterToChat"}, {"Value", PlistValue::integer(5)}}),
        msg({{"Command", "ChatMessageFromClient"}, {"Value", "hello"}}),
        msg({{"Command", "ExistingPlayers"}, {"Value", msg({{"DisplayName", "Kim"}})}}),
        msg({{"Command", "ResetChannel"}, {"Value", idText}}),
        msg({{"Command", PlistValue::integer(4)}, {"Value", PlistValue::integer(1)}}),
        msg({{"Value", PlistValue::integer(1)}}),
        msg({{"Command", "NoSuchCommand"}, {"Value", PlistValue::data(QByteArray(3, 'x'))}}),
    };
    // Raised beforehand so that a ResetChannel wrongly accepted would show as a cleared warning.
    strip(0).state().warningOn = true;
    for (const PlistValue& m : cases) {
        SCOPED_TRACE(m.value("Command").toString().toStdString());
        roundTrip(a, m);
        // Still slot 2: an invalid ClientID type leaves the binding alone, unlike an integer
        // outside the range, which removes it.
        EXPECT_EQ(clientSlots().clientWithIP("127.0.0.4"), slot);
        EXPECT_TRUE(slot->soloOn());
        EXPECT_FALSE(slot->wantsCompressedAudio());
        EXPECT_EQ(slot->streamingChannels(), 1);
        EXPECT_EQ(slot->playedCSID(), -1);
        EXPECT_EQ(slot->delayInSamples(), 0);
        EXPECT_TRUE(posted.empty());
        EXPECT_TRUE(chatNames().isEmpty());
        EXPECT_TRUE(remotePlayers.empty());
        EXPECT_TRUE(strip(0).state().warningOn);
    }
    EXPECT_TRUE(logged("EMPTY DICTIONARY RECEIVED!"));

    // A body that does not decode is not relayed; the next message is.
    const size_t from = a.count();
    a.sendBody(QByteArray("bplist00garbage"));
    // Serves as a marker sent after the bad body on the same connection. Once its relay is back, a
    // count of one shows that the bad body was not relayed and that the connection survived it.
    const QByteArray body = a.send("iOSClientVersion", PlistValue::string("3.1"));
    ASSERT_TRUE(a.waitForBody(body, from));
    EXPECT_EQ(a.framesSince(from).size(), 1u);
}

// Follows one address through slots 1, 3 and 4 to show that an address belongs to one slot at a
// time and that streaming does not move along with it.
TEST_F(Dispatcher, RebindingToAnotherSlotEndsTheOldSlotsStream) {
    ClientPeer& a = connect("127.0.0.5");
    // WantsToStream in the binding message starts the stream at once, without a separate
    // StartStream.
    roundTrip(a, msg({{"Command", "ClientID"}, {"Value", PlistValue::integer(1)},
                      {"WantsToStream", PlistValue::boolean(true)}}));
    EXPECT_TRUE(clientSlots().client(1)->streamTo().contains("127.0.0.5"));
    roundTrip(a, msg({{"Command", "ClientID"}, {"Value", PlistValue::integer(3)}}));
    EXPECT_FALSE(clientSlots().client(1)->isStreaming());
    // The second ClientID does not ask to stream, so the new slot stays silent although the old
    // one was streaming.
    EXPECT_FALSE(clientSlots().client(3)->isStreaming());
    EXPECT_EQ(clientSlots().clientWithIP("127.0.0.5"), clientSlots().client(3));
    // Slot 4 is the Master: its strips are the desk's own.
    createStrips(2);
    const size_t from = a.count();
    roundTrip(a, msg({{"Command", "ClientID"}, {"Value", PlistValue::integer(4)}}));
    EXPECT_EQ(clientSlots().clientWithIP("127.0.0.5"), clientSlots().client(4));
    ASSERT_TRUE(a.waitFor("Channels", from));
    // No updateWithControllers() call was made for this slot, so the two channels come straight
    // from the desk.
    EXPECT_EQ(a.last("Channels").value().size(), 2);
    EXPECT_EQ(connectedText, "Connected to: Master");
}

}  // namespace
