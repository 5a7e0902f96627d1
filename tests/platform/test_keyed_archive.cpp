/*
 * Checks the keyed archive code from three sides: values archived and decoded again here, archives
 * exchanged with Python's plistlib, and hand-built or damaged bytes that must be refused cleanly.
 * Most tests build a PlistValue, pass it through KeyedArchiver::archive and then
 * KeyedUnarchiver::unarchive with a set of admitted classes, and look at the result or the error
 * text. Documents the archiver would not produce are put together object by object and go to the
 * unarchiver or to the structural check for binary property lists. The last test holds
 * PatchingArchiver, which keeps state from message to message, against the stateless archiver, so
 * there the order of the messages matters.
 */
#include "support/ArchiveCheck.h"
#include "support/TestSupport.h"
#include "platform/BinaryPlistCheck.h"
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstring>
#include <optional>
#include <random>

using ks::KeyedArchiver;
using ks::KeyedUnarchiver;
using ks::PlistValue;

namespace {

// Sets have to be asked for: with kPropertyListClasses alone an array holding a set is refused, as
// AdmitsOnlyTheAllowedClasses shows.
constexpr KeyedUnarchiver::Classes kAllKinds = KeyedUnarchiver::kPropertyListClasses | KeyedUnarchiver::OrderedSet;

// A client message with every kind of value the wire carries.
PlistValue everyKind() {
    // The keys are integers, not strings, so entries are looked up with find() and a PlistValue,
    // not with value() and a name.
    PlistValue numberKeyed = PlistValue::dictionary(PlistValue::Dictionary{
        {PlistValue::integer(0), PlistValue::dictionary({{"Name", PlistValue("Rx 1")}, {"Frequency", PlistValue("606.125")}})},
        {PlistValue::integer(7), PlistValue::dictionary({{"Name", PlistValue("Rx 8")}, {"Frequency", PlistValue("")}})},
    });
    // The integers step through the storage widths of a binary property list: 200 fits one byte,
    // 300 needs two, 70000 is past 65535 and needs four, and 4294967297 is 2^32 + 1 and needs
    // eight. The samples begin with zero bytes, so their length, 5, is given explicitly; without
    // it the data would end at the first zero.
    return PlistValue::dictionary({
        {"Command", PlistValue("Everything")},
        {"text", PlistValue("h\u00e9llo \u2713 \U0001F3A4")},
        {"empty", PlistValue("")},
        {"small", PlistValue::integer(200)},
        {"two", PlistValue::integer(300)},
        {"four", PlistValue::integer(70000)},
        {"eight", PlistValue::integer(4294967297LL)},
        {"csID", PlistValue::integer(INT64_MAX)},
        {"negative", PlistValue::integer(-1)},
        {"min", PlistValue::integer(INT64_MIN)},
        {"rate", PlistValue::real(48000.0)},
        {"fraction", PlistValue::real(0.1)},
        {"yes", PlistValue::boolean(true)},
        {"no", PlistValue::boolean(false)},
        {"one", PlistValue::integer(1)},  // not the same object as YES
        {"samples", PlistValue::data(QByteArray("\x00\x00\x80\x3f\xff", 5))},
        {"noData", PlistValue::data(QByteArray())},
        {"when", PlistValue::date(750000000.5)},
        {"list", PlistValue::array({PlistValue::integer(1), PlistValue("two"), PlistValue::array({})})},
        {"WirelessInfo", numberKeyed},
        {"repeated", PlistValue::array({PlistValue("same"), PlistValue("same"), PlistValue::integer(5), PlistValue::integer(5)})},
    });
}

// Chat records as the chat history sends them (a blank one has no date).
PlistValue chatRecord(const QString& text, std::optional<double> date) {
    // A missing date goes in as an empty PlistValue. A field of an application object may hold
    // one, while an array or a dictionary with an empty value is refused (see
    // RefusesWhatItCannotWrite).
    return KeyedArchiver::object("ChatMessage", {
                                                    {PlistValue("sender"), PlistValue("Desk")},
                                                    {PlistValue("recipient"), PlistValue("All")},
                                                    {PlistValue("message"), PlistValue(text)},
                                                    {PlistValue("messageType"), PlistValue::integer(1)},
                                                    {PlistValue("date"), date ? PlistValue::date(*date) : PlistValue()},
                                                });
}

// A file that cannot be opened gives empty bytes, the same as an empty file, so the caller sees a
// failed decode and not a file error.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(KeyedArchive, RoundTripsEveryKind) {
    // Sets, one of them empty, travel in a message of their own. everyKind() has none, and is
    // decoded once more below with the default classes.
    PlistValue groupAssignments =
        PlistValue::dictionary({{"Command", PlistValue("GroupAssignments")},
                                {"Value", PlistValue::array({PlistValue::set({PlistValue::integer(1), PlistValue::integer(3)}),
                                                             PlistValue::set({})})}});
    for (const PlistValue& v : {everyKind(), groupAssignments}) {
        QString error;
        QByteArray bytes = KeyedArchiver::archive(v, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        // The same error string serves both calls, so a failure message shows whichever step went
        // wrong.
        auto back = KeyedUnarchiver::unarchive(bytes, kAllKinds, &error);
        ASSERT_TRUE(back.has_value()) << error.toStdString();
        EXPECT_EQ(*back, v) << back->debugString().toStdString();
    }
    // Kinds survive as they were: booleans, reals and integers stay apart.
    auto back = KeyedUnarchiver::unarchive(KeyedArchiver::archive(everyKind()));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->value(u"yes").isBoolean());
    EXPECT_TRUE(back->value(u"one").isInteger());
    EXPECT_TRUE(back->value(u"rate").isReal());
    EXPECT_TRUE(back->value(u"when").isDate());
    EXPECT_EQ(back->value(u"WirelessInfo").find(PlistValue::integer(7))->value(u"Name").toString(), "Rx 8");
}

