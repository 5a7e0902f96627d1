// Receiver replies are outside input: random and mutated replies go through
// every parser; nothing may crash or read out of bounds (run under the
// sanitizers), and short or malformed replies must not create records.
#include "support/WirelessTestSupport.h"
#include "wireless/ShureHandler.h"
#include "wireless/UHFRHandler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"
#include "wireless/WirelessText.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Each string is a well-formed reply of one of the shapes the parsers read: angle brackets,
// asterisks, or lines ended by a carriage return. Edits to a valid reply reach the code behind the
// first keyword checks, where wholly random bytes seldom get. The last seed joins several lines,
// so a cut can also fall between two of them.
const char* const kSeeds[] = {
    "< REP 1 CHAN_NAME {Lead Vox} >",
    "< REP 1 TX_BATT_BARS 3 >",
    "< REP 1 INTERFERENCE_STATUS CRITICAL >",
    "< SAMPLE 1 ALL AB 050 060 >",
    "< SAMPLE 1 ALL 4 x x x ABCD x 10 x 12 >",
    "< SAMPLE 1 ALL 2 x x x XXXD x 1 x 2 x 3 x 4 x x 5 x 6 x 7 x 80 >",
    "* REPORT 1 CHAN_NAME LeadVocalist *",
    "* SAMPLE 1 ALL AB 070 080 U 000 000 *",
    "Name Lead Vox\r",
    "RF1 0 87 0\rRF2 0 40 0\rRF 87 1 0\rBat 3\r",
};

// Makes one to five random edits: remove up to seven bytes, insert one, overwrite one, or cut the
// tail off. The reply is taken by value, so the seeds stay intact. Once it is empty, removal and
// overwriting fall through to the cut, which leaves it empty, and only an insert can make it grow
// again.
QByteArray mutate(QByteArray s, QRandomGenerator& rng) {
    const int edits = static_cast<int>(rng.bounded(1, 6));
    // Delimiters, digits and signs are what the parsers branch on. The last two bytes are broken
    // UTF-8: 0xC3 wants a continuation byte and 0xFF is never valid.
    static const char alphabet[] = "<>{} *\r\n0123456789-+.ABXx\xc3\xff";
    for (int i = 0; i < edits; ++i) {
        const int op = static_cast<int>(rng.bounded(4));
        const int pos = s.isEmpty() ? 0 : static_cast<int>(rng.bounded(s.size()));
        const char c = alphabet[rng.bounded(static_cast<int>(sizeof alphabet - 1))];
        // The length may reach past the end; QByteArray then removes just what is there.
        if (op == 0 && !s.isEmpty()) s.remove(pos, static_cast<int>(rng.bounded(1, 8)));
        else if (op == 1) s.insert(pos, c);
        else if (op == 2 && !s.isEmpty()) s[pos] = c;
        else s = s.left(pos);
    }
    return s;
}

}  // namespace

