// Wisycom MRK960 units and MRK980 receivers against fakes on loopback.
#include "support/FakeBinaryReceivers.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/ReceiverNames.h"
#include "wireless/Wisycom980Handler.h"
#include "wireless/WisycomHandler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using ks::WirelessDevice;
using ks::WirelessManager;
using kstest::FakeMrk960Unit;
using kstest::FakeMrk980Receiver;

namespace {

// Returns the first n requests as pairs of command and destination. STATUS polls (0x0D) are left
// out, because how many of them get in between depends on timing.
QList<QPair<int, int>> opening(const FakeMrk960Unit& unit, int n) {
    QList<QPair<int, int>> out;
    for (const auto& r : unit.requests)
        if (r.command != 0x0D && out.size() < n) out.append({r.command, r.destination});
    return out;
}

// Sets one receiver name per map entry, with the receiver's address as the key. Tests change other
// fields, such as rssiA or badCheck, after this call.
void listUnit(FakeMrk960Unit& unit, const QMap<int, QByteArray>& names) {
    for (auto it = names.begin(); it != names.end(); ++it) unit.receivers[it.key()].name = it.value();
}

}  // namespace

// Follows one connection from discovery to polling: OPEN (0x00) and NETBUILD (0x11) go to 0xFF,
// then each receiver gets OPEN and NAME (0x20) from the highest address down. Polling starts after
// the last name and runs upward.
TEST(WisycomMrk960, OpensHighestAddressFirstThenPollsInTurn) {
    kstest::WirelessEnvironment env;
    FakeMrk960Unit unit("127.0.0.61");
    ASSERT_TRUE(unit.listen());
    // The fake knows its port once it listens, and the handler takes the port from this setting,
    // so both steps come before doDiscovery().
    ks::WirelessPorts::wisycomTcp = unit.port();
    // NETBUILD's number decides which addresses are opened: 8 leads to 7, 6, 3 and 2, and 4 in the
    // later tests leads to 3 and 2.
    unit.netbuildN = 8;
    listUnit(unit, {{2, "RX 2"}, {3, "RX 3"}, {6, "RX 6"}, {7, "RX 7"}});
    unit.receivers[3].rssiA = 10;
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.61", 4}, {"127.0.0.61", 4}};  // listed twice: one connection
    m.doDiscovery();

    // Nine polls mean that two full rounds of four are over, so the first eight entries compared
    // below are settled.
    ASSERT_TRUE(kstest::waitUntil([&] { return unit.statusOrder().size() >= 9; }));
    const QList<QPair<int, int>> expected = {{0x00, 0xFF}, {0x11, 0xFF}, {0x00, 7}, {0x20, 7}, {0x00, 6},
                                             {0x20, 6},    {0x00, 3},    {0x20, 3}, {0x00, 2}, {0x20, 2}};
    EXPECT_EQ(opening(unit, 20), expected);
    EXPECT_EQ(unit.statusOrder().mid(0, 8), QList<int>({2, 3, 6, 7, 2, 3, 6, 7}));
    EXPECT_EQ(unit.connectionsAccepted(), 1);
    EXPECT_EQ(env.log.count("All names received, start receiving status"), 1);
    EXPECT_EQ(env.log.count("NAME received from 7 sending OPEN to 6"), 1);

    WirelessDevice* d = m.device("RX 2");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ip, "127.0.0.61");
    EXPECT_EQ(d->channel, "2");
    EXPECT_EQ(d->deviceType, 4u);
    EXPECT_EQ(d->rfA, 100);
    EXPECT_EQ(d->rfB, 50);
    EXPECT_EQ(d->rf, 100);
    EXPECT_TRUE(d->isA_active);
    EXPECT_FALSE(d->isB_active);
    EXPECT_EQ(d->battery, 75);
    // 10 * 100 / 255 is 3.9, truncated to 3. The total stays at 50 because antenna B is the
    // stronger one.
    EXPECT_EQ(m.device("RX 3")->rfA, 3);
    EXPECT_EQ(m.device("RX 3")->rf, 50);

    // A pass while connected opens nothing new.
    m.doDiscovery();
    // The wait gives an unwanted second connection time to arrive; without it the count would be
    // read too early to prove anything.
    kstest::spin(100);
    EXPECT_EQ(unit.connectionsAccepted(), 1);
}

