#pragma once
// The general preferences panel: warning thresholds, solo behaviour, MIDI
// bypass, the audio buffer length and the network service word. It is filled
// from the settings each time it is shown and takes the values over each time
// it leaves the screen (closing the window, switching tabs): thresholds are
// checked in order and the first out-of-range one stops the save with its
// alert, leaving the ones before it in effect and nothing written.

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTabWidget;

namespace ks {
class ChatSettingsViewController;
class DisplayPreferencesViewController;
}

namespace ks {

class UserPrefsViewController : public QWidget {
    Q_OBJECT
public:
    explicit UserPrefsViewController(QWidget* parent = nullptr);

    // Fills every control from the settings.
    void fill();
    // Takes the controls over (the save step); true when every value passed.
    bool save();
    bool loaded() const { return loaded_; }

    static constexpr int kServiceWordLimit = 64;

    QLineEdit* rfThreshold = nullptr;
    QLineEdit* batThreshold = nullptr;
    QLineEdit* batTimeThreshold = nullptr;
    QLineEdit* noSignal = nullptr;
    QCheckBox* logWarnings = nullptr;
    QCheckBox* soloOn = nullptr;
    QCheckBox* hardSoloMutesAutoSolo = nullptr;
    QCheckBox* s3532Launch = nullptr;
    QCheckBox* soundDevicesLaunch = nullptr;
    QCheckBox* bypassMIDI = nullptr;
    QCheckBox* persistSelectedChannels = nullptr;
    QComboBox* sensitivity = nullptr;
    QComboBox* lowSensitivity = nullptr;
    QComboBox* gainMode = nullptr;
    QLineEdit* ksIdentifier = nullptr;
    QCheckBox* disableAllWarnings = nullptr;
    QCheckBox* recoverFromRF = nullptr;
    QComboBox* bufferLength = nullptr;
    QLineEdit* logPath = nullptr;

signals:
    // "Save and close": the tab window closes (and so runs the save step).
    void closeRequested();

protected:
    void showEvent(QShowEvent* e) override;

private:
    bool loaded_ = false;
};

// The preferences window: a tab window whose panels take their values over
// when they leave the screen; posts "SettingsChanged" when it disappears.
class SettingsTabViewController : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTabViewController(QWidget* parent = nullptr);
    UserPrefsViewController* general() const { return general_; }
    DisplayPreferencesViewController* display() const { return display_; }
    // The third tab.
    ChatSettingsViewController* chat() const { return chat_; }
    QTabWidget* tabs() const { return tabs_; }
    // Adds a further panel (display, chat) as a tab.
    void addPanel(QWidget* panel, const QString& title);

protected:
    void hideEvent(QHideEvent* e) override;

private:
    void panelLeft(QWidget* panel);
    QTabWidget* tabs_ = nullptr;
    UserPrefsViewController* general_ = nullptr;
    DisplayPreferencesViewController* display_ = nullptr;
    ChatSettingsViewController* chat_ = nullptr;
    int currentIndex_ = 0;
};

}  // namespace ks
