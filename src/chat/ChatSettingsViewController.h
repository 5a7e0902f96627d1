#pragma once
// The chat settings pane: the desk's chat name (at most 12 characters), the
// seven macro texts (at most 24 characters each, "CB 7" in the first row down
// to "CB 1" in the last) with their learned MIDI triggers ("CB MIDI n" =
// [channel, command, byte 1, byte 2]), the transcript's text size and the
// macro buttons' size, the four transcript switches of "chatSettings", the
// header flash and the OSC listener switch.
//
// The pane is the third tab of the preferences window. It is filled from the
// stored values each time it is shown and takes them over each time it goes
// away (the window closes or another tab is chosen). The OSC listener is
// started or stopped only when its switch no longer matches it.

#include <QPointer>
#include <QVector>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace ks {

class OSCManager;

class ChatSettingsViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMacroRows = 7;
    static inline const QString kLearn = QStringLiteral("MIDI Learn");
    static inline const QString kLearning = QStringLiteral("Learning...");
    static inline const QString kClear = QStringLiteral("MIDI Clear");

    explicit ChatSettingsViewController(QWidget* parent = nullptr);
    ~ChatSettingsViewController() override;

    // The listener started and stopped when the pane goes away (the program's by default).
    void setOscManager(OSCManager* m) { osc_ = m; }
    // Called by "Save and Close" after applying (closes the preferences window).
    void setCloseHandler(std::function<void()> h) { closeHandler_ = std::move(h); }

    QLineEdit* chatUsername() const { return chatUsername_; }
    // Row i (0..6) edits the macro 7 - i.
    QLineEdit* macroField(int row) const { return chat_.value(row); }
    QPushButton* learnButton(int row) const { return learn_.value(row); }
    QComboBox* fontSize() const { return fontSize_; }
    QComboBox* buttonSize() const { return buttonSize_; }
    QCheckBox* listenToOSC() const { return listenToOSC_; }
    QCheckBox* chatFlash() const { return chatFlash_; }
    QCheckBox* userMes() const { return userMes_; }
    QCheckBox* snaps() const { return snaps_; }
    QCheckBox* alerts() const { return alerts_; }
    QCheckBox* onTop() const { return onTop_; }
    int learningMacro() const { return learning_; }

    // Filled from the stored values (each showing).
    void loadValues();
    // Takes the values over (each time the pane goes away).
    void takeValues();
    // The pane left the screen: takes the values over unless that was done
    // since it was last shown.
    void leave();
    void saveSettings();
    void apply();
    void saveAndClose();
    // A learn button's press (tag = macro number 1..7).
    void midiLearn(int tag);
    // A MIDI message while a macro is being learned.
    void snapshotReceived(const QVariantMap& userInfo);

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QPushButton* buttonForTag(int tag) const;

    QLineEdit* chatUsername_;
    QVector<QLineEdit*> chat_;
    QVector<QPushButton*> learn_;
    QComboBox* fontSize_;
    QComboBox* buttonSize_;
    QCheckBox* listenToOSC_;
    QCheckBox* chatFlash_;
    QCheckBox* userMes_;
    QCheckBox* snaps_;
    QCheckBox* alerts_;
    QCheckBox* onTop_;
    int learning_ = -1;
    bool observing_ = false;
    bool taken_ = false;
    OSCManager* osc_ = nullptr;
    std::function<void()> closeHandler_;
};

}  // namespace ks
