#include "app/FaultReporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(FaultReporter, ReportGoesToALocalFileOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray old = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", dir.path().toUtf8());
    EXPECT_EQ(ks::FaultReporter::reportFolder(), dir.path() + "/kestrune/faults");
    const QString path = ks::FaultReporter::writeReport("uncaught exception: test");
    qputenv("XDG_STATE_HOME", old);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(dir.path() + "/kestrune/faults/fault-"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.startsWith("Kestrune "));
    EXPECT_TRUE(text.contains("Reason: uncaught exception: test"));
}
