/*
 * Holds the four warning backgrounds of the layout in use and fills the widget with the one the
 * stored code selects. The constructor and updateImages() load them, and setChannelState()
 * switches between them and asks for a repaint.
 */
#include "views/CSBackground.h"

#include "views/Artwork.h"
#include "views/ViewSettings.h"

#include <QPainter>

namespace ks {

QString CSBackground::imageName(uint64_t code, bool flipped) {
    static const char* const kNames[] = {"cs_back", "error_SCP", "error_low-battery", "error_low_rf"};
    if (code > 3) return {};
    return QString::fromLatin1(kNames[code]) + (flipped ? QStringLiteral("_flipped.png") : QStringLiteral(".png"));
}

CSBackground::CSBackground(QWidget* parent) : QWidget(parent) {
    flipped_ = viewsettings::flipChannelStrip();
    for (int i = 0; i < 4; ++i) images_[i] = artwork::image(imageName(i, flipped_));
    pointAt(0);
}

// Needs a code of 0 to 3, as it indexes images_ directly; the callers test this first.
void CSBackground::pointAt(uint64_t code) {
    current_ = images_[code];
    currentName_ = imageName(code, flipped_);
}

void CSBackground::updateImages() {
    flipped_ = viewsettings::flipChannelStrip();
    for (int i = 0; i < 4; ++i) images_[i] = artwork::image(imageName(i, flipped_));
    if (channelState_ <= 3) pointAt(channelState_);
}

void CSBackground::setChannelState(uint64_t code) {
    if (code == channelState_) return;
    if (code <= 3) pointAt(code);
    channelState_ = code;
    requestRepaint();
}

void CSBackground::requestRepaint() {
    ++repaintRequests_;
    contentChanged();
}

void CSBackground::paintBackground(QPainter& p, const QRect& area) const {
    if (current_.isNull()) return;
    // An image brush repeats its picture, so an area larger than the 128 pixel tile is filled too.
    p.fillRect(area, QBrush(current_));
}

void CSBackground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBackground(p, rect());
}

}  // namespace ks
