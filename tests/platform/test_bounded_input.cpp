// Property lists and keyed archives from outside: decoding stays linear in
// the input's size, shared objects cannot expand into gigabytes, and deep XML
// is refused before the XML reader builds it.
#include "platform/BinaryPlistCheck.h"
#include "platform/BoundedText.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/BinaryPlistWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using kstest::BinaryPlistWriter;
using ks::KeyedUnarchiver;
using ks::PlistValue;
namespace plist = ks::plist;

namespace {

// A keyed archive whose root is an array of `count` references to one object.
QByteArray archivedArrayOfOne(uint32_t count, const std::function<uint32_t(BinaryPlistWriter&)>& item) {
    return BinaryPlistWriter::keyedArchive([&](BinaryPlistWriter& w) {
        const uint32_t itemUid = w.uid(2);
        const uint32_t root = w.dict({{w.ascii("NS.objects"), w.array(std::vector<uint32_t>(count, itemUid))},
                                      {w.ascii("$class"), w.uid(3)}});
        return std::vector<uint32_t>{root, item(w), w.classEntry("NSArray")};
    });
}

QByteArray nestedXml(int depth) {
    QByteArray doc("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n");
    doc.reserve(doc.size() + depth * 15 + 64);
    for (int i = 0; i < depth; ++i) doc.append("<array>");
    doc.append("<true/>");
    for (int i = 0; i < depth; ++i) doc.append("</array>");
    doc.append("\n</plist>\n");
    return doc;
}

// A keyed archive whose root is an array of `count` objects that are all the
// same object of the property list: libplist copies it for each of them.
QByteArray archivedCopiesOfOne(uint32_t count, const std::function<uint32_t(BinaryPlistWriter&)>& item) {
    return BinaryPlistWriter::keyedArchive([&](BinaryPlistWriter& w) {
        std::vector<uint32_t> uids;
        for (uint32_t i = 0; i < count; ++i) uids.push_back(w.uid(2 + i));
        const uint32_t root =
            w.dict({{w.ascii("NS.objects"), w.array(uids)}, {w.ascii("$class"), w.uid(2 + count)}});
        std::vector<uint32_t> objects{root};
        objects.insert(objects.end(), count, item(w));
        objects.push_back(w.classEntry("NSArray"));
        return objects;
    });
}

}  // namespace

// Long arrays and large dictionaries: today's sizes of a client frame decode
// whole and in order (reading them item by item from the front, or inserting
// keys by searching, took minutes at these sizes).
TEST(BoundedDecoding, LongArraysAndLargeDictionariesDecodeWhole) {
    const uint32_t count = 100000;
    const QByteArray frame = archivedArrayOfOne(count, [](BinaryPlistWriter& w) { return w.integer(7); });
    QString error;
    auto decoded = KeyedUnarchiver::unarchive(frame, KeyedUnarchiver::kPropertyListClasses, &error);
    ASSERT_TRUE(decoded.has_value()) << error.toStdString();
    ASSERT_EQ(decoded->size(), int(count));
    EXPECT_EQ(decoded->at(int(count) - 1).toInt(), 7);
    // A message may not hold many more objects than that.
    EXPECT_FALSE(KeyedUnarchiver::unarchive(archivedArrayOfOne(1000000, [](BinaryPlistWriter& w) { return w.integer(7); }),
                                            KeyedUnarchiver::kPropertyListClasses, &error));
    EXPECT_TRUE(error.contains("expands too far")) << error.toStdString();

    const uint32_t n = 100000;

    // The same sizes as a property list, binary and XML (written by hand:
    // libplist's own writers are slow at these sizes).
    const uint32_t keys = 20000;
    BinaryPlistWriter w;
    std::vector<uint32_t> itemRefs;
    for (uint32_t i = 0; i < n; ++i) itemRefs.push_back(w.integer(i));
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (uint32_t i = 0; i < keys; ++i) entries.push_back({w.ascii("key " + QByteArray::number(i)), itemRefs[i]});
    const uint32_t top = w.dict({{w.ascii("items"), w.array(itemRefs)}, {w.ascii("dict"), w.dict(entries)}});
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>items</key><array>");
    for (uint32_t i = 0; i < n; ++i) xml += "<integer>" + QByteArray::number(i) + "</integer>";
    xml += "</array><key>dict</key><dict>";
    for (uint32_t i = 0; i < keys; ++i)
        xml += "<key>key " + QByteArray::number(i) + "</key><integer>" + QByteArray::number(i) + "</integer>";
    xml += "</dict></dict></plist>\n";
    for (const QByteArray& doc : {w.finish(top), xml}) {
        auto back = plist::parse(doc, &error);
        ASSERT_TRUE(back.has_value()) << error.toStdString();
        const PlistValue items = back->value("items"), dict = back->value("dict");
        ASSERT_EQ(items.size(), int(n));
        EXPECT_EQ(items.at(int(n) - 1).toInt(), int(n) - 1);
        ASSERT_EQ(dict.size(), int(keys));
        EXPECT_EQ(dict.value("key 19999").toInt(), 19999);
    }
}

