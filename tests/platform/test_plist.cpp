/*
 * Checks property lists by writing values as XML and binary, parsing them back and comparing the
 * results. A shared sample covers the value types and is also exchanged with a Python script, so
 * both sides must agree on the formats. Binary files built by hand, along with cut and randomly
 * damaged bytes, check that bad input ends in an error with a reason, not in a crash or endless
 * work. Files on disk must be replaced whole or left alone.
 */
#include "platform/PropertyList.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cstdint>
#include <limits>
#include <random>

using ks::PlistValue;
namespace plist = ks::plist;

namespace {

constexpr plist::Format kFormats[] = {plist::Format::Xml, plist::Format::Binary};
// Also part of the file names shared with the Python script, such as python.xml.plist, so these
// words must match on both sides.
const char* name(plist::Format f) { return f == plist::Format::Xml ? "xml" : "binary"; }

// Property list dates count seconds from the start of 2001 in UTC, and 978307200 is that moment in
// Unix time. One minute past it gives 60; dates before it, such as those in 1990, come out
// negative.
double since2001(int y, int mo, int d, int h, int mi, int s) {
    QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    return static_cast<double>(t.toSecsSinceEpoch() - 978307200);
}

// The same sample as tests/support/plist_interop.py writes and checks.
PlistValue interopSample() {
    using P = PlistValue;
    return P::dictionary({
        {"bool_true", P::boolean(true)},
        {"bool_false", P::boolean(false)},
        {"int_zero", P::integer(0)},
        {"int_neg", P::integer(-5)},
        {"int_neg_big", P::integer(-3000000000LL)},
        {"int_2_31", P::integer(2147483648LL)},
        {"int_big", P::integer(3000000000LL)},
        {"int_max", P::integer(std::numeric_limits<int64_t>::max())},
        {"int_min", P::integer(std::numeric_limits<int64_t>::min())},
        {"real", P::real(1.5)},
        {"real_neg", P::real(-0.25)},
        {"real_whole", P::real(2.0)},
        {"text", P(QString::fromUtf8("h\u00e9llo \u2713"))},
        {"empty_text", P("")},
        {"data", P::data(QByteArray("\x00\x01\xff", 3))},
        {"empty_data", P::data(QByteArray())},
        {"date", P::date(since2001(2024, 5, 17, 12, 30, 45))},
        {"old_date", P::date(since2001(1990, 1, 2, 3, 4, 5))},
        {"nested", P::dictionary({{"list", P::array({P::integer(1),
                                                     P::array({P("x"), P::dictionary({{"deep", P::boolean(true)}})}),
                                                     P::array()})},
                                  {"dict", P::dictionary()}})},
    });
}

// Returns the script's exit code, or -1 if Python did not start, ran over 30 seconds or crashed.
// Both output channels are merged so that a Python traceback reaches the failure message; after a
// time-out the output string is left untouched.
int runInterop(const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("python3", QStringList{kstest::supportScript("plist_interop.py")} + args);
    if (!p.waitForFinished(30000)) return -1;
    if (output) *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A binary property list of n nested one-element arrays, written by hand.
QByteArray deepBinary(uint32_t n) {
    QByteArray b("bplist00");
    QList<uint32_t> offsets;
    // Appends the lowest bytes of v, highest first; the width is the third argument, 4 or 8 here.
    // For v = 1 and 4 bytes it gives 00 00 00 01.
    auto be32 = [](QByteArray& out, uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    for (uint32_t i = 0; i < n; ++i) {
        offsets << static_cast<uint32_t>(b.size());
        // The high half of the byte marks an array, the low half is its count, 1. A 4-byte
        // reference to the next object follows, so each array takes 5 bytes.
        b.append(static_cast<char>(0xA1));
        be32(b, i + 1, 4);
    }
    // The innermost object is the integer 1 in two bytes. For n = 2 the objects start at 8, 13 and
    // 18, and the offset table at 20.
    offsets << static_cast<uint32_t>(b.size());
    b.append("\x10\x01", 2);
    const uint64_t table = static_cast<uint64_t>(b.size());
    for (uint32_t o : offsets) be32(b, o, 4);
    // The trailer has 32 bytes: six zeros, the size of an offset, the size of a reference, then
    // the object count, the root's index and the table's position in 8 bytes each.
    b.append(QByteArray(6, '\0'));
    b.append(char(4));
    b.append(char(4));
    be32(b, static_cast<uint64_t>(offsets.size()), 8);
    be32(b, 0, 8);
    be32(b, table, 8);
    return b;
}

// n objects, each an array holding the next object twice: 2^n nodes when expanded.
QByteArray sharedBinary(uint32_t n) {
    QByteArray b = deepBinary(n);
    // Rewrite each one-element array as a two-element one with the same reference twice.
    QByteArray out("bplist00");
    // Offsets are collected anew, since an array with two references takes 9 bytes and not 5. For
    // n = 2 the objects start at 8, 17 and 26, and the table at 28.
    QList<uint32_t> offsets;
    auto be = [](QByteArray& o, uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) o.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    for (uint32_t i = 0; i < n; ++i) {
        offsets << static_cast<uint32_t>(out.size());
        out.append(static_cast<char>(0xA2));
        be(out, i + 1, 4);
        // The second reference names the same object, so each level doubles the work of a reader
        // that expands references. With n = 60 a file of 826 bytes stands for 2^60 leaves.
        be(out, i + 1, 4);
    }
    offsets << static_cast<uint32_t>(out.size());
    out.append("\x10\x01", 2);
    const uint64_t table = static_cast<uint64_t>(out.size());
    for (uint32_t o : offsets) be(out, o, 4);
    out.append(QByteArray(6, '\0'));
    out.append(char(4));
    out.append(char(4));
    be(out, static_cast<uint64_t>(offsets.size()), 8);
    be(out, 0, 8);
    be(out, table, 8);
    return out;
}

}  // namespace

TEST(PropertyList, EveryTypeRoundTripsThroughXmlAndBinary) {
    const PlistValue v = interopSample();
    for (auto fmt : kFormats) {
        QByteArray bytes = plist::serialize(v, fmt);
        ASSERT_FALSE(bytes.isEmpty()) << name(fmt);
        // parse() is given only the bytes, so it has to tell XML from binary by itself.
        auto back = plist::parse(bytes);
        ASSERT_TRUE(back.has_value()) << name(fmt);
        EXPECT_EQ(*back, v) << name(fmt) << ": " << back->debugString().toStdString();
    }
}

TEST(PropertyList, NumbersKeepTheirKindAndValue) {
    // The values lie on both sides of the 32-bit limits and at the 64-bit ones, where a number
    // stored too narrow or without its sign would come back changed.
    const int64_t ints[] = {0,           1,          -1,          -5,           2147483647,
                            2147483648LL, -2147483648LL, -2147483649LL, 4294967296LL, 3000000000LL,
                            std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    // 0.0 and 2.0 must not turn into integers on the way, and 0.1 has no exact binary form, so the
    // XML text needs enough digits to restore it.
    const double reals[] = {0.0, 2.0, -1.5, 1e300, -1.25e-300, 0.1};
    for (auto fmt : kFormats) {
        for (int64_t i : ints) {
            auto back = plist::parse(plist::serialize(PlistValue::array({PlistValue::integer(i)}), fmt));
            ASSERT_TRUE(back.has_value());
            EXPECT_TRUE(back->at(0).isInteger()) << name(fmt) << " " << i;
            EXPECT_EQ(back->at(0).toInt(), i) << name(fmt);
        }
        for (double d : reals) {
            auto back = plist::parse(plist::serialize(PlistValue::array({PlistValue::real(d)}), fmt));
            ASSERT_TRUE(back.has_value());
            EXPECT_TRUE(back->at(0).isReal()) << name(fmt) << " " << d;
            EXPECT_DOUBLE_EQ(back->at(0).toReal(), d) << name(fmt);
        }
        for (bool b : {true, false}) {
            auto back = plist::parse(plist::serialize(PlistValue::array({PlistValue::boolean(b)}), fmt));
            ASSERT_TRUE(back.has_value());
            // A boolean must stay one and not come back as the integer 1 or 0.
            EXPECT_TRUE(back->at(0).isBoolean());
            EXPECT_EQ(back->at(0).toBool(), b);
        }
    }
}

TEST(PropertyList, Dates) {
    // Whole seconds only, as XML dates carry no fractions. The list holds the reference moment
    // itself, one second before it and the last second of its first day.
    const double dates[] = {0, since2001(2024, 5, 17, 12, 30, 45), since2001(1990, 1, 2, 3, 4, 5), -1, 86399};
    for (auto fmt : kFormats) {
        for (double d : dates) {
            auto back = plist::parse(plist::serialize(PlistValue::array({PlistValue::date(d)}), fmt));
            ASSERT_TRUE(back.has_value());
            ASSERT_TRUE(back->at(0).isDate()) << name(fmt);
            EXPECT_DOUBLE_EQ(back->at(0).toDate(), d) << name(fmt) << " " << d;
        }
    }
    // Binary keeps fractions of a second.
    auto back = plist::parse(plist::toBinary(PlistValue::array({PlistValue::date(1000.25)})));
    ASSERT_TRUE(back.has_value());
    EXPECT_NEAR(back->at(0).toDate(), 1000.25, 1e-6);
}

// Keyed archives use sets, uids and keys that are not strings. Such values can be held and
// compared in memory, but writing a dictionary with an integer key has to fail.
TEST(PropertyList, KeyedArchiveShapesAreHeldAndRefusedWhereTheFormatCannot) {
    PlistValue set = PlistValue::set({PlistValue::integer(1), PlistValue("a")});
    EXPECT_TRUE(set.isSet());
    EXPECT_EQ(set.size(), 2);
    PlistValue odd = PlistValue::dictionary();
    odd.insert(PlistValue::integer(4), PlistValue("four"));
    ASSERT_NE(odd.find(PlistValue::integer(4)), nullptr);
    // keys() leaves out the integer key although find() reaches it, so code that walks keys()
    // alone would miss the entry. Comparison does count it, as the next check shows.
    EXPECT_TRUE(odd.keys().isEmpty());
    EXPECT_NE(odd, PlistValue::dictionary());

    PlistValue uid = PlistValue::uid(7);
    auto back = plist::parse(plist::toBinary(PlistValue::dictionary({{"u", uid}})));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->value("u"), uid);

    QString err;
    const QString path = QDir::tempPath() + "/kestrune-odd-keys.plist";
    // serialize() reports failure by returning no bytes, while writeFile() returns false and gives
    // a reason.
    EXPECT_TRUE(plist::serialize(odd, plist::Format::Xml).isEmpty());
    EXPECT_FALSE(plist::writeFile(path, odd, plist::Format::Xml, &err));
    EXPECT_FALSE(err.isEmpty());
    // An empty PlistValue is no value of the format, so the binary writer refuses it as well.
    EXPECT_TRUE(plist::serialize(PlistValue(), plist::Format::Binary).isEmpty());
}

TEST(PropertyList, PythonReadsOursAndWeReadPythons) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Python writes, we read.
    ASSERT_EQ(runInterop({"write", dir.path()}), 0);
    QStringList ours;
    for (auto fmt : kFormats) {
        QString err;
        auto v = plist::readFile(dir.filePath(QString("python.%1.plist").arg(name(fmt))), &err);
        ASSERT_TRUE(v.has_value()) << name(fmt) << ": " << err.toStdString();
        // The script's file must equal the sample built here, so a change to one sample has to be
        // made in the other too.
        EXPECT_EQ(*v, interopSample()) << name(fmt) << ": " << v->debugString().toStdString();

        ours << dir.filePath(QString("ours.%1.plist").arg(name(fmt)));
        ASSERT_TRUE(plist::writeFile(ours.last(), interopSample(), fmt, &err)) << err.toStdString();
    }
    // We write, Python reads.
    QString out;
    // One run checks both files; its output is shown if the exit code is not 0.
    EXPECT_EQ(runInterop(QStringList{"check"} + ours, &out), 0) << out.toStdString();
}

TEST(PropertyList, MalformedInputIsAnError) {
    const QByteArray good = plist::toBinary(interopSample());
    const QByteArray goodXml = plist::toXml(interopSample());
    // The cases range from bytes in no known format to well-formed files that ask too much.
    // Nesting of 100000 levels could exhaust the stack of a reader that recurses without a limit,
    // and the shared arrays would never finish expanding.
    QList<QPair<const char*, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"garbage", QByteArray("garbage")},
        {"unclosed xml", QByteArray("<plist><dict><key>a</key>")},
        {"truncated xml", goodXml.left(goodXml.size() / 2)},
        {"short binary", QByteArray("bplist00\x01\x02", 10)},
        {"binary without trailer", good.left(good.size() - 32)},
        {"binary cut in the middle", good.left(good.size() / 2)},
        {"reference cycle", QByteArray::fromHex("62706c6973743030a100000000000000080000000000000404000000000000000100000000000000000000000000000d")},
        {"binary nested too deep", deepBinary(100000)},
        {"binary shared to a huge tree", sharedBinary(60)},
        {"xml nested too deep", "<?xml version=\"1.0\"?><plist version=\"1.0\">" + QByteArray("<array>").repeated(50000) +
                                    QByteArray("</array>").repeated(50000) + "</plist>"},
    };
    QByteArray badOffset = good;
    // The trailer ends with the table's position, highest byte first, so the last byte is its
    // lowest.
    badOffset[badOffset.size() - 1] = char(0xFF);  // offset table beyond the end
    cases.append({"offset table out of range", badOffset});
    QByteArray badRefSize = good;
    // Three 8-byte fields, 24 bytes, end the file, so the byte 25 from the end is the reference
    // size.
    badRefSize[badRefSize.size() - 25] = char(0);  // reference size 0
    cases.append({"zero reference size", badRefSize});

    for (const auto& [what, bytes] : cases) {
        QString err;
        EXPECT_FALSE(plist::parse(bytes, &err).has_value()) << what;
        // A refusal without a text would leave the caller nothing to show, so each case must give
        // a reason.
        EXPECT_FALSE(err.isEmpty()) << what;
    }
    // Moderately deep input is fine.
    EXPECT_TRUE(plist::parse(deepBinary(200)).has_value());
    // Sharing as such is allowed: 12 levels expand to 4096 leaves and pass, so the refusal depends
    // on the expanded size.
    EXPECT_TRUE(plist::parse(sharedBinary(12)).has_value());
}

