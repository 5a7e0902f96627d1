// The receiver table, its discovery pass and time-out, and what the manager
// sets up when it is created.
#include "platform/UdpSocket.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/ReceiverFamilyHandler.h"
#include "wireless/ShureHandler.h"
#include "wireless/UHFRHandler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <gtest/gtest.h>

using ks::WirelessDevice;
using ks::WirelessManager;

namespace {

// Puts a record straight into the table, without a reply or a parser, so a test can choose its age
// through lastSeen, in seconds of ks::Clock. The manager takes ownership; the returned pointer is
// good until the record is removed.
WirelessDevice* addRecord(WirelessManager& m, const QString& name, const QString& ip, const QString& ch,
                          unsigned make, double lastSeen) {
    auto d = std::make_unique<WirelessDevice>();
    d->name = name;
    d->ip = ip;
    d->channel = ch;
    d->deviceType = make;
    d->lastSeen = lastSeen;
    return m.addDevice(std::move(d));
}

}  // namespace

TEST(WirelessManager, CreationBuildsHandlersSocketsAndTheDemoReceiver) {
    // This has to be stored before the environment is made, because the manager reads the list
    // when it is created. The third entry is a bare string where an address and type pair is
    // expected.
    ks::UserDefaults::standard().setValue(
        "UserIPS", ks::PlistValue::array({ks::PlistValue::array({"10.0.0.5", ks::PlistValue::integer(0)}),
                                          ks::PlistValue::array({"10.0.0.6", ks::PlistValue::integer(3)}),
                                          ks::PlistValue("garbage")}));
    const double before = ks::Clock::now();
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();

    // Handlers in their order (the text families sit between them).
    const std::vector<void*> order = {m.shureHandler(), m.uhfrHandler(),  m.emHandler(),
                                      m.wisycomHandler(), m.sonyHandler(), m.s1046Handler(),
                                      m.wisycom980Handler()};
    // Keeps the handlers named above in the order the manager holds them and passes over the rest.
    // The void pointers match only while the ReceiverFamilyHandler base sits at the start of each
    // handler object; another base placed before it would shift the address and make this
    // comparison fail.
    std::vector<void*> present;
    for (ks::ReceiverFamilyHandler* h : m.handlers())
        if (std::find(order.begin(), order.end(), static_cast<void*>(h)) != order.end()) present.push_back(h);
    EXPECT_EQ(present, order);

    // The stored list, as stored (the malformed entry is left out with a log line).
    ASSERT_EQ(m.deviceIPs().size(), 2);
    EXPECT_EQ(m.deviceIPs()[0], (ks::ReceiverAddress{"10.0.0.5", 0}));
    EXPECT_EQ(m.deviceIPs()[1], (ks::ReceiverAddress{"10.0.0.6", 3}));
    // Entries are counted from zero, so 2 is the third one.
    EXPECT_EQ(env.log.countContaining("Receiver address entry 2 skipped"), 1);

    // One G3 socket per interface but 127.0.0.1, bound on that interface.
    EXPECT_EQ(m.interfaces(), kstest::testInterfaces());
    ASSERT_EQ(m.sockets().size(), 1);
    EXPECT_TRUE(m.sockets().contains("127.0.0.2:53212"));
    EXPECT_EQ(m.sockets().value("127.0.0.2:53212")->localHost(), "127.0.0.2");
    ASSERT_EQ(m.uhfrHandler()->sockets().size(), 1u);
    EXPECT_EQ(m.uhfrHandler()->sockets()[0]->localHost(), "127.0.0.2");

    // The demo receiver.
    WirelessDevice* demo = m.device("Virtual demo receiver 1");
    ASSERT_NE(demo, nullptr);
    EXPECT_TRUE(demo->demo());
    EXPECT_TRUE(demo->active());
    EXPECT_EQ(demo->ip, "192.168.0.13");
    EXPECT_EQ(demo->channel, "");
    EXPECT_EQ(demo->freq, 640300);
    EXPECT_EQ(demo->deviceType, 9u);
    EXPECT_EQ(demo->battery, 100);
    EXPECT_GE(demo->lastSeen, before + 100.0);  // a hundred seconds ahead of its making
    EXPECT_EQ(env.log.count("Found new device Virtual demo receiver 1"), 1);
    EXPECT_FALSE(m.discoveryStarted());
    // The stored defaults outlast the environment; left in place, the list would be loaded by
    // managers of later tests.
    ks::UserDefaults::standard().remove("UserIPS");
}