TEST(KeyedArchive, PlistlibReadsWhatWeWrite) {
    // Chat records are application objects, which KeyedUnarchiver does not decode whatever classes
    // are allowed. A round trip cannot check them, so plistlib is the reader that does. One record
    // has no date and one has a fraction of a second.
    PlistValue chatHistory = PlistValue::dictionary({
        {"Command", PlistValue("ChatMessageHistory")},
        {"Value", PlistValue::array({chatRecord("", std::nullopt), chatRecord("SCP : Vox (chan 3)", 760000000.25)})},
    });
    PlistValue sets = PlistValue::dictionary(
        {{"Command", PlistValue("GroupAssignments")},
         {"Value", PlistValue::array({PlistValue::set({PlistValue::integer(2), PlistValue::integer(8)})})}});
    for (const PlistValue& v : {everyKind(), chatHistory, sets}) {
        QString details;
        // The reader is given the expected value along with the bytes; its findings come back in
        // details.
        EXPECT_TRUE(kstest::pythonReadsArchive(KeyedArchiver::archive(v), v, &details)) << details.toStdString();
    }
}

TEST(KeyedArchive, DecodesArchivesWrittenByPlistlib) {
    QTemporaryDir dir;
    QString details;
    // This has to come first: it fills the directory with the good archive, its JSON and the bad
    // archives read below. The directory goes away with dir at the end of the test.
    ASSERT_TRUE(kstest::pythonWritesArchives(dir.path(), &details)) << details.toStdString();

    QString error;
    auto good = KeyedUnarchiver::unarchive(readAll(dir.filePath("good_message.archive")),
                                           KeyedUnarchiver::kPropertyListClasses, &error);
    ASSERT_TRUE(good.has_value()) << error.toStdString();
    EXPECT_EQ(good->value(u"Command").toString(), "ChannelClicked");
    // 2^32 + 1 would come out as 1 if the number were cut to 32 bits anywhere on the way.
    EXPECT_EQ(good->value(u"Value").toInt(), 4294967297LL);
    EXPECT_EQ(good->value(u"text").toString(), QString("h\u00e9llo \u2713"));  // NSMutableString form
    EXPECT_DOUBLE_EQ(good->value(u"when").toDate(), 750000000.25);
    EXPECT_EQ(good->value(u"nested").find(PlistValue::integer(2))->toString(), "two");
    // Cycle detection therefore has to go by the objects still being decoded on the current path.
    // If it went by every object met so far, this second reference would be refused.
    EXPECT_EQ(good->value(u"again"), good->value(u"nested"));  // a shared object is not a cycle
    // What we decoded is what plistlib wrote: ours re-archived, plistlib compares with its own JSON.
    const QJsonObject expected = QJsonDocument::fromJson(readAll(dir.filePath("good_message.json"))).object();
    // Only the number of entries is compared here; the contents are left to the plistlib
    // comparison that follows.
    EXPECT_EQ(kstest::taggedJson(*good).toObject().value("dict").toArray().size(),
              expected.value("dict").toArray().size());
    EXPECT_TRUE(kstest::pythonReadsArchive(KeyedArchiver::archive(*good), *good, &details)) << details.toStdString();

    const QStringList bad = QDir(dir.path()).entryList({"bad_*.archive"});
    // Without a minimum, an empty directory would let the loop below pass with nothing tested.
    ASSERT_GE(bad.size(), 15);
    for (const QString& name : bad) {
        // Cleared each time, so that the message of the previous archive cannot stand in for a
        // missing one.
        error.clear();
        // All kinds are allowed here, so a refusal is not owed to a set missing from the class
        // list.
        EXPECT_FALSE(KeyedUnarchiver::unarchive(readAll(dir.filePath(name)), kAllKinds, &error).has_value()) << name.toStdString();
        EXPECT_FALSE(error.isEmpty()) << name.toStdString();
    }
}

