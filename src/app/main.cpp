#include "app/AppDelegate.h"
#include "app/AppInfo.h"
#include "app/AppComposition.h"
#include "app/KestruneWindow.h"
#include "app/ViewController.h"
#include "views/Fonts.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM (Ctrl+C in the terminal, the session ending) take the
// program's own way out, so the show and the log line are still written.
int g_signalPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

void watchQuitSignals(QObject* parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
        QCoreApplication::exit(0);
    });
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setOrganizationName(QStringLiteral("Kestrune"));
    QApplication::setApplicationVersion(QString::fromUtf8(ks::kAppShortVersion));
    ks::fonts::install();

    ks::AppDelegate delegate;
    delegate.applicationDidFinishLaunching();

    // Every manager, built in order and connected, and the main window controller.
    ks::AppComposition program;
    ks::ViewController& controller = *program.viewController();
    delegate.setViewController(&controller);
    if (controller.inputDeviceMissing()) return 1;
    // The way out of the event loop (menu Quit, the device window's Quit)
    // stores the show and writes the log line first.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, &ks::ViewController::viewWillDisappear);
    watchQuitSignals(&app);

    // For trying the program without a person in front of it: a picture of
    // the main window a few seconds after the engine started.
    const QString grabPath = qEnvironmentVariable("KESTRUNE_WINDOW_GRAB");
    if (!grabPath.isEmpty()) {
        QObject::connect(&controller, &ks::ViewController::engineStartedSignal, &controller, [&controller, grabPath] {
            QTimer::singleShot(3000, &controller, [&controller, grabPath] {
                controller.window()->grab().save(grabPath);
            });
        });
    }

    controller.window()->show();
    return app.exec();
}
