// Replies of the text-protocol families (Lectrosonics Venue 2 and D2,
// Beyer, Sennheiser 6000 and 9000) are outside input: random and mutated
// replies go through every parser; nothing may crash or read out of bounds
// (run under the sanitizers), and no record may get an empty name.
#include "support/FakeTextReceivers.h"
#include "support/WirelessTestSupport.h"
#include "wireless/BeyerHandler.h"
#include "wireless/LectrosonicsD2Handler.h"
#include "wireless/LectrosonicsHandler.h"
#include "wireless/S6000Handler.h"
#include "wireless/S9000Handler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Well-formed replies to start from. A few edits keep them close to valid, so they get deeper into
// the parsers than random bytes do.
const char* const kSeeds[] = {
    "OK rxname(1)=\"Lead Vox\"\n\r",
    "OK rxstat(2)=(1,0,1,0,30,0,1,0,0)\n\r",
    "OK txblevel(*)=(12,72,35,0,0,0)\n\r",
    "OK rxrmeter(*)=(10,60,20,0,0,0)\n\r",
    "OK txbatt(*)=(0,2,5,1,1,1)\n\r",
    "OK rxfreq(*)=(606250,520000,0,0,0,0)\n\r",
    "OK chstat(3)=(0,0,1,0,30,0,0,0,0,0,0,0,0,0,0,80)\n\r",
    "OK&info=Lead,0,0,606.25,0,0,0,0,0,0,0,0,0,0,13,0,0,0\n",
    "OK&status=0,0,-70,-75,0,0,0,-90,-60,1,0\n",
    R"({"rx1":{"name":"A"},"rx2":{"name":"B"}})",
    R"({"mm":[[100,0,80,0,1,0,160,0,0],[30,0,200,0,0,1,250,0,0]]})",
    R"({"rx2":{"skx":{"battery":["70%","3:05"]}}})",
    R"({"device":{"name":"Rack"}})" "\n",
    R"({"m":{"af_level":[0,0,0,0,0,0,0,0],"rssi_a":[-60,0,0,0,0,0,0,0],"rssi_b":[-80,0,0,0,0,0,0,0],"divi_a":[1,0,0,0,0,0,0,0],"divi_b":[0,0,0,0,0,0,0,0],"rsqi_a":[45,0,0,0,0,0,0,0],"rsqi_b":[70,0,0,0,0,0,0,0]}})",
    R"({"mates":{"tx1":{"bat_lifetime":5430,"carrier_frequency":606250,"bat_gauge":50,"bat_bars":2}}})",
    R"({"rx1":{"name":"A"},"rx2":{"name":"B"},"rx3":{"name":"C"}})",
};

// Applies one to five random edits to its own copy of the reply: delete, insert, overwrite or cut
// short.
QByteArray mutate(QByteArray s, QRandomGenerator& rng) {
    const int edits = static_cast<int>(rng.bounded(1, 6));
    // The characters that give the replies their structure, plus two bytes that break UTF-8
    // decoding.
    static const char alphabet[] = "(){}[]\",:=&* \r\n0123456789-+.eOKx%\xc3\xff";
    for (int i = 0; i < edits; ++i) {
        const int op = static_cast<int>(rng.bounded(4));
        // The size is tested first because an empty text leaves no range to draw a position from.
        const int pos = s.isEmpty() ? 0 : static_cast<int>(rng.bounded(s.size()));
        // The minus 1 leaves out the terminating zero of the array.
        const char c = alphabet[rng.bounded(static_cast<int>(sizeof alphabet - 1))];
        // Deleting and overwriting need at least one byte. On an empty text they fall through to
        // the last branch, where left(0) changes nothing, so only an insert can make the text grow
        // again.
        if (op == 0 && !s.isEmpty())
            s.remove(pos, static_cast<int>(rng.bounded(1, 8)));
        else if (op == 1)
            s.insert(pos, c);
        else if (op == 2 && !s.isEmpty())
            s[pos] = c;
        else
            s = s.left(pos);
    }
    return s;
}

}  // namespace

TEST(WirelessTextFuzz, ParsersSurviveMutatedAndRandomReplies) {
    // One hour, far longer than the loop should take, and set before the environment builds the
    // handlers. Requests then come from the explicit ask calls below and not from timers.
    ks::WirelessTiming::lectroQueueMs = ks::WirelessTiming::lectroRfMs = ks::WirelessTiming::lectroBatteryMs =
        3600 * 1000;
    ks::WirelessTiming::beyerTickMs = 3600 * 1000;
    kstest::WirelessEnvironment env;
    ks::WirelessManager& m = env.manager();
    auto* venue = kstest::handlerOf<ks::LectrosonicsHandler>(m);
    auto* beyer = kstest::handlerOf<ks::BeyerHandler>(m);
    auto* s6000 = kstest::handlerOf<ks::S6000Handler>(m);
    auto* s9000 = kstest::handlerOf<ks::S9000Handler>(m);
    ASSERT_TRUE(venue && beyer && s6000 && s9000);
    ks::LectrosonicsD2Device d2(m, "10.0.0.4");
    // The buffer lives across iterations, so whatever it keeps from one input meets the next one.
    ks::lectro::LineBuffer lines(256);
    // The fixed seed gives the same inputs on every run. An added or moved draw changes all inputs
    // after it.
    QRandomGenerator rng(4711);

    for (int i = 0; i < 8000; ++i) {
        QByteArray input;
        // Every third input is up to 119 random bytes; the others are mutated seeds.
        if (i % 3 == 0) {
            input.resize(static_cast<int>(rng.bounded(0, 120)));
            for (char& c : input) c = static_cast<char>(rng.bounded(256));
        } else {
            input = mutate(kSeeds[rng.bounded(static_cast<int>(std::size(kSeeds)))], rng);
        }
        // fromUtf8 replaces invalid bytes, so the text parsers see replacement characters, while
        // the two datagram handlers below get the raw bytes.
        const QString text = QString::fromUtf8(input);
        for (const QByteArray& line : lines.append(input)) {
            const QString l = QString::fromUtf8(line);
            venue->processMessage(l, "10.0.0.1", nullptr);
            d2.processMessage(l);
        }
        // The unsplit input goes in as well, so the parsers also meet line ends in the middle of a
        // message.
        venue->processMessage(text, "10.0.0.1", nullptr);
        d2.processMessage(text);
        beyer->processMessage(text, "10.0.0.2");
        // Asking between replies runs the request code on whatever state the broken replies have
        // left.
        if (i % 50 == 0) beyer->askData();
        s6000->handleDatagram(input, "10.0.0.3", nullptr);
        s9000->handleDatagram(input, "10.0.0.5", nullptr);
        if (i % 100 == 0) {
            venue->askRf();
            venue->askBatteryData();
        }
    }
    for (const auto& [key, d] : m.devices()) {
        EXPECT_FALSE(d->name.isEmpty());
        // The 0..100 range is checked for these three types; Lectrosonics records are held to a
        // non-empty name alone.
        if (d->deviceType == ks::DeviceTypeSennheiser6000 || d->deviceType == ks::DeviceTypeSennheiser9000 ||
            d->deviceType == ks::DeviceTypeBeyer) {
            EXPECT_GE(d->rf, 0);
            EXPECT_LE(d->rf, 100);
        }
    }
    // The loop asks for levels and battery data 80 times each, and the command queue has to stay
    // bounded meanwhile.
    EXPECT_LE(venue->queuedCommands().size(), 400);
}
