#include "app/ViewController.h"

#include "app/AboutViewController.h"
#include "app/AdvancedSettingsViewController.h"
#include "app/Alerts.h"
#include "app/FeedbackDialog.h"
#include "app/ClientsViewController.h"
#include "app/AppInfo.h"
#include "app/HeaderText.h"
#include "app/KestruneWindow.h"
#include "app/MainHeaderView.h"
#include "app/MainWindowView.h"
#include "app/PerformanceViewController.h"
#include "app/ShowFile.h"
#include "app/StripEditorLinks.h"
#include "app/UserPrefsViewController.h"
#include "audio/KSAudioEngine.h"
#include "audio/LongBufferManager.h"
#include "platform/LongAudioRingBuffer.h"
#include "audio/PerformanceManager.h"
#include "chat/ChatController.h"
#include "chat/ChatManager.h"
#include "clients/RemoteClient.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelState.h"
#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "app/EngineBridge.h"
#include "app/EngineTimers.h"
#include "core/FileLogger.h"
#include "core/PreferencesFile.h"
#include "core/UserSettingsManager.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "performers/Player.h"
#include "performers/PlayerManager.h"
#include "app/PlayerViewController.h"
#include "platform/UserDefaults.h"
#include "snapshots/Snapshot.h"
#include "snapshots/SnapshotManager.h"
#include "views/ChannelStrip.h"
#include "views/ChannelStripViewController.h"
#include "views/EAGLView.h"
#include "views/EditChannelStripViewController.h"
#include "views/LongClickButton.h"
#include "views/StripEditing.h"
#include "views/ToolSelector.h"
#include "wireless/WirelessDevice.h"
#include "wireless/S3532Manager.h"
#include "wireless/S3532ViewController.h"
#include "wireless/WirelessListViewController.h"
#include "wireless/WirelessManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QScrollArea>
#include <QTcpSocket>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <map>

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

ViewController::ViewController(QObject* parent) : QObject(parent) {
    window_ = new KestruneWindow;
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    loadSource_ = [] { return PerformanceManager::sharedInstance().getLoad(); };
    viewDidLoad();
}

ViewController::~ViewController() {
    NotificationCenter::defaultCenter().removeObservers(this);
    if (clientManager_) clientManager_->setDelegate(nullptr);
    if (preferences_) preferences_->setDelegate(nullptr);
    delete preferences_.data();
    delete loadMeter_.data();
    delete about_.data();
    delete window_;
}

MainWindowView* ViewController::view() const { return window_->view(); }
MainHeaderView* ViewController::header() const { return window_->view()->header(); }

// ---------------------------------------------------------------------------
// Life cycle

void ViewController::viewDidLoad() {
    if (loaded_) return;
    loaded_ = true;
    currentPanel_ = 0;
    currentDocumentName_ = QStringLiteral("Untitled");

    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    csm.setMainViewController(this);
    csm.startMidi(KSAudioEngine::sharedInstance().serverName());

    if (SnapshotManager::sharedInstance().snapshots().empty()) SnapshotManager::addSnapshot(0);

    NotificationCenter& nc = NotificationCenter::defaultCenter();
    nc.addObserver("ChannelStripsEdited", [this](const Notification&) { channelStripsEdited(); }, this);
    nc.addObserver(
        "SnapshotsUpdated",
        [](const Notification&) {
            SnapshotManager& sm = SnapshotManager::sharedInstance();
            if (!sm.currentSnapshot() && !sm.snapshots().empty()) sm.setCurrentSnapshot(sm.snapshots().front());
            ChannelStripManager::sharedInstance().applySnapshot(sm.currentSnapshot());
            EngineBridge::sharedInstance().publish();
        },
        this);
    nc.addObserver(
        ChannelStripManager::kHistoryNotAllocatedNotification,
        [this](const Notification& n) {
            const QStringList names = n.userInfo.value(QStringLiteral("strips")).toStringList();
            Alerts::current().alert(window_, QString::fromUtf8(kHistoryNotAllocatedText).arg(names.join(QStringLiteral(", "))));
        },
        this);
    nc.addObserver("CSDoubleClicked", [](const Notification&) {}, this);
    nc.addObserver("CSClicked", [this](const Notification& n) { csClicked(n.userInfo); }, this);
    nc.addObserver("CSLongClicked", [this](const Notification& n) { csLongClicked(n.userInfo); }, this);
    nc.addObserver("snapshotReceived", [this](const Notification& n) { snapshotReceived(n.userInfo); }, this);

    MainWindowView* v = view();
    MainHeaderView* h = header();
    connect(v, &MainWindowView::relayoutRequested, this, [](int columns) {
        UserSettingsManager::sharedInstance().columns = columns;
        ChannelStripManager& m = ChannelStripManager::sharedInstance();
        m.updateSizes();
        m.updatePositions();
    });
    connect(v, &MainWindowView::scrolled, this, [] { ChannelStripManager::sharedInstance().scrollViewScrolled(); });
    connect(h, &MainHeaderView::panelButtonClicked, this, &ViewController::panelButtonClicked);
    connect(h, &MainHeaderView::soloClearClicked, this, &ViewController::soloClearClicked);
    connect(h, &MainHeaderView::soloClearLongClicked, this, &ViewController::soloHardClearClicked);
    connect(h, &MainHeaderView::resetButtonClicked, this, &ViewController::resetClicked);
    connect(h, &MainHeaderView::chatButtonClicked, this, &ViewController::chatButtonClicked);
    connect(window_, &KestruneWindow::quitRequested, this, &ViewController::quitWithConfirmation);
    window_->installEventFilter(this);

    if (!UserSettingsManager::sharedInstance().actAsClient) WirelessManager::sharedInstance().startDiscovery();

    h->setLeftText(QStringLiteral("0 clients connected"));

    audioEngine_ = &KSAudioEngine::sharedInstance();
    stripEditorLinks_ = std::make_unique<StripEditorLinks>(*audioEngine_);
    if (audioEngine_->currentInputDeviceUID().isEmpty() && !audioEngine_->takeDefaultDevices()) {
        // Without an input device there is nothing to watch over: the one way
        // on is Quit.
        inputDeviceMissing_ = true;
        Alerts::current().alert(window_, QString::fromUtf8(KSAudioEngine::kInputDeviceMissingText),
                                {QStringLiteral("Quit")});
        return;
    }
    // The visuals and stream passes run while the engine listens (never in
    // client mode, where the engine takes no input).
    connect(audioEngine_, &KSAudioEngine::listeningChanged, this, [](bool listening) {
        if (listening && !UserSettingsManager::sharedInstance().actAsClient)
            EngineTimers::sharedInstance().startAudioTimers();
        else
            EngineTimers::sharedInstance().stopAudioTimers();
    });
    connect(audioEngine_, &KSAudioEngine::restartMessageRequested, this,
            [this](const QString& text) { Alerts::current().alert(window_, text); });

    h->setMiddleText(QStringLiteral("Streaming: OFF"));
    h->setVersion(QString::fromUtf8(kAppShortVersion));

    FileLogger::write(QStringLiteral("Kestrune launched"));
    ColorHelper::colorForChatName(UserSettingsManager::sharedInstance().chatUsername);

    setUpChat();
    buildMenus();
    updateWindowTitle();
}