TEST(WirelessFuzz, ParsersSurviveMutatedAndRandomReplies) {
    kstest::WirelessEnvironment env;
    ks::WirelessManager& m = env.manager();
    ks::ShureHandler* shure = m.shureHandler();
    ks::UHFRHandler* uhfr = m.uhfrHandler();
    // A fixed seed repeats the same inputs on every run, so a failure can be reproduced.
    QRandomGenerator rng(12345);

    // These four records live through the whole loop, so each reply meets the values left by
    // earlier ones. g3 and uhf go through the same parseResponse and differ in deviceType alone.
    ks::WirelessDevice g3, uhf, ulx, ad4;
    g3.deviceType = ks::DeviceTypeSennheiserG3;
    uhf.deviceType = ks::DeviceTypeShureUHF;
    ulx.deviceType = ks::DeviceTypeShure;
    ad4.deviceType = ks::DeviceTypeShureAD4;

    for (int i = 0; i < 6000; ++i) {
        QByteArray input;
        if (i % 3 == 0) {
            input.resize(static_cast<int>(rng.bounded(0, 80)));
            for (char& c : input) c = static_cast<char>(rng.bounded(256));
        } else {
            input = mutate(kSeeds[rng.bounded(static_cast<int>(std::size(kSeeds)))], rng);
        }
        const QString text = QString::fromUtf8(input);
        // Splitting keeps empty parts: a doubled space gives an empty word, and an empty text
        // gives a list of one empty word, not an empty list.
        const QStringList w = text.split(' ');
        g3.parseResponse(text);
        uhf.parseResponse(text);
        ks::ShureHandler::parseAxientULXD(w, ulx);
        ks::ShureHandler::parseAD4D(w, ad4);
        shure->receiveBytes(nullptr, "10.0.0.1", input);
        shure->processMessage(text, "10.0.0.1", nullptr);
        uhfr->handleDatagram(input, "10.0.0.2", nullptr);
        m.handleG3Datagram(input, "10.0.0.3", nullptr);
        ks::wtext::leadingInt(text);
        ks::wtext::leadingDouble(text);
    }
    // The values stay in the documented ranges where the parsers clamp.
    EXPECT_GE(uhf.rf, 0);
    EXPECT_LE(uhf.rf, 100);
    EXPECT_GE(ulx.rf, 0);
    EXPECT_LE(ulx.rf, 100);
    // Just the upper bound is checked here; unlike the two above, this value may be negative.
    EXPECT_LE(ad4.rf, 100);
    EXPECT_GE(ad4.quality, 0);
    EXPECT_LE(ad4.quality, 5);
    // No record has an empty name.
    for (const auto& [key, d] : m.devices()) EXPECT_FALSE(d->name.isEmpty());
}

TEST(WirelessFuzz, NumberReadingSaturates) {
    using ks::wtext::leadingInt;
    using ks::wtext::leadingDouble;
    // The limits are tried on both sides: 2147483647 reads as itself and one more stays there. The
    // lowest int is written as a subtraction because 2147483648 does not fit an int.
    const std::pair<const char*, int> ints[] = {
        {"42", 42}, {"  -7x", -7}, {"+3", 3}, {"x3", 0}, {"", 0}, {"-", 0},
        {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"-99999999999999999999999", -2147483647 - 1}, {"0005", 5}, {"12.9", 12},
    };
    for (auto [t, v] : ints) EXPECT_EQ(leadingInt(QString(t)), v) << t;
    // Exponents are not read, so "1e5" stops at the e and gives 1, and the words nan and inf give
    // 0.
    const std::pair<const char*, double> reals[] = {
        {"50.5", 50.5}, {"-1.25x", -1.25}, {".5", 0.5}, {"nan", 0}, {"inf", 0}, {"1e5", 1}, {"", 0},
    };
    for (auto [t, v] : reals) EXPECT_DOUBLE_EQ(leadingDouble(QString(t)), v) << t;
    // 400 nines lie beyond the range of a double, about 1.8e308, where a plain conversion would
    // give infinity.
    EXPECT_TRUE(std::isfinite(leadingDouble(QString(400, '9'))));
}

TEST(WirelessFuzz, LineBufferIsCapped) {
    ks::wtext::LineBuffer buf('\n', 16);
    EXPECT_EQ(buf.append("ab\ncd"), QList<QByteArray>({"ab"}));
    EXPECT_EQ(buf.append("e\n\n"), QList<QByteArray>({"cde", ""}));
    // Forty bytes without a newline pass the cap of 16, so they are thrown away and the rest of
    // that line is skipped too. The y bytes and the z still belong to it; the newline after z ends
    // the skipping, which is why "ok" is the first line returned and the overflow counts once.
    EXPECT_TRUE(buf.append(QByteArray(40, 'x')).isEmpty());
    EXPECT_EQ(buf.pending(), 0);
    EXPECT_TRUE(buf.append(QByteArray(40, 'y')).isEmpty());
    EXPECT_EQ(buf.pending(), 0);
    EXPECT_EQ(buf.append("z\nok\n"), QList<QByteArray>({"ok"}));
    EXPECT_EQ(buf.overflows(), 1);
    // One byte over the cap is enough, even when the newline comes in the same append.
    EXPECT_EQ(buf.append(QByteArray(17, 'q') + "\nok\n"), QList<QByteArray>({"ok"}));
    EXPECT_EQ(buf.overflows(), 2);
}