// The index a large dictionary keeps must agree with the entries through
// every kind of change.
TEST(BoundedDecoding, IndexedDictionaryKeepsOrderReplacesAndRemoves) {
    PlistValue d = PlistValue::dictionary();
    for (int i = 0; i < 100; ++i) d.insert(QString::number(i), PlistValue::integer(i));
    d.insert(PlistValue::integer(5), PlistValue("number key"));  // a number key differs from the text "5"
    d.insert(QStringLiteral("7"), PlistValue::integer(700));     // replaces in place
    EXPECT_EQ(d.size(), 101);
    EXPECT_EQ(d.entries()[7].second.toInt(), 700);
    EXPECT_EQ(d.find(PlistValue::integer(5))->toString(), "number key");
    EXPECT_EQ(d.value("5").toInt(), 5);

    const PlistValue copy = d;
    EXPECT_TRUE(d.remove(u"3"));
    EXPECT_FALSE(d.remove(u"3"));
    EXPECT_EQ(d.value("4").toInt(), 4);  // entries after the removed one are still found
    EXPECT_EQ(d.value("99").toInt(), 99);
    EXPECT_EQ(d.keys().at(3), "4");
    EXPECT_EQ(copy.value("3").toInt(), 3);  // copies are not changed
    EXPECT_EQ(copy.size(), 101);

    // Equal content in another order is equal, and hashes alike.
    PlistValue reversed = PlistValue::dictionary();
    for (auto it = copy.entries().rbegin(); it != copy.entries().rend(); ++it) reversed.insert(it->first, it->second);
    EXPECT_EQ(reversed, copy);
    EXPECT_EQ(reversed.hash(), copy.hash());

    // Given with a key twice, the first entry is the one found (as before).
    PlistValue::Dictionary twice;
    for (int i = 0; i < 40; ++i) twice.emplace_back(PlistValue(QString::number(i % 20)), PlistValue::integer(i));
    const PlistValue dup = PlistValue::dictionary(std::move(twice));
    EXPECT_EQ(dup.value("3").toInt(), 3);
    // A dictionary may be inserted into itself (a copy of it is).
    d.insert(QStringLiteral("self"), d);
    EXPECT_EQ(d.value("self").size(), 100);
}

