// Sennheiser 3532 serial bus: the codec, and the device and its scanner on
// pty pairs with a fake bus (discovery of IDs 1..127, the length rule,
// steady polling, the address display).
#include "support/FakeNotifications.h"
#include "support/SerialTestSupport.h"
#include "platform/Clock.h"
#include "support/TestSupport.h"
#include "wireless/S3532Device.h"
#include "wireless/S3532Manager.h"
#include "wireless/WirelessDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

using ks::S3532Device;
using Behaviour = kstest::Fake3532Bus::Behaviour;

TEST(S3532Codec, AddressBytesCarryOddParity) {
    const std::pair<int, int> cases[] = {{1, 0x02}, {3, 0x07}, {5, 0x0B}, {64, 0x80}, {100, 0xC8}, {127, 0xFE}};
    for (auto [id, byte] : cases) {
        EXPECT_EQ(S3532Device::addressByte(id), byte) << id;
        EXPECT_EQ(S3532Device::idOfAddress(byte), id);
    }
    for (int id = 1; id <= 127; ++id) EXPECT_TRUE(kstest::Fake3532Bus::oddParity(S3532Device::addressByte(id))) << id;
}

TEST(S3532Codec, LevelsBatteryCorrectionAndNames) {
    const std::pair<int, int> rf[] = {{100, 41}, {150, 65}, {200, 88}, {255, 114}, {11, 0}, {12, 0}, {0, -5}};
    for (auto [raw, pct] : rf) EXPECT_EQ(S3532Device::rfPercent(S3532Device::rfSignal(raw)), pct) << raw;
    const std::pair<int, int> af[] = {{1, -84}, {10, -45}, {50, -18}, {100, -6}, {150, 0}, {255, 9}};
    for (auto [raw, db] : af) EXPECT_EQ(S3532Device::audioLevel(raw), db) << raw;
    EXPECT_EQ(S3532Device::audioLevel(0), INT_MIN);
    EXPECT_EQ(S3532Device::batteryPercent(16), 80);
    EXPECT_EQ(S3532Device::batteryPercent(20), 0);
    EXPECT_EQ(S3532Device::batteryPercent(21), -1);
    EXPECT_EQ(S3532Device::batteryPercent(10), 200);
    // Bit 7 of the correction byte fixes byte 0, bit 6 byte 1, ...
    EXPECT_EQ(S3532Device::corrected(QByteArray("\x08\xC5\x2C\x00\x80", 5)), QByteArray("\x09\xC5\x2C\x00\x80", 5));
    EXPECT_EQ(S3532Device::corrected(QByteArray("\x10\x11\x12\x13\x14\x48", 6)),
              QByteArray("\x10\x10\x12\x13\x15\x48", 6));  // bits 6 and 3
    EXPECT_EQ(S3532Device::nameFromFreq(640300, 0x0B, "ttyUSB0"), "005 (640.300 MHz) @ ttyUSB0");
    EXPECT_EQ(S3532Device::nameFromFreq(606050, 0xFE, "ttyS1"), "127 (606.050 MHz) @ ttyS1");
}

