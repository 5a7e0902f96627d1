// The main window's secondary windows: open, raise, hand over, lock, close.
#include "app/SecondaryWindows.h"

#include "app/AboutViewController.h"
#include "app/AdvancedSettingsViewController.h"
#include "app/Alerts.h"
#include "app/ClientsViewController.h"
#include "app/FeedbackDialog.h"
#include "app/KestruneWindow.h"
#include "app/MainWindowView.h"
#include "app/PerformanceViewController.h"
#include "app/PlayerListViewController.h"
#include "app/PlayerViewController.h"
#include "app/PreferencesViewController.h"
#include "app/UserPrefsViewController.h"
#include "app/ViewController.h"
#include "audio/KSAudioEngine.h"
#include "audio/PerformanceManager.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "platform/Log.h"
#include "views/ChannelStripViewController.h"
#include "views/EditChannelStripViewController.h"
#include "views/SnapshotSelectorViewController.h"
#include "views/SnapshotViewController.h"
#include "wireless/S3532Manager.h"
#include "wireless/S3532ViewController.h"
#include "wireless/WirelessListViewController.h"
#include "wireless/WirelessManager.h"

#include <QCoreApplication>
#include <QTimer>

namespace ks {

namespace {

// The devices of the JACK server as the device window lists them: one entry
// per client owning physical ports, each at the server's rate.
QList<AudioDeviceRecord> engineDevices() {
    KSAudioEngine& e = KSAudioEngine::sharedInstance();
    // Each record gets this one server rate, so two devices picked from the list can't differ in
    // rate; the window's check then turns on whether the rate is a supported one.
    const double rate = e.serverSampleRate();
    QList<AudioDeviceRecord> out;
    // Merges by identifier: the input pass creates records with 0 outputs, and the output pass
    // fills in that count or adds an output-only record. A device with 2 inputs and 8 outputs is
    // first 2/0, then 2/8, and appears once.
    auto add = [&](const AudioDevice& d, bool input) {
        for (AudioDeviceRecord& r : out) {
            if (r.uid == d.uid) {
                (input ? r.inputChannels : r.outputChannels) = input ? d.inputChannels : d.outputChannels;
                return;
            }
        }
        AudioDeviceRecord r;
        r.uid = d.uid;
        r.name = d.name;
        r.inputChannels = input ? d.inputChannels : 0;
        r.outputChannels = input ? 0 : d.outputChannels;
        r.sampleRate = rate;
        out.append(r);
    };
    for (const AudioDevice& d : e.inputDevices()) add(d, true);
    for (const AudioDevice& d : e.outputDevices()) add(d, false);
    return out;
}

}  // namespace

SecondaryWindows::SecondaryWindows(ViewController& main) : main_(main) {}

SecondaryWindows::~SecondaryWindows() {
    // The delegate is detached first, so the window can't call the main controller while it is
    // being torn down.
    if (preferences_) preferences_->setDelegate(nullptr);
    delete preferences_.data();
    // The load meter is built without a parent, so no parent widget would delete it.
    delete loadMeter_.data();
    delete about_.data();
}

PreferencesViewController* SecondaryWindows::preferencesWindow() const { return preferences_; }
QDialog* SecondaryWindows::advancedSheet() const { return advancedSheet_; }
FeedbackDialog* SecondaryWindows::feedbackDialog() const { return feedback_; }
SnapshotSelectorViewController* SecondaryWindows::snapselector() const { return snapselector_; }
SnapshotViewController* SecondaryWindows::snapshotEditor() const { return snapshotEditor_; }

// Shows the device window, reusing the open one as long as its choice is still to be made. All
// settings are made before show(), because the first show event runs the window's set-up, which
// reads them.
PreferencesViewController* SecondaryWindows::showPreferences() {
    if (preferences_ && !preferences_->handedOver()) {
        preferences_->show();
        preferences_->raise();
        return preferences_;
    }
    // A window that already handed a choice over takes no other (the devices
    // failed to open): a fresh one comes, without a countdown, so a device
    // that keeps failing is not retried on its own.
    const bool again = preferences_ != nullptr;
    // Deleted later and not at once, since this call may come from inside the old window's own
    // confirm(), which must still be able to return.
    if (preferences_) preferences_->deleteLater();
    main_.showOpenInMenu(false);
    auto* p = new PreferencesViewController(&engineDevices, main_.window());
    // The object has to outlive its closing: the next call asks its handedOver() to choose between
    // showing it again and building a new one.
    p->setAttribute(Qt::WA_DeleteOnClose, false);
    p->setDelegate(&main_);
    // The engine's present devices are the preselection; the window replaces them with the stored
    // pair if that pair and the previous show are available.
    p->setInDeviceUID(main_.audioEngine()->currentInputDeviceUID());
    p->setOutDeviceUID(main_.audioEngine()->currentOutputDeviceUID());
    p->setCountdownInterval(countdownMs_);
    p->setAutoLaunchAllowed(!again);
    p->setAdvancedHandler([this](PreferencesViewController* window) { showAdvanced(window); });
    // Quit takes the main controller through viewWillDisappear() before the event loop is told to
    // end; the window's default handler would exit without that step.
    p->setQuitHandler([this] {
        main_.viewWillDisappear();
        QCoreApplication::exit(0);
    });
    preferences_ = p;
    // The constructor made the window modal to its parent. This undoes it, so the main window
    // still takes input while the device window is open.
    p->setModal(false);
    p->show();
    p->raise();
    // KESTRUNE_AUTO_CONFIRM=<seconds>: on a display nobody watches (a virtual
    // one), the preselected devices are confirmed after that time unless the
    // window's own countdown launches first.
    bool ok = false;
    // ok stays false when the variable is unset or not a number; together with the test for a
    // positive value, this makes 0 and negative numbers turn the feature off.
    const int autoConfirm = qEnvironmentVariableIntValue("KESTRUNE_AUTO_CONFIRM", &ok);
    if (ok && autoConfirm > 0) {
        QPointer<PreferencesViewController> guard(p);
        // A single shot. The guard covers a window deleted in the meantime, and the other tests
        // skip one that is hidden, already handed over or counting down. If confirming fails, it
        // is not tried again.
        QTimer::singleShot(autoConfirm * 1000, this, [guard] {
            if (guard && guard->isVisible() && !guard->handedOver() && !guard->isCountingDown()) guard->confirmClicked();
        });
    }
    return p;
}

PerformanceViewController* SecondaryWindows::showLoadMeter() {
    if (!loadMeter_) {
        // The meter gets a function instead of values, so it can fetch current figures from the
        // manager whenever it needs them.
        loadMeter_ = new PerformanceViewController([] {
            PerformanceManager& pm = PerformanceManager::sharedInstance();
            return LoadFigures{pm.mix(), pm.stream(), pm.scpUI()};
        });
        loadMeter_->setWindowTitle(QStringLiteral("Audio Processing Usage"));
    }
    loadMeter_->show();
    loadMeter_->raise();
    return loadMeter_;
}

FeedbackDialog* SecondaryWindows::showFeedbackDialog() {
    if (!feedback_) {
        feedback_ = new FeedbackDialog(main_.window());
        // The dialog deletes itself on closing, so feedback_ has to read null afterwards for the
        // next call to build a new one.
        feedback_->setAttribute(Qt::WA_DeleteOnClose);
    }
    feedback_->show();
    feedback_->raise();
    feedback_->activateWindow();
    return feedback_;
}

AboutViewController* SecondaryWindows::showAbout() {
    if (!about_) about_ = new AboutViewController(main_.window());
    about_->show();
    about_->raise();
    return about_;
}

// The raw pointer is only compared with the manager's strips, never dereferenced. A strip no
// longer in the list matches nothing and no editor opens; a match yields the shared pointer that
// the editor needs.
void SecondaryWindows::editChannelStrip(ChannelStripController* c) {
    std::shared_ptr<ChannelStripController> strip;
    for (const auto& s : ChannelStripManager::sharedInstance().channelStripControllers())
        if (s.get() == c) strip = s;
    if (!strip) return;
    // One editor per strip: a second click brings the open one forward.
    for (auto* open : main_.window()->findChildren<EditChannelStripViewController*>(Qt::FindDirectChildrenOnly)) {
        // Editors are found as direct children of the main window, so a new one must keep that
        // parent. The visibility test passes over an editor that is closed but not yet deleted.
        if (open->isVisible() && open->cs() == strip.get()) {
            open->raise();
            open->activateWindow();
            return;
        }
    }
    auto* editor = new EditChannelStripViewController(main_.window());
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setCs(strip);
    editor->show();
    editor->raise();
}
void SecondaryWindows::editPlayer(int playerIndex, int channelIndex) {
    openPerformerWindow(playerIndex, channelIndex);
}
void SecondaryWindows::present3532() {
    auto* sheet = new S3532ViewController(main_.window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
}

void SecondaryWindows::show3532Addresses() {
    S3532Manager& serial = S3532Manager::sharedInstance();
    serial.showAddresses();
    // The alert holds the method here until it is answered, so the addresses stay on show while it
    // is open and are hidden on the first button.
    if (Alerts::current().alert(main_.window(), QStringLiteral("Now showing 3532 addresses...")) == 0) serial.hideAddresses();
}
void SecondaryWindows::showSettings() {
    if (stripSetup_) {
        stripSetup_->raise();
        return;
    }
    stripSetup_ = new ChannelStripViewController(main_.window());
    stripSetup_->setAttribute(Qt::WA_DeleteOnClose);
    stripSetup_->show();
    stripSetup_->raise();
}

SettingsTabViewController* SecondaryWindows::showSettingsWindow() {
    if (!settingsWindow_) {
        settingsWindow_ = new SettingsTabViewController(main_.window());
        // Kept when closed, so the same window comes back at the next call.
        settingsWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    return settingsWindow_;
}

void SecondaryWindows::showAdvanced(PreferencesViewController* window) {
    // The advanced sheet: the program as a client of another desk, and the
    // chat settings that go with it.
    auto* sheet = new AdvancedSettingsViewController(window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<PreferencesViewController> w(window);
    // finished comes however the sheet ends, so the device window always adapts to a changed
    // client mode. With window as the context object, Qt drops the connection when that window is
    // destroyed.
    connect(sheet, &QDialog::finished, window, [w] {
        if (w) w->windowClosed();
    });
    advancedSheet_ = sheet;
    sheet->open();
}

void SecondaryWindows::showReceiverList() {
    if (!receiverList_) {
        receiverList_ = new WirelessListViewController(WirelessManager::sharedInstance(), main_.window());
        receiverList_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    receiverList_->show();
    receiverList_->raise();
    receiverList_->activateWindow();
}

ClientsViewController* SecondaryWindows::showClientOutputs() {
    if (!clientOutputs_) {
        RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
        // The manager gets the engine's output count before the view is built on it. As the window
        // deletes itself on closing, each newly built one starts from the current count.
        rcm.setOutputChannelCount(main_.audioEngine()->outputChannels());
        clientOutputs_ = new ClientsViewController(*main_.audioEngine(), rcm, main_.window());
        clientOutputs_->setAttribute(Qt::WA_DeleteOnClose);
    }
    clientOutputs_->show();
    clientOutputs_->raise();
    return clientOutputs_;
}



PlayerViewController* SecondaryWindows::openPerformerWindow(int playerIndex, int channelIndex) {
    // One performer window serves all players: while it is open it is switched to the requested
    // player and channel. A closed one that still awaits deletion is passed over, and a new window
    // is built.
    if (playerWindow_ && !playerWindow_->isClosed()) {
        playerWindow_->updatePlayer(playerIndex, channelIndex);
        playerWindow_->raise();
        return playerWindow_;
    }
    auto* w = new PlayerViewController(main_.window());
    w->setReadOnly(true);
    // Channel and player are set before the window is shown, so it doesn't first appear without
    // them.
    w->setChannelIndex(channelIndex);
    w->setPlayerIndex(playerIndex);
    playerWindow_ = w;
    setPlayerViewController(w);
    // The tick must never reach a window that is gone.
    PerformerWindowLink* link = w;
    connect(w, &QObject::destroyed, this, [this, link] {
        if (playerViewController_ == link) setPlayerViewController(nullptr);
    });
    w->show();
    w->updateTitle(channelIndex);
    w->raise();
    return w;
}

PlayerListViewController* SecondaryWindows::showPerformerList() {
    if (!playerList_) playerList_ = new PlayerListViewController(main_.window());
    playerList_->show();
    playerList_->raise();
    return playerList_;
}

PlayerViewController* SecondaryWindows::performerWindow() const { return playerWindow_; }

void SecondaryWindows::closeClientOutputs() {
    // Closed, it deletes itself later: the next open builds a new one.
    if (clientOutputs_) clientOutputs_->close();
    // Cleared at once, because deletion comes only later: showClientOutputs() would otherwise find
    // the old window and show one about to disappear.
    clientOutputs_ = nullptr;
}

void SecondaryWindows::showHideSnapshots() {
    if (main_.view()->isLocked()) {
        // Shown again on unlock.
        pickerShownBeforeLock_ = true;
        systemLog(QStringLiteral("Snapshot picker not shown: the screen is locked"));
        return;
    }
    // Created at first use and then reused, which lets lock() hide and show the same picker.
    if (!snapselector_) snapselector_ = new SnapshotSelectorViewController(main_.window());
    snapselector_->show();
    snapselector_->raise();
}

SnapshotViewController* SecondaryWindows::showSnapshotEditor() {
    if (!snapshotEditor_) snapshotEditor_ = new SnapshotViewController(main_.window());
    snapshotEditor_->show();
    snapshotEditor_->raise();
    return snapshotEditor_;
}

void SecondaryWindows::lock(bool on) {
    // The snapshot picker is not there while locked; it comes back on unlock
    // when it was shown.
    if (on) {
        // Visibility is read before hide(); the other way round it would always be recorded as
        // false and the picker would not return.
        pickerShownBeforeLock_ = snapselector_ && snapselector_->isVisible();
        if (snapselector_) snapselector_->hide();
    } else if (pickerShownBeforeLock_) {
        // The note is used up by one unlock, so a further unlock doesn't bring back a picker that
        // was hidden since.
        pickerShownBeforeLock_ = false;
        if (snapselector_) snapselector_->show();
    }
    // An open performer window stays on screen and is told of both locking and unlocking; a closed
    // one is skipped.
    if (playerWindow_ && !playerWindow_->isClosed()) playerWindow_->lock(on);
}

}  // namespace ks
