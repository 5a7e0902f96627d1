/*
 * Exercises a preference store against real files in a temporary directory made afresh for each
 * test. Most tests change values through one store and get them to disk by synchronize, by
 * destroying the store or by waiting for its delayed write. They then read the result back through
 * a second store or the property-list parser. The fixture also collects the system log, so that
 * both silence and a single warning can be checked. The last test leaves the private file and uses
 * the process-wide store instead.
 */
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using ks::PlistValue;
using ks::UserDefaults;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The kestrune directory is not created here, so a test that writes through the store
        // first also needs the store to make it.
        path = dir.filePath("kestrune/defaults.plist");
        // The sink holds a pointer to this fixture, so TearDown has to take it out before the
        // fixture is destroyed.
        ks::setSystemLogSink([this](const QString& l) { logLines << l; });
    }
    void TearDown() override { ks::setSystemLogSink({}); }

    // A missing file and an empty one both give an empty array; use QFile::exists where the
    // difference matters.
    QByteArray fileBytes(const QString& p) const {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void putFile(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QStringList asideFiles() const {
        return QDir(QFileInfo(path).absolutePath()).entryList({"defaults.plist.unreadable-*"}, QDir::Files);
    }

    QTemporaryDir dir;
    QString path;
    QStringList logLines;
};

const PlistValue kSample = PlistValue::dictionary({
    {"flag", PlistValue::boolean(true)},
    {"neg", PlistValue::integer(-7)},
    {"real", PlistValue::real(0.5)},
    {"name", PlistValue("desk")},
    {"list", PlistValue::array({PlistValue::integer(1), PlistValue("two")})},
});

}  // namespace

TEST_F(UserDefaultsTest, StandardPathFollowsXdgConfigHome) {
    EXPECT_EQ(UserDefaults::standardPath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/kestrune/defaults.plist");
}

TEST_F(UserDefaultsTest, MissingFileIsEmptyAndQuiet) {
    UserDefaults d(path);
    EXPECT_TRUE(d.keys().isEmpty());
    EXPECT_TRUE(logLines.isEmpty());
    EXPECT_TRUE(d.synchronize());
    EXPECT_FALSE(QFile::exists(path));  // nothing to write yet
    EXPECT_EQ(d.intValue("none", 42), 42);
    EXPECT_EQ(d.stringValue("none", "x"), "x");
}

TEST_F(UserDefaultsTest, SurvivesARestart) {
    {
        UserDefaults d(path);
        for (const QString& k : kSample.keys()) d.setValue(k, kSample.value(k));
        d.setValue("gone", PlistValue::integer(1));
        d.remove("gone");
    }  // destruction writes what is pending
    UserDefaults again(path);
    EXPECT_EQ(again.keys(), kSample.keys());
    for (const QString& k : kSample.keys()) EXPECT_EQ(again.value(k), kSample.value(k)) << k.toStdString();
    EXPECT_TRUE(again.boolValue("flag"));
    EXPECT_EQ(again.intValue("neg"), -7);
    EXPECT_DOUBLE_EQ(again.realValue("real"), 0.5);
    // The file is an XML property list.
    EXPECT_TRUE(fileBytes(path).startsWith("<?xml"));
}

TEST_F(UserDefaultsTest, WritesShortlyAfterAChange) {
    UserDefaults d(path);
    d.setValue("name", PlistValue("desk"));
    // The store is alive and nothing calls synchronize, so only its own delayed write can make
    // this true. The result is tested before use because the file may not be there yet.
    EXPECT_TRUE(kstest::waitUntil([&] {
        auto v = ks::plist::readFile(path);
        return v && v->value("name") == PlistValue("desk");
    }));
}

TEST_F(UserDefaultsTest, WriteReplacesTheFileWhole) {
    UserDefaults d(path);
    d.setValue("v", PlistValue::integer(1));
    ASSERT_TRUE(d.synchronize());
    const QByteArray first = fileBytes(path);

    // A reader that opened the old file keeps reading the old contents whole:
    // the new file is written beside it and renamed over it.
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    d.setValue("v", PlistValue::integer(2));
    // Makes the second file over 100,000 bytes, far longer than the first, so that writing in
    // place would show through the open reader.
    d.setValue("pad", PlistValue(QString(100000, 'p')));
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(reader.readAll(), first);
    EXPECT_EQ(ks::plist::readFile(path)->value("v"), PlistValue::integer(2));
    // Hidden files are listed too, so a temporary file left behind fails the test even under a dot
    // name.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"defaults.plist"});
}

TEST_F(UserDefaultsTest, UnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
    const QByteArray bad[] = {
        QByteArray("this is not a property list"),
        ks::plist::toXml(PlistValue::array({PlistValue::integer(1)})),  // not a dictionary
        QByteArray(),                                                   // empty
    };
    int n = 0;
    for (const QByteArray& bytes : bad) {
        // Overwrites the good file that the previous round saved, while the files set aside stay;
        // the count therefore runs 1, 2, 3.
        putFile(bytes);
        logLines.clear();
        {
            UserDefaults d(path);
            EXPECT_TRUE(d.keys().isEmpty());
            ASSERT_EQ(logLines.size(), 1);
            EXPECT_TRUE(logLines[0].contains("kept as")) << logLines[0].toStdString();
            d.setValue("fresh", PlistValue::boolean(true));
            ASSERT_TRUE(d.synchronize());
        }
        ++n;
        // Every unreadable file is still there, each under a name of its own.
        const QStringList aside = asideFiles();
        ASSERT_EQ(aside.size(), n);
        QList<QByteArray> kept;
        for (const QString& a : aside) kept << fileBytes(QFileInfo(path).absolutePath() + "/" + a);
        for (int i = 0; i < n; ++i) EXPECT_TRUE(kept.contains(bad[i])) << i;
        EXPECT_TRUE(UserDefaults(path).boolValue("fresh"));
    }
}

TEST_F(UserDefaultsTest, StandardStoreIsOneObjectUntilReset) {
    UserDefaults& a = UserDefaults::standard();
    a.setValue("k", PlistValue::integer(3));
    EXPECT_EQ(&UserDefaults::standard(), &a);
    UserDefaults::resetStandard();  // writes, then reads again on next use
    EXPECT_EQ(UserDefaults::standard().intValue("k"), 3);
    // Takes the key out of the shared file again, and the reset writes that, so a later test does
    // not find k = 3.
    UserDefaults::standard().remove("k");
    UserDefaults::resetStandard();
}
