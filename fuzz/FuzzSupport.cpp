#include "FuzzSupport.h"

#include "app/AppComposition.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdlib>

namespace ks::fuzz {

namespace {
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    // The targets that import preferences or lists write the user-defaults
    // store: never the user's own.
    static QTemporaryDir home(QDir::tempPath() + "/kestrune-fuzz-home-XXXXXX");
    if (!home.isValid()) abort();
    QDir().mkpath(home.path() + "/.config");
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kestrune-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    silenceLog();
    // The program's parts, without a window or device: an engine of 16 inputs at 48 kHz.
    ks::AppOptions options;
    options.window = false;
    options.connectParts = false;
    options.inputChannelsWithoutDevice = 16;
    options.sampleRateWithoutDevice = 48000;
    static ks::AppComposition* program = new ks::AppComposition(options);
    (void)program;
}

void silenceLog() {
    if (std::getenv("KESTRUNE_FUZZ_LOG")) return;
    setSystemLogSink([](const QString&) {});
    qInstallMessageHandler(quietMessages);
}

}  // namespace ks::fuzz
