/*
 * Exercises FileLogger on the real log path in the home folder: the fixture deletes that file
 * before and after each test, the tests write through the logger, and readLog() fetches the raw
 * bytes for comparison. The path is one shared location, so tests run at the same time would
 * delete each other's log. readLog() gives an empty array both for an empty file and for one that
 * can't be opened.
 */
#include "core/FileLogger.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

using ks::FileLogger;

namespace {

QByteArray readLog() {
    QFile f(FileLogger::logFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class FileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { QFile::remove(FileLogger::logFile()); }
    void TearDown() override { QFile::remove(FileLogger::logFile()); }
};

}  // namespace

TEST_F(FileLoggerTest, PathIsInTheHomeFolder) {
    EXPECT_EQ(FileLogger::logFile(), QDir::homePath() + "/KSLogFile.txt");
}

TEST_F(FileLoggerTest, FirstWriteCreatesTheFileWithOneLine) {
    const QDateTime before = QDateTime::currentDateTime();
    FileLogger::write("Kestrune launched");
    const QDateTime after = QDateTime::currentDateTime();
    const QString text = QString::fromUtf8(readLog());
    static const QRegularExpression re("^(\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d):Kestrune launched\\n$");
    auto m = re.match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    const QDateTime stamp = QDateTime::fromString(m.captured(1), "dd-MM-yyyy HH:mm:ss");
    ASSERT_TRUE(stamp.isValid());
    EXPECT_GE(stamp.secsTo(after), 0);
    // The stamp holds whole seconds: a write at 12:00:00.700 reads back as 12:00:00. secsTo()
    // drops the fraction, so the distance to before is still 0.
    EXPECT_LE(stamp.secsTo(before), 0);
    EXPECT_EQ(FileLogger::timeNow().size(), 19);
}

TEST_F(FileLoggerTest, AppendsNeverTruncatesAndKeepsTextAsGiven) {
    // An existing large log is appended to.
    {
        QFile f(FileLogger::logFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2'000'000, 'x'));
    }
    FileLogger::write("SCP: SCP : Lead (chan 3)");
    FileLogger::write("two\nlines \u00e9");
    const QByteArray all = readLog();
    ASSERT_EQ(all.left(2'000'000), QByteArray(2'000'000, 'x'));
    const QStringList lines = QString::fromUtf8(all.mid(2'000'000)).split('\n');
    ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();  // the embedded newline splits one line
    EXPECT_TRUE(lines[0].endsWith(":SCP: SCP : Lead (chan 3)"));
    // The stamp fills indexes 0 to 18, so the separating colon sits at 19.
    EXPECT_EQ(lines[0].mid(19, 1), ":");
    EXPECT_TRUE(lines[1].endsWith(":two"));
    EXPECT_EQ(lines[2], QString("lines \u00e9"));
    EXPECT_EQ(lines[3], QString());
}

TEST_F(FileLoggerTest, AnUnwritableLogIsDropped) {
    // A folder where the file should be: the line is lost, nothing breaks.
    ASSERT_TRUE(QDir().mkpath(FileLogger::logFile()));
    FileLogger::write("lost");
    EXPECT_TRUE(QFileInfo(FileLogger::logFile()).isDir());
    // TearDown() removes a file, not a folder, so the folder has to go here or it would block
    // later tests.
    QDir(FileLogger::logFile()).removeRecursively();
}