// Receiver 3 is opened before receiver 2, so the bad reply comes first, and a record for GOOD
// shows that the sequence went on after it.
TEST(WisycomMrk960, ABadNameReplyCreatesNoRecordAndTheNextReceiverIsStillOpened) {
    kstest::WirelessEnvironment env;
    FakeMrk960Unit unit("127.0.0.62");
    ASSERT_TRUE(unit.listen());
    ks::WirelessPorts::wisycomTcp = unit.port();
    unit.netbuildN = 4;
    listUnit(unit, {{2, "GOOD"}, {3, "BAD"}});
    unit.receivers[3].badCheck = true;
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.62", 4}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("GOOD") != nullptr; }));
    // Meaningful only after the wait for GOOD, since by then receiver 3 has had its turn.
    EXPECT_EQ(m.device("BAD"), nullptr);
    const QList<QPair<int, int>> expected = {{0x00, 3}, {0x20, 3}, {0x00, 2}, {0x20, 2}};
    // mid(2) skips the OPEN and NETBUILD sent to 0xFF.
    EXPECT_EQ(opening(unit, 20).mid(2), expected);
    // Opening is over: the receiver that answered is polled, the other not.
    ASSERT_TRUE(kstest::waitUntil([&] { return unit.statusOrder().size() >= 4; }));
    EXPECT_EQ(unit.statusOrder().mid(0, 4), QList<int>({2, 2, 2, 2}));

    // A STATUS reply whose sequence byte is escaped on the wire is still read.
    QByteArray payload(6, '\0');
    // Payload byte 1 is the level of antenna A: 128 * 100 / 255 gives 50. Byte 4 holds the antenna
    // flags, where 0x02 is B. The battery byte stays 0, so its valid flags are clear and the
    // battery reads -1.
    payload[1] = char(128);
    payload[4] = 0x02;
    // The sequence number 0xC0 equals the start byte, so on the wire it has to become 7D E0, or
    // the receiving side would see a new frame begin there.
    const QByteArray status = FakeMrk960Unit::reply(2, 0x0D, payload, 0xC0);
    ASSERT_EQ(status.mid(3, 2).toHex(), "7de0");
    unit.sendRaw(status);
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("GOOD")->rfA == 50; }));
    EXPECT_TRUE(m.device("GOOD")->isB_active);
    EXPECT_EQ(m.device("GOOD")->battery, -1);
}

// Three units open at the same time: one answers fully, one has a silent receiver and one has no
// receivers. The complete unit comes last in the address list, so it would have to wait if units
// were opened one after another.
TEST(WisycomMrk960, AUnitStillOpeningDoesNotHoldUpAnother) {
    kstest::WirelessEnvironment env;
    FakeMrk960Unit a("127.0.0.67"), b("127.0.0.68"), empty("127.0.0.69");
    ASSERT_TRUE(a.listen());
    // The port setting holds one value for all units, so the fakes share a port and differ by
    // loopback address.
    ASSERT_TRUE(b.listen(a.port()));
    ASSERT_TRUE(empty.listen(a.port()));
    ks::WirelessPorts::wisycomTcp = a.port();
    a.netbuildN = 4;
    listUnit(a, {{2, "A2"}, {3, "A3"}});
    b.netbuildN = 4;
    listUnit(b, {{3, "B3"}});  // receiver 2 never answers its OPEN
    empty.netbuildN = 1;       // no receiver at all
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.68", 4}, {"127.0.0.69", 4}, {"127.0.0.67", 4}};
    m.doDiscovery();
    // Unit a is already being polled here, whether or not b has got past its silent receiver.
    ASSERT_TRUE(kstest::waitUntil([&] { return a.statusOrder().size() >= 6; }));
    EXPECT_NE(m.device("B3"), nullptr);
    // The unit without receivers gets OPEN and NETBUILD, nothing more.
    EXPECT_EQ(opening(empty, 20), (QList<QPair<int, int>>{{0x00, 0xFF}, {0x11, 0xFF}}));
    // Once its silent slot has been passed over, b's receiver that answered
    // is polled, with levels.
    b.receivers[3].rssiA = 20;
    // The limit is longer than elsewhere because the wait for receiver 2 has to run out first. 20
    // * 100 / 255 is 7.8, so a level of 7 shows that the changed value came in through a poll.
    ASSERT_TRUE(kstest::waitUntil([&] { return b.statusOrder().size() >= 3 && m.device("B3")->rfA == 7; }, 15000));
    EXPECT_EQ(b.statusOrder().mid(0, 3), QList<int>({3, 3, 3}));
    EXPECT_EQ(env.log.countContaining("WISYCOM 127.0.0.68: receiver 2 does not answer; passed over"), 1);
    // Passing over a silent receiver keeps the connection; the unit is not dialled again.
    EXPECT_EQ(b.connectionsAccepted(), 1);
}