TEST(KeyedArchive, AdmitsOnlyTheAllowedClasses) {
    struct Case {
        PlistValue value;
        KeyedUnarchiver::Classes allowed;
        bool admitted;
    };
    const PlistValue withSet = PlistValue::array({PlistValue::set({PlistValue::integer(1)})});
    // Each refused case is turned down for something inside an admitted container, except the chat
    // record, whose own class is the reason. In the dictionary case the container and its string
    // key are allowed, and the integer value is not.
    const Case cases[] = {
        {withSet, KeyedUnarchiver::kPropertyListClasses, false},
        {withSet, kAllKinds, true},
        {PlistValue::array({PlistValue::date(1)}), KeyedUnarchiver::Array, false},
        {PlistValue::array({PlistValue("x")}), KeyedUnarchiver::Array | KeyedUnarchiver::String, true},
        {PlistValue::dictionary({{"k", PlistValue::integer(1)}}), KeyedUnarchiver::Dictionary | KeyedUnarchiver::String,
         false},
        {chatRecord("hi", 1.0), kAllKinds, false},  // application classes are never decoded
    };
    for (const Case& c : cases) {
        QString error;
        auto out = KeyedUnarchiver::unarchive(KeyedArchiver::archive(c.value), c.allowed, &error);
        EXPECT_EQ(out.has_value(), c.admitted) << c.value.debugString().toStdString() << " " << error.toStdString();
        if (!c.admitted) {
            // The text matters: a failed archive call would hand over empty bytes and be refused
            // as well, but for another reason.
            EXPECT_TRUE(error.contains("not allowed")) << error.toStdString();
        }
    }
}

