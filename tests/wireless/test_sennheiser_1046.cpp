// Sennheiser 1046 rack interfaces: the stream cut at its syncs, packet
// checks, side-channel names and the jump filter, with the interface a fake
// on loopback that the program only listens to.
#include "platform/TcpConnection.h"
#include "support/FakeBinaryReceivers.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/S1046Handler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using ks::S1046Box;
using ks::WirelessDevice;
using ks::WirelessManager;
using kstest::Fake1046Interface;
using Slot = Fake1046Interface::Slot;

namespace {

const QByteArray kSync("\0\0\xc2", 3);

// The interface's stream, packet by packet: every packet is closed by the
// next packet's sync, so each chunk ends with a sync. Every slot sends the
// same side bytes (the interface's check wants them equal); only rx with
// a non-zero status report a receiver.
struct StreamBuilder {
    Slot rx[8];
    int rack = 1;
    QByteArray stream;

    StreamBuilder() {
        for (int p = 1; p < 8; ++p) rx[p].status = 0;
    }
    // The first sync on a new stream only marks a start.
    void start() { stream += kSync; }
    void add(uint8_t s0, uint8_t s1) {
        for (Slot& s : rx) {
            s.side[0] = s0;
            s.side[1] = s1;
        }
        stream += Fake1046Interface::rackBlock(rack, rx).mid(1) + kSync;
    }
    void message(const QByteArray& m) {
        for (int k = 0; k < 64; k += 2) add(static_cast<uint8_t>(m[k]), static_cast<uint8_t>(m[k + 1]));
    }
    QByteArray take() {
        QByteArray out;
        out.swap(stream);
        return out;
    }
};

struct Connected1046 {
    explicit Connected1046(kstest::WirelessEnvironment& env, const QString& address) : fake(address) {
        EXPECT_TRUE(fake.listen());
        ks::WirelessPorts::s1046Tcp = fake.port();
        WirelessManager& m = env.manager();
        m.deviceIPs() = {{address, 9}};
        m.doDiscovery();
        box = m.s1046Handler()->box(address);
        EXPECT_TRUE(kstest::waitUntil([&] { return box && box->connection() && box->connection()->isConnected(); }));
    }
    Fake1046Interface fake;
    S1046Box* box = nullptr;
};

const QString kVox = "VOX1 (Rack: 1 - Receiver 1)";

}  // namespace

TEST(Sennheiser1046, NameTakenOnItsSecondMessageThenPublished) {
    ks::WirelessTiming::binaryTimeout = 60.0;
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    Connected1046 c(env, "127.0.0.101");
    ASSERT_TRUE(c.box);

    StreamBuilder sb;
    sb.start();
    const QByteArray msg = Fake1046Interface::sideMessage(QByteArray("VOX1\0\0\0\0", 8), 104);
    sb.message(msg);
    c.box->addToRingBuf(sb.take());
    EXPECT_EQ(m.device(kVox), nullptr);
    EXPECT_EQ(env.log.count("Rejecting VOX1"), 8);  // every slot hears the same side channel here

    // The second message, byte by byte: the syncs split across chunks.
    sb.message(msg);
    for (char ch : sb.take()) c.box->addToRingBuf(QByteArray(1, ch));
    WirelessDevice* d = m.device(kVox);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->channel, kVox);
    EXPECT_EQ(d->ip, "127.0.0.101");
    EXPECT_EQ(d->deviceType, 9u);
    EXPECT_EQ(d->rfA, 80);
    EXPECT_EQ(d->rfB, 40);
    EXPECT_EQ(d->rf, 80);
    EXPECT_TRUE(d->isA_active);
    EXPECT_FALSE(d->isB_active);
    EXPECT_EQ(d->afA, 6);
    EXPECT_EQ(d->afB, -17);
    EXPECT_EQ(d->battery, 100);
    EXPECT_EQ(env.log.count("Check failed"), 0);
    EXPECT_EQ(m.device("VOX1 (Rack: 1 - Receiver 2)"), nullptr);  // not present

    // The jump filter: raw A 200 -> 20 is held back three times, then taken;
    // lastSeen is refreshed every time.
    sb.rx[0].rfA = 20;
    const int rejected[] = {1, 2, 3, 0};
    for (int i = 0; i < 4; ++i) {
        ks::Clock::setManualTime(1000.0 + i);
        sb.add(0, 0);
        c.box->addToRingBuf(sb.take());
        EXPECT_EQ(d->rejectedValues, rejected[i]) << i;
        EXPECT_EQ(d->rfA, i < 3 ? 80 : 8) << i;
        EXPECT_EQ(d->lastSeen, 1000.0 + i);
    }
    EXPECT_EQ(env.log.count("Rejecting 3"), 1);

    // A status without bit 1 takes rf from antenna B; from the next packet
    // on, a closed squelch (bit 0 clear) puts the audio levels at the floor.
    sb.rx[0].status = 0x01;
    sb.add(0, 0);
    c.box->addToRingBuf(sb.take());
    EXPECT_EQ(d->rf, 40);
    EXPECT_TRUE(d->isB_active);
    sb.rx[0].status = 0x02;
    sb.add(0, 0);
    c.box->addToRingBuf(sb.take());
    EXPECT_EQ(d->afA, 6);
    sb.add(0, 0);
    c.box->addToRingBuf(sb.take());
    EXPECT_EQ(d->afA, -50);
    EXPECT_EQ(d->afB, -50);

    // The program never sends a byte.
    kstest::spin(50);
    EXPECT_TRUE(c.fake.bytesReceived.isEmpty());
}