TEST(PropertyList, DamagedBytesNeverCrash) {
    const QByteArray goods[] = {plist::toBinary(interopSample()), plist::toXml(interopSample())};
    // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    int parsed = 0, refused = 0;
    for (const QByteArray& good : goods) {
        // Cuts the file at every seventh length, starting with no bytes at all.
        for (int len = 0; len < good.size(); len += 7) (plist::parse(good.left(len)) ? parsed : refused)++;
        for (int round = 0; round < 1500; ++round) {
            QByteArray b = good;
            const int flips = 1 + static_cast<int>(rng() % 4);
            // One to four bytes are overwritten. The place may repeat and the new value may equal
            // the old one, so some copies still parse; both outcomes are counted and neither is a
            // failure.
            for (int i = 0; i < flips; ++i)
                b[static_cast<qsizetype>(rng() % static_cast<uint32_t>(b.size()))] = static_cast<char>(rng() & 0xFF);
            (plist::parse(b) ? parsed : refused)++;
        }
    }
    EXPECT_GT(refused, 0);
    // Two files with 1500 rounds each make 3000, and the cuts add more, so this fails if a loop
    // was skipped.
    EXPECT_GT(parsed + refused, 3000);
}

TEST(PropertyList, WriteFileReplacesWholeOrNotAtAll) {
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.plist");
    ASSERT_TRUE(plist::writeFile(path, PlistValue::dictionary({{"v", PlistValue::integer(1)}})));
    // Replaces an XML file with a binary one; readFile() takes either without being told which.
    ASSERT_TRUE(plist::writeFile(path, PlistValue::dictionary({{"v", PlistValue::integer(2)}}), plist::Format::Binary));
    EXPECT_EQ(plist::readFile(path)->value("v"), PlistValue::integer(2));
    // A value that cannot be written leaves the old file.
    EXPECT_FALSE(plist::writeFile(path, PlistValue()));
    EXPECT_EQ(plist::readFile(path)->value("v"), PlistValue::integer(2));
    // No temporary file may stay beside the document, after the successful writes or after the
    // refused one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"doc.plist"});
    // A missing file is an error with a reason.
    QString err;
    EXPECT_FALSE(plist::readFile(dir.filePath("none.plist"), &err).has_value());
    EXPECT_FALSE(err.isEmpty());
}