// The chat: the one "ChatMessage" observer with the header's flash and chat
// alarm, the chat and paging windows, and the chat menu (added by buildMenus).
void ViewController::setUpChat() {
    chat_ = new ChatController(&ClientManager::sharedInstance(), nullptr, this);
    chat_->setMainWindow(window_);
    chat_->setHeaderHooks([this] { flashHeader(); }, [this](bool on) { setChatAlarm(on); });
    chat_->setSettingsOpener([this] {
        SettingsTabViewController* w = showSettingsWindow();
        w->tabs()->setCurrentWidget(w->chat());
        return w->chat();
    });
}

bool ViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Show && !appeared_) {
        // After the window is on screen, so the device window opens over it.
        QTimer::singleShot(0, this, &ViewController::viewDidAppear);
    }
    return QObject::eventFilter(watched, event);
}

void ViewController::viewDidAppear() {
    // Qt shows a window again after it was minimised; the first showing's
    // steps run once.
    if (appeared_ || inputDeviceMissing_) return;
    appeared_ = true;
    updateWindowTitle();
    if (!audioEngine_->isListening()) {
        ChannelStripManager::sharedInstance().setGroupButtonView(header()->groupView());
        chat_->startListener();
        showPreferences();
    }
}

void ViewController::viewWillDisappear() {
    if (disappeared_) return;
    disappeared_ = true;
    // An open routing dialog ends as its Close button ends it.
    if (clientOutputs_) clientOutputs_->close();
    UserDefaults& d = UserDefaults::standard();
    d.setValue(QStringLiteral("Settings"), settingsDictionary());
    d.synchronize();
    window_->saveFrame();
    FileLogger::write(QStringLiteral("Kestrune quit"));
    // The engine stops (gate closed, JACK client closed) before any window or
    // manager is torn down: no audio cycle may reach them afterwards.
    audioEngine_->closeDevices();
}

void ViewController::quitWithConfirmation() {
    const int answer =
        Alerts::current().alert(window_, QString::fromUtf8(kQuitQuestion), {QStringLiteral("Quit"), QStringLiteral("Cancel")});
    if (answer != 0) return;
    viewWillDisappear();
    // exit(), not quit(): quit() would ask every window to close first, and
    // the main window answers a close request with this very question.
    QCoreApplication::exit(0);
}

// ---------------------------------------------------------------------------
// Windows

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

// ---------------------------------------------------------------------------
// Engine start