TEST(WirelessManager, DemoReceiverKeepsItselfFreshWithoutDiscovery) {
    // Set ahead of the environment, so that the demo receiver's timer already starts with the
    // short period.
    ks::WirelessTiming::demoMs = 20;
    kstest::WirelessEnvironment env;
    WirelessDevice* demo = env.manager().device(WirelessManager::demoReceiverName());
    ASSERT_NE(demo, nullptr);
    const double created = demo->lastSeen;
    // The creation stamp lies 100 seconds ahead, so the first tick, which writes the present time,
    // makes lastSeen smaller. A drop is therefore the sign that the timer has run.
    ASSERT_TRUE(kstest::waitUntil([&] { return demo->lastSeen < created; }));  // now, not now + 100
    EXPECT_GE(demo->rf, 5);
    // The jump makes the demo record about 1000 seconds old, far over the 15 second limit, and no
    // tick has refreshed it when the pass begins. The pass must keep it all the same.
    ks::Clock::setManualTime(ks::Clock::now() + 1000.0);  // a long stall
    env.manager().doDiscovery();
    EXPECT_NE(env.manager().device(WirelessManager::demoReceiverName()), nullptr);
}

// The clock is held still so that ages are exact: a record of 15.0 seconds stays and one a
// microsecond older goes. Type 15 is exempt and survives 1000 seconds, while type 16 is dropped at
// 15.5. The last case has an age equal to the present time, which gives a lastSeen of 0.
TEST(WirelessManager, TimeOutIsStrictlyMoreThanFifteenSeconds) {
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    const double now = 100000.0;
    ks::Clock::setManualTime(now);
    struct Case {
        const char* name;
        unsigned make;
        double age;
        bool kept;
    } cases[] = {
        {"exactly", 0, 15.0, true},
        {"above", 0, 15.0 + 1e-6, false},
        {"fresh", 3, 1.0, true},
        {"serial3532", 15, 1000.0, true},
        {"soundDevices", 16, 15.5, false},
        {"never", 2, now, false},
    };
    // The name also serves as the channel, so records sharing one address still differ in address
    // and channel.
    for (const auto& c : cases) addRecord(m, c.name, "10.0.0.1", c.name, c.make, now - c.age);
    m.doDiscovery();
    for (const auto& c : cases) EXPECT_EQ(m.device(c.name) != nullptr, c.kept) << c.name;
    EXPECT_EQ(env.log.count("Removed above - timeout"), 1);
    EXPECT_EQ(env.log.count("Removed soundDevices - timeout"), 1);
}

// Removal has to go by the exact name. If it trimmed the padding, dropping the stale "Vox   "
// could take the fresh "Vox" with it. In the second pair both are 20 seconds old, so both must go
// in the same pass.
TEST(WirelessManager, DroppingAStaleNameRemovesOnlyThatRecord) {
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    ks::Clock::setManualTime(5000.0);
    addRecord(m, "Vox   ", "10.0.0.1", "1", 2, 5000.0 - 20.0);  // stale, padded
    addRecord(m, "Vox", "10.0.0.2", "1", 0, 5000.0 - 1.0);      // fresh, same trimmed name
    addRecord(m, "Gtr ", "10.0.0.3", "1", 2, 5000.0 - 20.0);    // stale
    addRecord(m, "Gtr", "10.0.0.4", "1", 0, 5000.0 - 20.0);     // stale itself
    m.doDiscovery();
    EXPECT_EQ(m.device("Vox   "), nullptr);
    ASSERT_NE(m.device("Vox"), nullptr);
    EXPECT_EQ(m.device("Vox")->ip, "10.0.0.2");
    EXPECT_EQ(m.device("Gtr "), nullptr);
    EXPECT_EQ(m.device("Gtr"), nullptr);
}

