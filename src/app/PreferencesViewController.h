#pragma once
// The audio device window: the first window the operator sees. It lists the
// input and output devices, offers to reopen the previous show file, can
// launch by itself after a countdown, checks that both devices run at one
// supported rate (48000 or 96000 Hz) and hands the choice to its delegate,
// the main window controller.
//
// Cancelling stops a running countdown and leaves the window open: nothing is
// handed over and nothing is half started; the way out without a choice is
// Quit. The window's own set-up runs once, on its first showing.

#include "app/AudioDeviceList.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace ks {

class UserDefaults;

class PreferencesViewControllerDelegate {
public:
    virtual ~PreferencesViewControllerDelegate() = default;
    // The operator's choice; defaultFile is the previous show file after
    // Previous or the countdown, empty after Confirm.
    virtual void devicesChanged(const QString& inputDeviceUID, const QString& outputDeviceUID,
                                const QString& defaultFile) = 0;
    // The choice in client mode: only an output device.
    virtual void startClient(const QString& outputDeviceUID) = 0;
};

class PreferencesViewController : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesViewController(AudioDeviceSource devices, QWidget* parent = nullptr);
    ~PreferencesViewController() override;

    // Set before the window shows.
    void setDelegate(PreferencesViewControllerDelegate* delegate) { delegate_ = delegate; }
    void setInDeviceUID(const QString& uid) { inDeviceUID_ = uid; }
    void setOutDeviceUID(const QString& uid) { outDeviceUID_ = uid; }
    QString inDeviceUID() const { return inDeviceUID_; }
    QString outDeviceUID() const { return outDeviceUID_; }

    // The store of "autoLaunch", "autoLaunchTime", "PreviousShowFile",
    // "InputDeviceUID" and "OutputDeviceUID" (the standard store by default).
    void setUserDefaults(UserDefaults* defaults) { defaults_ = defaults; }
    // Whether the program acts as a client (read when the window is set up and
    // after the advanced sheet closes). By default the setting actAsClient.
    void setClientModeSource(std::function<bool()> source) { clientMode_ = std::move(source); }
    // Ends the program at once (Quit); QCoreApplication::exit(0) by default.
    void setQuitHandler(std::function<void()> handler) { quit_ = std::move(handler); }
    // Opens the advanced settings sheet over this window; the sheet calls
    // windowClosed() when it closes. Without a handler the button is hidden.
    void setAdvancedHandler(std::function<void(PreferencesViewController*)> handler);
    // Opens the audio connection tool; launchAudioSetupUtility() by default.
    void setAudioSetupHandler(std::function<void()> handler) { audioSetup_ = std::move(handler); }
    // Length of one countdown step in milliseconds (1000; tests step faster).
    void setCountdownInterval(int ms) { countdownMs_ = ms; }
    // Off: no countdown (the window came back after the devices failed to open).
    void setAutoLaunchAllowed(bool allowed) { autoLaunchAllowed_ = allowed; }

    // Actions of the window's controls.
    void confirmClicked();
    void previousClicked();
    void cancelClicked();
    void quitClicked();
    void audioPreferencesClicked();
    void advancedClicked();
    void launchChanged(bool on);
    void secondsChanged();
    // The advanced sheet closed: the lists and buttons follow the client mode.
    void windowClosed();

    // True when an input device with the first identifier and an output
    // device with the second are both present.
    bool defaultDevicesFound(const QString& inputUID, const QString& outputUID) const;
    // The confirm step with the show file to open (empty for none).
    void confirm(const QString& path);

    // The previous show file when it is an existing ksf2 file, else empty.
    QString qualifyingPreviousShowFile() const;

    bool isCountingDown() const;
    int timeLeft() const { return timeLeft_; }
    bool handedOver() const { return handedOver_; }

    QComboBox* inputDevices() const { return inputDevices_; }
    QComboBox* outputDevices() const { return outputDevices_; }
    QPushButton* confirmButton() const { return confirmButton_; }
    QPushButton* previousButton() const { return previousButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* quitButton() const { return quitButton_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QCheckBox* launchButton() const { return launchButton_; }
    QLineEdit* launchTime() const { return launchTime_; }

    static constexpr int kMinLaunchTime = 5;
    static constexpr int kMaxLaunchTime = 100;

    // Reads a whole number the way the seconds field is read: leading blanks,
    // an optional sign and the digits that follow; 0 when there are none.
    static int leadingInt(const QString& text);

    void reject() override;  // Escape: as Cancel

signals:
    // Each countdown step, with the seconds left.
    void countdownTicked(int secondsLeft);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setUpOnce();
    void countdownTick();
    void stopCountdown();
    void applyClientMode();
    void fillList(QComboBox* list, bool inputs, const QString& selectUID);
    UserDefaults& defaults() const;
    bool clientMode() const;
    const AudioDeviceRecord* findDevice(const QList<AudioDeviceRecord>& devices, const QComboBox* list,
                                        bool inputs) const;
    void finish();

    AudioDeviceSource devices_;
    PreferencesViewControllerDelegate* delegate_ = nullptr;
    QString inDeviceUID_;
    QString outDeviceUID_;
    UserDefaults* defaults_ = nullptr;
    std::function<bool()> clientMode_;
    bool autoLaunchAllowed_ = true;
    std::function<void()> quit_;
    std::function<void(PreferencesViewController*)> advanced_;
    std::function<void()> audioSetup_;
    int countdownMs_ = 1000;

    QTimer* autoTimer_ = nullptr;
    int timeLeft_ = 0;
    bool setUpDone_ = false;
    bool handedOver_ = false;
    bool previousQualifies_ = false;

    QComboBox* inputDevices_ = nullptr;
    QComboBox* outputDevices_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    QPushButton* previousButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* quitButton_ = nullptr;
    QPushButton* audioSetupButton_ = nullptr;
    QPushButton* advancedButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QCheckBox* launchButton_ = nullptr;
    QLineEdit* launchTime_ = nullptr;
};

}  // namespace ks