// One 10 KB data object referred to 1000 times: 21 KB on the wire, 10 MB
// once libplist has copied it for each reference. (Archive references to one
// object are decoded once and shared, so they cost nothing.)
TEST(BoundedDecoding, SharedObjectsCannotExpandBeyondTheBudget) {
    auto frame = [](uint32_t refs, int size) {
        return archivedCopiesOfOne(refs, [&](BinaryPlistWriter& w) { return w.data(QByteArray(size, 'd')); });
    };
    QString error;
    const QByteArray bomb = frame(1000, 10 * 1024);
    EXPECT_LT(bomb.size(), 24 * 1024);
    EXPECT_TRUE(KeyedUnarchiver::unarchive(archivedArrayOfOne(1000, [](BinaryPlistWriter& w) {
                    return w.data(QByteArray(10 * 1024, 'd'));
                })).has_value());
    EXPECT_FALSE(KeyedUnarchiver::unarchive(bomb, KeyedUnarchiver::kPropertyListClasses, &error).has_value());
    EXPECT_TRUE(error.contains("too much text and data")) << error.toStdString();
    // Text counts like data.
    const QByteArray textBomb =
        archivedCopiesOfOne(1000, [](BinaryPlistWriter& w) { return w.ascii(QByteArray(10 * 1024, 't')); });
    EXPECT_FALSE(KeyedUnarchiver::unarchive(textBomb, KeyedUnarchiver::kPropertyListClasses, &error).has_value());
    EXPECT_TRUE(error.contains("too much text and data")) << error.toStdString();
    // Within the budget a shared object is fine.
    auto fine = KeyedUnarchiver::unarchive(frame(300, 10 * 1024), KeyedUnarchiver::kPropertyListClasses, &error);
    ASSERT_TRUE(fine.has_value()) << error.toStdString();
    EXPECT_EQ(fine->at(299).toData().size(), 10 * 1024);

    // Files have a larger budget: 32 MB beyond their own size.
    auto file = [](uint32_t refs) {
        BinaryPlistWriter w;
        const uint32_t blob = w.data(QByteArray(1 << 20, 'f'));
        return w.finish(w.array(std::vector<uint32_t>(refs, blob)));
    };
    EXPECT_TRUE(plist::parse(file(20), &error).has_value()) << error.toStdString();
    EXPECT_FALSE(plist::parse(file(40), &error).has_value());
    EXPECT_TRUE(error.contains("too much text and data")) << error.toStdString();

    // Shared containers: a small file may expand to some ten thousands of
    // nodes, not to hundreds of thousands.
    auto doubling = [](int levels) {
        BinaryPlistWriter w;
        uint32_t below = w.integer(1);
        for (int i = 0; i < levels; ++i) below = w.array({below, below});
        return w.finish(below);
    };
    EXPECT_TRUE(plist::parse(doubling(14), &error).has_value()) << error.toStdString();
    EXPECT_FALSE(plist::parse(doubling(17), &error).has_value());
    EXPECT_TRUE(error.contains("expands too far")) << error.toStdString();

    // The check itself: bytes of the expanded tree against the limit.
    BinaryPlistWriter w;
    const uint32_t leaf = w.ascii("0123456789");
    const QByteArray small = w.finish(w.array({leaf, leaf, leaf}));
    EXPECT_TRUE(plist::checkBinary(small, {8, 100, 30}, &error)) << error.toStdString();
    EXPECT_FALSE(plist::checkBinary(small, {8, 100, 29}, &error));
}

TEST(BoundedDecoding, DeepXmlIsRefusedBeforeItIsBuilt) {
    QString error;
    EXPECT_FALSE(plist::parse(nestedXml(300000), &error).has_value());
    EXPECT_TRUE(error.contains("deep")) << error.toStdString();
    // As deep as values may nest, it is read.
    auto deepest = plist::parse(nestedXml(plist::kMaxDepth), &error);
    ASSERT_TRUE(deepest.has_value()) << error.toStdString();
    EXPECT_FALSE(plist::parse(nestedXml(plist::kMaxDepth + 1), &error).has_value());

    struct Case {
        const char* name;
        QByteArray doc;
        bool within;
    };
    const Case cases[] = {
        {"empty elements do not nest", "<plist><array><array/><array/><array/></array></plist>", true},
        {"closing tags end levels", "<a><b></b><b></b><b></b></a>", true},
        {"comments do not count", "<a><!-- <b><b><b><b> --></a>", true},
        {"CDATA does not count", "<a><![CDATA[<b><b><b><b>]]></a>", true},
        {"declarations do not count", "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"<b>\">]><a></a>", true},
        {"four levels", "<a><b><c><d></d></c></b></a>", false},
        {"unpaired quote", "<a x=\"/><b><c><d>", false},
    };
    for (const Case& c : cases) EXPECT_EQ(plist::xmlNestingWithin(c.doc, 3), c.within) << c.name;
}

// A settings store that nests too deep is set aside like an unreadable one,
// and the store starts empty instead of crashing at every start.
TEST(BoundedDecoding, DeepSettingsStoreIsSetAside) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/defaults.plist";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(nestedXml(300000));
    f.close();
    QStringList logs;
    ks::setSystemLogSink([&](const QString& line) { logs << line; });
    {
        ks::UserDefaults store(path);
        EXPECT_TRUE(store.keys().isEmpty());
    }
    ks::setSystemLogSink({});
    EXPECT_FALSE(QFile::exists(path));
    const QStringList aside = QDir(dir.path()).entryList({"defaults.plist.unreadable-*"});
    EXPECT_EQ(aside.size(), 1);
    EXPECT_TRUE(logs.join("\n").contains("nesting too deep")) << logs.join("\n").toStdString();
}

TEST(SingleLine, BreaksAndTabsBecomeOneSpaceEach) {
    const std::pair<QString, QString> cases[] = {
        {"Ann", "Ann"},
        {"Ann\nLee", "Ann Lee"},
        {"Ann\r\nLee", "Ann Lee"},
        {"Ann\tLee\r", "Ann Lee "},
        {QString("Ann") + QChar(QChar::LineSeparator) + "Lee", "Ann Lee"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ks::singleLine(in), out) << in.toStdString();
}