// The carrier frequency of the side-channel message is taken, like the name,
// once two messages in a row carry it, and shown in the record.
TEST(Sennheiser1046, FrequencyTakenOnItsSecondMessage) {
    ks::WirelessTiming::binaryTimeout = 60.0;
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    Connected1046 c(env, "127.0.0.102");
    ASSERT_TRUE(c.box);
    StreamBuilder sb;
    sb.start();
    const QByteArray name("VOX1\0\0\0\0", 8);
    sb.message(Fake1046Interface::sideMessage(name, 104, 606125));
    sb.message(Fake1046Interface::sideMessage(name, 104, 606125));
    sb.add(0, 0);
    c.fake.sendRaw(sb.take());
    ASSERT_TRUE(kstest::waitUntil([&] { return m.device(kVox) != nullptr; }));
    WirelessDevice* d = m.device(kVox);
    EXPECT_EQ(d->freq, 606125);
    EXPECT_EQ(env.log.count("Rejecting freq 606125"), 8);  // the first message, in every slot

    // A new frequency: held back once, then taken.
    sb.message(Fake1046Interface::sideMessage(name, 104, 0xA1B2C3));
    c.fake.sendRaw(sb.take());
    ASSERT_TRUE(kstest::waitUntil([&] { return env.log.count("Rejecting freq 10597059") == 8; }));
    EXPECT_EQ(d->freq, 606125);
    sb.message(Fake1046Interface::sideMessage(name, 104, 0xA1B2C3));
    sb.add(0, 0);
    c.fake.sendRaw(sb.take());
    ASSERT_TRUE(kstest::waitUntil([&] { return d->freq == 0xA1B2C3; }));
}

TEST(Sennheiser1046, PacketChecks) {
    ks::WirelessTiming::binaryTimeout = 60.0;
    kstest::WirelessEnvironment env;
    Connected1046 c(env, "127.0.0.102");
    ASSERT_TRUE(c.box);

    // The 103-byte packet passes; with byte 27 different it fails.
    StreamBuilder sb;
    sb.start();
    sb.add(5, 5);
    const QByteArray good = sb.take();
    ASSERT_EQ(good.size(), 3 + 100 + 3);
    c.box->addToRingBuf(good);
    EXPECT_EQ(env.log.count("Check failed"), 0);
    EXPECT_EQ(c.box->devices().size(), 8u);
    EXPECT_FALSE(c.box->devices().at("1|1")->chain_broken);
    sb.add(5, 5);
    QByteArray bad = sb.take();
    bad[27 - 1] = 6;  // the packet's byte 27 (its byte 0 is the sync before)
    c.box->addToRingBuf(bad);
    EXPECT_EQ(env.log.count("Check failed"), 1);
    EXPECT_TRUE(c.box->devices().at("1|1")->chain_broken);

    // Too short a packet fails; one over 1024 bytes breaks the chain quietly.
    env.log.clear();
    c.box->addToRingBuf(QByteArray(50, '\x01') + kSync);
    EXPECT_EQ(env.log.count("Check failed"), 1);
    c.box->addToRingBuf(QByteArray(1500, '\x01') + kSync);
    EXPECT_EQ(env.log.count("Check failed"), 1);

    // A packet whose byte 1 is no rack number is scanned on; two racks in one packet.
    StreamBuilder two;
    QByteArray block1 = Fake1046Interface::rackBlock(3, two.rx);
    QByteArray block2 = Fake1046Interface::rackBlock(15, two.rx);
    env.log.clear();
    c.box->addToRingBuf(block1.mid(1) + block2 + kSync);
    EXPECT_EQ(env.log.count("Check failed"), 0);
    EXPECT_TRUE(c.box->devices().count("15|8"));
    EXPECT_TRUE(c.box->devices().count("3|1"));
    EXPECT_EQ(c.box->devices().size(), 24u);
}