void ViewController::devicesChanged(const QString& inputDeviceUID, const QString& outputDeviceUID,
                                    const QString& defaultFile) {
    if (engineStarted_) return;
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();

    // 1-2. The devices.
    audioEngine_->setCurrentInputDeviceUID(inputDeviceUID);
    audioEngine_->setCurrentOutputDeviceUID(outputDeviceUID);
    UserDefaults& d = UserDefaults::standard();
    d.setValue(QStringLiteral("InputDeviceUID"), PlistValue(inputDeviceUID));
    d.setValue(QStringLiteral("OutputDeviceUID"), PlistValue(outputDeviceUID));
    d.synchronize();
    channels_ = audioEngine_->initializeEngineWithCurrentDevices();
    if (!audioEngine_->devicesOpen()) {
        // Nothing is half started: the device window comes back for another choice.
        Alerts::current().alert(window_, QStringLiteral("The audio devices could not be opened (%1).")
                                             .arg(audioEngine_->lastError()));
        showPreferences();
        return;
    }
    engineStarted_ = true;
    systemLog(QStringLiteral("Audio engine on JACK as %1").arg(audioEngine_->jackClientName()));

    // 3-5. The slots' output pairs are checked against the device and start
    // after the monitor pair.
    audioEngine_->setOutputChannel(0);
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    rcm.setOutputChannelCount(audioEngine_->outputChannels());
    rcm.setMonitorOutputChannel(audioEngine_->outputChannel());
    if (RemoteClient* master = rcm.client(RemoteClientManager::MasterClientSlot)) master->setSoloOn(settings.soloOn);
    clientManager_ = &ClientManager::sharedInstance();
    installClientDispatcher();
    clientManager_->setDelegate(this);

    // 6. The warnings timer; it runs until the program ends.
    if (!warningsTimer_) {
        warningsTimer_ = new QTimer(this);
        warningsTimer_->setInterval(1000);
        connect(warningsTimer_, &QTimer::timeout, this, &ViewController::updateWarnings);
    }
    warningsTimer_->start();

    // 7.
    updateStatusMessage();
    showOpenInMenu(true);

    // 8. The show.
    if (!defaultFile.isEmpty()) {
        // A file that cannot be read (or is refused) never becomes the
        // current file: the show starts untitled, and the start goes on
        // while the alert waits for someone at the desk.
        if (QFileInfo(defaultFile).suffix() == QLatin1String("ksf")) {
            convertKsf(defaultFile);
        } else {
            starting_ = true;
            openShowFile(defaultFile);
            starting_ = false;
        }
        SnapshotManager& sm = SnapshotManager::sharedInstance();
        if (!sm.currentSnapshot() && !sm.snapshots().empty()) sm.setCurrentSnapshot(sm.snapshots().front());
        updateWindowTitle();
    } else {
        SnapshotManager& sm = SnapshotManager::sharedInstance();
        if (!sm.snapshots().empty()) sm.setCurrentSnapshot(sm.snapshots().front());
    }

    // 9. The first strip.
    if (csm.channelStripControllers().empty()) {
        if (!csm.createChannelStrip()) Alerts::current().alert(window_, QString::fromUtf8(kNoFirstStripText));
        csm.updateChannels();
    }

    // 10. The local operator joins the chat.
    chat_->joinChat();

    // 11-12.
    updateChannelStrips();
    screenResize();
    const QFileInfo log(FileLogger::logFile());
    if (log.exists() && log.size() > kLogWarnBytes) {
        Alerts::current().alert(window_, QStringLiteral("Kestrune log file is getting huge. Please consider deleting it at %1")
                                             .arg(FileLogger::logFile()));
    }

    // 13-14. Input map, engine, client server.
    EngineBridge::sharedInstance().publish();
    EngineTimers::sharedInstance().startLevelTick();  // already running when the program built it
    audioEngine_->startListening();
    clientManager_->startListening();

    // 15.
    if (settings.s3532Launch || settings.soundDevicesLaunch) present3532();

    // 16-18.
    for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot) {
        if (RemoteClient* c = rcm.client(slot)) {
            csm.updateAutoSolos(c->channelStripControllers());
            c->sendChannelAndGroupStates();
        }
    }
    rcm.channelStripsEdited();
    csm.applySnapshot(SnapshotManager::sharedInstance().currentSnapshot());
    EngineBridge::sharedInstance().publish();
    emit engineStartedSignal();
}

void ViewController::startClient(const QString& outputDeviceUID) {
    // Client mode: only the output device is used; the engine starts no input
    // and no timers, and no warnings are evaluated.
    devicesChanged(audioEngine_->currentInputDeviceUID(), outputDeviceUID, QString());
}

void ViewController::startEngine() {
    EngineBridge::sharedInstance().publish();
    audioEngine_->startListening();
}

void ViewController::stopEngine() { audioEngine_->stopListening(); }

void ViewController::updateChannelStrips() {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    csm.setSuperView(view()->scrollArea());
    if (stripEditorLinks_) stripEditorLinks_->attachOverlays();
    csm.setPanelIndex(currentPanel_);
    csm.updateChannels();
}

// ---------------------------------------------------------------------------
// Warnings tick, header, lock

void ViewController::updateWarnings() {
    const UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    const int load = loadSource_ ? loadSource_() : 0;
    PerformanceManager::sharedInstance().reset();

    csm.updateWarnings();
    header()->applyWarningsTick(load, csm.isWarningOn(), settings.disableAllWarnings);

    // The performer window's receiver line.
    if (!playerViewController_ || playerViewController_->isClosed()) return;
    // A playback of the past keeps its own text.
    if (PlaybackManager::isPlaying()) return;
    const int i = playerViewController_->channelIndex();
    const ControllerList& list = csm.channelStripControllers();
    if (i < 0 || i >= int(list.size())) return;
    const QString name = list[size_t(i)]->model().wirelessName();
    const auto& devices = WirelessManager::sharedInstance().devices();
    auto it = devices.find(name);
    if (it == devices.end() || !it->second) {
        playerViewController_->setReceiverLine(header::receiverLine(nullptr));
        return;
    }
    const WirelessDevice& w = *it->second;
    const header::ReceiverReading r{w.name, readBattery(true, w.battery, w.batteryMinutes, w.lastSeen, Clock::now()),
                                    w.freq};
    playerViewController_->setReceiverLine(header::receiverLine(&r));
}

