/*
 * Replaces the push button's mouse handling: the base class handlers are not called, so its
 * pressed state and clicked() are not driven from here. A press starts a 500 ms timer and shows
 * the alternate icon; the release stops it, swaps back and reports a short click unless the timer
 * has already reported a long one.
 */
#include "views/LongClickButton.h"

#include "platform/Log.h"

#include <QMouseEvent>

namespace ks {

LongClickButton::LongClickButton(QWidget* parent) : QPushButton(parent) { setUp(); }

LongClickButton::LongClickButton(const QString& text, QWidget* parent) : QPushButton(text, parent) { setUp(); }

void LongClickButton::setUp() {
    longClickTimer_.setSingleShot(true);
    longClickTimer_.setTimerType(Qt::PreciseTimer);
    longClickTimer_.setInterval(500);
    connect(&longClickTimer_, &QTimer::timeout, this, &LongClickButton::timerFired);
}

// Exchanges the two icons, so a second call brings back the first look.
void LongClickButton::swapImages() {
    const QIcon current = icon();
    setIcon(alternateIcon_);
    alternateIcon_ = current;
    update();
}

void LongClickButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!isEnabled() || event->button() != Qt::LeftButton) return;
    longClickTimer_.start();
    longClickHappened_ = false;
    swapImages();
}

// Swallowed so that QPushButton doesn't change its pressed state as the mouse moves.
void LongClickButton::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void LongClickButton::timerFired() {
    longClickHappened_ = true;
    if (delegate_) delegate_->LongClickButtonLongClicked(this);
    emit longClicked();
    systemLog(QStringLiteral("Long click"));
}

void LongClickButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!isEnabled() || event->button() != Qt::LeftButton) return;
    longClickTimer_.stop();
    swapImages();
    if (!longClickHappened_) {
        if (delegate_) delegate_->LongClickButtonClicked(this);
        emit shortClicked();
    }
}

}  // namespace ks