TEST(WirelessManager, LooksRecordsUpByAddressAndChannelAndSortsNames) {
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    WirelessDevice* a = addRecord(m, "beta", "10.0.0.1", "1", 0, 0);
    WirelessDevice* b = addRecord(m, "Alpha", "10.0.0.1", "1", 0, 0);
    addRecord(m, "gamma", "10.0.0.1", "2", 0, 0);
    // Two records share this address and channel. Which one is returned is left open, but a
    // repeated lookup must give the same one.
    WirelessDevice* found = m.getDevice("10.0.0.1", "1");
    EXPECT_TRUE(found == a || found == b);
    EXPECT_EQ(m.getDevice("10.0.0.1", "1"), found);  // one fixed rule
    EXPECT_EQ(m.getDevice("10.0.0.1", "3"), nullptr);
    EXPECT_EQ(m.getDevice("10.0.0.10", "1"), nullptr);
    // Sorting ignores case: by character code, "Virtual demo receiver 1" would come before "beta".
    EXPECT_EQ(m.deviceNames(), QStringList({"Alpha", "beta", "gamma", "Virtual demo receiver 1"}));
}

TEST(WirelessManager, StartDiscoveryRunsAPassAtOnceAndOnlyOnce) {
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    m.deviceIPs().append({"127.0.0.40", 3});
    m.startDiscovery();
    EXPECT_TRUE(m.discoveryStarted());
    // No event loop runs between the call and this check, so the pass has to happen inside
    // startDiscovery itself and not on a later timer tick.
    EXPECT_EQ(env.log.count("Searching sennheiser G3 from 127.0.0.40"), 1);
    m.startDiscovery();
    EXPECT_EQ(env.log.count("Searching sennheiser G3 from 127.0.0.40"), 1);
}

// Each round destroys the manager along with its environment. A table of one, the demo receiver,
// shows that nothing is carried over into the next round.
TEST(WirelessManager, DestroyAndRecreate) {
    for (int i = 0; i < 3; ++i) {
        kstest::WirelessEnvironment env;
        env.manager().doDiscovery();
        EXPECT_EQ(env.manager().devices().size(), 1u);
    }
    EXPECT_FALSE(WirelessManager::hasSharedInstance());
}

// Anyone on the network can send "Name" replies: the table stays bounded in
// records and in name length, with a log line (once while the table is full).
TEST(WirelessManager, UnsolicitedRepliesCannotGrowTheTableWithoutBound) {
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    const QString longName = QString(5000, QChar('N'));
    m.handleG3Datagram(("Name " + longName + "\r").toUtf8(), "10.9.0.1", nullptr);
    // The same long name again must find the cut record and refresh it; a second record or a
    // second log line would mean that the uncut name was compared.
    m.handleG3Datagram(("Name " + longName + "\r").toUtf8(), "10.9.0.1", nullptr);
    ASSERT_EQ(m.devices().size(), 2u);  // the demo receiver and one cut record
    // Looking up the full 5000 characters works because the lookup cuts the name in the same way
    // as storing it does.
    WirelessDevice* cut = m.device(longName);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->name, longName.left(WirelessManager::kMaxNameLength));
    EXPECT_EQ(env.log.countContaining("Receiver name of 5000 characters cut to 64"), 1);

    // Two places are already taken, so 1022 of the 1024 are free: "flood 0" to "flood 1021" get in
    // and the other 78 are refused, with one log line for them all.
    for (int i = 0; i < 1100; ++i)
        m.handleG3Datagram(QStringLiteral("Name flood %1\r").arg(i).toUtf8(), "10.9.0.2", nullptr);
    EXPECT_EQ(m.devices().size(), WirelessManager::kMaxDevices);
    EXPECT_EQ(env.log.countContaining("Receiver table full (1024 records)"), 1);
    EXPECT_EQ(m.device("flood 1100"), nullptr);
    // Records already there are still refreshed, and a freed place is taken again.
    EXPECT_NE(m.device("flood 0"), nullptr);
    // Removing one record leaves 1023, so the next new name fits again.
    ASSERT_TRUE(m.removeDevice("flood 0"));
    m.handleG3Datagram("Name late\r", "10.9.0.3", nullptr);
    EXPECT_NE(m.device("late"), nullptr);
}
