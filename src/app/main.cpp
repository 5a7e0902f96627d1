#include "app/AppDelegate.h"
#include "app/AppInfo.h"
#include "app/KestruneWindow.h"
#include "app/ViewController.h"
#include "views/Fonts.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setOrganizationName(QStringLiteral("Kestrune"));
    QApplication::setApplicationVersion(QString::fromUtf8(ks::kAppShortVersion));
    ks::fonts::install();

    ks::AppDelegate delegate;
    delegate.applicationDidFinishLaunching();

    ks::ViewController controller;
    delegate.setViewController(&controller);
    if (controller.inputDeviceMissing()) return 1;
    // The way out of the event loop (menu Quit, the device window's Quit)
    // stores the show and writes the log line first.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, &ks::ViewController::viewWillDisappear);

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
