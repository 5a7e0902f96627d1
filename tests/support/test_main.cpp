// Shared main of every test executable: each test process gets its own
// temporary HOME and XDG_CONFIG_HOME, so no test touches the user's files,
// and a Qt application object for timers, sockets and widgets.
#include "TestProgram.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

extern char** environ;

namespace {

// A test process that does not end within a minute of its last test holds
// the JACK clients it still has, and a stuck client can stop the shared
// server for every other test process. The watchdog prints every thread's
// stack (through gdb, when there is one) and ends the process as failed.
void watchExit(int rc) {
    const std::string pid = std::to_string(::getpid());
    std::thread([pid, rc] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::fprintf(stderr, "test process %s still running 60 s after its tests (rc %d); stacks follow\n",
                     pid.c_str(), rc);
        std::fflush(stderr);
        // The main thread first and in full (what the process waits for),
        // then the top of every thread.
        const char* argv[] = {"gdb",         "-batch", "-nx", "-p", pid.c_str(), "-ex", "thread apply 1 bt 40",
                              "-ex",         "thread apply all bt 8", nullptr};
        pid_t gdb = 0;
        if (posix_spawnp(&gdb, "gdb", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
            int status = 0;
            ::waitpid(gdb, &status, 0);
        }
        ::_exit(3);
    }).detach();
}

}  // namespace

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
    // Each test gets a program of its own (TestProgram.h).
    kstest::installTestProgramListener();
    int rc = RUN_ALL_TESTS();
    watchExit(rc);
    app.reset();
    return rc;
}
