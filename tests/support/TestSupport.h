#pragma once
// Small helpers shared by the tests.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>

#include <functional>

namespace kstest {

// Folder for screenshots and other files a person may want to look at.
inline QString outputDir(const QString& sub = {}) {
    // Run outside CTest, a test writes under its own build folder.
    QString base = qEnvironmentVariable("KESTRUNE_TEST_OUTPUT", QString::fromUtf8(KESTRUNE_TEST_OUTPUT_DEFAULT));
    QString dir = sub.isEmpty() ? base : base + "/" + sub;
    QDir().mkpath(dir);
    return dir;
}

// Runs the event loop until pred() holds or timeoutMs passes; returns pred().
// It returns as soon as pred() holds, so the time-out is generous: a loaded
// machine with two cores can be many times slower than a quiet one.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the event loop for ms milliseconds.
inline void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Path of a helper script in tests/support.
inline QString supportScript(const QString& name) { return QString(KESTRUNE_TEST_SCRIPTS) + "/" + name; }

}  // namespace kstest
