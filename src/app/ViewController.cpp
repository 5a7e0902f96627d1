// The main window itself: start-up and engine start, the header (status,
// title, alarms, panel and reset buttons), the screen lock and edit mode,
// the chat set-up and the quit path. The other jobs are the controllers'
// (see ViewController.h).
#include "app/ViewController.h"

#include "app/Alerts.h"
#include "app/AppInfo.h"
#include "app/HeaderText.h"
#include "app/KestruneWindow.h"
#include "app/MainHeaderView.h"
#include "app/MainWindowView.h"
#include "app/StripEditorLinks.h"
#include "app/UserPrefsViewController.h"
#include "audio/KSAudioEngine.h"
#include "chat/ChatController.h"
#include "clients/RemoteClient.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "app/EngineBridge.h"
#include "app/EngineTimers.h"
#include "core/FileLogger.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "snapshots/SnapshotManager.h"
#include "views/EAGLView.h"
#include "wireless/WirelessManager.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>

namespace ks {

// Builds the main window and its helper controllers, then carries the program from view load to
// quit. viewDidLoad hooks up notifications and header signals; the first Show event queues
// viewDidAppear, which opens the device window; the devices chosen there arrive in devicesChanged,
// which starts engine, client server and show in a fixed order. The flags loaded_, appeared_,
// engineStarted_ and disappeared_ keep these stages from running twice. windows_ must exist before
// the controllers that take it by reference, and viewDidLoad comes last because it uses showFile_
// and connects handlers that forward to the others.
ViewController::ViewController(QObject* parent) : QObject(parent) {
    window_ = new KestruneWindow;
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    windows_ = std::make_unique<SecondaryWindows>(*this);
    showFile_ = std::make_unique<ShowFileController>(*this, *windows_);
    preferenceCommands_ = std::make_unique<PreferenceCommands>(*this);
    solos_ = std::make_unique<SoloController>(*this, *windows_);
    menus_ = std::make_unique<MenuController>(*this);
    midiTriggers_ = std::make_unique<MidiTriggers>(*windows_, this);
    clientWiring_ = std::make_unique<ClientServerWiring>(*this);
    warnings_ = std::make_unique<WarningsController>(*this, *windows_);
    viewDidLoad();
}

// The observers hold a raw this and the client manager a raw delegate pointer, and both belong to
// shared objects, so they are detached before anything is destroyed. The secondary windows go
// before the main window. window_ is deleted by hand because it has no QObject parent and does not
// delete itself on close.
ViewController::~ViewController() {
    NotificationCenter::defaultCenter().removeObservers(this);
    if (clientManager_) clientManager_->setDelegate(nullptr);
    windows_.reset();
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
    showFile_->setCurrentDocumentName(QStringLiteral("Untitled"));

    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    csm.setMainViewController(this);
    csm.startMidi(KSAudioEngine::sharedInstance().serverName());

    // Guarantees at least one snapshot, so the engine start can make the first one current when no
    // show is opened.
    if (SnapshotManager::sharedInstance().snapshots().empty()) SnapshotManager::addSnapshot(0);

    NotificationCenter& nc = NotificationCenter::defaultCenter();
    // Passing this as the last argument ties the observer to the controller, which lets the
    // destructor remove them all with one call.
    nc.addObserver("ChannelStripsEdited", [this](const Notification&) { channelStripsEdited(); }, this);
    nc.addObserver(
        "SnapshotsUpdated",
        [](const Notification&) {
            SnapshotManager& sm = SnapshotManager::sharedInstance();
            // A current snapshot is kept; only when there is none does the first in the list take
            // its place. With an empty list the current one stays null and is handed on as null.
            if (!sm.currentSnapshot() && !sm.snapshots().empty()) sm.setCurrentSnapshot(sm.snapshots().front());
            ChannelStripManager::sharedInstance().applySnapshot(sm.currentSnapshot());
            // Published after the snapshot is applied, so the engine side receives the new state
            // and not the previous one.
            EngineBridge::sharedInstance().publish();
        },
        this);
    nc.addObserver(
        ChannelStripManager::kHistoryNotAllocatedNotification,
        [this](const Notification& n) {
            const QStringList names = n.userInfo.value(QStringLiteral("strips")).toStringList();
            // The names are joined into the one placeholder of the text: strips "Vox" and "Bass"
            // read as "Vox, Bass".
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
        // The column count is stored before the strips are measured and placed, in that order:
        // sizes first, then positions.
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
    // Lets eventFilter see the window's Show event, which is what triggers viewDidAppear.
    window_->installEventFilter(this);

    if (!UserSettingsManager::sharedInstance().actAsClient) WirelessManager::sharedInstance().startDiscovery();

    h->setLeftText(QStringLiteral("0 clients connected"));

    audioEngine_ = &KSAudioEngine::sharedInstance();
    stripEditorLinks_ = std::make_unique<StripEditorLinks>(*audioEngine_);
    // The default devices are tried only when no input device is set yet; the alert appears only
    // if that attempt fails too.
    if (audioEngine_->currentInputDeviceUID().isEmpty() && !audioEngine_->takeDefaultDevices()) {
        // Without an input device there is nothing to watch over: the one way
        // on is Quit.
        inputDeviceMissing_ = true;
        Alerts::current().alert(window_, QString::fromUtf8(KSAudioEngine::kInputDeviceMissingText),
                                {QStringLiteral("Quit")});
        // Leaves the rest of the load undone: chat_ stays null and the menus are not built.
        // viewDidAppear tests inputDeviceMissing_ for this reason before it touches chat_.
        return;
    }
    // The visuals and stream passes run while the engine listens (never in
    // client mode, where the engine takes no input).
    connect(audioEngine_, &KSAudioEngine::listeningChanged, this, [](bool listening) {
        // In client mode the else branch runs even when listening begins, so the audio timers stay
        // stopped.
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

    // The chat has to exist before buildMenus, which adds the chat menu.
    setUpChat();
    menus_->buildMenus();
    updateWindowTitle();
}

// The chat: the one "ChatMessage" observer with the header's flash and chat
// alarm, the chat and paging windows, and the chat menu (added by buildMenus).
void ViewController::setUpChat() {
    // Parented to this controller, so Qt deletes it along with it.
    chat_ = new ChatController(&ClientManager::sharedInstance(), nullptr, this);
    chat_->setMainWindow(window_);
    chat_->setHeaderHooks([this] { flashHeader(); }, [this](bool on) { setChatAlarm(on); });
    // Opens the preferences window, brings its chat tab to the front and returns that panel to the
    // caller.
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
    // The event is only observed, never consumed, so the window still handles its own Show.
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
    // A second call returns here, so the settings are saved and the devices closed only once.
    if (disappeared_) return;
    disappeared_ = true;
    // An open routing dialog ends as its Close button ends it.
    windows_->closeClientOutputs();
    UserDefaults& d = UserDefaults::standard();
    // The whole show is stored under one key and flushed at once, while the strips and windows it
    // describes still exist.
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
    // The answer is the index of the button: 0 is Quit, 1 is Cancel. Anything but 0 leaves the
    // program running.
    if (answer != 0) return;
    viewWillDisappear();
    // exit(), not quit(): quit() would ask every window to close first, and
    // the main window answers a close request with this very question.
    QCoreApplication::exit(0);
}

// ---------------------------------------------------------------------------
// Engine start

void ViewController::devicesChanged(const QString& inputDeviceUID, const QString& outputDeviceUID,
                                    const QString& defaultFile) {
    // Once the engine has started, further calls do nothing. After a failed opening the flag is
    // still false, so the next choice runs through all the steps again.
    if (engineStarted_) return;
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();

    // 1-2. The devices.
    audioEngine_->setCurrentInputDeviceUID(inputDeviceUID);
    audioEngine_->setCurrentOutputDeviceUID(outputDeviceUID);
    UserDefaults& d = UserDefaults::standard();
    // The choice is stored before the devices are opened, so it is remembered even when opening
    // fails.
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
    // Set before the remaining steps, so a call that arrives while one of their alerts is open
    // returns at once.
    engineStarted_ = true;
    systemLog(QStringLiteral("Audio engine on JACK as %1").arg(audioEngine_->jackClientName()));

    // 3-5. The slots' output pairs are checked against the device and start
    // after the monitor pair.
    audioEngine_->setOutputChannel(0);
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    // The slots need the device's channel count and the monitor channel to place their own pairs,
    // so both are handed over only after the devices are open.
    rcm.setOutputChannelCount(audioEngine_->outputChannels());
    rcm.setMonitorOutputChannel(audioEngine_->outputChannel());
    if (RemoteClient* master = rcm.client(RemoteClientManager::MasterClientSlot)) master->setSoloOn(settings.soloOn);
    clientManager_ = &ClientManager::sharedInstance();
    // The wiring is installed before this object becomes the delegate, because the delegate
    // methods forward straight to it.
    clientWiring_->install(*clientManager_);
    clientManager_->setDelegate(this);

    // 6. The warnings timer; it runs until the program ends.
    warnings_->startTimer();

    // 7.
    updateStatusMessage();
    showOpenInMenu(true);

    // 8. The show.
    if (!defaultFile.isEmpty()) {
        showFile_->openAtStart(defaultFile);
        SnapshotManager& sm = SnapshotManager::sharedInstance();
        // A show that brought its own current snapshot keeps it; otherwise the first one is
        // chosen.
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
    // The limit itself is still accepted: a log of 1000000 bytes gives no alert, one of 1000001
    // does.
    if (log.exists() && log.size() > kLogWarnBytes) {
        Alerts::current().alert(window_, QStringLiteral("Kestrune log file is getting huge. Please consider deleting it at %1")
                                             .arg(FileLogger::logFile()));
    }

    // 13-14. Input map, engine, client server.
    EngineBridge::sharedInstance().publish();
    EngineTimers::sharedInstance().startLevelTick();  // already running when the program built it
    audioEngine_->startListening();
    // Clients are let in only now, when strips, snapshot and engine are in place for them.
    clientManager_->startListening();

    // 15.
    if (settings.s3532Launch || settings.soundDevicesLaunch) present3532();

    // 16-18.
    for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot) {
        // A slot without a client gives null and is skipped.
        if (RemoteClient* c = rcm.client(slot)) {
            csm.updateAutoSolos(c->channelStripControllers());
            c->sendChannelAndGroupStates();
        }
    }
    rcm.channelStripsEdited();
    // The snapshot is applied again after the auto solos were updated, and the result needs a
    // second publish to reach the engine.
    csm.applySnapshot(SnapshotManager::sharedInstance().currentSnapshot());
    EngineBridge::sharedInstance().publish();
    emit engineStartedSignal();
}

// The empty file name sends devicesChanged down its branch without a show, and the input device is
// passed on unchanged.
void ViewController::startClient(const QString& outputDeviceUID) {
    // Client mode: only the output device is used; the engine starts no input
    // and no timers, and no warnings are evaluated.
    devicesChanged(audioEngine_->currentInputDeviceUID(), outputDeviceUID, QString());
}

void ViewController::startEngine() {
    // Strip changes made while the engine was stopped are published before it listens again.
    EngineBridge::sharedInstance().publish();
    audioEngine_->startListening();
}

void ViewController::stopEngine() { audioEngine_->stopListening(); }

void ViewController::updateChannelStrips() {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    // The strips get their parent view and panel index first, since updateChannels works from
    // both.
    csm.setSuperView(view()->scrollArea());
    if (stripEditorLinks_) stripEditorLinks_->attachOverlays();
    csm.setPanelIndex(currentPanel_);
    csm.updateChannels();
}

// ---------------------------------------------------------------------------
// Warnings tick, header, lock

void ViewController::updateStatusMessage() {
    // clientManager_ is null until the engine start, so the local description is logged only from
    // then on.
    if (clientManager_) systemLog(clientManager_->localDescription());
    header()->setStatusMessage(channels_, audioEngine_->sampleRate());
}

void ViewController::setResetAlarm(bool on) { header()->setResetAlarm(on); }
void ViewController::setChatAlarm(bool on) { header()->setChatAlarm(on); }
void ViewController::flashHeader() { header()->flashHeader(); }
void ViewController::updateWindowTitle() { window_->setWindowTitle(header::windowTitleText(showFile_->currentDocumentName())); }

void ViewController::lock(bool on) {
    view()->lock(on);
    // The snapshot picker and the performer window.
    windows_->lock(on);
    // With this attribute Qt delivers no mouse events to the viewport or its children, so the
    // strips ignore clicks while the screen is locked.
    if (QWidget* vp = view()->scrollArea()->viewport()) vp->setAttribute(Qt::WA_TransparentForMouseEvents, on);
    if (QAction* lockAction = menus_->lockAction()) {
        lockAction->setChecked(on);
        // The text names what the next click will do, so it reads "Unlock" while the lock is on.
        lockAction->setText(on ? QStringLiteral("Unlock") : QStringLiteral("Lock"));
    }
    chat_->lock(on);
}

void ViewController::screenResize() { view()->screenResize(); }
void ViewController::channelStripsEdited() { screenResize(); }

bool ViewController::toggleMute() {
    audioEngine_->setMute(!audioEngine_->mute());
    // Returns the state read back from the engine after the switch, not the one requested.
    return audioEngine_->mute();
}

// ---------------------------------------------------------------------------
// Header buttons, edit mode

void ViewController::resetClicked() {
    ChannelStripManager::sharedInstance().reset();
    setResetAlarm(false);
    // Posted as a chat message from the local user to "All", so the reset is announced through the
    // same notification the chat observes.
    NotificationCenter::defaultCenter().post(
        QStringLiteral("ChatMessage"),
        {{"message", QStringLiteral("Alert reset")},
         {"sender", UserSettingsManager::sharedInstance().chatUsername},
         {"recipient", QStringLiteral("All")},
         {"type", 6}},
        this);
}

void ViewController::panelButtonClicked() {
    // Flips between panels 0 and 1. The strips and the header are both told, then the screen is
    // laid out for the new panel.
    currentPanel_ = currentPanel_ == 0 ? 1 : 0;
    ChannelStripManager::sharedInstance().setPanelIndex(currentPanel_);
    header()->setCurrentPanel(currentPanel_);
    screenResize();
}

void ViewController::chatButtonClicked() {
    // The alarm is cleared on every click, whether the click opens the chat window or closes it.
    setChatAlarm(false);
    showHideChat();
}

void ViewController::showHideChat() { chat_->showHideChat(); }
void ViewController::showChatNotifier() { chat_->showChatNotifier(); }

void ViewController::setEditMode(bool on) {
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    // Without this check a second call with true would save "EDIT MODE ON" as the text to restore.
    // It also ends the repeat call that setChecked below may cause through the menu action.
    if (on == settings.editMode) return;
    QLabel* right = header()->rightLabel();
    if (on) {
        // Keeps the label's text for the way back; leaving edit mode restores it in white.
        rightMessage_ = right->text();
        header()->setRightText(QStringLiteral("EDIT MODE ON"), Qt::red);
        window_->setCursor(Qt::PointingHandCursor);
    } else {
        header()->setRightText(rightMessage_, Qt::white);
        window_->unsetCursor();
    }
    // Stored before the menu action is updated, so a handler reacting to the check mark already
    // finds the new state.
    settings.editMode = on;
    if (QAction* editModeAction = menus_->editModeAction(); editModeAction && editModeAction->isChecked() != on)
        editModeAction->setChecked(on);
}

}  // namespace ks
