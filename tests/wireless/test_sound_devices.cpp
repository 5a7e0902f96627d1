// Sound Devices receivers on pty pairs: reply texts, the request chain, its
// time-outs, the records, the end of the scan on a port without a receiver,
// and the scanner following ports that appear and vanish.
#include "support/SerialTestSupport.h"
#include "support/TestSupport.h"
#include "wireless/SoundDevicesDevice.h"
#include "wireless/SoundDevicesManager.h"
#include "wireless/WirelessDevice.h"

#include <gtest/gtest.h>

#include <climits>

using ks::SoundDevicesDevice;

TEST(SoundDevicesText, MatchersAndReaders) {
    EXPECT_TRUE(SoundDevicesDevice::superslotResponse("superslot 1>"));
    EXPECT_FALSE(SoundDevicesDevice::superslotResponse("superslot1>"));  // 11 characters
    EXPECT_TRUE(SoundDevicesDevice::channelResponse("channels 2>"));
    EXPECT_FALSE(SoundDevicesDevice::channelResponse("channels>"));
    EXPECT_TRUE(SoundDevicesDevice::paramResponse("gfreq ERR>", "GFREQ"));
    EXPECT_FALSE(SoundDevicesDevice::paramResponse("status OK 1 RX>", "GFREQ"));

    auto s = SoundDevicesDevice::readSingle("status OK 1 NO TX>");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->channel, 1);
    EXPECT_EQ(s->value, "NO TX");
    EXPECT_FALSE(SoundDevicesDevice::readSingle("gfreq ERR>"));
    EXPECT_FALSE(SoundDevicesDevice::readSingle("gfreq NO 1 5>"));
    auto d = SoundDevicesDevice::readDouble("rssis OK 1 40 45>");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->b, 40);
    EXPECT_EQ(d->a, 45);
    auto q = SoundDevicesDevice::readQuadrum("txparam OK 2 0 0 1>");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->channel, 2);
    EXPECT_EQ(q->flag, 1);
    EXPECT_FALSE(SoundDevicesDevice::readQuadrum("txparam OK 2 0 1>"));
    // Odd blanks and empty words: read as far as they go, never past the text.
    const QString odd[] = {"rssis OK 1 40  45>", "rssis OK    >", "status OK 1 >", "txparam OK 2 0 0 >", ">"};
    for (const QString& t : odd) {
        SoundDevicesDevice::readSingle(t);
        SoundDevicesDevice::readDouble(t);
        SoundDevicesDevice::readQuadrum(t);
    }
    EXPECT_EQ(SoundDevicesDevice::readDouble("rssis OK 1 40  45>")->a, 0);
    EXPECT_EQ(SoundDevicesDevice::readInt("  -12ab"), -12);
    EXPECT_EQ(SoundDevicesDevice::readInt("x"), 0);
    EXPECT_EQ(SoundDevicesDevice::readInt("99999999999999999999"), INT_MAX);
    EXPECT_EQ(SoundDevicesDevice::nameForChannel(606500, 1), "606.500 MHz (1)");
}

