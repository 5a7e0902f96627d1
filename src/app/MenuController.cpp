// The menu bar: building the menus and the actions only they reach.
#include "app/MenuController.h"

#include "app/KestruneWindow.h"
#include "app/MainHeaderView.h"
#include "app/MainWindowView.h"
#include "app/ViewController.h"
#include "audio/LongBufferManager.h"
#include "chat/ChatController.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "views/ToolSelector.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace ks {

// Stores the reference and nothing more. Until buildMenus() has run, lockAction(),
// editModeAction() and receiverListAction() return null.
MenuController::MenuController(ViewController& main) : main_(main) {}


// openAction_ is null until buildMenus() has made the File menu. A call before that leaves the
// item alone but still refreshes the status line if the engine runs.
void MenuController::showOpenInMenu(bool show) {
    if (openAction_) {
        openAction_->setEnabled(show);
        openAction_->setVisible(show);
    }
    if (main_.engineStarted()) main_.updateStatusMessage();
}

// The order of the calls is the order on the bar: Kestrune, File, what the chat controller adds,
// View, Receivers, Performers, Snapshots. A second call would append a second set of menus and
// point the kept actions at the new items. Items connected with this as context lose their
// connection when this controller is destroyed, those connected to &main_ when the view controller
// is.
void MenuController::buildMenus() {
    QMenuBar* bar = main_.window()->menuBar();
    QMenu* app = bar->addMenu(QStringLiteral("Kestrune"));
    app->addAction(QStringLiteral("About Kestrune"), this, [this] { main_.showAbout(); });
    app->addAction(QStringLiteral("Send Feedback..."), this, [this] { main_.sendFeedback(); });
    app->addAction(QStringLiteral("Audio Processing Usage"), this, [this] { main_.showLoadMeter(); });
    // QKeySequence::Preferences is empty on platforms that define no such standard key; the item
    // then has no shortcut.
    app->addAction(QStringLiteral("Preferences..."), this, [this] { main_.showSettingsWindow(); })
        ->setShortcut(QKeySequence::Preferences);
    app->addAction(QStringLiteral("Clear Preferences and Quit..."), &main_, &ViewController::clearUserDefaultsAndQuit);
    app->addSeparator();
    QAction* quit = app->addAction(QStringLiteral("Quit Kestrune"), &main_, &ViewController::quitWithConfirmation);
    quit->setShortcut(QKeySequence::Quit);

    QMenu* file = bar->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("New"), &main_, &ViewController::newDocument)->setShortcut(QKeySequence::New);
    openAction_ = file->addAction(QStringLiteral("Open..."), &main_, &ViewController::openDocument);
    openAction_->setShortcut(QKeySequence::Open);
    file->addAction(QStringLiteral("Save"), &main_, &ViewController::save)->setShortcut(QKeySequence::Save);
    file->addAction(QStringLiteral("Save As..."), &main_, &ViewController::saveAs)->setShortcut(QKeySequence::SaveAs);

    file->addSeparator();
    file->addAction(QStringLiteral("Export Preferences..."), &main_, &ViewController::exportPreferences);
    file->addAction(QStringLiteral("Import Preferences..."), &main_, &ViewController::importPreferences);

    // Called between File and View because that is where the chat menu belongs on the bar.
    main_.chat()->buildChatMenu(bar);

    QMenu* viewMenu = bar->addMenu(QStringLiteral("View"));
    lockAction_ = viewMenu->addAction(QStringLiteral("Lock"));
    lockAction_->setCheckable(true);
    // toggled also fires when code calls setChecked() to mirror the lock state. The comparison
    // stops that echo: with the view already locked, setChecked(true) arrives here with on equal
    // to isLocked(), and lock() is not run again.
    connect(lockAction_, &QAction::toggled, this, [this](bool on) {
        if (on != main_.view()->isLocked()) main_.lock(on);
    });
    editModeAction_ = viewMenu->addAction(QStringLiteral("Edit Mode"));
    editModeAction_->setCheckable(true);
    // No comparison here: a setChecked() from code that changes the tick also runs setEditMode().
    connect(editModeAction_, &QAction::toggled, &main_, &ViewController::setEditMode);
    viewMenu->addAction(QStringLiteral("Add Marker"), &main_, &ViewController::addMarker);
    viewMenu->addAction(QStringLiteral("Solo Clear"), &main_, &ViewController::soloClearClicked);
    viewMenu->addAction(QStringLiteral("Reset Alerts"), this, [this] {
        main_.resetClicked();
        main_.chat()->dismissChatNotifier();
    });
    viewMenu->addAction(QStringLiteral("Channel Strips..."), this, [this] { main_.showSettings(); });
    const QString tools[] = {QStringLiteral("Tool: Solo"), QStringLiteral("Tool: Performer Window"),
                             QStringLiteral("Tool: Solo and Performer Window")};
    // t is captured by value, so each item keeps its own index: 0 solo, 1 performer window, 2
    // both. The order of the texts must therefore stay in step with what selectTool() takes.
    for (int t = 0; t < 3; ++t)
        viewMenu->addAction(tools[t], this, [this, t] { main_.header()->toolSelector()->selectTool(t); });
    viewMenu->addAction(QStringLiteral("Client Outputs..."), this, [this] { main_.showClientOutputs(); });
    QAction* mute = viewMenu->addAction(QStringLiteral("Mute"));
    mute->setCheckable(true);
    // Qt has already flipped the tick when triggered arrives, so it is overwritten with the state
    // toggleMute() returns. setChecked() does not emit triggered, so this cannot call itself
    // again.
    connect(mute, &QAction::triggered, this, [this, mute] { mute->setChecked(main_.toggleMute()); });

    // The serial receiver items, there while the 3532 scan is switched on.
    const bool serial = UserSettingsManager::sharedInstance().s3532Launch;
    // Both serial items are made in any case and only hidden. The setting is read once, while the
    // menus are built, so a later change of s3532Launch does not show or hide them.
    viewMenu->addAction(QStringLiteral("Scan Serial Receivers"), this, [this] { main_.present3532(); })->setVisible(serial);
    viewMenu->addAction(QStringLiteral("Show 3532 Addresses"), this, [this] { main_.show3532Addresses(); })->setVisible(serial);
    // The one way to add, remove or type receivers by address.
    QMenu* receivers = bar->addMenu(QStringLiteral("Receivers"));
    receiverListAction_ = receivers->addAction(QStringLiteral("Receiver Addresses..."), this,
                                               [this] { main_.showReceiverList(); });
    bar->addMenu(QStringLiteral("Performers"))
        ->addAction(QStringLiteral("Performer List..."), this, [this] { main_.showPerformerList(); });
    buildSnapshotMenu(bar);
}

void MenuController::buildSnapshotMenu(QMenuBar* bar) {
    QMenu* menu = bar->addMenu(QStringLiteral("Snapshots"));
    menu->addAction(QStringLiteral("Snapshots"), this, [this] { main_.showHideSnapshots(); });
    menu->addAction(QStringLiteral("Edit Snapshots..."), this, [this] { main_.showSnapshotEditor(); });
}

// Static because it needs only the shared buffer manager and the log. The View item is tied to the
// main controller's addMarker, not to this one.
void MenuController::addMarker() {
    LongBufferManager::sharedInstance().addMarker();
    systemLog(QStringLiteral("Marked added set"));
}

}  // namespace ks