// One discovery pass over a bus with receivers that answer in every way the
// length rule knows, then steady polling.
TEST(S3532Bus, DiscoversPollsAndShowsAddresses) {
    kstest::SerialEnvironment env;
    // Replies travel through socat and a fake on its own thread: a longer
    // tick keeps them inside it on a loaded machine.
    ks::SerialReceiverTiming::s3532TickMs = 100;
    kstest::PtyPair& bus = env.addPty("ttyBUS");
    kstest::PtyPair& empty = env.addPty("ttyNONE");
    ASSERT_TRUE(bus.ok() && empty.ok());
    kstest::Fake3532Bus fake(bus.fakeEnd());
    kstest::Fake3532Bus nobody(empty.fakeEnd());
    ASSERT_TRUE(fake.ok() && nobody.ok());
    using R = kstest::Fake3532Bus::Receiver;
    fake.setReceiver(3, R{606500, 16, 100, 150, 50, 0, Behaviour::Normal});
    fake.setReceiver(5, R{640300, 20, 200, 100, 1, 255, Behaviour::CorrectionBit});
    fake.setReceiver(10, R{300000});
    fake.setReceiver(11, R{300001});
    fake.setReceiver(12, R{999999});
    fake.setReceiver(13, R{1000000});
    fake.setReceiver(20, R{610000, 16, 100, 100, 50, 50, Behaviour::SevenBytes});
    fake.setReceiver(21, R{611000, 16, 100, 100, 50, 50, Behaviour::FourBytes});
    fake.setReceiver(30, R{612000, 16, 100, 100, 50, 50, Behaviour::CutByTick});
    fake.setReceiver(31, R{613000});
    fake.setReceiver(127, R{700000, 21, 150, 150, 100, 100, Behaviour::Normal});

    ks::S3532Manager& scanner = ks::S3532Manager::sharedInstance();
    kstest::ScanRecorder rec;
    scanner.setDelegate(&rec, &rec);
    scanner.startDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return rec.completions == 1; }, 30000));

    EXPECT_EQ(rec.lines.value(0), "Found serial port ttyBUS");
    EXPECT_EQ(rec.lines.value(1), "Found serial port ttyNONE");
    EXPECT_TRUE(rec.lines.contains("Closing unneeded port ttyNONE"));
    ASSERT_EQ(scanner.serialDevices().size(), 1u);
    auto* dev = qobject_cast<S3532Device*>(scanner.serialDevices()[0]);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->portName(), "ttyBUS");
    EXPECT_FALSE(ks::SerialPort::inUse("ttyNONE"));
    EXPECT_TRUE(ks::SerialPort::inUse("ttyBUS"));
    // Every ID was asked once, in order, with "!" (0x21).
    std::vector<int> asked;
    for (const auto& p : nobody.polls()) {
        EXPECT_EQ(p.command, 0x21);
        asked.push_back(p.address);
    }
    ASSERT_EQ(asked.size(), 127u);
    EXPECT_EQ(asked.front(), 0x02);
    EXPECT_EQ(asked.back(), 0xFE);
    EXPECT_EQ(rec.progressValues.size(), 254u);  // 127 per port
    EXPECT_FLOAT_EQ(rec.progressValues.back(), 1.0f);

    // Found: 3, 5 (through the correction bit), the frequency bounds 300001
    // and 999999, 31 (after the cut reply of 30), and 127 (the last poll).
    const std::vector<S3532Device::Pair> expected{
        {S3532Device::addressByte(3), 606500},   {S3532Device::addressByte(5), 640300},
        {S3532Device::addressByte(11), 300001},  {S3532Device::addressByte(12), 999999},
        {S3532Device::addressByte(31), 613000},  {S3532Device::addressByte(127), 700000}};
    EXPECT_EQ(dev->detectedIDs(), expected);
    EXPECT_TRUE(rec.lines.contains("Found a receiver with frequency 640300 kHz in serial port ttyBUS (ID 5)"));
    EXPECT_EQ(env.log.count("Too much stuff in buffer, REJECTING DATA in ttyBUS!!!!!"), 1);  // ID 20 only
    EXPECT_EQ(env.log.count("Devices polled!"), 2);
    EXPECT_EQ(env.log.count("Created timer for ttyBUS"), 1);

    ks::WirelessManager& m = env.manager();
    const QString name5 = "005 (640.300 MHz) @ ttyBUS";
    ASSERT_NE(m.device(name5), nullptr);
    EXPECT_EQ(m.device(name5)->channel, name5);
    EXPECT_EQ(m.device(name5)->ip, "ttyBUS");
    EXPECT_EQ(m.device(name5)->deviceType, ks::DeviceTypeSennheiser3532);
    EXPECT_EQ(m.device(name5)->freq, 640300);  // as heard in discovery
    EXPECT_EQ(env.log.count("Found " + name5 + " in ttyBUS with ID 5 - port ttyBUS"), 1);
    int records = 0;
    for (const auto& [key, d] : m.devices()) records += d->deviceType == ks::DeviceTypeSennheiser3532;
    EXPECT_EQ(records, 6);

    // Steady polling: a battery sweep in the order found, then RF polls in turn.
    const size_t discovery = 127 + 6;  // every ID once, each found one again
    const auto discoveryPolls = fake.polls();
    ASSERT_GE(discoveryPolls.size(), discovery);
    for (const auto& p : expected) {
        EXPECT_EQ(std::count_if(discoveryPolls.begin(), discoveryPolls.begin() + discovery,
                                [&](const kstest::Fake3532Bus::Poll& q) { return q.address == p.first; }),
                  2);
    }
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.polls().size() >= discovery + 6 + 80 + 6 + 2; }, 30000));
    const auto polls = fake.polls();
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(polls[discovery + i].command, 0x8E) << i;
        EXPECT_EQ(polls[discovery + i].address, expected[i].first) << i;
    }
    for (size_t i = 0; i < 80; ++i) {
        EXPECT_EQ(polls[discovery + 6 + i].command, 0x95) << i;
        EXPECT_EQ(polls[discovery + 6 + i].address, expected[i % 6].first) << i;
    }
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(polls[discovery + 86 + i].command, 0x8E) << i;
    EXPECT_EQ(polls[discovery + 92].command, 0x95);
    EXPECT_EQ(polls[discovery + 92].address, expected[80 % 6].first);

    const ks::WirelessDevice* r3 = m.device("003 (606.500 MHz) @ ttyBUS");
    ASSERT_NE(r3, nullptr);
    EXPECT_EQ(r3->battery, 80);
    EXPECT_EQ(r3->rfA, 41);
    EXPECT_EQ(r3->rfB, 65);
    EXPECT_EQ(r3->rf, 65);
    EXPECT_FALSE(r3->isA_active);
    EXPECT_TRUE(r3->isB_active);
    EXPECT_EQ(r3->afA, -18);
    EXPECT_EQ(r3->afB, INT_MIN);  // raw 0: the lowest level
    const ks::WirelessDevice* r5 = m.device(name5);
    EXPECT_EQ(r5->battery, 0);
    EXPECT_EQ(r5->rfA, 88);
    EXPECT_EQ(r5->rf, 88);
    EXPECT_TRUE(r5->isA_active);
    EXPECT_EQ(r5->afA, -84);
    EXPECT_EQ(r5->afB, 9);
    const ks::WirelessDevice* r127 = m.device("127 (700.000 MHz) @ ttyBUS");
    EXPECT_EQ(r127->battery, -1);
    EXPECT_EQ(r127->rf, 65);
    EXPECT_TRUE(r127->isB_active);  // equal levels: B
    EXPECT_GT(r127->lastSeen, 0);

    // The address display: one message per found receiver, then 256 to hide.
    scanner.showAddresses();
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.displayMessages().size() == 6; }, 5000));
    EXPECT_EQ(fake.displayMessages()[0], QByteArray("\x07\xE8\x0F\x82\x81", 5));
    EXPECT_EQ(fake.displayMessages()[5], QByteArray("\xFE\xE8\x0F\x82\x81", 5));
    scanner.hideAddresses();
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.displayMessages().size() == 6 + 256; }, 5000));
    EXPECT_EQ(fake.displayMessages()[6], QByteArray("\x00\xE8\x06\x7B\x41", 5));
    EXPECT_EQ(fake.displayMessages().back(), QByteArray("\xFF\xE8\x06\x7B\x41", 5));

    // A new scan stops the devices of this one first; a record stays.
    scanner.setDelegate(nullptr, nullptr);
    env.setPorts({});
    scanner.startDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return scanner.serialDevices().empty() && !scanner.scanning(); }, 5000));
    EXPECT_FALSE(ks::SerialPort::inUse("ttyBUS"));
    EXPECT_NE(m.device(name5), nullptr);
    const size_t sent = fake.polls().size();
    kstest::spin(500);  // five ticks
    EXPECT_EQ(fake.polls().size(), sent);
}

