/*
 * Frames the main view, restores the window's saved frame at its first showing and turns close
 * requests into a signal. Saving the frame is left to whoever calls saveFrame(), and a store of
 * one's own must be set before the first showing to be used for the restore.
 */
#include "app/KestruneWindow.h"

#include "app/HeaderText.h"
#include "app/MainWindowView.h"
#include "app/WindowFrame.h"
#include "platform/UserDefaults.h"

#include <QCloseEvent>

namespace ks {

KestruneWindow::KestruneWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("mainWindow");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint);
    view_ = new MainWindowView(this);
    setCentralWidget(view_);
    setMaximumSize(3000, 2000);
    setMinimumHeight(256);
    resize(1180, 720);
    setWindowTitle(header::windowTitleText("Untitled"));
}

UserDefaults& KestruneWindow::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

bool KestruneWindow::restoreFrame() { return restoreWindowFrame(this, kAutosaveName, defaults()); }

void KestruneWindow::saveFrame() { saveWindowFrame(this, kAutosaveName, defaults()); }

void KestruneWindow::showEvent(QShowEvent* event) {
    // Later showings keep the frame the window has by then. The flag is set first, so a show event
    // during the restore cannot start another.
    if (!frameRestored_) {
        frameRestored_ = true;
        restoreFrame();
    }
    QMainWindow::showEvent(event);
}

void KestruneWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    emit quitRequested();
}

}  // namespace ks