void ViewController::updateStatusMessage() {
    if (clientManager_) systemLog(clientManager_->localDescription());
    header()->setStatusMessage(channels_, audioEngine_->sampleRate());
}

void ViewController::setResetAlarm(bool on) { header()->setResetAlarm(on); }
void ViewController::setChatAlarm(bool on) { header()->setChatAlarm(on); }
void ViewController::flashHeader() { header()->flashHeader(); }
void ViewController::updateWindowTitle() { window_->setWindowTitle(header::windowTitleText(currentDocumentName_)); }

void ViewController::lock(bool on) {
    view()->lock(on);
    // The snapshot picker is not there while locked; it comes back on unlock
    // when it was shown.
    if (on) {
        pickerShownBeforeLock_ = snapselector_ && snapselector_->isVisible();
        if (snapselector_) snapselector_->hide();
    } else if (pickerShownBeforeLock_) {
        pickerShownBeforeLock_ = false;
        if (snapselector_) snapselector_->show();
    }
    if (playerWindow_ && !playerWindow_->isClosed()) playerWindow_->lock(on);
    if (QWidget* vp = view()->scrollArea()->viewport()) vp->setAttribute(Qt::WA_TransparentForMouseEvents, on);
    if (lockAction_) {
        lockAction_->setChecked(on);
        lockAction_->setText(on ? QStringLiteral("Unlock") : QStringLiteral("Lock"));
    }
    chat_->lock(on);
}

void ViewController::screenResize() { view()->screenResize(); }
void ViewController::channelStripsEdited() { screenResize(); }

bool ViewController::toggleMute() {
    audioEngine_->setMute(!audioEngine_->mute());
    return audioEngine_->mute();
}

// ---------------------------------------------------------------------------
// Clicks

ChannelStripController* ViewController::controllerWithCSID(int64_t csID, ControllerList& list) {
    for (auto& c : list)
        if (c && c->model().csID() == csID) return c.get();
    return nullptr;
}

void ViewController::csClicked(const QVariantMap& userInfo) {
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    const bool hasIndex = userInfo.contains(QStringLiteral("index"));
    const int64_t csID = userInfo.value(QStringLiteral("index")).toLongLong();
    const QString sender = userInfo.value(QStringLiteral("sender")).toString();
    const bool local = sender == QLatin1String("master");
    if (!clickAccepted(local, !local && userInfo.contains(QStringLiteral("sender")) ? sender : QString()))
        return;

    // 1. Edit mode: the single-strip editor.
    if (local && settings.editMode) {
        editChannelStrip(controllerWithCSID(csID, csm.channelStripControllers()));
        return;
    }
    // 2. The performer tool.
    if (local && (settings.selectedTool == 1 || settings.selectedTool == 2)) {
        const int k = csm.indexOfChannelStripID(csID);
        editPlayer(PlayerManager::indexOfPlayerInChannelStripIndex(k), k);
        if (settings.selectedTool == 1) return;
    }
    // 3. The list.
    RemoteClient* slot = nullptr;
    ControllerList* list = &csm.channelStripControllers();
    bool soloOn = settings.soloOn;
    if (local) {
        slot = rcm.client(RemoteClientManager::MasterClientSlot);
    } else if (RemoteClient* c = rcm.clientWithIP(sender)) {
        slot = c;
        list = &c->channelStripControllers();
        soloOn = c->soloOn();
    }
    // 4. The click.
    ChannelStripController* s = nullptr;
    QString linkGroup = QStringLiteral("None");
    if (hasIndex) {
        s = controllerWithCSID(csID, *list);
        if (s) {
            linkGroup = s->model().linkGroup();
            s->clickedNotification(*list);
        }
    }
    // 5. Arrow-key start; the keys go to the shown panel's overlay.
    if (local && stripEditorLinks_)
        if (EAGLView* overlay = stripEditorLinks_->overlay(currentPanel_)) overlay->setFocus(Qt::MouseFocusReason);
    if (local && soloOn) {
        settings.prevSoloIndex =
            (s && s->state().channelState() == ChannelStateActive) ? ChannelStripManager::indexInPanel(*list, s) : -1;
    }
    // 6. Solo mode.
    if (hasIndex && soloOn) {
        for (auto& c : *list) {
            if (!c || c->model().csID() == csID) continue;
            if (linkGroup != QLatin1String("None") && c->model().linkGroup() == linkGroup) continue;
            if (c->state().channelState() != ChannelStateActive) continue;
            c->state().setChannelState(ChannelStateOff);
            if (StripTile* v = c->view()) v->updateAppearance(int(c->state().channelState()));
        }
        if (slot) {
            std::vector<int> states = slot->groupStates();
            for (int& g : states)
                if (g == GroupStateActive) g = GroupStateOff;
            slot->setGroupStates(states);
            if (slot->isMasterClient())
                for (size_t i = 0; i < states.size(); ++i) csm.setGroupState(int(i) + 1, states[i]);
        }
    }
    // 7. Answer.
    if (local) {
        for (auto& c : csm.channelStripControllers()) {
            if (c && c->model().csID() == csID) {
                csm.setPreviouslyClickedChannel(
                    QStringLiteral("%1(%2)").arg(c->model().name()).arg(c->model().audioInput() + 1));
                chat_->updateButtonText(csm.previouslyClickedChannel());
            }
        }
        if (settings.soloOn && settings.selectedTool == 0) {
            for (auto& c : csm.channelStripControllers()) {
                if (c && c->state().channelState() == ChannelStateActive && c->view())
                    view()->scrollArea()->ensureWidgetVisible(c->view()->widget(), 0, 0);
            }
        }
    }
    if (slot) slot->sendChannelAndGroupStates();
    afterSoloChange();
}

