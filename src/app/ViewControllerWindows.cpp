// The main window's secondary windows: the device window, the settings and
// receiver windows, the strip editors and strip table, the load meter, About,
// feedback, the client outputs and the serial receiver sheets.
#include "app/ViewController.h"

#include "app/AboutViewController.h"
#include "app/AdvancedSettingsViewController.h"
#include "app/Alerts.h"
#include "app/ClientsViewController.h"
#include "app/FeedbackDialog.h"
#include "app/KestruneWindow.h"
#include "app/PerformanceViewController.h"
#include "app/UserPrefsViewController.h"
#include "audio/KSAudioEngine.h"
#include "audio/PerformanceManager.h"
#include "chat/ChatController.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "views/ChannelStripViewController.h"
#include "views/EditChannelStripViewController.h"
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
    const double rate = e.serverSampleRate();
    QList<AudioDeviceRecord> out;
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

PreferencesViewController* ViewController::showPreferences() {
    if (preferences_ && !preferences_->handedOver()) {
        preferences_->show();
        preferences_->raise();
        return preferences_;
    }
    // A window that already handed a choice over takes no other (the devices
    // failed to open): a fresh one comes, without a countdown, so a device
    // that keeps failing is not retried on its own.
    const bool again = preferences_ != nullptr;
    if (preferences_) preferences_->deleteLater();
    showOpenInMenu(false);
    auto* p = new PreferencesViewController(&engineDevices, window_);
    p->setAttribute(Qt::WA_DeleteOnClose, false);
    p->setDelegate(this);
    p->setInDeviceUID(audioEngine_->currentInputDeviceUID());
    p->setOutDeviceUID(audioEngine_->currentOutputDeviceUID());
    p->setCountdownInterval(countdownMs_);
    p->setAutoLaunchAllowed(!again);
    p->setAdvancedHandler([this](PreferencesViewController* window) { showAdvanced(window); });
    p->setQuitHandler([this] {
        viewWillDisappear();
        QCoreApplication::exit(0);
    });
    preferences_ = p;
    p->setModal(false);
    p->show();
    p->raise();
    // KESTRUNE_AUTO_CONFIRM=<seconds>: on a display nobody watches (a virtual
    // one), the preselected devices are confirmed after that time unless the
    // window's own countdown launches first.
    bool ok = false;
    const int autoConfirm = qEnvironmentVariableIntValue("KESTRUNE_AUTO_CONFIRM", &ok);
    if (ok && autoConfirm > 0) {
        QPointer<PreferencesViewController> guard(p);
        QTimer::singleShot(autoConfirm * 1000, this, [guard] {
            if (guard && guard->isVisible() && !guard->handedOver() && !guard->isCountingDown()) guard->confirmClicked();
        });
    }
    return p;
}

PerformanceViewController* ViewController::showLoadMeter() {
    if (!loadMeter_) {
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

FeedbackDialog* ViewController::showFeedbackDialog() {
    if (!feedback_) {
        feedback_ = new FeedbackDialog(window_);
        feedback_->setAttribute(Qt::WA_DeleteOnClose);
    }
    feedback_->show();
    feedback_->raise();
    feedback_->activateWindow();
    return feedback_;
}

AboutViewController* ViewController::showAbout() {
    if (!about_) about_ = new AboutViewController(window_);
    about_->show();
    about_->raise();
    return about_;
}

void ViewController::showHideChat() { chat_->showHideChat(); }
void ViewController::showChatNotifier() { chat_->showChatNotifier(); }
void ViewController::editChannelStrip(ChannelStripController* c) {
    std::shared_ptr<ChannelStripController> strip;
    for (const auto& s : ChannelStripManager::sharedInstance().channelStripControllers())
        if (s.get() == c) strip = s;
    if (!strip) return;
    // One editor per strip: a second click brings the open one forward.
    for (auto* open : window_->findChildren<EditChannelStripViewController*>(Qt::FindDirectChildrenOnly)) {
        if (open->isVisible() && open->cs() == strip.get()) {
            open->raise();
            open->activateWindow();
            return;
        }
    }
    auto* editor = new EditChannelStripViewController(window_);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setCs(strip);
    editor->show();
    editor->raise();
}
void ViewController::editPlayer(int playerIndex, int channelIndex) {
    openPerformerWindow(playerIndex, channelIndex);
}
void ViewController::present3532() {
    auto* sheet = new S3532ViewController(window_);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
}

void ViewController::show3532Addresses() {
    S3532Manager& serial = S3532Manager::sharedInstance();
    serial.showAddresses();
    if (Alerts::current().alert(window_, QStringLiteral("Now showing 3532 addresses...")) == 0) serial.hideAddresses();
}
void ViewController::showSettings() {
    if (stripSetup_) {
        stripSetup_->raise();
        return;
    }
    stripSetup_ = new ChannelStripViewController(window_);
    stripSetup_->setAttribute(Qt::WA_DeleteOnClose);
    stripSetup_->show();
    stripSetup_->raise();
}

SettingsTabViewController* ViewController::showSettingsWindow() {
    if (!settingsWindow_) {
        settingsWindow_ = new SettingsTabViewController(window_);
        settingsWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    return settingsWindow_;
}

void ViewController::showAdvanced(PreferencesViewController* window) {
    // The advanced sheet: the program as a client of another desk, and the
    // chat settings that go with it.
    auto* sheet = new AdvancedSettingsViewController(window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<PreferencesViewController> w(window);
    connect(sheet, &QDialog::finished, window, [w] {
        if (w) w->windowClosed();
    });
    advancedSheet_ = sheet;
    sheet->open();
}

void ViewController::showReceiverList() {
    if (!receiverList_) {
        receiverList_ = new WirelessListViewController(WirelessManager::sharedInstance(), window_);
        receiverList_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    receiverList_->show();
    receiverList_->raise();
    receiverList_->activateWindow();
}

ClientsViewController* ViewController::showClientOutputs() {
    if (!clientOutputs_) {
        RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
        rcm.setOutputChannelCount(audioEngine_->outputChannels());
        clientOutputs_ = new ClientsViewController(*audioEngine_, rcm, window_);
        clientOutputs_->setAttribute(Qt::WA_DeleteOnClose);
    }
    clientOutputs_->show();
    clientOutputs_->raise();
    return clientOutputs_;
}

}  // namespace ks
