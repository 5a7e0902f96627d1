/*
 * Shows one group as a button with a colour strip, and separately paints the image that lies
 * behind a group. The button wraps a KSButton and is its delegate, but a click only posts a
 * notification with the group's number; the look changes when setState() or groupPressed() is
 * called. The full name is kept apart from the label, which is fitted again when the name or the
 * size changes.
 */
#include "views/GroupButton.h"

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "views/Artwork.h"
#include "views/Fonts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ks {

namespace {
// Whole-pixel geometry that keeps neighbouring buttons edge to edge.
QRect snapped(const QRectF& f) {
    // Rounds the edges, not the width. Frames 0 to 10.4 and 10.4 to 20.8 become 0 to 10 and 10 to
    // 21, which still touch; rounded widths would leave a gap.
    const int x0 = int(std::lround(f.left())), x1 = int(std::lround(f.right()));
    const int y0 = int(std::lround(f.top())), y1 = int(std::lround(f.bottom()));
    return QRect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
}
}  // namespace

GroupButton::GroupButton(const QString& text, const QColor& color, const QRectF& frame, int groupNumber,
                         QWidget* parent)
    : QWidget(parent) {
    setGeometry(snapped(frame));
    const int w = width(), h = height();
    // The button is inset by 3 on each side and its strip by another 3: a width of 80 gives a
    // button of 74 and a strip of 68.
    myButton_ = new KSButton(QRect(3, 0, std::max(0, w - 6), h), this);
    myButton_->setTitle(text);
    // Read back from the button, so it holds the title as KSButton reports it. The first fitting
    // comes with the resize event that Qt delivers before the widget is shown.
    fullName_ = myButton_->title();
    groupID_ = groupNumber;
    setState(GroupStateOff);
    myButton_->setDelegate(this);
    myButton_->setColorStrip(QRectF(3, 3, std::max(0, w - 12), 5), color);
}

void GroupButton::setColor(const QColor& color) {
    myButton_->setColorStrip(myButton_->colorStripFrame(), color);
}

QColor GroupButton::color() const { return myButton_->colorStripColor(); }

void GroupButton::setState(uint64_t state) {
    // Stored before the switch, so a value outside the three cases is kept while the old colours
    // stay.
    state_ = state;
    switch (state) {
        case GroupStateOff:
            myButton_->setTextColor(Qt::white);
            myButton_->setLayerBackground(Qt::transparent);
            break;
        case GroupStateActive:
            myButton_->setTextColor(QColor::fromRgbF(0, 1, 0));
            myButton_->setLayerBackground(QColor::fromRgbF(0, 1, 0));
            break;
        case GroupStateHard:
            myButton_->setTextColor(QColor::fromRgbF(1, 0, 0));
            myButton_->setLayerBackground(QColor::fromRgbF(1, 0, 0));
            break;
        default:
            break;
    }
}

void GroupButton::setGroupName(const QString& name) {
    // The whole name is kept because the label may be shortened, and a wider button can then show
    // more of it again.
    fullName_ = name.toUpper();
    fitLabel();
}

void GroupButton::fitLabel() {
    // The label fits its button: Roboto 10, else 9, else 8 and shortened with
    // an ellipsis.
    const qreal room = std::max(0, myButton_->width() - 8);
    // A button 74 wide has room for 66 pixels. Size 8 is accepted whatever the width, so the loop
    // always sets a label; elidedText returns a name that fits unchanged.
    for (int size : {10, 9, 8}) {
        const QFont font = fonts::roboto(size);
        if (QFontMetricsF(font).horizontalAdvance(fullName_) <= room || size == 8) {
            myButton_->setLabelFont(font);
            myButton_->setTitle(QFontMetricsF(font).elidedText(fullName_, Qt::ElideRight, room));
            return;
        }
    }
}

void GroupButton::resizeEvent(QResizeEvent*) {
    const int w = width(), h = height();
    myButton_->setGeometry(QRect(3, 0, std::max(0, w - 6), h));
    // The strip's colour is stored only in the button, so it is read back and set again with the
    // new frame.
    myButton_->setColorStrip(QRectF(3, 3, std::max(0, w - 12), 5), color());
    if (!fullName_.isEmpty()) fitLabel();
}

// Any state but off goes to off, so a hard group is released by one press and not turned active.
void GroupButton::groupPressed() { setState(state_ == GroupStateOff ? GroupStateActive : GroupStateOff); }

void GroupButton::KSButtonClicked(KSButton*) {
    // The number travels as an int under "index"; the state is not touched here.
    NotificationCenter::defaultCenter().post(QStringLiteral("GroupClicked"),
                                             {{QStringLiteral("index"), QVariant::fromValue<int>(groupID_)}});
}

void GroupButton::KSButtonLongClicked(KSButton*) {
    NotificationCenter::defaultCenter().post(QStringLiteral("GroupLongClicked"),
                                             {{QStringLiteral("index"), QVariant::fromValue<int>(groupID_)}});
    systemLog(QStringLiteral("Long click gb"));
}

// ------------------------------------------------------------------------

GroupButtonBackground::GroupButtonBackground(const QRect& frame, int groupNumber, QWidget* parent)
    : QWidget(parent), group_(groupNumber) {
    setGeometry(frame);
    // Both images are loaded once, so setActive() needs only a repaint. "up" is the active one.
    activeImage_ = artwork::image(QStringLiteral("Group_%1_up").arg(groupNumber));
    passiveImage_ = artwork::image(QStringLiteral("Group_%1_down").arg(groupNumber));
}

void GroupButtonBackground::setActive(bool active) {
    active_ = active;
    update();
}

QString GroupButtonBackground::currentImageName() const {
    // Must keep the same pairing of state and suffix as the constructor and paintEvent.
    return QStringLiteral("Group_%1_%2").arg(group_).arg(active_ ? QStringLiteral("up") : QStringLiteral("down"));
}

void GroupButtonBackground::paintEvent(QPaintEvent*) {
    const QImage& img = active_ ? activeImage_ : passiveImage_;
    if (img.isNull()) return;
    QPainter p(this);
    // An image brush tiles and doesn't scale: a smaller image repeats and a larger one is cut off.
    p.fillRect(rect(), QBrush(img));
}

}  // namespace ks