TEST(Sennheiser1046, SyncAcrossTheRingsWrap) {
    ks::WirelessTiming::binaryTimeout = 60.0;
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    Connected1046 c(env, "127.0.0.104");
    ASSERT_TRUE(c.box);
    // 89 bytes before the first sync put the 20th packet's sync at ring
    // positions 2046, 2047 and 0.
    StreamBuilder sb;
    sb.stream = QByteArray(89, '\x01');
    sb.start();
    ASSERT_EQ((89 + 2 + 103 * 19) % S1046Box::kRingSize, 0);
    const QByteArray msg = Fake1046Interface::sideMessage("WRAP", 132);
    for (int i = 0; i < 3; ++i) sb.message(msg);
    const QByteArray all = sb.take();
    QRandomGenerator rng(1046);
    for (qsizetype at = 0; at < all.size();) {
        const qsizetype n = std::min<qsizetype>(all.size() - at, rng.bounded(1, 300));
        c.box->addToRingBuf(all.mid(at, n));
        at += n;
    }
    EXPECT_EQ(env.log.count("Check failed"), 0);
    WirelessDevice* d = m.device("WRAP (Rack: 1 - Receiver 1)");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->battery, 20);
}

TEST(Sennheiser1046, NamesThatAreNotTextMakeNoRecord) {
    ks::WirelessTiming::binaryTimeout = 60.0;
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    Connected1046 c(env, "127.0.0.103");
    ASSERT_TRUE(c.box);
    StreamBuilder sb;
    sb.start();
    const QByteArray msg = Fake1046Interface::sideMessage(QByteArray("A\0B\x01" "CDEF", 8), 100);
    for (int i = 0; i < 3; ++i) sb.message(msg);
    c.box->addToRingBuf(sb.take());
    EXPECT_EQ(c.box->devices().at("1|1")->text, "Unknown");
    for (const auto& [key, d] : m.devices()) EXPECT_FALSE(d->name.contains(QChar(0)));
    EXPECT_EQ(m.devices().size(), 1u);  // the demo receiver only

    // Latin-1 names are taken as they are.
    const QByteArray latin = Fake1046Interface::sideMessage("S\xe9r\xe9na", 100);
    for (int i = 0; i < 2; ++i) sb.message(latin);
    c.box->addToRingBuf(sb.take());
    EXPECT_NE(m.device(QString::fromLatin1("S\xe9r\xe9na (Rack: 1 - Receiver 1)")), nullptr);
}

TEST(Sennheiser1046, ScalesAndRandomStreams) {
    EXPECT_EQ(S1046Box::afLevel(0), -50.0f);
    EXPECT_EQ(static_cast<int>(S1046Box::afLevel(255)), 6);
    EXPECT_EQ(static_cast<int>(S1046Box::afLevel(100)), -17);
    EXPECT_EQ(static_cast<int>(S1046Box::afLevel(30)), -47);
    EXPECT_EQ(S1046Box::afLevel(25), -50.0f);
    const std::pair<int, int> batt[] = {{64, -1}, {65, 100}, {97, 100}, {104, 100}, {130, 25}, {132, 20}, {139, 0}, {255, 0}};
    for (auto [b, p] : batt) EXPECT_EQ(S1046Box::batteryPercent(b), p) << b;

    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    S1046Box box(m);
    QRandomGenerator rng(9001);
    StreamBuilder sb;
    sb.start();
    sb.message(Fake1046Interface::sideMessage("RAND", 120));
    const QByteArray seed = sb.take();
    for (int i = 0; i < 300; ++i) {
        QByteArray chunk = seed.mid(rng.bounded(seed.size()), rng.bounded(1, 600));
        for (int k = 0; k < 6 && !chunk.isEmpty(); ++k) chunk[rng.bounded(chunk.size())] = static_cast<char>(rng.bounded(256));
        if (i % 3 == 0) chunk.append(QByteArray("\0\0\xc2", 3));
        box.addToRingBuf(chunk);
    }
    SUCCEED();
}
