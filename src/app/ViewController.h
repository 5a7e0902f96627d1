#pragma once
// The main window controller: builds the main window and its controllers,
// runs the start-up (view load, first showing, engine start when the devices
// are handed over) and the quit path, and drives the header (status, title,
// alarms, panel and reset buttons), the screen lock, edit mode and the chat
// set-up.
//
// Each other job has a controller of its own, which this object owns and
// hands the others to; its operations here are thin delegations:
//   SecondaryWindows    the secondary windows (open, raise, hand over, close)
//   ShowFileController  the show file and File > New, Open, Save, Save As
//   SoloController      solo changes from tile clicks, MIDI pads and clients
//   MenuController      the menu bar
//   MidiTriggers        MIDI messages firing chat macros and snapshot recalls
//   ClientServerWiring  the client server's command dispatcher and services
//   WarningsController  the once-a-second warnings tick
//   PreferenceCommands  preferences export, import and clearing

#include "app/ClientServerWiring.h"
#include "app/FeedbackDialog.h"
#include "app/MenuController.h"
#include "app/MidiTriggers.h"
#include "app/PreferenceCommands.h"
#include "app/PreferencesViewController.h"
#include "app/SecondaryWindows.h"
#include "app/ShowFileController.h"
#include "app/SoloController.h"
#include "app/WarningsController.h"
#include "clients/ClientCommandDispatcher.h"
#include "clients/ClientManager.h"
#include "core/ChannelStripController.h"
#include "platform/PlistValue.h"
#include "views/SnapshotSelectorViewController.h"
#include "views/SnapshotViewController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class QAction;
class QDialog;
class QTimer;

namespace ks {

class AboutViewController;
class SettingsTabViewController;
class ChatController;
class ClientsViewController;
class StripEditorLinks;
class KSAudioEngine;
class KestruneWindow;
class MainHeaderView;
class MainWindowView;
class PerformanceViewController;
class PlayerListViewController;
class PlayerViewController;
class WirelessListViewController;

class ViewController : public QObject, public PreferencesViewControllerDelegate, public ClientManagerDelegate {
    Q_OBJECT
public:
    // Builds the main window and runs the view-load steps.
    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    KestruneWindow* window() const { return window_; }
    KSAudioEngine* audioEngine() const { return audioEngine_; }
    // What the strip editors get of the program, and the panel overlays.
    StripEditorLinks* stripEditorLinks() const { return stripEditorLinks_.get(); }
    MainWindowView* view() const;
    MainHeaderView* header() const;

    // ---- Life cycle (each runs once) ----
    void viewDidLoad();
    // The first showing: group buttons, OSC listener, device window. Later
    // showings (after the window was minimised) do nothing.
    void viewDidAppear();
    // The quit path: the show under "Settings", the frame, "Kestrune quit".
    void viewWillDisappear();

    // ---- Engine start ----
    void devicesChanged(const QString& inputDeviceUID, const QString& outputDeviceUID,
                        const QString& defaultFile) override;
    void startClient(const QString& outputDeviceUID) override;
    void startEngine();
    void stopEngine();
    void updateChannelStrips();
    bool engineStarted() const { return engineStarted_; }
    // True when the view load found no audio input device (the program ends).
    bool inputDeviceMissing() const { return inputDeviceMissing_; }
    int channels() const { return channels_; }

