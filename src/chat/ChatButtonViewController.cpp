/*
 * Builds the eight macro buttons of the chat panel, lays them out and keeps their labels current.
 * macroPanelLayout() turns a view size and the size setting into frames, and resizeButtons()
 * applies them whenever the button view resizes or the buttons are remade. Button 0 takes its
 * label from the channel strip manager, the others from stored texts. The buttons call back into
 * recipient() when they send, and the lock overlay's state decides whether they are visible.
 */
#include "chat/ChatButtonViewController.h"

#include "chat/ChatManager.h"
#include "core/ChannelStripManager.h"
#include "core/UserSettingsManager.h"
#include "platform/NotificationCenter.h"

#include <QComboBox>
#include <QEvent>
#include <QVBoxLayout>

#include <cmath>

namespace ks {

// A quarter of the height is the row height as long as it exceeds the preferred one; otherwise as
// many preferred rows as fit share the height. Height 400 with setting 0 gives 100 > 60, so eight
// buttons of 100. Height 200 gives 50, not above 60, so N = 2 * (200 / 60) = 6 and r = int(66.67)
// = 66, which leaves 2 pixels free at the top.
MacroPanelLayout macroPanelLayout(int width, int height, int buttonSize) {
    MacroPanelLayout out;
    const int W = qMax(0, width);
    const int H = qMax(0, height);
    const int C = int(W * 0.5);
    const int P = (3 - qBound(0, buttonSize, 2)) * 20;  // 60, 40 or 20
    double R = 0;
    int N = 0;
    if (H * 0.25 > P) {
        R = H * 0.25;
        N = 8;
    } else {
        N = qMin(8, 2 * (H / P));
        R = N > 0 ? H / (N * 0.5) : 0;  // no row fits: every button hidden
    }
    const int r = int(R);
    out.visibleCount = N;
    out.rowHeight = r;
    out.columnWidth = C;
    out.frames.resize(ChatButtonViewController::kButtonCount);
    for (int i = 0; i < ChatButtonViewController::kButtonCount; ++i) {
        if (i >= N) continue;  // empty frame
        // From the bottom: buttons 0 and 1 share the lowest row, 0 on the right.
        const int x = (i % 2 == 0) ? C : 0;
        // Counts up from the bottom edge, while Qt's y runs downward, hence H - yUp - r below.
        const int yUp = (i / 2) * r;
        out.frames[i] = QRect(x, H - yUp - r, C, r);
    }
    return out;
}

ChatButtonViewController::ChatButtonViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatButtonViewController"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    buttonView_ = new QWidget(this);
    buttonView_->setObjectName(QStringLiteral("buttonView"));
    layout->addWidget(buttonView_);
    overlay_ = new chat::LockOverlay(this);
    // The buttons sit in buttonView_ without a layout of their own, so its resize events have to
    // be caught here to move them.
    buttonView_->installEventFilter(this);
    NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("ChatMessagesChanged"), [this](const Notification&) { chatMessagesChanged(); }, this);
    // Comes after overlay_ is made, because addButtons() asks it for the lock state.
    addButtons();
}

ChatButtonViewController::~ChatButtonViewController() { NotificationCenter::defaultCenter().removeObservers(this); }

void ChatButtonViewController::setChatTargetRef(QComboBox* popup) { chatTargetRef_ = popup; }

void ChatButtonViewController::addButtons() {
    // Deletes at once, so this must not run from inside a button's own event handler, which would
    // carry on with a dead object.
    for (ChatButton* b : chatButtons_) delete b;
    chatButtons_.clear();
    for (int tag = 0; tag < kButtonCount; ++tag) {
        auto* b = new ChatButton(QRect(), buttonView_);
        b->setMyTag(tag);
        b->setDelegate(this);
        chatButtons_.append(b);
        if (tag == 0)
            b->setText(ChannelStripManager::sharedInstance().activeChannelNamesForChat());
        else
            b->readUserData();
        // A child added to a parent already on screen stays hidden until told otherwise; while
        // locked it has to stay so.
        b->setVisible(!overlay_->isLocked());
    }
    resizeButtons();
}

void ChatButtonViewController::chatMessagesChanged() {
    for (ChatButton* b : chatButtons_) {
        if (b->myTag() == 0)
            b->setText(ChannelStripManager::sharedInstance().previouslyClickedChannel());
        else
            b->readUserData();
    }
}

void ChatButtonViewController::updateButtonText(const QString& text) {
    if (!chatButtons_.isEmpty()) chatButtons_.first()->setText(text);
}

// Falls back to everyone when the popup is unset, already destroyed or has nothing selected.
QString ChatButtonViewController::recipient() const {
    return chatTargetRef_ && chatTargetRef_->currentIndex() >= 0 ? chatTargetRef_->currentText() : ChatManager::kAll;
}

void ChatButtonViewController::resizeButtons() {
    const MacroPanelLayout l =
        macroPanelLayout(buttonView_->width(), buttonView_->height(), UserSettingsManager::sharedInstance().chatButtonSize);
    for (int i = 0; i < chatButtons_.size() && i < l.frames.size(); ++i) {
        chatButtons_[i]->setGeometry(l.frames[i]);
        // Called explicitly because setGeometry() sends no resize event when the size is
        // unchanged.
        chatButtons_[i]->updatePositions();
    }
}

void ChatButtonViewController::lock(bool on) {
    for (ChatButton* b : chatButtons_) b->setVisible(!on);
    overlay_->setLocked(on);
}

void ChatButtonViewController::showEvent(QShowEvent*) {
    // The buttons are made anew, and their texts read, each time the panel is shown.
    addButtons();
    resizeButtons();
}

bool ChatButtonViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buttonView_ && event->type() == QEvent::Resize) resizeButtons();
    return QWidget::eventFilter(watched, event);
}

}  // namespace ks
