// Sennheiser G3 and Shure UHF-R against fake receivers on loopback.
#include "platform/UdpSocket.h"
#include "support/FakeReceivers.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/UHFRHandler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

using ks::WirelessDevice;
using ks::WirelessManager;
using kstest::FakeG3Receiver;
using kstest::FakeUhfrReceiver;

namespace {

// Fakes of one family on several addresses, sharing the family's port.
template <class Fake>
quint16 startFakes(const std::vector<Fake*>& fakes) {
    // Both lists are filled in the same pass, so socket i belongs to address i when they are
    // bound.
    QList<QUdpSocket*> sockets;
    QStringList addresses;
    for (Fake* f : fakes) {
        sockets.append(f->socket());
        addresses.append(f->address());
    }
    // The program holds a single port number per family, so fakes on different loopback addresses
    // must share one port. The caller stores the result in WirelessPorts before it runs discovery.
    quint16 port = kstest::bindUdpSamePort(sockets, addresses);
    // Started only after all sockets are bound, so no fake begins work on a socket without its
    // final port.
    for (Fake* f : fakes) f->start();
    return port;
}

}  // namespace

// Follows one receiver from address list to record: the pass sends the name request, the reply
// creates the record, and the record asks for pushes itself, without a further pass.
TEST(SennheiserG3, NameReplyCreatesARecordThatPushesAtOnceAndEvery10s) {
    kstest::WirelessEnvironment env;
    FakeG3Receiver fake("127.0.0.21", "Lead Vox");
    ks::WirelessPorts::g3Receiver = startFakes<FakeG3Receiver>({&fake});
    ASSERT_NE(ks::WirelessPorts::g3Receiver, 0);
    WirelessManager& m = env.manager();
    m.deviceIPs().append({"127.0.0.21", 3});

    m.doDiscovery();
    // Waits for the level and not just for the record, because the record comes from the name
    // reply and the levels arrive later with the push reply.
    ASSERT_TRUE(kstest::waitUntil([&] {
        WirelessDevice* d = m.device("Lead Vox");
        return d && d->rf == 87;
    }));
    WirelessDevice* d = m.device("Lead Vox");
    EXPECT_EQ(d->ip, "127.0.0.21");
    EXPECT_EQ(d->channel, "");
    EXPECT_EQ(d->deviceType, 3u);
    EXPECT_TRUE(d->active());
    ASSERT_TRUE(d->socket);
    // The record's socket sits on the interface whose first seven characters, "127.0.0", equal
    // those of the receiver's address.
    EXPECT_EQ(d->socket->localHost(), "127.0.0.2");
    // The overall rf awaited above is the stronger of the two antennas, 87 against 40, and only
    // that antenna counts as active.
    EXPECT_EQ(d->rfA, 87);
    EXPECT_EQ(d->rfB, 40);
    EXPECT_TRUE(d->isA_active);
    EXPECT_FALSE(d->isB_active);
    EXPECT_EQ(d->battery, 3);
    EXPECT_EQ(d->freq, -1);
    EXPECT_EQ(d->batteryMinutes, -1);
    EXPECT_EQ(env.log.count("Found new device Lead Vox"), 1);

    // Exactly: the name request, then one push at once (the next is 10 s away).
    kstest::spin(200);
    EXPECT_EQ(fake.texts(), QStringList({"Name\r", "Push 20 100 3\r"}));

    // A second pass asks for the name again; the record is kept, not remade.
    fake.bat = "?";
    m.doDiscovery();
    // The count rises when the fake receives the request. The extra spin lets its reply travel
    // back and be handled before the record is checked.
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.count("Name\r") == 2; }));
    kstest::spin(100);
    // Compares pointers: a record deleted and made again under the same name would lose its state,
    // and holders of the old pointer would break.
    EXPECT_EQ(m.device("Lead Vox"), d);
    // A name reply for a known record must not set off another immediate push.
    EXPECT_EQ(fake.count("Push 20 100 3\r"), 1);
    EXPECT_EQ(env.log.count("Found new device Lead Vox"), 1);
}

