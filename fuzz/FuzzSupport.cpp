#include "FuzzSupport.h"

#include "platform/Log.h"

#include <QCoreApplication>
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kestrune-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    silenceLog();
}

void silenceLog() {
    if (std::getenv("KESTRUNE_FUZZ_LOG")) return;
    setSystemLogSink([](const QString&) {});
    qInstallMessageHandler(quietMessages);
}

}  // namespace ks::fuzz
