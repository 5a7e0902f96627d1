// Sennheiser EM receivers against a fake on loopback, and the reply parser on
// its own.
#include "platform/UdpSocket.h"
#include "support/FakeBinaryReceivers.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/EMHandler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using ks::EMHandler;
using ks::WirelessDevice;
using ks::WirelessManager;
using kstest::FakeEmReceiver;

// Checks the receiver handler at two levels: constant request bytes and scaling functions on their
// own, then whole name and data replies. The loopback test runs a discovery pass, which asks for
// names and starts the data timer, and waits until the replies have filled the records. The other
// tests hand datagrams straight to the handler with a null socket, so no network is involved. A
// name reply has to come first, because data for an address and channel without a record is
// dropped.
TEST(SennheiserEM, RequestsAreTheReceiversOwn) {
    const QByteArray n0 = EMHandler::askName0(), n1 = EMHandler::askName1();
    const QByteArray d0 = EMHandler::askData0(), d1 = EMHandler::askData1();
    ASSERT_EQ(n0.size(), 364);
    ASSERT_EQ(d0.size(), 44);
    EXPECT_EQ(n0.left(4).toHex(), "06061206");
    EXPECT_EQ(n1.left(4).toHex(), "01061206");
    EXPECT_EQ(n0.mid(16, 4).toHex(), "54fdfea9");
    EXPECT_EQ(n0[346], 1);
    // Nine bytes are non-zero: four in the header, four at offset 16 and the one at 346. With the
    // checks above, this count pins the whole packet, since a stray byte anywhere else would lower
    // the number of zeros.
    EXPECT_EQ(n0.count('\0'), 364 - 9);
    EXPECT_EQ(n1.mid(4), n0.mid(4));
    EXPECT_EQ(d0.left(5).toHex(), "010701072c");
    EXPECT_EQ(d1.left(5).toHex(), "011012062c");
    EXPECT_EQ(d0.mid(31, 5).toHex(), "5000102701");
    EXPECT_EQ(d0.right(2).toHex(), "0101");
    EXPECT_EQ(d0.count('\0'), 44 - 11);
}

// The signal values fit 40 * log10(v), rounded: 50 gives 67.96 and so 68. At 300 the curve would
// give only 99, so the step to 100 there is a limit of its own. Battery codes run on two scales: 1
// to 3 give (c - 1) * 50, and from 4 on (c - 4) * 20, so 5 gives 20. Code 0 means no reading,
// stored as -1.
TEST(SennheiserEM, Scales) {
    const std::pair<unsigned, int> rf[] = {{0, 0},    {1, 0},    {10, 40},   {50, 68},
                                           {100, 80}, {200, 92}, {299, 99},  {300, 100},
                                           {301, 100}, {65535, 100}};
    for (auto [v, p] : rf) EXPECT_EQ(EMHandler::rfPercent(v), p) << v;
    const std::pair<unsigned, int> batt[] = {{0, -1}, {1, 0}, {2, 50}, {3, 100}, {4, 0}, {5, 20}, {9, 100}, {10, 120}};
    for (auto [c, p] : batt) EXPECT_EQ(EMHandler::batteryPercent(c), p) << c;
}

TEST(SennheiserEM, NamesOnPassesAndDataOnceASecond) {
    ks::WirelessTiming::emDataMs = 150;
    kstest::WirelessEnvironment env;
    FakeEmReceiver fake("127.0.0.91");
    ASSERT_TRUE(fake.bind());
    // The fake has to be bound first, because its port is read here and the handler must send to
    // that same port.
    ks::WirelessPorts::emReceiver = fake.port();
    fake.names[0] = "VOX1";
    fake.names[1] = QByteArray("G?R2\0\0", 6);
    WirelessManager& m = env.manager();
    ASSERT_EQ(m.emHandler()->sockets().size(), 1u);  // 127.0.0.1 is left out
    m.deviceIPs() = {{"127.0.0.91", 5}, {"10.0.0.5", 5}};
    EXPECT_FALSE(m.emHandler()->dataTimerRunning());  // nothing is asked before a pass
    m.doDiscovery();
    EXPECT_TRUE(m.emHandler()->dataTimerRunning());

    // Both records are looked up again on each poll, as they don't exist until the name replies
    // arrive. Waiting for the signal values too makes sure that data replies have been handled
    // before the fields are checked.
    ASSERT_TRUE(kstest::waitUntil([&] {
        WirelessDevice* a = m.device("VOX1");
        WirelessDevice* b = m.device("G R2");
        return a && b && a->rf == 100 && b->rf == 68;
    }));
    WirelessDevice* a = m.device("VOX1");
    EXPECT_EQ(a->ip, "127.0.0.91");
    EXPECT_EQ(a->channel, "1");
    EXPECT_EQ(a->deviceType, 5u);
    ASSERT_TRUE(a->socket);
    EXPECT_EQ(a->socket->localHost(), "127.0.0.2");
    EXPECT_EQ(a->rfA, 80);
    EXPECT_EQ(a->rfB, 100);
    EXPECT_FALSE(a->isA_active);
    EXPECT_TRUE(a->isB_active);
    EXPECT_EQ(a->battery, 100);
    WirelessDevice* b = m.device("G R2");
    EXPECT_EQ(b->channel, "2");
    EXPECT_EQ(b->rfA, 68);
    EXPECT_EQ(b->rfB, 68);
    // Both antennas read 68 here, and on such a tie B counts as active.
    EXPECT_TRUE(b->isB_active);
    EXPECT_EQ(b->battery, 20);
    EXPECT_EQ(env.log.count("Searching Sennheiser EM373-II from 127.0.0.91"), 1);
    EXPECT_EQ(env.log.count("Searching Sennheiser EM373-II from 10.0.0.5"), 0);  // no matching interface

    // Without another pass the data keeps coming: records stay fresh, names are not asked again.
    const int before = fake.dataRequests;
    fake.rfA[0] = 10;
    // The request count alone could be reached before the changed reply is parsed, so the new
    // value is awaited as well: raw 10 becomes 40.
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.dataRequests >= before + 6 && a->rfA == 40; }));
    EXPECT_EQ(fake.nameRequests, 2);
}