    // ---- Windows (explicit segues): the secondary windows open them ----
    SecondaryWindows& windows() { return *windows_; }
    // "showPreferences": the audio device window over the main window.
    PreferencesViewController* showPreferences() { return windows_->showPreferences(); }
    PreferencesViewController* preferencesWindow() const { return windows_->preferencesWindow(); }
    PerformanceViewController* showLoadMeter() { return windows_->showLoadMeter(); }
    // The device window's advanced sheet (client mode).
    void showAdvanced(PreferencesViewController* window) { windows_->showAdvanced(window); }
    QDialog* advancedSheet() const { return windows_->advancedSheet(); }
    // The receiver address-list editor (menu Receivers > Receiver Addresses...).
    void showReceiverList() { windows_->showReceiverList(); }
    WirelessListViewController* receiverList() const { return windows_->receiverList(); }
    QAction* receiverListAction() const { return menus_->receiverListAction(); }
    AboutViewController* showAbout() { return windows_->showAbout(); }
    // The feedback dialog (menu Kestrune > Send Feedback...); one at a time.
    FeedbackDialog* showFeedbackDialog() { return windows_->showFeedbackDialog(); }
    FeedbackDialog* sendFeedback() { return showFeedbackDialog(); }
    FeedbackDialog* feedbackDialog() const { return windows_->feedbackDialog(); }
    // The chat window (opens or closes it) and the paging window.
    void showHideChat();
    void showChatNotifier();
    ChatController* chat() const { return chat_; }
    // The snapshot picker (kept, so a MIDI recall can mark its row) and the
    // snapshot editor.
    void showHideSnapshots() { windows_->showHideSnapshots(); }
    SnapshotSelectorViewController* snapselector() const { return windows_->snapselector(); }
    SnapshotViewController* showSnapshotEditor() { return windows_->showSnapshotEditor(); }
    SnapshotViewController* snapshotEditor() const { return windows_->snapshotEditor(); }
    // "snapshotReceived": fires the matching chat macros, then recalls the
    // first snapshot whose trigger matches (nothing while the editor edits).
    void snapshotReceived(const QVariantMap& userInfo) { midiTriggers_->snapshotReceived(userInfo); }
    // The single-strip editor and the performer window on a strip.
    void editChannelStrip(ChannelStripController* c) { windows_->editChannelStrip(c); }
    void editPlayer(int playerIndex, int channelIndex) { windows_->editPlayer(playerIndex, channelIndex); }
    // The performer window in viewer mode on a strip (reused while open), and
    // the performer list window.
    PlayerViewController* openPerformerWindow(int playerIndex, int channelIndex) {
        return windows_->openPerformerWindow(playerIndex, channelIndex);
    }
    PlayerListViewController* showPerformerList() { return windows_->showPerformerList(); }
    PlayerViewController* performerWindow() const { return windows_->performerWindow(); }
    void present3532() { windows_->present3532(); }  // the serial receiver discovery sheet
    // The found 3532 receivers show their bus addresses until the alert is closed.
    void show3532Addresses() { windows_->show3532Addresses(); }
    void showSettings() { windows_->showSettings(); }
    // The client output routing dialog.
    ClientsViewController* showClientOutputs() { return windows_->showClientOutputs(); }

    // ---- Warnings tick, header, lock ----
    void updateWarnings() { warnings_->updateWarnings(); }
    void updateStatusMessage();
    void setResetAlarm(bool on);
    void setChatAlarm(bool on);
    void flashHeader();
    void updateWindowTitle();
    void lock(bool on);
    void screenResize();
    void channelStripsEdited();
    bool toggleMute();
    QTimer* warningsTimer() const { return warnings_->warningsTimer(); }

    // ---- Clicks ----
    // Solo changes: the solo controller applies them.
    SoloController& solos() { return *solos_; }
    void csClicked(const QVariantMap& userInfo) { solos_->csClicked(userInfo); }
    void csLongClicked(const QVariantMap& userInfo) { solos_->csLongClicked(userInfo); }
    static ChannelStripController* controllerWithCSID(int64_t csID, ControllerList& list) {
        return SoloController::controllerWithCSID(csID, list);
    }
    void soloClearClicked() { solos_->soloClearClicked(); }
    void soloHardClearClicked() { solos_->soloHardClearClicked(); }
    void resetClicked();
    void panelButtonClicked();
    void chatButtonClicked();

    // ---- Show: the show-file controller reads and writes it ----
    ShowFileController& showFile() { return *showFile_; }
    PlistValue settingsDictionary() const { return showFile_->settingsDictionary(); }
    bool updateWithSettings(const PlistValue& dictionary) { return showFile_->updateWithSettings(dictionary); }
    bool openFromKsfFile(const QString& path) { return showFile_->openFromKsfFile(path); }
    void showOpenInMenu(bool show) { menus_->showOpenInMenu(show); }
    // The File menu's commands: Open (ksf2, or ksf converted to ksf2), Save
    // (Save As without a current file) and Save As.
    void openDocument() { showFile_->openDocument(); }
    // File > New: an untitled show replaces the current one.
    void newDocument() { showFile_->newDocument(); }
    void save() { showFile_->save(); }
    void saveAs() { showFile_->saveAs(); }
    static constexpr const char* kConvertQuestion = ShowFileController::kConvertQuestion;
    static constexpr const char* kConvertInfo = ShowFileController::kConvertInfo;
    QString currentDocumentName() const { return showFile_->currentDocumentName(); }
    void setCurrentDocumentName(const QString& name) { showFile_->setCurrentDocumentName(name); }
    QString currentPath() const { return showFile_->currentPath(); }
    void setCurrentPath(const QString& path) { showFile_->setCurrentPath(path); }

