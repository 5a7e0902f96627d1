// The menu bar: building the menus and the actions only they reach.
#include "app/ViewController.h"

#include "app/KestruneWindow.h"
#include "app/MainHeaderView.h"
#include "app/MainWindowView.h"
#include "audio/LongBufferManager.h"
#include "chat/ChatController.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "views/ToolSelector.h"

#include <QAction>
#include <QMenuBar>

namespace ks {

// Fills the window's menu bar and routes its items to controller methods, mostly through direct
// connections or short lambdas that run when the item is chosen. Actions whose state matters after
// building are kept in members: Open, Lock, Edit Mode and the receiver list. Showing or hiding
// Open works through the kept pointer and does nothing to the menu while that pointer is null. The
// status message is refreshed only once the engine has started.
void ViewController::showOpenInMenu(bool show) {
    if (openAction_) {
        openAction_->setEnabled(show);
        openAction_->setVisible(show);
    }
    if (engineStarted_) updateStatusMessage();
}

// Menus appear on the bar in the order they are added here, so the places of the chat and snapshot
// calls decide where their menus stand. A second call would append a second set and redirect the
// kept action pointers to it.
void ViewController::buildMenus() {
    QMenuBar* bar = window_->menuBar();
    QMenu* app = bar->addMenu(QStringLiteral("Kestrune"));
    app->addAction(QStringLiteral("About Kestrune"), this, [this] { showAbout(); });
    app->addAction(QStringLiteral("Send Feedback..."), this, [this] { sendFeedback(); });
    app->addAction(QStringLiteral("Audio Processing Usage"), this, [this] { showLoadMeter(); });
    app->addAction(QStringLiteral("Preferences..."), this, [this] { showSettingsWindow(); })
        ->setShortcut(QKeySequence::Preferences);
    app->addAction(QStringLiteral("Clear Preferences and Quit..."), this, &ViewController::clearUserDefaultsAndQuit);
    app->addSeparator();
    QAction* quit = app->addAction(QStringLiteral("Quit Kestrune"), this, &ViewController::quitWithConfirmation);
    quit->setShortcut(QKeySequence::Quit);

    QMenu* file = bar->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("New"), this, &ViewController::newDocument)->setShortcut(QKeySequence::New);
    // Kept because showOpenInMenu switches it later. Disabling it also silences the Open shortcut.
    openAction_ = file->addAction(QStringLiteral("Open..."), this, &ViewController::openDocument);
    openAction_->setShortcut(QKeySequence::Open);
    file->addAction(QStringLiteral("Save"), this, &ViewController::save)->setShortcut(QKeySequence::Save);
    file->addAction(QStringLiteral("Save As..."), this, &ViewController::saveAs)->setShortcut(QKeySequence::SaveAs);

    file->addSeparator();
    file->addAction(QStringLiteral("Export Preferences..."), this, &ViewController::exportPreferences);
    file->addAction(QStringLiteral("Import Preferences..."), this, &ViewController::importPreferences);

    chat_->buildChatMenu(bar);

    QMenu* viewMenu = bar->addMenu(QStringLiteral("View"));
    lockAction_ = viewMenu->addAction(QStringLiteral("Lock"));
    lockAction_->setCheckable(true);
    // The toggled signal fires for a click and for setChecked from code alike. Comparing with the
    // view keeps a mere update of the check mark from locking again: with the view already locked,
    // setChecked(true) arrives with on equal to isLocked() and nothing happens.
    connect(lockAction_, &QAction::toggled, this, [this](bool on) {
        if (on != view()->isLocked()) lock(on);
    });
    editModeAction_ = viewMenu->addAction(QStringLiteral("Edit Mode"));
    editModeAction_->setCheckable(true);
    connect(editModeAction_, &QAction::toggled, this, &ViewController::setEditMode);
    viewMenu->addAction(QStringLiteral("Add Marker"), this, &ViewController::addMarker);
    viewMenu->addAction(QStringLiteral("Solo Clear"), this, &ViewController::soloClearClicked);
    viewMenu->addAction(QStringLiteral("Reset Alerts"), this, [this] {
        resetClicked();
        chat_->dismissChatNotifier();
    });
    viewMenu->addAction(QStringLiteral("Channel Strips..."), this, [this] { showSettings(); });
    const QString tools[] = {QStringLiteral("Tool: Solo"), QStringLiteral("Tool: Performer Window"),
                             QStringLiteral("Tool: Solo and Performer Window")};
    // The position in the array is the number given to selectTool, so reordering the texts changes
    // what they select. The index is captured by value because the loop is over by the time an
    // item is clicked.
    for (int t = 0; t < 3; ++t)
        viewMenu->addAction(tools[t], this, [this, t] { header()->toolSelector()->selectTool(t); });
    viewMenu->addAction(QStringLiteral("Client Outputs..."), this, [this] { showClientOutputs(); });
    QAction* mute = viewMenu->addAction(QStringLiteral("Mute"));
    mute->setCheckable(true);
    // Qt has already flipped the check mark when this runs, so the value from toggleMute has the
    // last word. It must be triggered, not toggled: setChecked emits only toggled, so writing the
    // result back does not call toggleMute again.
    connect(mute, &QAction::triggered, this, [this, mute] { mute->setChecked(toggleMute()); });

    // The serial receiver items, there while the 3532 scan is switched on.
    const bool serial = UserSettingsManager::sharedInstance().s3532Launch;
    // The setting was read once, while building; both items exist either way and are merely hidden
    // when it is off.
    viewMenu->addAction(QStringLiteral("Scan Serial Receivers"), this, [this] { present3532(); })->setVisible(serial);
    viewMenu->addAction(QStringLiteral("Show 3532 Addresses"), this, [this] { show3532Addresses(); })->setVisible(serial);
    // The one way to add, remove or type receivers by address.
    QMenu* receivers = bar->addMenu(QStringLiteral("Receivers"));
    receiverListAction_ = receivers->addAction(QStringLiteral("Receiver Addresses..."), this,
                                               [this] { showReceiverList(); });
    bar->addMenu(QStringLiteral("Performers"))
        ->addAction(QStringLiteral("Performer List..."), this, [this] { showPerformerList(); });
    buildSnapshotMenu(bar);
}

void ViewController::addMarker() {
    LongBufferManager::sharedInstance().addMarker();
    systemLog(QStringLiteral("Marked added set"));
}

}  // namespace ks
