#pragma once
// One job: the main window's secondary windows. Opens each one (or brings the
// open one forward), hands it what it needs, keeps track of it while it is
// open and closes or hides the ones that must go (lock, quit): the device
// window and its advanced sheet, the preferences and receiver windows, the
// strip editors and the strip table, the performer windows, the snapshot
// picker and editor, the load meter, About, feedback, the client outputs and
// the serial receiver sheets.

#include <QObject>
#include <QPointer>
#include <QString>

class QDialog;

namespace ks {

class AboutViewController;
class ChannelStripController;
class ChannelStripViewController;
class ClientsViewController;
class FeedbackDialog;
class PerformanceViewController;
class PlayerListViewController;
class PlayerViewController;
class PreferencesViewController;
class SettingsTabViewController;
class SnapshotSelectorViewController;
class SnapshotViewController;
class ViewController;
class WirelessListViewController;

// What the once-a-second tick needs of an open performer window: its strip
// position, whether it is closed, and the receiver line it shows.
class PerformerWindowLink {
public:
    virtual ~PerformerWindowLink() = default;
    virtual bool isClosed() const = 0;
    virtual int channelIndex() const = 0;
    virtual void setReceiverLine(const QString& text) = 0;
};

class SecondaryWindows : public QObject {
public:
    // The windows open over main's window; the device window hands its choice
    // to main.
    explicit SecondaryWindows(ViewController& main);
    ~SecondaryWindows() override;

    // The audio device window over the main window.
    PreferencesViewController* showPreferences();
    PreferencesViewController* preferencesWindow() const;
    // The device window's advanced sheet (client mode).
    void showAdvanced(PreferencesViewController* window);
    QDialog* advancedSheet() const;
    // Step of the device window's countdown in milliseconds.
    void setCountdownInterval(int ms) { countdownMs_ = ms; }

    PerformanceViewController* showLoadMeter();
    AboutViewController* showAbout();
    // One feedback dialog at a time.
    FeedbackDialog* showFeedbackDialog();
    FeedbackDialog* feedbackDialog() const;
    // The receiver address-list editor.
    void showReceiverList();
    WirelessListViewController* receiverList() const { return receiverList_; }
    // The preferences window (general panel).
    SettingsTabViewController* showSettingsWindow();
    // The strip table.
    void showSettings();
    // The client output routing dialog; closeClientOutputs ends an open one
    // as its Close button ends it.
    ClientsViewController* showClientOutputs();
    void closeClientOutputs();

    // The snapshot picker (kept, so a MIDI recall can mark its row) and the
    // snapshot editor.
    void showHideSnapshots();
    SnapshotSelectorViewController* snapselector() const;
    SnapshotViewController* showSnapshotEditor();
    SnapshotViewController* snapshotEditor() const;

    // The single-strip editor, one per strip.
    void editChannelStrip(ChannelStripController* c);
    // The performer window in viewer mode on a strip (reused while open), and
    // the performer list window.
    void editPlayer(int playerIndex, int channelIndex);
    PlayerViewController* openPerformerWindow(int playerIndex, int channelIndex);
    PlayerListViewController* showPerformerList();
    PlayerViewController* performerWindow() const;
    // The performer window the tick writes the receiver line into (not owned).
    void setPlayerViewController(PerformerWindowLink* w) { playerViewController_ = w; }
    PerformerWindowLink* playerViewController() const { return playerViewController_; }

    // The serial receiver discovery sheet; the found 3532 receivers show their
    // bus addresses until the alert is closed.
    void present3532();
    void show3532Addresses();

    // The screen lock: the snapshot picker is not there while locked (it comes
    // back on unlock when it was shown), the performer window locks too.
    void lock(bool on);

private:
    ViewController& main_;
    QPointer<ClientsViewController> clientOutputs_;
    QPointer<PreferencesViewController> preferences_;
    QPointer<PerformanceViewController> loadMeter_;
    QPointer<AboutViewController> about_;
    QPointer<FeedbackDialog> feedback_;
    QPointer<SnapshotSelectorViewController> snapselector_;
    QPointer<SnapshotViewController> snapshotEditor_;
    PerformerWindowLink* playerViewController_ = nullptr;
    QPointer<PlayerViewController> playerWindow_;
    QPointer<PlayerListViewController> playerList_;
    QPointer<SettingsTabViewController> settingsWindow_;
    WirelessListViewController* receiverList_ = nullptr;  // a child of the window
    QPointer<QDialog> advancedSheet_;
    QPointer<ChannelStripViewController> stripSetup_;
    int countdownMs_ = 1000;
    bool pickerShownBeforeLock_ = false;
};

}  // namespace ks