// A unit that takes the connection and never answers OPEN lets it go by the
// read time-out, and the next pass connects again.
TEST(WisycomMrk960, AUnitThatNeverAnswersIsConnectedAgain) {
    // Short, so that the silent connection is dropped well within the wait below. Other tests use
    // 60.0 to keep this time-out out of their way.
    ks::WirelessTiming::binaryTimeout = 1.0;
    kstest::WirelessEnvironment env;
    FakeMrk960Unit unit("127.0.0.64");
    ASSERT_TRUE(unit.listen());
    ks::WirelessPorts::wisycomTcp = unit.port();
    unit.answers = false;
    unit.netbuildN = 4;
    listUnit(unit, {{2, "LATE"}, {3, "LATER"}});
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.64", 4}};
    m.doDiscovery();
    // Waits for a connection and a first request before looking for the drop. Otherwise the next
    // condition, no open connections, could already hold before the unit was ever reached.
    ASSERT_TRUE(kstest::waitUntil([&] { return unit.connectionsAccepted() == 1 && !unit.requests.isEmpty(); }));
    ASSERT_TRUE(kstest::waitUntil([&] { return unit.openConnections() == 0; }, 10000));
    // The handler has to forget the connection too, because a discovery pass skips a unit that it
    // still counts as connected.
    EXPECT_EQ(m.wisycomHandler()->connectedCount(), 0);
    unit.answers = true;
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("LATE") && !unit.statusOrder().isEmpty(); }));
    EXPECT_EQ(unit.connectionsAccepted(), 2);
}

// Checks that records which already exist move over to a new connection and that polling starts
// again there.
TEST(WisycomMrk960, AReconnectedUnitIsPolledAgainAtOnce) {
    ks::WirelessTiming::binaryTimeout = 60.0;
    kstest::WirelessEnvironment env;
    FakeMrk960Unit unit("127.0.0.63");
    ASSERT_TRUE(unit.listen());
    ks::WirelessPorts::wisycomTcp = unit.port();
    unit.netbuildN = 4;
    listUnit(unit, {{2, "LEAD"}, {3, "BACK"}});
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.63", 4}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return unit.statusOrder().size() >= 2; }));

    unit.dropConnections();
    // The handler has to notice the close before the next pass, or that pass would open nothing.
    ASSERT_TRUE(kstest::waitUntil([&] { return m.wisycomHandler()->connectedCount() == 0; }));
    // The fake's poll list runs on across connections, so new polls are counted from here. Four
    // more are two rounds over both receivers.
    const qsizetype before = unit.statusOrder().size();
    m.doDiscovery();
    // The old records are bound to the new connection by their NAME replies.
    ASSERT_TRUE(kstest::waitUntil([&] { return unit.statusOrder().size() >= before + 4; }));
    EXPECT_EQ(unit.connectionsAccepted(), 2);
    // Both receivers of a unit share its one socket. The next check rules out that they are equal
    // just because both are null.
    EXPECT_EQ(m.device("LEAD")->tcpSocket.data(), m.device("BACK")->tcpSocket.data());
    EXPECT_NE(m.device("LEAD")->tcpSocket.data(), nullptr);
}