TEST(SennheiserG3, RecordPollsAtItsOwnRate) {
    // Shortened before the record exists, so that its polling starts with this interval.
    ks::WirelessTiming::requestMs = 250;
    kstest::WirelessEnvironment env;
    FakeG3Receiver fake("127.0.0.22", "Bass");
    ks::WirelessPorts::g3Receiver = startFakes<FakeG3Receiver>({&fake});
    WirelessManager& m = env.manager();
    m.deviceIPs().append({"127.0.0.22", 3});
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.count("Push 20 100 3\r") >= 1; }));
    // The last datagram at this point is the first push, since the name request went out before it
    // and is not repeated.
    const qint64 first = fake.received.last().atMs;
    ASSERT_TRUE(kstest::waitUntil([&] { return fake.count("Push 20 100 3\r") >= 5; }, 20000));
    // Four intervals of 250 ms between the first and the fifth push; a loaded
    // machine may stretch them, but not to the 10 s default of even one.
    const qint64 span = fake.received.last().atMs - first;
    // Four intervals make 1000 ms nominally; the bound leaves 100 ms for timer and timestamp
    // jitter.
    EXPECT_GE(span, 900);
    EXPECT_LT(span, 9000);
    EXPECT_EQ(fake.count("Name\r"), 1);  // names only on discovery passes
}

TEST(SennheiserG3, RequestsFollowTheAddressList) {
    kstest::WirelessEnvironment env;
    FakeG3Receiver near("127.0.0.23", "Near");
    FakeG3Receiver far("127.1.0.23", "Far");  // first 7 characters match no interface
    ks::WirelessPorts::g3Receiver = startFakes<FakeG3Receiver>({&near, &far});
    // With no name reply no record is made, so the requests seen come from the address list alone.
    near.answerName = false;
    WirelessManager& m = env.manager();
    // The same address stands here twice as type 3 and once as type 2. Only the type 3 entries may
    // cause a G3 name request, which gives two and not three.
    m.deviceIPs() = {{"127.0.0.23", 3}, {"127.0.0.23", 3}, {"127.1.0.23", 3}, {"127.0.0.23", 2}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return near.count("Name\r") == 2; }));
    // The wait ends as soon as the second request is in, so a wrong third one could still be on
    // its way.
    kstest::spin(150);
    EXPECT_EQ(near.count("Name\r"), 2);  // once per G3 entry, duplicates included
    EXPECT_TRUE(far.received.isEmpty());
    // The search is logged for the far address as well, although no interface matches and nothing
    // is sent.
    EXPECT_EQ(env.log.count("Searching sennheiser G3 from 127.1.0.23"), 1);
}

TEST(SennheiserG3, SameNameFromTwoReceiversSharesOneRecord) {
    kstest::WirelessEnvironment env;
    FakeG3Receiver a("127.0.0.24", "Twin");
    FakeG3Receiver b("127.0.0.25", "Twin");
    ks::WirelessPorts::g3Receiver = startFakes<FakeG3Receiver>({&a, &b});
    // Keeping the second fake silent in the first pass settles which receiver creates the record;
    // otherwise the order of the replies would decide.
    b.answerName = false;
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.24", 3}, {"127.0.0.25", 3}};
    m.doDiscovery();
    ASSERT_TRUE(kstest::waitUntil([&] { return a.count("Push 20 100 3\r") == 1; }));
    b.answerName = true;
    m.doDiscovery();
    // One request per pass, so the second is the one that gets answered.
    ASSERT_TRUE(kstest::waitUntil([&] { return b.count("Name\r") == 2; }));
    kstest::spin(150);
    // The record stays with the receiver that created it. The later reply under the same name
    // neither moves it to the new address nor starts pushes there.
    EXPECT_EQ(m.device("Twin")->ip, "127.0.0.24");
    EXPECT_EQ(b.count("Push 20 100 3\r"), 0);
}

