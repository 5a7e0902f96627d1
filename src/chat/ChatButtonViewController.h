#pragma once
// The macro panel: the right-hand pane of the chat window with eight macro
// buttons in two columns. Button 0 sends the name of a strip (the last clicked
// one, or the first soloed one when the buttons are made); buttons 1 to 7
// send the texts stored under "CB 1" to "CB 7". Row heights follow the
// button-size setting and the panel's height; on a short panel the buttons
// with the highest tags vanish.

#include "chat/ChatButtons.h"
#include "chat/ChatSupport.h"

#include <QPointer>
#include <QRect>
#include <QVector>
#include <QWidget>

class QComboBox;

namespace ks {

// The panel layout for a button view W x H and the button-size setting
// (an index 0..2, clamped: the preferred row height (3 - index) x 20 is never
// zero). frames are in the view's own coordinates, y downward; a hidden
// button has an empty frame.
struct MacroPanelLayout {
    int visibleCount = 0;  // N
    int rowHeight = 0;     // r
    int columnWidth = 0;   // C
    QVector<QRect> frames; // eight
};
MacroPanelLayout macroPanelLayout(int width, int height, int buttonSize);

class ChatButtonViewController : public QWidget, public ChatButtonDelegate {
    Q_OBJECT
public:
    static constexpr int kButtonCount = 8;

    explicit ChatButtonViewController(QWidget* parent = nullptr);
    ~ChatButtonViewController() override;

    const QVector<ChatButton*>& chatButtons() const { return chatButtons_; }
    QWidget* buttonView() const { return buttonView_; }
    void setChatTargetRef(QComboBox* popup);

    // Makes the eight buttons anew (button 0: the first soloed strip).
    void addButtons();
    // After the chat settings close: button 0 the last clicked strip, the
    // others their stored texts.
    void chatMessagesChanged();
    // Button 0's label (a local strip click).
    void updateButtonText(const QString& text);
    QString recipient() const override;
    void resizeButtons();
    void lock(bool on);
    bool isLocked() const { return overlay_->isLocked(); }

protected:
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buttonView_;
    QVector<ChatButton*> chatButtons_;
    QPointer<QComboBox> chatTargetRef_;
    chat::LockOverlay* overlay_;
};

}  // namespace ks
