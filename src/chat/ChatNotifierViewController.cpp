/*
 * Shows a message in a floating window whose background alternates between red and the sender's
 * colour. Showing the window starts the timer, each tick runs flash, which picks the colour and
 * asks for a repaint, and hiding stops it. The frame is restored on showing and saved on hiding.
 */
#include "chat/ChatNotifierViewController.h"

#include "chat/ChatSupport.h"
#include "core/ColorHelper.h"
#include "platform/Log.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace ks {

ChatNotifierViewController::ChatNotifierViewController(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("pagingWindow"));
    setWindowTitle(QStringLiteral("Paging"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);  // floats above the other windows
    resize(480, 240);
    textLabel_ = new QLabel(this);
    textLabel_->setObjectName(QStringLiteral("textLabel"));
    textLabel_->setWordWrap(true);
    textLabel_->setAlignment(Qt::AlignCenter);
    textLabel_->setFont(chat::nexaLight(34));
    textLabel_->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    // Lets a click on the text fall through to the window, whose mouse release closes it.
    textLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_ = new QTimer(this);
    timer_->setInterval(kFlashIntervalMs);
    connect(timer_, &QTimer::timeout, this, &ChatNotifierViewController::flash);
}

ChatNotifierViewController::~ChatNotifierViewController() = default;

void ChatNotifierViewController::setBackground(const QColor& c) {
    background_ = c;
    update();
}

void ChatNotifierViewController::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
}

void ChatNotifierViewController::showEvent(QShowEvent*) {
    chat::restoreFrame(this, kAutosaveName);
    timer_->start();
    textLabel_->setText(message_);
    setMinimumSize(300, 150);
    // A new text alone does not resize the window, so the label is laid out again here.
    screenResize();
    chat::setFloating(this, true);
}

void ChatNotifierViewController::hideEvent(QHideEvent*) {
    chat::saveFrame(this, kAutosaveName);
    timer_->stop();
}

void ChatNotifierViewController::resizeEvent(QResizeEvent*) { screenResize(); }

void ChatNotifierViewController::flash() {
    // Even counts show the sender's colour, odd ones red.
    setBackground((counter_ % 2 != 0) ? QColor(Qt::red) : ColorHelper::colorForChatName(sender_));
    ++counter_;
}

void ChatNotifierViewController::screenResize() {
    const int W = width();
    const int H = height();
    const int labelWidth = qMax(1, W - 30);
    // The measuring rectangle is made very tall so that only the width limits the wrapping. A 480
    // wide window gives a 450 wide label.
    const int h = QFontMetrics(textLabel_->font())
                      .boundingRect(QRect(0, 0, labelWidth, 1 << 20), Qt::TextWordWrap | Qt::AlignCenter, textLabel_->text())
                      .height() +
                  36;
    if (h > H) systemLog(QStringLiteral("TOO BIG"));
    // Centres the label: h 100 in H 240 puts it at 70. A text taller than the window gets a
    // negative top and is clipped equally above and below.
    textLabel_->setGeometry(15, (H - h) / 2, labelWidth, h);
}

void ChatNotifierViewController::closeMe() { close(); }

void ChatNotifierViewController::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    closeMe();
}

}  // namespace ks
