/*
 * Implements the two picture buttons of the chat windows, each a pixmap that changes while pressed
 * with text labels on top. Both act on the mouse release: SendButton emits a signal carrying
 * itself, ChatButton posts a "ChatMessage" notification. A ChatButton's title is also its payload,
 * so whatever sets the label decides what is sent. Its recipient is asked of the delegate at the
 * moment of sending, and is everyone without a delegate.
 */
#include "chat/ChatButtons.h"

#include "chat/ChatManager.h"
#include "chat/ChatSupport.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace ks {

namespace {

QLabel* makeLabel(QWidget* parent, qreal size, Qt::Alignment align) {
    auto* l = new QLabel(parent);
    l->setFont(chat::nexaLight(size));
    l->setAlignment(align);
    l->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // Lets a click on the text go to the button underneath.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

}  // namespace

// ---------------------------------------------------------------------------

SendButton::SendButton(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sendButton"));
    title_ = makeLabel(this, 13, Qt::AlignCenter);
    title_->setText(QStringLiteral("Send"));
    setGeometry(frame);
}

// Keeps an 18 pixel band centred vertically: at height 40 it starts at (40 - 18) / 2 = 11.
void SendButton::resizeEvent(QResizeEvent*) { title_->setGeometry(0, (height() - 18) / 2, width(), 18); }

void SendButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, chat::image(buttonDown_ ? QStringLiteral("Send_down.png") : QStringLiteral("Send_up.png"), size()));
}

void SendButton::mousePressEvent(QMouseEvent* e) {
    e->accept();
    buttonDown_ = true;
    update();
}

void SendButton::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    buttonDown_ = false;
    update();
    // Emitted last, so that slots already see isDown() as false.
    emit sendClicked(this);
}

// ---------------------------------------------------------------------------

ChatButton::ChatButton(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatButton"));
    title_ = makeLabel(this, 15, Qt::AlignCenter);
    title_->setWordWrap(true);
    functionButton_ = makeLabel(this, 10, Qt::AlignRight | Qt::AlignTop);
    // Both labels must exist by now, since the resize handler and setMyTag() write to them.
    setGeometry(frame);
    setMyTag(0);
}

// Tag 0 shows F8 and tag 7 shows F1, the same pairing as the shortcuts of the chat menu.
void ChatButton::setMyTag(int tag) {
    myTag_ = qBound(0, tag, 7);
    functionButton_->setText(QStringLiteral("F%1").arg(8 - myTag_));
}

void ChatButton::setText(const QString& text) {
    title_->setText(text);
    updatePositions();
}

// A stored value that is not a string counts as none. Tag 3 reads "CB 3" and falls back to "Custom
// message 5".
void ChatButton::readUserData() {
    const PlistValue stored = UserDefaults::standard().value(QStringLiteral("CB %1").arg(myTag_));
    setText(stored.isString() ? stored.toString() : QStringLiteral("Custom message %1").arg(8 - myTag_));
}

// Depends on both the size and the text, so setText() and the resize handler each call it. The
// title gets 10 pixels of margin on either side, and the font drops to 10 when less than 100
// remains: width 110 leaves 90 and uses 10, width 200 leaves 180 and uses 15.
void ChatButton::updatePositions() {
    const int w = width();
    const int h = height();
    const int L = w - 20;
    const QFont font = chat::nexaLight(L < 100 ? 10 : 15);
    title_->setFont(font);
    // The very tall box leaves only the width to limit the wrapped text, so the result is its true
    // height, plus 5 to spare.
    const int T = L > 0 ? QFontMetrics(font).boundingRect(QRect(0, 0, L, 100000), Qt::TextWordWrap | Qt::AlignCenter,
                                                          title_->text()).height() + 5
                        : 5;
    title_->setGeometry(10, h / 2 - T / 2, qMax(0, L), T);
    // Top right corner (the label's frame is 20 x 20, 5 points in from the corner).
    functionButton_->setGeometry(w - 25, 5, 20, 20);
}

void ChatButton::resizeEvent(QResizeEvent*) { updatePositions(); }

void ChatButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, chat::image(buttonDown_ ? QStringLiteral("Send_down.png") : QStringLiteral("Send_up.png"), size()));
}

void ChatButton::mousePressEvent(QMouseEvent* e) {
    e->accept();
    buttonDown_ = true;
    update();
}

void ChatButton::send() {
    const QString text = title_->text();
    systemLog(QStringLiteral("Sending message %1").arg(text));
    NotificationCenter::defaultCenter().post(
        QStringLiteral("ChatMessage"),
        {{"message", text},
         {"sender", UserSettingsManager::sharedInstance().chatUsername},
         {"type", 0},
         {"recipient", delegate_ ? delegate_->recipient() : ChatManager::kAll}},
        this);
}

void ChatButton::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    // Cleared before send(), so that a repaint during or after it shows the button up.
    buttonDown_ = false;
    send();
    update();
}

}  // namespace ks