TEST(SennheiserEM, OnlyUsableNamesMakeRecords) {
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    EMHandler* h = m.emHandler();
    const QString ip = "10.1.1.1";

    // Data before any name: nothing.
    h->handleDatagram(FakeEmReceiver::dataReply(0, 100, 300, 3), ip, nullptr);
    EXPECT_EQ(m.getDevice(ip, "1"), nullptr);

    // Names fill six bytes padded with NULs. Padding at the end is cut off, but a NUL inside, a
    // control character, invalid UTF-8 or nothing but padding makes no record. The literals are
    // split after the hex escapes because the letters A to F that follow would otherwise be read
    // as more hex digits.
    struct Case {
        QByteArray name6;
        const char* expected;  // nullptr: no record
    } cases[] = {
        {QByteArray("AB\0\0\0\0", 6), "AB"},
        {QByteArray("A\0B\0\0\0", 6), nullptr},
        {QByteArray("\0\0\0\0\0\0", 6), nullptr},
        {QByteArray("\xff\xfe" "ABCD", 6), nullptr},
        {QByteArray("AB\x01" "CD ", 6), nullptr},
        {QByteArray("\xc3\xa9t\xc3\xa9!", 6), "\xc3\xa9t\xc3\xa9!"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh address for each case keeps a record made by an earlier name from hiding a
        // rejected one.
        const QString addr = QStringLiteral("10.1.1.%1").arg(++n);
        h->handleDatagram(FakeEmReceiver::nameReply(0, c.name6), addr, nullptr);
        WirelessDevice* d = m.getDevice(addr, "1");
        if (!c.expected) {
            EXPECT_EQ(d, nullptr) << n;
            continue;
        }
        ASSERT_NE(d, nullptr) << n;
        EXPECT_EQ(d->name, QString::fromUtf8(c.expected));
        EXPECT_EQ(m.device(QString::fromUtf8(c.expected)), d);
    }
    // Short datagrams are ignored.
    h->handleDatagram(FakeEmReceiver::nameReply(1, "SHORT").left(333), "10.2.2.2", nullptr);
    h->handleDatagram(FakeEmReceiver::dataReply(0, 1, 1, 1).left(59), "10.1.1.1", nullptr);
    h->handleDatagram(QByteArray(1, '\x02'), "10.2.2.2", nullptr);
    EXPECT_EQ(m.getDevice("10.2.2.2", "2"), nullptr);
    for (const auto& [key, d] : m.devices()) EXPECT_FALSE(d->name.contains(QChar(0)));
}

TEST(SennheiserEM, ParserSurvivesRandomDatagrams) {
    kstest::WirelessEnvironment env;
    WirelessManager& m = env.manager();
    EMHandler* h = m.emHandler();
    // The fixed seed repeats the same datagrams on each run, so a failure can be reproduced.
    QRandomGenerator rng(8138);
    const QByteArray seeds[] = {FakeEmReceiver::nameReply(0, "AAAAAA"), FakeEmReceiver::nameReply(1, "BB"),
                                FakeEmReceiver::dataReply(0, 300, 1, 9), FakeEmReceiver::dataReply(1, 0, 0, 0)};
    for (int i = 0; i < 3000; ++i) {
        QByteArray d = seeds[rng.bounded(4)];
        for (int k = 0; k < 4; ++k) d[rng.bounded(d.size())] = static_cast<char>(rng.bounded(256));
        // The upper bound is exclusive, so the + 1 lets the full length through as well as an
        // empty datagram. Cutting comes after the byte changes, which need at least one byte to
        // pick from.
        d = d.left(static_cast<qsizetype>(rng.bounded(d.size() + 1)));
        h->handleDatagram(d, QStringLiteral("10.3.3.%1").arg(rng.bounded(4)), nullptr);
    }
    for (const auto& [key, d] : m.devices()) {
        EXPECT_FALSE(d->name.isEmpty());
        EXPECT_FALSE(d->name.contains(QChar(0)));
        EXPECT_GE(d->rf, 0);
        EXPECT_LE(d->rf, 100);
    }
}
