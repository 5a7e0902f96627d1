// The receiver address list: the Add rule, address edits, the CSV import,
// kip files and "UserIPS".
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/ReceiverAddressList.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ks::ReceiverAddress;
using ks::ReceiverAddressList;
namespace al = ks::addresslist;

TEST(ReceiverAddressList, AddRule) {
    struct Case {
        ReceiverAddressList before;
        ReceiverAddress added;
        const char* probed;
    } cases[] = {
        {{}, {"192.168.0.1", 3}, "192.168.0.1"},
        {{{"10.0.0.7", 8}}, {"10.0.0.8", 8}, "10.0.0.8"},
        {{{"10.0.0.252", 1}}, {"10.0.0.253", 1}, "10.0.0.253"},
        {{{"10.0.0.253", 8}}, {"10.0.0.253", 8}, "10.0.0.253"},
        {{{"10.0.0.254", 2}}, {"10.0.0.254", 2}, "10.0.0.254"},
        {{{"1.1.1.1", 0}, {"10.0.7", 5}}, {"10.0.7", 5}, ""},  // three parts: copied, no probe
        {{{"a.b.c.x", 4}}, {"a.b.c.1", 4}, "a.b.c.1"},
    };
    for (const auto& c : cases) {
        ReceiverAddressList list = c.before;
        const QString probed = al::addEntry(list);
        ASSERT_EQ(list.size(), c.before.size() + 1);
        EXPECT_EQ(list.last(), c.added) << c.added.address.toStdString();
        EXPECT_EQ(probed, QString(c.probed));
        EXPECT_EQ(list.mid(0, c.before.size()), c.before);
    }
}

// Acceptance depends on there being four parts between the dots. Each part is then read as a
// leading whole number: zeros in front go, "2x" gives 2, letters or nothing give 0, and
// 99999999999 stops at the int maximum. 300 and -1 pass because no range of 0 to 255 is applied.
TEST(ReceiverAddressList, EditNormalisation) {
    struct Case {
        const char* text;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"10.1.2", nullptr},
        {"10.1.2.3.4", nullptr},
        {"", nullptr},
        {"010.001.002.003", "10.1.2.3"},
        {"192.168.001.010", "192.168.1.10"},
        {"a.b.c.d", "0.0.0.0"},
        {"300.-1.2x.99999999999", "300.-1.2.2147483647"},
        {"...", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        auto n = al::normaliseAddress(c.text);
        if (!c.stored)
            EXPECT_FALSE(n.has_value()) << c.text;
        else
            EXPECT_EQ(n.value_or("<refused>"), QString(c.stored)) << c.text;
    }
}