void ViewController::csLongClicked(const QVariantMap& userInfo) {
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    const bool hasSender = userInfo.contains(QStringLiteral("sender"));
    const QString sender = userInfo.value(QStringLiteral("sender")).toString();
    const bool local = hasSender && sender == QLatin1String("master");
    // A MIDI pad's long click (no sender) acts on the desk.
    if (hasSender && !clickAccepted(local, local ? QString() : sender)) return;
    if (local && settings.editMode) return;

    ControllerList* list = &csm.channelStripControllers();
    RemoteClient* slot = nullptr;
    if (local) {
        slot = rcm.client(RemoteClientManager::MasterClientSlot);
    } else if (hasSender) {
        if (RemoteClient* c = rcm.clientWithIP(sender)) {
            slot = c;
            list = &c->channelStripControllers();
        }
    }
    if (userInfo.contains(QStringLiteral("index"))) {
        if (ChannelStripController* s = controllerWithCSID(userInfo.value(QStringLiteral("index")).toLongLong(), *list))
            s->longClickedNotification(*list);
    }
    if (slot) slot->sendChannelAndGroupStates();
    afterSoloChange();
}

// Whether a click may act at all: the desk's own clicks (tiles and arrow
// keys) not while the screen is locked; a remote click only from an address
// a client slot holds, so that an unknown peer never solos the desk's monitor.
bool ViewController::clickAccepted(bool local, const QString& remoteSender) const {
    if (local) {
        if (view()->isLocked()) {
            systemLog(QStringLiteral("Click ignored: the screen is locked"));
            return false;
        }
        return true;
    }
    if (remoteSender.isEmpty() || !RemoteClientManager::sharedInstance().clientWithIP(remoteSender)) {
        systemLog(QStringLiteral("Click from %1 ignored: no client slot holds that address")
                      .arg(remoteSender.isEmpty() ? QStringLiteral("(no sender)") : remoteSender));
        return false;
    }
    return true;
}

void ViewController::afterSoloChange() { EngineBridge::sharedInstance().publish(); }

void ViewController::soloClearClicked() {
    ChannelStripManager::sharedInstance().soloClear();
    afterSoloChange();
}

void ViewController::soloHardClearClicked() {
    ChannelStripManager::sharedInstance().soloHardClear();
    afterSoloChange();
}

void ViewController::resetClicked() {
    ChannelStripManager::sharedInstance().reset();
    setResetAlarm(false);
    NotificationCenter::defaultCenter().post(
        QStringLiteral("ChatMessage"),
        {{"message", QStringLiteral("Alert reset")},
         {"sender", UserSettingsManager::sharedInstance().chatUsername},
         {"recipient", QStringLiteral("All")},
         {"type", 6}},
        this);
}

void ViewController::panelButtonClicked() {
    currentPanel_ = currentPanel_ == 0 ? 1 : 0;
    ChannelStripManager::sharedInstance().setPanelIndex(currentPanel_);
    header()->setCurrentPanel(currentPanel_);
    screenResize();
}

void ViewController::chatButtonClicked() {
    setChatAlarm(false);
    showHideChat();
}

// ---------------------------------------------------------------------------
// Show

PlistValue ViewController::settingsDictionary() const {
    PlistValue d = PlistValue::dictionary();
    d.insert("chanList", ChannelStripManager::sharedInstance().propertyArray());
    d.insert("outputChannel", PlistValue::integer(audioEngine_->outputChannel()));
    const QString in = audioEngine_->currentInputDeviceUID();
    const QString out = audioEngine_->currentOutputDeviceUID();
    if (!in.isNull() && !out.isNull()) {
        d.insert("inputDeviceUID", PlistValue(in));
        d.insert("outputDeviceUID", PlistValue(out));
    }
    d.insert("clients", RemoteClientManager::sharedInstance().propertyArray());
    d.insert("selectedSnapshot", PlistValue::integer(SnapshotManager::indexOfSelectedSnapshot()));
    d.insert("playerOpen", PlistValue::boolean(playerViewController_ && !playerViewController_->isClosed()));
    d.insert("chatOpen", PlistValue::boolean(chat_->chatOpen()));
    const PlistValue snaps = SnapshotManager::propertyArray();
    if (!snaps.isNull()) d.insert("snapshots", snaps);
    return d;
}