// A receiver may answer a whole tick late. Its reply then lands in the
// window of the next poll and must not be taken for the next ID's: not in
// discovery (no record for an ID that is not there), not in steady polling
// (a receiver switched off does not look alive with its neighbour's figures).
TEST(S3532Bus, ALateReplyIsNotBookedToTheNextReceiver) {
    // A late reply is meant to land one whole tick late: half a tick after
    // the tick that ends its window and half a tick before the next, room
    // for a loaded machine's timer and pty delays on either side.
    kstest::SerialEnvironment env;
    ks::SerialReceiverTiming::s3532TickMs = 150;
    kstest::PtyPair& bus = env.addPty("ttyLATE");
    ASSERT_TRUE(bus.ok());
    kstest::Fake3532Bus fake(bus.fakeEnd());
    ASSERT_TRUE(fake.ok());
    using R = kstest::Fake3532Bus::Receiver;
    fake.setReceiver(3, R{606500, 16, 200, 100, 50, 50, Behaviour::Normal});  // rf 88, battery 80
    fake.setReceiver(4, R{640300, 18, 100, 100, 50, 50, Behaviour::Normal});  // rf 41, battery 40
    fake.setReceiver(7, R{620000, 16, 100, 100, 50, 50, Behaviour::Late, 225});

    ks::S3532Manager& scanner = ks::S3532Manager::sharedInstance();
    kstest::ScanRecorder rec;
    scanner.setDelegate(&rec, &rec);
    scanner.startDiscovery();
    // The discovery's tick runs once its first poll is out; steady polling
    // takes a longer one, which gives the steady late reply more room.
    ASSERT_TRUE(kstest::waitUntil([&] { return !fake.polls().empty(); }, 10000));
    ks::SerialReceiverTiming::s3532TickMs = 300;
    ASSERT_TRUE(kstest::waitUntil([&] { return rec.completions == 1; }, 60000));
    ASSERT_EQ(scanner.serialDevices().size(), 1u);
    auto* dev = qobject_cast<S3532Device*>(scanner.serialDevices()[0]);
    const std::vector<S3532Device::Pair> found{{S3532Device::addressByte(3), 606500},
                                               {S3532Device::addressByte(4), 640300}};
    EXPECT_EQ(dev->detectedIDs(), found);
    ks::WirelessManager& m = env.manager();
    EXPECT_EQ(m.device("008 (620.000 MHz) @ ttyLATE"), nullptr);
    EXPECT_EQ(m.device("007 (620.000 MHz) @ ttyLATE"), nullptr);
    EXPECT_EQ(env.log.countContaining("ID 8 in ttyLATE did not answer again with 620000 kHz"), 1);

    ks::WirelessDevice* r3 = m.device("003 (606.500 MHz) @ ttyLATE");
    ks::WirelessDevice* r4 = m.device("004 (640.300 MHz) @ ttyLATE");
    ASSERT_TRUE(r3 && r4);
    ASSERT_TRUE(kstest::waitUntil([&] { return r3->rf == 88 && r4->rf == 41 && r4->battery == 40; }, 10000));

    // Receiver 4 is switched off, receiver 3 turns slow.
    fake.setReceiver(4, R{640300, 18, 100, 100, 50, 50, Behaviour::Silent});
    fake.setReceiver(3, R{606500, 16, 200, 100, 50, 50, Behaviour::Late, 450});
    // Replies already under way have come once a few more polls went out.
    const size_t switched = fake.polls().size();
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.polls().size() >= switched + 3; }, 10000));
    const double since = ks::Clock::now();
    const size_t asked = fake.polls().size();
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.polls().size() >= asked + 20; }, 60000));
    EXPECT_LT(r4->lastSeen, since);  // it is gone, and looks it
    EXPECT_EQ(r4->rf, 41);
    EXPECT_EQ(r3->rf, 88);
    EXPECT_EQ(env.log.countContaining("REJECTING"), 0);
    scanner.setDelegate(nullptr, nullptr);
}

// Serial ports that come and go are told on the desktop, in this computer's words.
TEST(SerialScanner, PortNoticesSpeakOfThisComputer) {
    kstest::FakeNotifications desktop;
    if (!desktop.ok()) GTEST_SKIP() << "no dbus-daemon for a private session bus";
    kstest::SerialEnvironment env;
    ks::S3532Manager::sharedInstance();  // observes port notices from its creation on
    env.setPorts({{"ttyUSB7", "/nonexistent/ttyUSB7"}});
    ASSERT_TRUE(kstest::waitUntil([&] { return desktop.notices.size() == 1; }, 10000));
    env.setPorts({});
    ASSERT_TRUE(kstest::waitUntil([&] { return desktop.notices.size() == 2; }, 10000));
    EXPECT_EQ(desktop.texts(), QStringList({"Serial Port Connected: Serial Port ttyUSB7 was connected to this computer.",
                                            "Serial Port Disconnected: Serial Port ttyUSB7 was disconnected from "
                                            "this computer."}));
    EXPECT_EQ(desktop.notices[0].app, "Kestrune");
}
