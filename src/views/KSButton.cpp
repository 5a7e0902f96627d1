/*
 * Draws a button out of an image, a label and an optional colour bar, and sorts left-button
 * presses into clicks and long clicks. A press starts a single-shot timer; whichever comes first,
 * timeout or release, decides the outcome, and longClickHappened_ carries that decision to the
 * release. Each outcome goes to the delegate first and then out as a signal. The setters for the
 * look store a value and ask for a repaint, so paintEvent() works from the stored state alone.
 */
#include "views/KSButton.h"

#include "views/Artwork.h"
#include "views/Fonts.h"

#include <QMouseEvent>
#include <QPainter>

namespace ks {

KSButton::KSButton(QWidget* parent, Origin origin) : QWidget(parent) { setUp(origin); }

KSButton::KSButton(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
    setUp(Origin::Code);
}

// Runs once from each constructor; a second run would connect the timer again and report each long
// click twice.
void KSButton::setUp(Origin origin) {
    normal_ = artwork::image(QStringLiteral("GR_up.png"));
    pressed_ = artwork::image(QStringLiteral("GR_down.png"));
    alarm_ = artwork::image(QStringLiteral("GR_red.png"));
    face_ = Face::Normal;
    longClickHappened_ = false;
    labelLowerEdge_ = origin == Origin::Code ? 6 : 40;
    labelFont_ = fonts::roboto(origin == Origin::Code ? 10 : 12);
    setAttribute(Qt::WA_NoSystemBackground);
    longClickTimer_.setSingleShot(true);
    longClickTimer_.setTimerType(Qt::PreciseTimer);
    longClickTimer_.setInterval(500);
    connect(&longClickTimer_, &QTimer::timeout, this, &KSButton::timerFired);
}

void KSButton::setTitle(const QString& title) {
    title_ = title.toUpper();
    update();
}

void KSButton::setTextColor(const QColor& color) {
    textColor_ = color;
    update();
}

void KSButton::setLabelFont(const QFont& font) {
    labelFont_ = font;
    update();
}

QRectF KSButton::labelFrame() const {
    const qreal h = height() * 2.0 / 3.0;
    // Measured up from the lower edge: a button 60 high made in code gets a label 40 high at y =
    // 60 - 6 - 40 = 14.
    return QRectF(0, height() - labelLowerEdge_ - h, width(), h);
}

void KSButton::setAlarm(bool alarm) {
    face_ = alarm ? Face::Alarm : Face::Normal;
    update();
}

void KSButton::setLayerBackground(const QColor& color) {
    layerBackground_ = color;
    update();
}

void KSButton::setColorStrip(const QRectF& frame, const QColor& color) {
    stripFrame_ = frame;
    stripColor_ = color;
    update();
}

QImage KSButton::faceImage() const {
    switch (face_) {
        case Face::Pressed: return pressed_;
        case Face::Alarm: return alarm_;
        default: return normal_;
    }
}

void KSButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(rect());
    if (layerBackground_.isValid() && layerBackground_.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(layerBackground_);
        p.drawRoundedRect(bounds, 2, 2);
    }
    const QImage img = faceImage();
    if (!img.isNull()) p.drawImage(bounds, img);

    if (!title_.isEmpty()) {
        const QRectF lf = labelFrame();
        p.save();
        p.setClipRect(lf.adjusted(0, -2, 0, 2));
        p.setFont(labelFont_);
        p.setPen(textColor_);
        p.drawText(lf.adjusted(0, 1, 0, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, title_);
        p.restore();
    }

    if (stripColor_.isValid() && stripColor_.alpha() > 0 && !stripFrame_.isEmpty()) {
        // Flips the bar's lower-left origin to Qt's top-left one: y 2 and height 4 in a button 60
        // high give 60 - 2 - 4 = 54.
        const QRectF f(stripFrame_.x(), height() - stripFrame_.y() - stripFrame_.height(), stripFrame_.width(),
                       stripFrame_.height());
        p.setPen(Qt::NoPen);
        p.setBrush(stripColor_);
        p.drawRoundedRect(f, 2, 2);
    }
}

void KSButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    face_ = Face::Pressed;
    update();
    longClickTimer_.start();
    longClickHappened_ = false;
}

void KSButton::timerFired() {
    longClickHappened_ = true;
    if (delegate_) delegate_->KSButtonLongClicked(this);
    emit longClicked();
}

void KSButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // Stopped before anything is reported, so a release within 500 ms can't be followed by a long
    // click.
    longClickTimer_.stop();
    face_ = Face::Normal;
    update();
    if (!longClickHappened_) {
        // The signal is emitted from this object afterwards, so the delegate must not delete the
        // button during the call.
        if (delegate_) delegate_->KSButtonClicked(this);
        emit clicked();
    }
}

}  // namespace ks
