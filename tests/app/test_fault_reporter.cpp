#include "app/FaultReporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <unistd.h>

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

namespace {

// Uses up the stack: each call holds a buffer the compiler cannot drop.
int overflow(int depth) {
    volatile char buffer[4096];
    buffer[depth % sizeof(buffer)] = char(depth);
    return overflow(depth + 1) + buffer[0];
}

void previousHandler(int) {
    const char text[] = "the previous handler ran\n";
    (void)!::write(2, text, sizeof(text) - 1);
    ::_exit(42);
}

}  // namespace

// A stack overflow in a child process: the report is still written (the
// handler runs on a stack of its own) and the handler that was installed
// before it runs next.
TEST(FaultReporter, StackOverflowIsReportedAndChainsToThePreviousHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it finds the folder
    // the parent made through the environment.
    std::optional<QTemporaryDir> own;
    QString folder = qEnvironmentVariable("KESTRUNE_FAULT_TEST_FOLDER");
    if (folder.isEmpty()) {
        own.emplace();
        ASSERT_TRUE(own->isValid());
        folder = own->path();
        qputenv("KESTRUNE_FAULT_TEST_FOLDER", folder.toUtf8());
    }
    const QByteArray old = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", folder.toUtf8());
    EXPECT_EXIT(
        {
            struct sigaction before {};
            before.sa_handler = previousHandler;
            sigemptyset(&before.sa_mask);
            before.sa_flags = SA_ONSTACK;
            ::sigaction(SIGSEGV, &before, nullptr);
            ks::FaultReporter::install();
            overflow(0);
        },
        ::testing::ExitedWithCode(42), "the previous handler ran");
    qputenv("XDG_STATE_HOME", old);
    qunsetenv("KESTRUNE_FAULT_TEST_FOLDER");
    const QStringList reports = QDir(folder + "/kestrune/faults").entryList({"fault-*.txt"});
    ASSERT_EQ(reports.size(), 1);
    QFile f(folder + "/kestrune/faults/" + reports.first());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "Kestrune ended by an unhandled fault: SIGSEGV (invalid memory access)\n");
}
