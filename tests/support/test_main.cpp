// Shared main of every test executable: each test process gets its own
// temporary HOME and XDG_CONFIG_HOME, so no test touches the user's files,
// and a Qt application object for timers, sockets and widgets.
#include "app/AppServices.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + "/kestrune-test-home-XXXXXX");
    if (!home.isValid()) return 2;
    QDir().mkpath(home.path() + "/.config");
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit().constData(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit().constData(), 0);
    // The OSC chat listener of a program built in a test listens on a free port.
    setenv("KESTRUNE_OSC_PORT", "0", 0);

    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
#ifdef KESTRUNE_GUI_TESTS
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app = std::make_unique<QApplication>(argc, argv);
#else
    app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    // The same parts the program finds (engine, receivers, slots, tiles).
    ks::installAppServices();
    int rc = RUN_ALL_TESTS();
    app.reset();
    return rc;
}
