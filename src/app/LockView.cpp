/*
 * Draws the lock pane and swallows the mouse and wheel events that land on it. lockOver() starts a
 * geometry animation that unfolds the pane downwards, cover() follows size changes and unlock()
 * ends it at once. All three work through the one animation grow_, which must be stopped before
 * the geometry is set by hand.
 */
#include "app/LockView.h"

#include "views/Fonts.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QWheelEvent>

namespace ks {

LockView::LockView(QWidget* parent) : QWidget(parent) {
    setObjectName("lockView");
    setAttribute(Qt::WA_NoMousePropagation);
    setAutoFillBackground(false);
    grow_ = new QPropertyAnimation(this, "geometry", this);
    grow_->setDuration(kAnimationMs);
    grow_->setEasingCurve(QEasingCurve::InOutQuad);
    hide();
}

// Locking again while already locked starts the growth anew from no height.
void LockView::lockOver(const QRect& r) {
    grow_->stop();
    setGeometry(r.x(), r.y(), r.width(), 0);
    show();
    raise();
    grow_->setStartValue(geometry());
    grow_->setEndValue(r);
    grow_->start();
}

void LockView::unlock() {
    grow_->stop();
    hide();
    setGeometry(x(), y(), width(), 0);
}

void LockView::cover(const QRect& r) {
    // During the growth a directly set geometry would be overwritten by the next animation step,
    // so only the target is changed; the running time is not restarted.
    if (grow_->state() == QAbstractAnimation::Running) {
        grow_->setEndValue(r);
        return;
    }
    setGeometry(r);
}

bool LockView::animating() const { return grow_->state() == QAbstractAnimation::Running; }

void LockView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, height());
    // Clearly translucent: the tiles' warnings stay readable under the lock.
    g.setColorAt(0, QColor(18, 19, 23, 150));
    g.setColorAt(1, QColor(8, 8, 10, 165));
    p.fillRect(rect(), g);
    // A fine frosted grain so the pane does not read as a plain fill.
    p.setPen(QColor(255, 255, 255, 6));
    for (int y = 0; y < height(); y += 3) p.drawLine(0, y, width(), y);

    // While the pane is still low only the tint is drawn; the padlock and its caption appear once
    // it is 90 high, if it is at least 60 wide.
    if (width() < 60 || height() < 90) return;
    const QPointF c(width() / 2.0, height() / 2.0 - 14);
    QPainterPath shackle;
    shackle.moveTo(c.x() - 14, c.y() - 4);
    shackle.lineTo(c.x() - 14, c.y() - 16);
    // The arc starts at the left (180 degrees) and sweeps clockwise over the top to the right. Its
    // circle is centred at c.y() - 16, where the left leg ends, so the legs and the bow join
    // without a step.
    shackle.arcTo(QRectF(c.x() - 14, c.y() - 30, 28, 28), 180, -180);
    shackle.lineTo(c.x() + 14, c.y() - 4);
    p.setPen(QPen(QColor(220, 222, 228), 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 222, 228));
    p.drawRoundedRect(QRectF(c.x() - 22, c.y() - 6, 44, 34), 6, 6);
    p.setBrush(QColor(30, 31, 36));
    p.drawEllipse(QPointF(c.x(), c.y() + 8), 4.5, 4.5);
    p.drawRect(QRectF(c.x() - 1.8, c.y() + 10, 3.6, 10));
    p.setPen(QColor(200, 202, 208));
    p.setFont(fonts::nexaLight(18));
    p.drawText(QRectF(0, c.y() + 38, width(), 26), Qt::AlignHCenter | Qt::AlignTop, "Locked");
}

// Accepting the events keeps Qt from passing them on to the parent widget.
void LockView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void LockView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void LockView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void LockView::wheelEvent(QWheelEvent* event) { event->accept(); }

}  // namespace ks