TEST(ReceiverAddressList, CsvImport) {
    // The columns are found by header text, and the model decides the type: the AD4 models give 8,
    // AXT400 gives 1, UR4D+ gives 2, QLXD4 and ULXD4Q give 0. Rows 2, 8 and 9 are skipped and the
    // blank line adds nothing, which leaves six.
    const QString good =
        "\"Channel\",\"Model\",\"Band\",\"IP Address\"\n"
        "1,\"QLXD4\",G50,10.0.0.1\n"
        "2,\"QLXD4 G50\",G50,10.0.0.2\n"   // not exactly QLXD4: skipped
        "3,AD4Q,G57,10.0.0.3\n"
        "4,\"AD4D=A\",G57,10.0.0.4\n"
        "5,AXT400,G57,\"10.0.0.5\"\n"
        "6,UR4D+,J5,10.0.0.6\n"
        "7,ULXD4Q,G50,10.0.0.7\n"
        "8,EM 3732,A,10.0.0.8\n"           // unknown model: skipped
        "9,ULXD4\n"                        // too few cells: skipped
        "\n";
    ReceiverAddressList list = {{"1.2.3.4", 3}};
    EXPECT_EQ(al::importCsv(list, good), 6);
    const ReceiverAddressList expected = {{"1.2.3.4", 3},  {"10.0.0.1", 0}, {"10.0.0.3", 8}, {"10.0.0.4", 8},
                                          {"10.0.0.5", 1}, {"10.0.0.6", 2}, {"10.0.0.7", 0}};
    EXPECT_EQ(list, expected);
    // Importing again lists every receiver twice.
    EXPECT_EQ(al::importCsv(list, good), 6);
    // One kept entry plus two imports of 6: importing appends and doesn't look for duplicates.
    EXPECT_EQ(list.size(), 13);

    struct Bad {
        const char* name;
        QString text;
    } bad[] = {
        {"no IP column", "Model,Address\nQLXD4,10.0.0.1\n"},
        {"one row", "Model,IP Address"},
        {"CR LF keeps the CR on the last header cell", "Model,IP Address\r\nQLXD4,10.0.0.1\r\n"},
        {"empty", ""},
    };
    for (const auto& b : bad) {
        ReceiverAddressList l;
        EXPECT_EQ(al::importCsv(l, b.text), 0) << b.name;
        EXPECT_TRUE(l.isEmpty()) << b.name;
    }
    // With CR LF the CR stays in the address when the address is not the last column.
    ReceiverAddressList crlf;
    EXPECT_EQ(al::importCsv(crlf, "IP Address,Model\r\n10.0.0.9,ULXD4\r\n"), 0);  // "ULXD4\r" still contains ULXD
    EXPECT_TRUE(crlf.isEmpty());  // but the header's last cell is "Model\r"
    // Here the extra last column takes the CR, so both needed headers match and the address comes
    // out without it.
    ReceiverAddressList lastCol;
    EXPECT_EQ(al::importCsv(lastCol, "Model,IP Address,x\r\nULXD4,10.0.0.9,y\r\n"), 1);
    EXPECT_EQ(lastCol, (ReceiverAddressList{{"10.0.0.9", 0}}));

    QTemporaryDir dir;
    ReceiverAddressList fromFile;
    // -1 tells a file that can't be read from one without usable rows, which gives 0. The byte
    // 0xff can't occur in UTF-8, and it makes the whole file fail, not just its row.
    EXPECT_EQ(al::importCsvFile(fromFile, dir.filePath("missing.csv")), -1);
    QFile f(dir.filePath("bad.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Model,IP Address\nULXD4,10.0.0.1\xff\n");
    f.close();
    EXPECT_EQ(al::importCsvFile(fromFile, f.fileName()), -1);
    EXPECT_TRUE(fromFile.isEmpty());
}

TEST(ReceiverAddressList, KipRoundTripReadByAnIndependentReader) {
    kstest::LogCapture log;
    QTemporaryDir dir;
    const QString path = dir.filePath("list.kip");
    // Saving keeps the list as it is, with the same address twice under different types and with
    // "odd", which isn't an address.
    const ReceiverAddressList list = {{"10.0.0.1", 3}, {"10.0.0.1", 8}, {"192.168.1.20", 16}, {"odd", 0}};
    ASSERT_TRUE(al::saveKip(list, path));

    QProcess py;
    py.start("python3", {"-c",
                         "import plistlib,sys,json; print(json.dumps(plistlib.load(open(sys.argv[1],'rb'))))",
                         path});
    ASSERT_TRUE(py.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()).trimmed(),
              R"([["10.0.0.1", 3], ["10.0.0.1", 8], ["192.168.1.20", 16], ["odd", 0]])");

    // The old entry must vanish, since loading replaces the list where the CSV import appends.
    ReceiverAddressList back = {{"9.9.9.9", 1}};
    ASSERT_TRUE(al::loadKip(back, path));
    EXPECT_EQ(back, list);

    // A file python writes, with one malformed entry, loads the good ones.
    const QString other = dir.filePath("other.kip");
    // Three entries are dropped: one has no type, one has type 99 and one has a number for its
    // address. The real 1.0 is taken as type 1. The file is a binary property list, so loadKip has
    // to read that form too.
    py.start("python3", {"-c",
                         "import plistlib,sys; plistlib.dump([['10.1.1.1',2],['x'],['10.1.1.2',99],[5,3],"
                         "['10.1.1.3',1.0]], open(sys.argv[1],'wb'), fmt=plistlib.FMT_BINARY)",
                         other});
    ASSERT_TRUE(py.waitForFinished(20000));
    ASSERT_TRUE(al::loadKip(back, other));
    EXPECT_EQ(back, (ReceiverAddressList{{"10.1.1.1", 2}, {"10.1.1.3", 1}}));
    EXPECT_EQ(log.countContaining("skipped"), 3);

    // Not an array, or not a property list: the list stays.
    for (const QByteArray& bytes : {ks::plist::toXml(ks::PlistValue::dictionary({{"a", "b"}})), QByteArray("junk")}) {
        // The first input is a valid property list with a dictionary at its root, the second isn't
        // one at all. Both must fail without emptying the list.
        QFile f(dir.filePath("bad.kip"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        ReceiverAddressList keep = {{"1.1.1.1", 1}};
        EXPECT_FALSE(al::loadKip(keep, f.fileName()));
        EXPECT_EQ(keep, (ReceiverAddressList{{"1.1.1.1", 1}}));
    }
}

TEST(ReceiverAddressList, StoredUnderUserIPS) {
    {
        kstest::WirelessEnvironment env;
        env.manager().deviceIPs() = {{"10.0.0.1", 3}, {"10.0.0.2", 0}};
        env.manager().saveDeviceIPs();
    }
    // Written to disk at once: a fresh store reads it back.
    ks::UserDefaults::resetStandard();
    {
        // The store held in memory has been reset, so this environment has to get the addresses
        // from disk.
        kstest::WirelessEnvironment env;
        EXPECT_EQ(env.manager().deviceIPs(), (ReceiverAddressList{{"10.0.0.1", 3}, {"10.0.0.2", 0}}));
    }
    // Removes the stored key so that later tests don't start with these addresses.
    ks::UserDefaults::standard().remove("UserIPS");
}