TEST(SoundDevices, ChainRecordsTimeoutsAndStop) {
    kstest::SerialEnvironment env;
    env.setPorts({{"rfcomm0", "/nonexistent/rfcomm0"}, {"Bluetooth-Incoming-Port", "/nonexistent/bt"}});
    kstest::PtyPair& line = env.addPty("ttySD");
    ASSERT_TRUE(line.ok());
    kstest::FakeSoundDevices fake(line.fakeEnd());
    ASSERT_TRUE(fake.ok());
    fake.configure([](kstest::FakeSoundDevices& f) {
        f.channels = 2;
        f.garbage = QByteArray("\x00\xFFjunk> ", 8);  // noise before every parameter reply
        f.rssis = {{1, "40 45"}, {2, "45 45"}};
        f.txbatt = {{1, "55"}, {2, "80"}};
        f.txparam = {{1, "0 0 1"}, {2, "0 0 0"}};
        f.silentTimes = {{"GFREQ 2", 1}};
    });

    ks::SoundDevicesManager& scanner = ks::SoundDevicesManager::sharedInstance();
    kstest::ScanRecorder rec;
    scanner.setDelegate(&rec, &rec);
    scanner.startDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return rec.completions == 1; }, 10000));
    EXPECT_EQ(rec.lines, (QStringList{"Found serial port ttySD", "Receiver found in ttySD"}));
    EXPECT_EQ(env.log.count("Searching for Sound Devices from virtual COM ports"), 1);
    EXPECT_EQ(env.log.count("Got superslot = 1 in port ttySD"), 1);
    ASSERT_EQ(scanner.serialDevices().size(), 1u);

    // One cycle: STATUS, GFREQ (channel 2 times out once: back to STATUS 1),
    // TXBATT, TXPARAM for both channels, then 101 RSSIS round the channels.
    const int cycle = 2 + 4 + 2 + 8 + 101;
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.commands().size() >= cycle + 1; }, 30000));
    QStringList want{"SUPERSLOT 1", "CHANNELS", "STATUS 1", "STATUS 2", "GFREQ 1", "GFREQ 2",
                     "STATUS 1",    "STATUS 2", "GFREQ 1",  "GFREQ 2",  "TXBATT 1", "TXBATT 2",
                     "TXPARAM 1",   "TXPARAM 2"};
    for (int i = 0; i < 101; ++i) want.append(QStringLiteral("RSSIS %1").arg(1 + i % 2));
    want.append("STATUS 1");
    EXPECT_EQ(fake.commands().mid(0, want.size()), want);
    EXPECT_EQ(env.log.count("TimeOUT 3 ttySD!!"), 1);
    EXPECT_EQ(env.log.count("Got 2 channels"), 1);

    ks::WirelessManager& m = env.manager();
    const ks::WirelessDevice* c1 = m.device("606.500 MHz (1)");
    const ks::WirelessDevice* c2 = m.device("607.500 MHz (2)");
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c1->ip, "ttySD");
    EXPECT_EQ(c1->channel, "1");
    EXPECT_EQ(c1->deviceType, ks::DeviceTypeSoundDevices);
    EXPECT_EQ(c1->freq, 606500);
    EXPECT_EQ(c1->battery, 55);
    EXPECT_EQ(c2->battery, 80);
    EXPECT_EQ(c1->quality, 5);
    EXPECT_EQ(c2->quality, 0);
    EXPECT_EQ(c1->rfB, 16);
    EXPECT_EQ(c1->rfA, 18);
    EXPECT_EQ(c1->rf, 18);
    EXPECT_TRUE(c1->isA_active);
    EXPECT_FALSE(c2->isA_active);
    EXPECT_TRUE(c2->isB_active);
    EXPECT_EQ(env.log.count("Found new sound devices A10 device 606.500 MHz (1)"), 1);

    // No transmitter on channel 2: its battery goes to -1 on the next STATUS.
    fake.configure([](kstest::FakeSoundDevices& f) {
        f.status[2] = "NOTX";
        f.replyOverride["TXBATT 2"] = "txbatt ERR>";
    });
    ASSERT_TRUE(kstest::waitUntil([&] { return c2->battery == -1; }, 30000));

    // The port vanishes: the device stops and sends nothing more.
    env.setPorts({});
    ASSERT_TRUE(kstest::waitUntil([&] { return scanner.serialDevices().empty(); }, 5000));
    EXPECT_EQ(env.log.count("Ports were disconnected: (rfcomm0, Bluetooth-Incoming-Port, ttySD)"), 1);
    EXPECT_FALSE(ks::SerialPort::inUse("ttySD"));
    // One request may still be in the line when the port goes; none after it.
    const int sent = static_cast<int>(fake.commands().size());
    kstest::spin(1500);  // three request time-outs
    EXPECT_LE(fake.commands().size(), sent + 1);

    // A port that appears is reported, and no scan starts by itself.
    env.setPorts({{"ttyNEW", "/nonexistent/ttyNEW"}});
    ASSERT_TRUE(kstest::waitUntil([&] { return env.log.count("Ports were connected: (ttyNEW)") == 1; }, 5000));
    EXPECT_TRUE(scanner.serialDevices().empty());
    EXPECT_EQ(rec.completions, 1);
}

// A port where no receiver answers the superslot request as expected: the
// port's scan ends with no receiver, and the port is closed again.
TEST(SoundDevices, PortWithoutReceiverEndsItsScanAndCloses) {
    struct Case {
        QByteArray reply;
        QString logLine;
    };
    const Case cases[] = {
        {"superslot1>", "Didn't reply to superslot -> complete"},     // never accepted: times out
        {"superslot 2>", "Got superslot = 2 in port ttyX -> no receiver"},  // accepted, not 1
        {"", "Didn't reply to superslot -> complete"},                // silence
    };
    for (const Case& c : cases) {
        kstest::SerialEnvironment env;
        kstest::PtyPair& line = env.addPty("ttyX");
        ASSERT_TRUE(line.ok());
        kstest::FakeSoundDevices fake(line.fakeEnd());
        fake.configure([&](kstest::FakeSoundDevices& f) { f.superslotReply = c.reply; });
        ks::SoundDevicesManager& scanner = ks::SoundDevicesManager::sharedInstance();
        kstest::ScanRecorder rec;
        scanner.setDelegate(&rec, &rec);
        scanner.startDiscovery();
        ASSERT_TRUE(kstest::waitUntil([&] { return rec.completions == 1; }, 10000)) << c.reply.constData();
        EXPECT_EQ(rec.lines.value(1), "No receiver found in ttyX");
        EXPECT_EQ(env.log.count(c.logLine), 1) << c.reply.constData();
        EXPECT_TRUE(scanner.serialDevices().empty());
        EXPECT_FALSE(ks::SerialPort::inUse("ttyX"));
        EXPECT_EQ(fake.commands(), QStringList{"SUPERSLOT 1"});
    }
}