TEST(ShureUhfr, NamesAndMeterSamplesMakeRecords) {
    kstest::WirelessEnvironment env;
    FakeUhfrReceiver fake("127.0.0.31");
    fake.channels["1"] = {"LeadVocalist", "AB", 70, 80, "U"};  // a full 12-character name
    fake.channels["2"] = {"Gtr", "XB", 60, 66, "3"};            // padded with spaces
    ks::WirelessPorts::uhfrReceiver = startFakes<FakeUhfrReceiver>({&fake});
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.0.0.31", 2}};
    m.doDiscovery();

    // Names fill twelve characters and the trailing spaces stay part of the key, so a lookup of
    // plain "Gtr" would be a different name.
    const QString padded = "Gtr         ";
    ASSERT_TRUE(kstest::waitUntil([&] {
        WirelessDevice* a = m.device("LeadVocalist");
        WirelessDevice* b = m.device(padded);
        return a && b && a->rf == 80 && b->battery == 60;
    }));
    WirelessDevice* a = m.device("LeadVocalist");
    EXPECT_EQ(a->ip, "127.0.0.31");
    EXPECT_EQ(a->channel, "1");
    EXPECT_EQ(a->deviceType, 2u);
    // Levels run backwards as 360 - 4 * raw: 70 gives 80 and 80 gives 40. With both antennas
    // active, rf is the higher one.
    EXPECT_EQ(a->rfA, 80);
    EXPECT_EQ(a->rfB, 40);
    // The battery field "U" carries no reading and leaves -1, while the digit "3" of the other
    // channel becomes 60.
    EXPECT_EQ(a->battery, -1);
    EXPECT_TRUE(a->isA_active && a->isB_active);
    WirelessDevice* b = m.device(padded);
    EXPECT_EQ(b->channel, "2");
    EXPECT_EQ(b->rf, 96);  // XB takes level B: 360 - 4 * 66
    // 360 - 4 * 60 would be 120, so the level is capped at 100. It is stored although antenna A is
    // not the active one.
    EXPECT_EQ(b->rfA, 100);
    EXPECT_FALSE(b->isA_active);
    EXPECT_TRUE(b->isB_active);

    kstest::spin(150);
    // Requests, in order per channel: the name, then meter stop, then meter on.
    EXPECT_EQ(fake.count("* GET 1 CHAN_NAME *"), 1);
    EXPECT_EQ(fake.count("* GET 2 CHAN_NAME *"), 1);
    QStringList ch1;
    // Picks out the requests of channel 1 by its number between spaces. How the two channels
    // interleave is left open.
    for (const QString& t : fake.texts())
        if (t.contains(" 1 ")) ch1.append(t);
    EXPECT_EQ(ch1, QStringList({"* GET 1 CHAN_NAME *", "* METER 1 ALL STOP *", "* METER 1 ALL 005 *"}));
    // Three requests for each of two channels, so nothing was repeated.
    EXPECT_EQ(fake.received.size(), 6);
    EXPECT_EQ(env.log.countContaining("Found new device LeadVocalist, socket 127.0.0.2, ch 1, ip 127.0.0.31"), 1);

    // A padded name times out together with nothing else.
    ks::Clock::setManualTime(ks::Clock::now() + 16.0);
    m.doDiscovery();
    EXPECT_EQ(m.device(padded), nullptr);
    EXPECT_EQ(m.device("LeadVocalist"), nullptr);
}

TEST(ShureUhfr, OnlyMatchingInterfacesAskAndStrayDatagramsAreDropped) {
    kstest::WirelessEnvironment env;
    FakeUhfrReceiver far("127.1.0.32");  // first 6 characters "127.1." match no interface
    far.channels["1"] = {"Far"};
    ks::WirelessPorts::uhfrReceiver = startFakes<FakeUhfrReceiver>({&far});
    WirelessManager& m = env.manager();
    m.deviceIPs() = {{"127.1.0.32", 2}};
    m.doDiscovery();
    // That nothing arrives cannot be waited for, so the test allows a fixed time in which a wrong
    // request would show up.
    kstest::spin(200);
    EXPECT_TRUE(far.received.isEmpty());

    // Samples for unknown channels, short name reports and junk change nothing.
    ks::UHFRHandler* h = m.uhfrHandler();
    // Taken as a baseline because the manager may hold records of its own. The datagrams go
    // straight into the handler, so the count can be compared right after the loop.
    const size_t before = m.devices().size();
    for (const char* junk : {"* SAMPLE 1 ALL AB 070 080 U 000 000 *", "* REPORT 1 CHAN_NAME Short *",
                             "* REPORT 1 CHAN_NAME", "", "\xff\xfe", "* * * * * *"})
        h->handleDatagram(QByteArray(junk), "127.0.0.33", nullptr);
    EXPECT_EQ(m.devices().size(), before);
    EXPECT_EQ(env.log.countContaining("too short"), 1);
}