// One MRK980 serves two channels, each with its own record. A record appears once its channel has
// a name, and the status replies then fill in the levels.
TEST(WisycomMrk980, StatusAndNamesOfBothChannels) {
    // Shortens the interval at which names are asked again, so the later rename of channel 1 is
    // picked up quickly.
    ks::WirelessTiming::wisycomNameMs = 200;
    kstest::WirelessEnvironment env;
    FakeMrk980Receiver rx("127.0.0.64");
    ASSERT_TRUE(rx.listen());
    ks::WirelessPorts::wisycomTcp = rx.port();
    rx.channels[0].name = "LEAD VOX";
    rx.channels[1].name = "";  // no name yet: no record
    rx.channels[1].rssiA = -7;
    rx.channels[1].rssiB = 127;
    rx.channels[1].batteryValid = 0;
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.64", 13}};
    m.doDiscovery();

    // The name alone creates the record, so the wait also asks for lastSeen and quality, which
    // show that a status reply has been applied.
    ASSERT_TRUE(kstest::waitUntil([&] {
        WirelessDevice* d = m.device("LEAD VOX");
        return d && d->lastSeen > 0 && d->quality == 5;
    }));
    WirelessDevice* d = m.device("LEAD VOX");
    EXPECT_EQ(d->channel, "0");
    EXPECT_EQ(d->deviceType, 13u);
    EXPECT_EQ(d->rfA, 50);
    EXPECT_EQ(d->rfB, 20);
    EXPECT_EQ(d->rf, 50);
    EXPECT_TRUE(d->isA_active);
    EXPECT_FALSE(d->isB_active);
    EXPECT_EQ(d->battery, 80);
    EXPECT_EQ(rx.commandZeroRequests, 1);
    // Channel 1 has an empty name, so LEAD VOX and the demo receiver are the only records.
    EXPECT_EQ(m.devices().size(), 2u);  // with the demo receiver

    // The name asked again every few seconds brings channel 1 in.
    rx.channels[1].name = "GTR";
    ASSERT_TRUE(kstest::waitUntil([&] {
        WirelessDevice* g = m.device("GTR");
        // MRK980 levels are value * 100 / 70 and are not held to 0..100: 127 gives 181 and -7
        // gives -10.
        return g && g->rf == 181;
    }));
    WirelessDevice* g = m.device("GTR");
    EXPECT_EQ(g->channel, "1");
    EXPECT_EQ(g->rfA, -10);
    EXPECT_EQ(g->rfB, 181);
    // batteryValid is 0 for this channel, so the battery stays unknown.
    EXPECT_EQ(g->battery, -1);
    EXPECT_GE(rx.nameRequests, 4);
    EXPECT_GT(rx.statusRequests, 3);
}

// Sends random bytes over real connections and then one good reply to each handler. The record
// made from that reply proves that the connection and the frame reassembly still work.
TEST(WisycomFuzz, HandlersSurviveRandomFrames) {
    ks::WirelessTiming::binaryTimeout = 60.0;
    kstest::WirelessEnvironment env;
    FakeMrk960Unit unit("127.0.0.65");
    FakeMrk980Receiver rx("127.0.0.66");
    ASSERT_TRUE(unit.listen());
    ASSERT_TRUE(rx.listen());
    WirelessManager& m = env.manager();
    QRandomGenerator rng(2101);
    // Builds 400 pieces of up to 59 random bytes. The last piece has an odd index and so ends with
    // 0xC1, which keeps an unfinished frame from swallowing the good reply sent next.
    auto randomFrames = [&] {
        QByteArray out;
        for (int i = 0; i < 400; ++i) {
            QByteArray f(static_cast<qsizetype>(rng.bounded(0, 60)), '\0');
            for (char& c : f) c = static_cast<char>(rng.bounded(256));
            // Every other one framed by a start and an end byte.
            out += i % 2 ? QByteArray(1, char(0xC0)) + f + QByteArray(1, char(0xC1)) : f;
        }
        return out;
    };

    // MRK960: random frames on an opened unit, then a NAME reply that must still be read.
    ks::WirelessPorts::wisycomTcp = unit.port();
    unit.netbuildN = 4;
    unit.receivers[2].name = "TWO";
    unit.receivers[3].name = "THREE";
    m.deviceIPs() = {{"127.0.0.65", 4}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return !unit.statusOrder().isEmpty(); }));
    for (int round = 0; round < 5; ++round) unit.sendRaw(randomFrames());
    // Address 9 belongs to neither receiver set up above, so the record can only come from this
    // reply. The name is padded with zero bytes to the 12 that a NAME reply carries.
    unit.sendRaw(FakeMrk960Unit::reply(9, 0x20, QByteArray("LAST").leftJustified(12, '\0')));
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("LAST") != nullptr; }));

    // MRK980 likewise.
    ks::WirelessPorts::wisycomTcp = rx.port();
    m.deviceIPs() = {{"127.0.0.66", 13}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return rx.statusRequests > 0; }));
    for (int round = 0; round < 5; ++round) rx.sendRaw(randomFrames());
    rx.sendRaw(FakeMrk980Receiver::nameReply(1, "LAST980"));
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device("LAST980") != nullptr; }));
    // Random frames may have created records as well, and their names have to meet the same rule
    // as the good ones.
    for (const auto& [key, d] : m.devices()) EXPECT_TRUE(ks::rxname::isStorable(d->name)) << key.toStdString();
}