bool ViewController::updateWithSettings(const PlistValue& fileShow) {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    const bool wasListening = audioEngine_->isListening();
    if (wasListening) audioEngine_->stopListening();
    const int n = audioEngine_->outputChannels();
    // From here on only checked values: kinds and ranges put right.
    const PlistValue dict = showfile::checked(fileShow, n);
    int k = int(std::clamp<int64_t>(dict.value("outputChannel").toInt(0), -1000000, 1000000));
    const PlistValue chanList = dict.value("chanList");
    if (chanList.size() > showfile::kMaxStrips) {
        showFileAlert(QStringLiteral("The file holds %1 channel strips; at most %2 are supported.")
                          .arg(chanList.size())
                          .arg(showfile::kMaxStrips));
        if (wasListening) startEngine();
        return false;
    }
    if (!showfile::monitorPairFits(k, n)) {
        showFileAlert(
            QString::asprintf("Output channels in file (%d-%d) are not available in current hardware (%d "
                                       "channels available)!. Output is now set to channels 1-2.",
                                       k, k + 1, n));
        k = 0;
    }
    csm.initFromProperyArray(chanList);
    rcm.setOutputChannelCount(n);
    const PlistValue clients = dict.value("clients");
    if (clients.isArray()) {
        PlistValue firstFour = PlistValue::array();
        for (int i = 0; i + 1 < clients.size(); ++i) firstFour.append(clients.at(i));
        rcm.updateFromPropertyArray(firstFour);
    } else {
        for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot)
            if (RemoteClient* c = rcm.client(slot); c && !c->isMasterClient())
                c->updateWithControllers(csm.channelStripControllers());
    }
    for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot)
        if (RemoteClient* c = rcm.client(slot); c && !c->isMasterClient()) c->updateLongBufferReferences();
    rcm.channelStripsEdited();
    audioEngine_->setOutputChannel(k);
    rcm.setMonitorOutputChannel(k);  // the slots' pairs follow the show's monitor pair
    if (const PlistValue* s = dict.find("snapshots")) SnapshotManager::updateFromPropertyArray(*s);
    audioEngine_->mapOutputChannels(rcm.updateOutputChannelMap());
    SnapshotManager& sm = SnapshotManager::sharedInstance();
    int sel = int(dict.value("selectedSnapshot").toInt(-1));
    if (sel < 0 || sel >= int(sm.snapshots().size())) sel = 0;
    if (!sm.snapshots().empty()) sm.setCurrentSnapshot(sm.snapshots()[size_t(sel)]);
    csm.applySnapshot(sm.currentSnapshot());
    EngineBridge::sharedInstance().publish();
    if (wasListening) startEngine();
    for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot) {
        if (RemoteClient* c = rcm.client(slot)) {
            csm.updateAutoSolos(c->channelStripControllers());
            c->sendChannelAndGroupStates();
        }
    }
    csm.updateClients();
    StripEdits::checkInputChannels();
    screenResize();
    return true;
}

bool ViewController::openFromKsfFile(const QString& path) {
    // A file that cannot be read changes nothing.
    const std::optional<PlistValue> old = showfile::read(path);
    if (!old) return false;
    systemLog(QStringLiteral("Old dic = %1").arg(old->debugString()));
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    SnapshotManager& sm = SnapshotManager::sharedInstance();
    if (!sm.currentSnapshot() && !sm.snapshots().empty()) sm.setCurrentSnapshot(sm.snapshots().front());
    Snapshot* snapshot = sm.currentSnapshot();

    // The current strips go: tiles, the slots' copies, the main list.
    csm.initFromProperyArray(PlistValue::array());
    for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot)
        if (RemoteClient* c = rcm.client(slot); c && !c->isMasterClient()) c->updateWithControllers({});

    const showfile::KsfShow converted = showfile::convertedKsf(*old, Snapshot::defaultGroupNames());
    // The group names, always the full set.
    if (snapshot) {
        snapshot->setGroupNames(converted.groupNames);
        snapshot->setChannelSettings({});
    }

    for (const showfile::KsfStrip& s : converted.strips) {
        if (!csm.createChannelStrip()) {
            systemLog(QStringLiteral("ksf: strip entry %1 skipped, the strip list is full").arg(s.position));
            continue;
        }
        ChannelStripController& strip = *csm.channelStripControllers().back();
        ChannelStripModel& m = strip.model();
        m.setName(s.name);
        if (s.pan) m.setPan(*s.pan);
        if (s.rfWarnEnabled) m.setRfWarnEnabled(*s.rfWarnEnabled);
        if (s.scpEnabled) m.setScpEnabled(*s.scpEnabled);
        if (s.wirelessName) m.setWirelessName(*s.wirelessName);
        m.setAudioInput(s.position);
        if (snapshot && s.group != 0) snapshot->channelSettings().push_back({m.csID(), int32_t(s.group)});
    }
    // The slots' copies are made from the converted strips, so a show saved
    // now carries the same values in its "clients" section.
    for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot)
        if (RemoteClient* c = rcm.client(slot); c && !c->isMasterClient()) {
            c->updateWithControllers(csm.channelStripControllers());
            c->updateLongBufferReferences();
        }
    audioEngine_->mapOutputChannels(rcm.updateOutputChannelMap());
    csm.updateChannels();
    audioEngine_->mapChannels();
    for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot)
        if (RemoteClient* c = rcm.client(slot)) c->updateInputStreamPositions();
    rcm.channelStripsEdited();
    csm.applySnapshot(snapshot);
    EngineBridge::sharedInstance().publish();
    screenResize();
    return true;
}