    // The performer window the tick writes the receiver line into (not owned).
    void setPlayerViewController(PerformerWindowLink* w) { windows_->setPlayerViewController(w); }
    int currentPanel() const { return currentPanel_; }

    // Where the tick reads the load (the load meter's by default).
    void setLoadSource(std::function<int()> source) { warnings_->setLoadSource(std::move(source)); }
    // Step of the device window's countdown in milliseconds (tests go faster).
    void setCountdownInterval(int ms) { windows_->setCountdownInterval(ms); }
    // The JACK server the engine uses (empty: the default one).
    static constexpr qint64 kLogWarnBytes = 1000000;
    static constexpr const char* kQuitQuestion = "Are you sure you want to quit?";
    static constexpr const char* kNoFirstStripText = "Can't create the first channel strip!";
    static constexpr const char* kHistoryNotAllocatedText =
        "Not enough memory for the audio history of: %1. These strips keep no audio history.";

    // The remote clients' command dispatcher (made at engine start).
    ClientCommandDispatcher* clientDispatcher() const { return clientWiring_->dispatcher(); }

    // ClientManagerDelegate: everything goes to the command dispatcher.
    void connected(QTcpSocket* connection) override { clientWiring_->connected(connection); }
    void messageReceived(const PlistValue& message, const QByteArray& body, QTcpSocket* connection) override {
        clientWiring_->messageReceived(message, body, connection);
    }
    void disconnected(const QString& error, const QString& ip) override { clientWiring_->disconnected(error, ip); }

    // Menu commands: edit mode (the right header label reads "EDIT MODE ON"
    // in red while it is on), an alert mark in the level history, and the
    // preferences file (".kpf": "general", "chat" and "color").
    void setEditMode(bool on);
    // The preferences window (general panel).
    SettingsTabViewController* showSettingsWindow() { return windows_->showSettingsWindow(); }
    void addMarker() { MenuController::addMarker(); }
    // The preferences as a whole (".kpf": "general", "chat" and "color").
    void clearUserDefaultsAndQuit() { preferenceCommands_->clearUserDefaultsAndQuit(); }
    static constexpr const char* kClearPreferencesQuestion = PreferenceCommands::kClearPreferencesQuestion;
    void exportPreferences() { preferenceCommands_->exportPreferences(); }
    void importPreferences() { preferenceCommands_->importPreferences(); }
    QAction* editModeAction() const { return menus_->editModeAction(); }
    QAction* lockAction() const { return menus_->lockAction(); }

    // The menu's Quit: asks first, then ends the program.
    void quitWithConfirmation();

signals:
    void engineStartedSignal();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpChat();

    KestruneWindow* window_ = nullptr;
    std::unique_ptr<SecondaryWindows> windows_;
    std::unique_ptr<ShowFileController> showFile_;
    std::unique_ptr<PreferenceCommands> preferenceCommands_;
    std::unique_ptr<SoloController> solos_;
    std::unique_ptr<MenuController> menus_;
    std::unique_ptr<MidiTriggers> midiTriggers_;
    std::unique_ptr<ClientServerWiring> clientWiring_;
    std::unique_ptr<WarningsController> warnings_;
    KSAudioEngine* audioEngine_ = nullptr;
    ClientManager* clientManager_ = nullptr;
    ChatController* chat_ = nullptr;
    QString rightMessage_;
    std::unique_ptr<StripEditorLinks> stripEditorLinks_;
    int channels_ = 0;
    int currentPanel_ = 0;
    bool loaded_ = false;
    bool appeared_ = false;
    bool disappeared_ = false;
    bool engineStarted_ = false;
    bool inputDeviceMissing_ = false;
};

}  // namespace ks
