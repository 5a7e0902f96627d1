#pragma once
// The single-window chat view: transcript, message field, a segmented
// recipient selector, four switches and a grid of macro buttons in one
// window. It lists every stored message of the kinds switched on (no
// recipient filter), sends with the Return key, and the function keys F1 to
// F8 fire the macro buttons tagged 7 down to 0.

#include "chat/ChatButtons.h"
#include "chat/ChatMessage.h"
#include "chat/ChatSupport.h"

#include <QVector>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace ks {

// The macro grid of the single-window view for a button view W x H and
// chatMacroCount buttons (clamped to 0..8): two columns, rows from the bottom;
// frames in the view's own coordinates, y downward, with the tag of each.
struct MacroGridButton {
    QRect frame;
    int tag = 0;
};
QVector<MacroGridButton> macroGridLayout(int width, int height, int count);

class ChatViewController : public QWidget, public ChatButtonDelegate {
    Q_OBJECT
public:
    static inline const QString kAutosaveName = QStringLiteral("chatWindowAutoSave");

    explicit ChatViewController(QWidget* parent = nullptr);
    ~ChatViewController() override;

    QTableWidget* tableView() const { return tableView_; }
    QLineEdit* textField() const { return textField_; }
    QWidget* buttonView() const { return buttonView_; }
    QCheckBox* userMes() const { return userMes_; }
    QCheckBox* snaps() const { return snaps_; }
    QCheckBox* alerts() const { return alerts_; }
    QCheckBox* onTop() const { return onTop_; }
    const QVector<ChatButton*>& chatButtons() const { return buttons_; }
    // Segment labels of the recipient selector, in order ("All" first).
    QStringList segmentLabels() const;
    void selectSegment(int index);

    // The label of the selected segment, or "All" when there is none.
    QString recipient() const override;
    void sendClicked();
    // F1..F8: the button tagged 8 - n posts its text.
    void sendKey(int n);
    void updateButtonText(const QString& text, int position);
    void updateClients();
    void lock(bool on);
    void configureButtons();
    void reloadData();
    // The store has just stored m (its last record): drops the rows of the
    // records the store let go and appends m's row when it is listed.
    void appendMessage(const ChatMessage& m);
    int rowCount() const;

    static bool showMessage(const ChatMessage& m, const chat::DisplaySettings& s);
    static QString cellValue(const ChatMessage& m, const QString& column);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillRow(int row, const ChatMessage& m);
    chat::DisplaySettings switches() const;
    void updateWindowLevel();

    QTableWidget* tableView_;
    QLineEdit* textField_;
    QWidget* chatTarget_;
    QHBoxLayout* segmentsLayout_;
    QButtonGroup* segments_;
    QWidget* buttonView_;
    QCheckBox* userMes_;
    QCheckBox* snaps_;
    QCheckBox* alerts_;
    QCheckBox* onTop_;
    QVector<ChatButton*> buttons_;
    chat::LockOverlay* overlay_;
};

}  // namespace ks