TEST(KeyedArchive, RefusesWhatItCannotWrite) {
    // An empty value is refused at the root and also inside an array or a dictionary. A uid is
    // what an archive uses to refer to its own objects, so it is not a value to be stored. Refusal
    // means no bytes at all plus an error, never a partial archive.
    for (const PlistValue& v : {PlistValue(), PlistValue::array({PlistValue()}), PlistValue::uid(3),
                                PlistValue::dictionary({{"k", PlistValue()}})}) {
        QString error;
        EXPECT_TRUE(KeyedArchiver::archive(v, &error).isEmpty()) << v.debugString().toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(KeyedArchive, NestingAndExpansionLimits) {
    // Deep object nesting.
    PlistValue deep = PlistValue::integer(1);
    for (int i = 0; i < 80; ++i) deep = PlistValue::array({deep});
    QString error;
    // The archiver itself has no objection to 80 nested arrays; the limit is the reader's. Only
    // unarchive is given the error string, so the text checked next is its own.
    EXPECT_FALSE(KeyedUnarchiver::unarchive(KeyedArchiver::archive(deep), kAllKinds, &error).has_value());
    EXPECT_TRUE(error.contains("deep")) << error.toStdString();

    // A graph whose every level refers twice to the next one: small on the wire,
    // 2^40 objects when expanded.
    QByteArray bomb;
    {
        PlistValue::Array objects{PlistValue("$null")};
        const int levels = 40;
        // Positions in $objects: 0 is "$null", 1 to 40 are the arrays, 41 is the leaf and 42 is
        // the class record, hence levels + 2. Adding an object in between means adjusting this
        // number.
        const uint64_t cls = levels + 2;
        for (int i = 0; i < levels; ++i) {
            // The array made in round i sits at position i + 1, so i + 2 is the next level. In the
            // last round, i = 39, that is 41, the leaf.
            objects.push_back(PlistValue::dictionary({
                {"NS.objects", PlistValue::array({PlistValue::uid(i + 2), PlistValue::uid(i + 2)})},
                {"$class", PlistValue::uid(cls)},
            }));
        }
        objects.push_back(PlistValue("leaf"));
        objects.push_back(PlistValue::dictionary(
            {{"$classname", PlistValue("NSArray")}, {"$classes", PlistValue::array({PlistValue("NSArray"), PlistValue("NSObject")})}}));
        bomb = ks::plist::toBinary(PlistValue::dictionary({
            {"$archiver", PlistValue("NSKeyedArchiver")},
            {"$version", PlistValue::integer(100000)},
            {"$top", PlistValue::dictionary({{"root", PlistValue::uid(1)}})},
            {"$objects", PlistValue::array(objects)},
        }));
    }
    error.clear();
    EXPECT_FALSE(KeyedUnarchiver::unarchive(bomb, kAllKinds, &error).has_value());
    // The text shows that the count of expanded objects stopped it, and not the nesting limit met
    // above.
    EXPECT_TRUE(error.contains("expands")) << error.toStdString();
}

// Binary property lists that libplist alone would follow into a stack
// overflow or an endless expansion; the structural check refuses them.
TEST(BinaryPlistCheck, RefusesDeepNestingSharedExpansionAndCycles) {
    // Writes the format by hand, since a PlistValue is a tree and cannot express a cycle. Object 0
    // is the root, and the extra integer has the index arrays.size(). References are not checked,
    // so a caller must keep them within that range.
    auto bplist = [](const std::vector<std::vector<uint32_t>>& arrays) {
        // Object i is an array of the given references; one extra object, an integer, ends the chains.
        QByteArray out("bplist00");
        std::vector<uint32_t> offsets;
        auto be32 = [&](uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) out.append(char((v >> s) & 0xFF));
        };
        for (const auto& refs : arrays) {
            offsets.push_back(out.size());
            // An array marker whose length follows as a separate integer object, here always four
            // bytes wide, even for short arrays. One layout then serves every size.
            out.append(char(0xAF));
            out.append(char(0x12));
            be32(uint32_t(refs.size()));
            for (uint32_t r : refs) be32(r);
        }
        offsets.push_back(out.size());
        out.append(char(0x10));
        out.append(char(0x01));
        const uint32_t table = out.size();
        for (uint32_t o : offsets) be32(o);
        // The trailer is 32 bytes: six zeros, the width of an offset and of a reference (4 each,
        // matching be32 above), then the object count, the root's index and the start of the
        // offset table as 64-bit numbers.
        out.append(QByteArray(6, '\0'));
        out.append(char(4));
        out.append(char(4));
        auto be64 = [&](uint64_t v) {
            for (int s = 56; s >= 0; s -= 8) out.append(char((v >> s) & 0xFF));
        };
        be64(offsets.size());
        be64(0);
        be64(table);
        return out;
    };
    std::vector<std::vector<uint32_t>> deep, shared;
    // Array 99999 refers to 100000, the extra integer, so the chain ends properly and only its
    // depth is wrong.
    for (uint32_t i = 0; i < 100000; ++i) deep.push_back({i + 1});
    // Sixty levels with two references each: 61 objects in the file, 2^60 leaves when expanded.
    for (uint32_t i = 0; i < 60; ++i) shared.push_back({i + 1, i + 1});
    // In fine, object 2 is reached both from the root and from object 1, so sharing alone must not
    // be taken for a cycle.
    const std::vector<std::vector<uint32_t>> cycle{{1}, {0}}, fine{{1, 2}, {2}, {}};

    QString error;
    EXPECT_TRUE(ks::plist::checkBinary(bplist(fine), {}, &error)) << error.toStdString();
    EXPECT_TRUE(ks::plist::parse(bplist(fine)).has_value());
    for (const auto& [doc, why] : {std::pair{bplist(deep), "deep"}, std::pair{bplist(shared), "expands"},
                                   std::pair{bplist(cycle), "cycle"}}) {
        error.clear();
        EXPECT_FALSE(ks::plist::checkBinary(doc, {}, &error));
        EXPECT_TRUE(error.contains(why)) << error.toStdString();
        EXPECT_FALSE(KeyedUnarchiver::unarchive(doc).has_value());
    }
    // Depth counts the expanded tree: a chain of five, walked first near the
    // top, is reached again from the end of another chain of five.
    const std::vector<std::vector<uint32_t>> sharedDeep{{1, 5}, {2}, {3}, {4}, {9}, {6}, {7}, {8}, {1}};
    EXPECT_TRUE(ks::plist::checkBinary(bplist(sharedDeep), {10, 1000}, &error)) << error.toStdString();
    EXPECT_FALSE(ks::plist::checkBinary(bplist(sharedDeep), {9, 1000}, &error));
    EXPECT_TRUE(error.contains("deep")) << error.toStdString();
}

// Truncated, bit-flipped and random archives: every one is either decoded or
// refused, never a crash (the test runs under the sanitizers).
TEST(KeyedArchive, SurvivesDamagedInput) {
    const QByteArray seeds[] = {
        KeyedArchiver::archive(everyKind()),
        KeyedArchiver::archive(PlistValue::dictionary({{"Command", PlistValue("ChannelClicked")},
                                                       {"Value", PlistValue::integer(123456)}})),
    };
    // KESTRUNE_FUZZ_ROUNDS and KESTRUNE_FUZZ_SEED run it longer or differently by hand.
    const int rounds = std::max(1, qEnvironmentVariableIntValue("KESTRUNE_FUZZ_ROUNDS"));
    // The fixed default seed makes each run feed the same bytes, so a failure can be repeated.
    std::mt19937 rng(qEnvironmentVariableIsSet("KESTRUNE_FUZZ_SEED") ? qEnvironmentVariableIntValue("KESTRUNE_FUZZ_SEED")
                                                                      : 20240611);
    int decoded = 0, refused = 0;
    auto feed = [&](const QByteArray& bytes) {
        auto out = KeyedUnarchiver::unarchive(bytes, kAllKinds);
        (out ? decoded : refused)++;
    };
    for (const QByteArray& seed : seeds) {
        // Every proper prefix, from no bytes at all to all but the last one.
        for (qsizetype n = 0; n < seed.size(); ++n) feed(seed.left(n));
        for (int i = 0; i < 3000 * rounds; ++i) {
            QByteArray b = seed;
            const int flips = 1 + int(rng() % 4);
            // One to four single-bit flips. Two may hit the same bit and cancel out, so a copy can
            // also come through unchanged.
            for (int f = 0; f < flips; ++f) b[qsizetype(rng() % b.size())] ^= char(1u << (rng() % 8));
            feed(b);
        }
        for (int i = 0; i < 1000 * rounds; ++i) {  // whole bytes replaced, often in the trailer and offset table
            QByteArray b = seed;
            // Half of the changes fall in the last 40 bytes: the 32-byte trailer and the 8 bytes
            // before it. Spread evenly, few would hit the numbers by which a reader finds
            // everything else.
            const qsizetype at = (rng() % 2) ? b.size() - 1 - qsizetype(rng() % 40) : qsizetype(rng() % b.size());
            b[at] = char(rng());
            feed(b);
        }
    }
    for (int i = 0; i < 2000 * rounds; ++i) {
        // The valid header lets the random bytes get past the first check and into the parsing
        // behind it.
        QByteArray b("bplist00");
        const int len = int(rng() % 200);
        for (int j = 0; j < len; ++j) b.append(char(rng()));
        feed(b);
    }
    // Both counters have to move; otherwise a decoder that refused, or accepted, everything would
    // pass.
    EXPECT_GT(refused, 0);
    EXPECT_GT(decoded, 0);  // flips inside text and data still decode
}

// Stream messages archived by patching a kept archive are byte for byte the
// whole archive of each message, whatever the samples, through changes of
// shape and size, equal channels, short packets and more shapes than are kept.
TEST(PatchingArchiver, EveryMessageIsItsWholeArchive) {
    std::mt19937 rng(7);
    auto bytes = [&](int n) {
        QByteArray b(n, Qt::Uninitialized);
        for (int i = 0; i < n; ++i) b[i] = char(rng());
        return b;
    };
    // No right channel means no RightValue key, which is a different shape from a RightValue with
    // empty data.
    auto stream = [](const char* command, const QByteArray& left, std::optional<QByteArray> right) {
        PlistValue m =
            PlistValue::dictionary({{"Command", PlistValue(command)}, {"LeftValue", PlistValue::data(left)}});
        if (right) m.insert(QStringLiteral("RightValue"), PlistValue::data(*right));
        return m;
    };
    std::vector<PlistValue> messages;
    // Each round ends with more shapes than are kept, so the next one meets shapes that may have
    // been dropped and must be built afresh.
    for (int round = 0; round < 3; ++round) {
        // The sizes lie on both sides of the points where a binary property list stores a length
        // differently: up to 14 it fits in the marker, from 15 it takes one more byte for the
        // number, from 256 two and from 65536 four. Crossing one moves everything after the data,
        // so overwriting the samples in place is not enough.
        for (int size : {1024, 1024, 512, 2048, 1024, 0, 1, 14, 15, 16, 31, 32, 255, 256, 257, 30000, 65535, 65536,
                         70000}) {
            messages.push_back(stream("StreamData", bytes(size), std::nullopt));
            messages.push_back(stream("StreamData", bytes(size), bytes(size)));
            messages.push_back(stream("AACStreamDataMono", bytes(size / 3 + 40), std::nullopt));
        }
        const QByteArray same = bytes(1024);
        messages.push_back(stream("StreamData", same, same));  // written once by the writer
        const QByteArray zeros(1024, '\0');
        // Two separate buffers with equal contents, while both channels above share one. Equality
        // has to be judged by the bytes.
        messages.push_back(stream("StreamData", zeros, QByteArray(1024, '\0')));
        // The same keys and sizes as the message before, but the channels now differ, so one
        // stored object has to become two.
        messages.push_back(stream("StreamData", zeros, bytes(1024)));
        // The same keys in another order, a number and a flag among them.
        messages.push_back(PlistValue::dictionary(
            {{"LeftValue", PlistValue::data(bytes(1024))}, {"Command", PlistValue("StreamData")}}));
        // Sequence runs 0, 1, 2 and Loud is true only in round 1. The keys and the data size stay
        // the same, so a value left over from an earlier round would show.
        messages.push_back(PlistValue::dictionary({{"Command", PlistValue("StreamData")},
                                                   {"Sequence", PlistValue::integer(round)},
                                                   {"Loud", PlistValue::boolean(round == 1)},
                                                   {"LeftValue", PlistValue::data(bytes(700))}}));
        // Not flat, and no data at all.
        messages.push_back(PlistValue::dictionary(
            {{"Command", PlistValue("StreamData")}, {"Value", PlistValue::array({PlistValue::data(bytes(64))})}}));
        messages.push_back(PlistValue::dictionary({{"Command", PlistValue("Levels")}}));
        // More shapes than are kept.
        for (int n = 0; n < int(ks::PatchingArchiver::kMaxShapes) + 3; ++n)
            messages.push_back(stream("StreamData", bytes(100 + n), std::nullopt));
    }
    // One archiver takes all messages in turn, so what it kept from earlier ones is in play for
    // each comparison.
    ks::PatchingArchiver patching;
    int i = 0;
    for (const PlistValue& m : messages) {
        const QByteArray whole = KeyedArchiver::archive(m);
        // Rules out two empty results counting as equal.
        ASSERT_FALSE(whole.isEmpty());
        EXPECT_EQ(patching.archive(m), whole) << "message " << i;
        // The second call meets the state left by the first for the very same message, and must
        // neither change the bytes nor depend on having built them anew.
        EXPECT_EQ(patching.archive(m), whole) << "message " << i << " again";
        ++i;
    }
    // What cannot be archived is refused the same way.
    QString error;
    // The refusal comes after many successful calls, so kept archives must not be returned in
    // place of an error.
    EXPECT_TRUE(patching.archive(PlistValue(), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}
