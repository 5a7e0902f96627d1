#pragma once
// The header band of the main window: version, client and streaming labels
// on the left; the panel button, the solo-clear button, the group buttons'
// place, the tool selector, the reset (alarm) and chat buttons in the middle;
// the status and load labels on the right. The main window controller drives
// it through the setters and hears the buttons through the signals.

#include <QColor>
#include <QPixmap>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QVariantAnimation;

namespace ks {

class LongClickButton;
class ToolSelector;

class MainHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit MainHeaderView(QWidget* parent = nullptr);

    static constexpr int kHeight = 64;

    QLabel* versionNumber() const { return versionNumber_; }
    QLabel* leftLabel() const { return leftLabel_; }
    QLabel* middleLabel() const { return middleLabel_; }
    QLabel* rightLabel() const { return rightLabel_; }
    QLabel* loadLabel() const { return loadLabel_; }
    QPushButton* panelButton() const { return panelButton_; }
    LongClickButton* soloClearButton() const { return soloClearButton_; }
    LongClickButton* resetButton() const { return resetButton_; }
    QPushButton* chatButton() const { return chatButton_; }
    // The place of the eight group buttons (each (i-1)*W/8, 5, W/8, H-10).
    QWidget* groupView() const { return groupView_; }
    ToolSelector* toolSelector() const { return toolSelector_; }

    // "V%@" with the short version.
    void setVersion(const QString& shortVersion);
    void setLeftText(const QString& text);
    void setMiddleText(const QString& text);
    // "%d channels / %.02f Hz" in white.
    void setStatusMessage(int channels, double sampleRate);
    // Any text on the right ("EDIT MODE ON" in red while edit mode is on).
    void setRightText(const QString& text, const QColor& color = Qt::white);
    // "Audio Processing Usage %d %", white below 91 %, red from 91 % on.
    void setLoad(int percent);
    QColor loadLabelColor() const;
    // The reset button's image: red while a strip warning is on.
    void setResetAlarm(bool on);
    bool resetAlarm() const { return resetAlarm_; }
    // The chat button's image: red while a chat alarm is on.
    void setChatAlarm(bool on);
    bool chatAlarm() const { return chatAlarm_; }
    // The reset button at 0.3 opacity while every warning is switched off.
    void setWarningsDisabled(bool disabled);
    double resetButtonOpacity() const;
    // What one warnings tick shows: the reset button's opacity, the load
    // label and the alarm image.
    void applyWarningsTick(int loadPercent, bool warningOn, bool disableAllWarnings);
    // The panel button names the panel shown: 0 "Panel A", 1 "Panel B".
    void setCurrentPanel(int panel);
    // The reset, panel, solo-clear and chat buttons and the tool selector
    // (all off while the screen is locked).
    void setButtonsEnabled(bool enabled);

    // Flashes the header from green to red and back, four times (4 s); a
    // request while a flash runs is dropped.
    void flashHeader();
    bool isFlashing() const { return flashing_; }
    // One green-red-green swing in milliseconds (1000; tests go faster).
    void setFlashCycleMs(int ms) { flashCycleMs_ = ms; }
    QColor flashColor() const { return flashColor_; }

    // The pressed look of a header image (darker).
    static QPixmap pressedLook(const QPixmap& image);

signals:
    void panelButtonClicked();
    void soloClearClicked();      // click: active solos off
    void soloClearLongClicked();  // held 0.5 s: every solo off
    void resetButtonClicked();
    void chatButtonClicked();
    // A header flash came to its end.
    void flashFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void styleTextButton(QPushButton* b);
    void styleImageButton(QPushButton* b);
    void setFittedText(QLabel* label, const QString& text);
    int leftColumnWidth_ = 0;  // the version, clients and streaming labels

    QLabel* versionNumber_ = nullptr;
    QLabel* leftLabel_ = nullptr;
    QLabel* middleLabel_ = nullptr;
    QLabel* rightLabel_ = nullptr;
    QLabel* loadLabel_ = nullptr;
    QPushButton* panelButton_ = nullptr;
    LongClickButton* soloClearButton_ = nullptr;
    LongClickButton* resetButton_ = nullptr;
    QPushButton* chatButton_ = nullptr;
    QWidget* groupView_ = nullptr;
    ToolSelector* toolSelector_ = nullptr;
    QGraphicsOpacityEffect* resetOpacity_ = nullptr;
    QVariantAnimation* flash_ = nullptr;
    QColor flashColor_;
    bool resetAlarm_ = false;
    bool resetPressed_ = false;
    bool chatAlarm_ = false;
    bool flashing_ = false;
    int flashCycleMs_ = 1000;
};

}  // namespace ks