bool ViewController::openShowFile(const QString& path) {
    QString error;
    const std::optional<PlistValue> show = showfile::read(path, &error);
    if (!show) {
        // The current show and file stay: a later Save must not overwrite the
        // file that could not be read.
        showFileAlert(QString::fromUtf8(kShowNotReadText).arg(QFileInfo(path).fileName(), error));
        return false;
    }
    if (!updateWithSettings(*show)) return false;
    ChannelStripManager::sharedInstance().applySnapshot(SnapshotManager::sharedInstance().currentSnapshot());
    currentDocumentName_ = QFileInfo(path).completeBaseName();
    currentPath_ = path;
    updateWindowTitle();
    UserDefaults::standard().setValue(QStringLiteral("PreviousShowFile"), PlistValue(path));
    UserDefaults::standard().synchronize();
    return true;
}

void ViewController::showFileAlert(const QString& text) {
    if (starting_)
        Alerts::current().notify(window_, text);
    else
        Alerts::current().alert(window_, text);
}

bool ViewController::writeShow(const QString& path) {
    QString error;
    if (plist::writeFile(path, settingsDictionary(), plist::Format::Xml, &error)) return true;
    systemLog(QStringLiteral("Show not written to %1: %2").arg(path, error));
    Alerts::current().alert(window_, QString::fromUtf8(kShowNotWrittenText).arg(path, error));
    return false;
}

bool ViewController::convertKsf(const QString& path) {
    const int answer = Alerts::current().alert(
        window_, QString::fromUtf8(kConvertQuestion) + QStringLiteral("\n\n") + QString::fromUtf8(kConvertInfo),
        {QStringLiteral("Convert"), QStringLiteral("Cancel")});
    if (answer != 0) return false;
    const QString target = QStringLiteral("%1%2").arg(path).arg(2);
    if (QFileInfo::exists(target) &&
        Alerts::current().alert(window_, QString::fromUtf8(kReplaceQuestion).arg(target),
                                {QStringLiteral("Replace"), QStringLiteral("Cancel")}) != 0)
        return false;
    QString error;
    if (!showfile::read(path, &error)) {
        Alerts::current().alert(window_, QString::fromUtf8(kKsfNotReadText).arg(QFileInfo(path).fileName(), error));
        return false;
    }
    if (!openFromKsfFile(path)) return false;
    if (!writeShow(target)) return false;
    Alerts::current().alert(
        window_, QStringLiteral("New file created with filename %1. Please check all your settings.").arg(target));
    currentDocumentName_ = QFileInfo(target).completeBaseName();
    updateWindowTitle();
    currentPath_ = target;
    UserDefaults::standard().setValue(QStringLiteral("PreviousShowFile"), PlistValue(target));
    UserDefaults::standard().synchronize();
    return true;
}

void ViewController::openDocument() {
    stopEngine();
    const QString path = Alerts::current().openFile(window_, QStringLiteral("Open show"), QString(),
                                                    {QStringLiteral("ksf2"), QStringLiteral("ksf")});
    if (!path.isEmpty()) {
        if (QFileInfo(path).suffix() == QLatin1String("ksf"))
            convertKsf(path);
        else
            openShowFile(path);
    }
    startEngine();
}

void ViewController::save() {
    if (currentPath_.isEmpty()) {
        saveAs();
        return;
    }
    if (!writeShow(currentPath_)) return;
    currentDocumentName_ = QFileInfo(currentPath_).completeBaseName();
    updateWindowTitle();
}

void ViewController::saveAs() {
    QString path = Alerts::current().saveFile(window_, QStringLiteral("Save show"),
                                              currentDocumentName_ + QStringLiteral(".ksf2"), {QStringLiteral("ksf2")});
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix() != QLatin1String("ksf2")) path += QStringLiteral(".ksf2");
    if (!writeShow(path)) return;
    currentPath_ = path;
    currentDocumentName_ = QFileInfo(path).completeBaseName();
    updateWindowTitle();
    UserDefaults::standard().setValue(QStringLiteral("PreviousShowFile"), PlistValue(path));
    UserDefaults::standard().synchronize();
}

void ViewController::showOpenInMenu(bool show) {
    if (openAction_) {
        openAction_->setEnabled(show);
        openAction_->setVisible(show);
    }
    if (engineStarted_) updateStatusMessage();
}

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
    for (int t = 0; t < 3; ++t)
        viewMenu->addAction(tools[t], this, [this, t] { header()->toolSelector()->selectTool(t); });
    viewMenu->addAction(QStringLiteral("Client Outputs..."), this, [this] { showClientOutputs(); });
    QAction* mute = viewMenu->addAction(QStringLiteral("Mute"));
    mute->setCheckable(true);
    connect(mute, &QAction::triggered, this, [this, mute] { mute->setChecked(toggleMute()); });

    // The serial receiver items, there while the 3532 scan is switched on.
    const bool serial = UserSettingsManager::sharedInstance().s3532Launch;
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

// ---------------------------------------------------------------------------
// Menu commands

SettingsTabViewController* ViewController::showSettingsWindow() {
    if (!settingsWindow_) {
        settingsWindow_ = new SettingsTabViewController(window_);
        settingsWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    return settingsWindow_;
}

void ViewController::setEditMode(bool on) {
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    if (on == settings.editMode) return;
    QLabel* right = header()->rightLabel();
    if (on) {
        rightMessage_ = right->text();
        header()->setRightText(QStringLiteral("EDIT MODE ON"), Qt::red);
        window_->setCursor(Qt::PointingHandCursor);
    } else {
        header()->setRightText(rightMessage_, Qt::white);
        window_->unsetCursor();
    }
    settings.editMode = on;
    if (editModeAction_ && editModeAction_->isChecked() != on) editModeAction_->setChecked(on);
}

void ViewController::clearUserDefaultsAndQuit() {
    if (Alerts::current().alert(window_, QString::fromUtf8(kClearPreferencesQuestion),
                                {QStringLiteral("Quit"), QStringLiteral("Cancel")}) != 0)
        return;
    UserDefaults& d = UserDefaults::standard();
    for (const QString& key : d.keys()) d.remove(key);
    d.synchronize();
    // Straight out: the quit path would store the show under "Settings" again.
    audioEngine_->closeDevices();
    QCoreApplication::exit(0);
}

void ViewController::addMarker() {
    LongBufferManager::sharedInstance().addMarker();
    systemLog(QStringLiteral("Marked added set"));
}

PlistValue ViewController::preferencesDictionary() { return preferences::exported(); }

void ViewController::exportPreferences() {
    const PlistValue prefs = preferencesDictionary();
    QString path = Alerts::current().saveFile(window_, QStringLiteral("Export preferences"),
                                              QStringLiteral("Kestrune.kpf"), {QStringLiteral("kpf")});
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix() != QLatin1String("kpf")) path += QStringLiteral(".kpf");
    QString error;
    if (!plist::writeFile(path, prefs, plist::Format::Xml, &error))
        systemLog(QStringLiteral("Preferences not written to %1: %2").arg(path, error));
}

void ViewController::importPreferences() {
    const QString path = Alerts::current().openFile(window_, QStringLiteral("Import preferences"), QString(),
                                                    {QStringLiteral("kpf")});
    if (path.isEmpty()) return;
    QString error;
    const std::optional<PlistValue> prefs = plist::readFile(path, &error);
    if (!prefs || !prefs->isDictionary()) {
        systemLog(QStringLiteral("Preferences file %1 not read: %2").arg(path, error));
        Alerts::current().alert(window_, QStringLiteral("Problem importing settings!"));
        return;
    }
    preferences::import(*prefs);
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

// ---------------------------------------------------------------------------
// Client server

void ViewController::installClientDispatcher() {
    if (dispatcher_) return;
    dispatcher_ = std::make_unique<ClientCommandDispatcher>(*clientManager_, RemoteClientManager::sharedInstance());
    ClientCommandDispatcher::Services s;
    // Chat: the participants and the history come from the chat store; the
    // chat adds its own commands to the dispatcher's table.
    s.removeFromChat = [this](const QString& ip) {
        if (chat_) chat_->clientDisconnected(ip);
    };
    s.chatHistory = [] { return ChatManager::historyProperty(); };
    s.updateRemotePlayers = [](const QString& ip, const PlistValue& players) {
        PlayerManager::sharedInstance().updateRemotePlayers(ip, players);
    };
    s.playerNeededForRemote = [](int mainIndex, const QString& ip) -> PlistValue {
        PlayerManager& pm = PlayerManager::sharedInstance();
        const int k = PlayerManager::indexOfPlayerInChannelStripIndex(mainIndex);
        if (k < 0 || k >= int(pm.players().size()) || !pm.players()[size_t(k)]) return {};
        Player& p = *pm.players()[size_t(k)];
        return pm.playerNeededForRemote(p, ip) ? p.propertyDic() : PlistValue();
    };
    s.currentSnapshot = []() -> std::optional<ClientCommandDispatcher::SnapshotData> {
        const Snapshot* current = SnapshotManager::sharedInstance().currentSnapshot();
        if (!current) return std::nullopt;
        PlistValue names = PlistValue::array();
        for (const QString& n : current->groupNames()) names.append(PlistValue(n));
        return ClientCommandDispatcher::SnapshotData{current->property(), names, SnapshotManager::snapshotNames()};
    };
    s.inputChannelCount = [this] { return channels_; };
    s.aacAvailable = [](int slot) { return EngineTimers::sharedInstance().converterAvailable(slot); };
    // The engine follows the slots' bindings, streams and solos.
    s.slotsChanged = [] { EngineBridge::sharedInstance().publish(); };
    s.setConnectedText = [this](const QString& text) { header()->setLeftText(text); };
    s.setStreamingText = [this](const QString& text) { header()->setMiddleText(text); };
    s.resetWarnings = [this] { resetClicked(); };
    dispatcher_->setServices(std::move(s));
    chat_->registerClientCommands(*dispatcher_);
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

void ViewController::connected(QTcpSocket* connection) {
    if (dispatcher_) dispatcher_->connected(connection);
}

void ViewController::messageReceived(const PlistValue& message, const QByteArray& body, QTcpSocket* connection) {
    if (dispatcher_) dispatcher_->messageReceived(message, body, connection);
}

void ViewController::disconnected(const QString& error, const QString& ip) {
    if (dispatcher_) dispatcher_->disconnected(error, ip);
}

}  // namespace ks
