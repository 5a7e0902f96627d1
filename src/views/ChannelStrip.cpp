/*
 * Draws a channel strip tile with its name, input number, battery, antenna and signal quality, and
 * turns left-button presses into click notifications. Setters compare the look before and after
 * and mark the tile changed when it differs; paintEvent() then has paintTile() redraw the kept
 * layer, and otherwise blends in the old one. Frames are kept with y running up from the tile's
 * lower edge and pass through toView() before painting. Presses are timed by a timer and again at
 * release, so a press is reported as short or long but not both.
 */
#include "views/ChannelStrip.h"

#include "core/BatteryReading.h"
#include "platform/BoundedText.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "views/Artwork.h"
#include "views/Fonts.h"
#include "views/ViewSettings.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ks {

namespace {
constexpr qreal kW = 128;
constexpr qreal kH = 128;
constexpr qreal kW4 = kW / 4;
constexpr qreal kBandHeight = kH / 4 - 5;  // 27
// The timer and the check at release use the same half second in two units; change them together.
constexpr int kLongClickMs = 500;
constexpr float kLongClickSeconds = 0.5f;
constexpr double kDoubleClickSeconds = 0.3;

QString trimSpacesAndTabs(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
    return s.mid(b, e - b);
}

QString overlayName(bool flipped) {
    return flipped ? QStringLiteral("mek_bat2_flipped.png") : QStringLiteral("mek_bat2.png");
}

// More characters than this never fit a tile's width, whatever the font.
constexpr qsizetype kMaxLaidOutCharacters = 256;

// Draws text the way a borderless label does: one line, centred across,
// from the top of its frame. Text wider than the frame is elided to what
// fits before it is laid out: names come from show files and clients, and
// a name of a megabyte would otherwise be shaped whole on every repaint.
void drawLabel(QPainter& p, const QRectF& frame, const QString& text, const QFont& font, const QColor& color) {
    if (text.isEmpty() || !color.isValid()) return;
    const QString shown =
        QFontMetricsF(font).elidedText(text.left(kMaxLaidOutCharacters), Qt::ElideRight, frame.width());
    p.save();
    // Two extra pixels above and below leave room for strokes that reach past the frame.
    // Intersecting keeps the tile's rounded outline in force.
    p.setClipRect(QRectF(frame.left(), frame.top() - 2, frame.width(), frame.height() + 4), Qt::IntersectClip);
    p.setFont(font);
    p.setPen(color);
    p.drawText(frame.adjusted(0, 1, 0, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, shown);
    p.restore();
}
}  // namespace

ChannelStrip::ChannelStrip(QWidget* parent) : CSBackground(parent) {
    fonts::install();
    setFixedSize(int(kW), int(kH));
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);

    bandColor_ = viewsettings::colorForGroup(0);
    titleColor_ = Qt::black;
    batOverlay_ = artwork::image(overlayName(flipped_));
    meterFrame_ = getBatteryMeterFrame();
    meterColor_ = meterGreen();
    // The bar keeps one place in both layouts: 128 - 27 - 5 puts it at y 96 to 101 from the top.
    quality_.setFrame(toView(QRectF(0, kBandHeight, kW, 5)));
    quality_.setQuality(0);

    longClickTimer_.setSingleShot(true);
    longClickTimer_.setTimerType(Qt::PreciseTimer);
    longClickTimer_.setInterval(kLongClickMs);
    connect(&longClickTimer_, &QTimer::timeout, this, &ChannelStrip::longClicked);
}

// ---------------------------------------------------------------- geometry

qreal ChannelStrip::yT() const { return flipped_ ? std::trunc(kH - 27) : 0; }

// Mirrors a frame between y running up and y running down: a battery text at y 107 with height 14
// ends up at 128 - 107 - 14 = 7 from the top.
QRectF ChannelStrip::toView(const QRectF& f) const { return QRectF(f.x(), kH - f.y() - f.height(), f.width(), f.height()); }

QRectF ChannelStrip::titleFrame() const { return QRectF(0, yT(), kW, titleHeight_); }
QRectF ChannelStrip::bandFrame() const { return QRectF(0, yT(), kW, kBandHeight); }
QRectF ChannelStrip::inputFrame() const { return QRectF(0, kH - 32 - yT(), 32, 27); }
QRectF ChannelStrip::batteryTextFrame() const { return QRectF(kW - kW4 - 4, kH - 21 - yT(), kW4 + 4, 14); }
QRectF ChannelStrip::antennaFrame(int cell) const {
    // Each cell is 24 wide, so the two cover x 28 to 52 and 52 to 76 and end where the battery
    // meter starts.
    const qreal w = 0.75 * kW4;
    const qreal x = kW / 4 - 4 + (cell == 0 ? 0 : w);
    return QRectF(x, kH - 21 - yT(), w, 14);
}

QRectF ChannelStrip::getBatteryMeterFrame() const {
    // Values beyond the meter's range are drawn at its ends.
    const int v = std::clamp(batVal_, 0, 100);
    // In view coordinates these become 113 and 11, the places the overlay picture draws its
    // outline around. At 50 percent the bar is 6.5 of 13 pixels wide.
    const qreal y = viewsettings::flipChannelStrip() ? 9 : kH - 17;
    return QRectF(76, y, 13.0 * v / 100.0, 6);
}

// ---------------------------------------------------------------- setters

void ChannelStrip::setTitle(const QString& title) {
    // Taken before a field changes, so that changedFrom() can tell at the end whether the tile has
    // to be drawn again.
    const Look before = look();
    const QString t = title.isNull() ? QStringLiteral(" ") : trimSpacesAndTabs(singleLine(title));
    const qsizetype n = t.size();
    titleHeight_ = kBandHeight;
    if (n < 9) {
        titleFontSize_ = 18;
    } else if (n <= 12) {
        titleFontSize_ = 16;
        // The frame's lower edge stays put, so the smaller height of 22.95 lowers its top, and
        // with it the text, by about 4 pixels.
        titleHeight_ = kBandHeight * 0.85;
    } else {
        titleFontSize_ = 12;
    }
    title_ = t;
    changedFrom(before);
}

void ChannelStrip::setInputChannel(int input) {
    const Look before = look();
    // Inputs count from 0 but show from 1. Widening first keeps the largest int from overflowing
    // when 1 is added.
    inputText_ = QString::number(int64_t(input) + 1);
    inputFontSize_ = input >= 99 ? 10 : 16;
    changedFrom(before);
}

void ChannelStrip::setAlternativeInputText(const QString& text) {
    const Look before = look();
    inputText_ = text;
    inputFontSize_ = text.size() <= 2 ? 16 : 10;
    changedFrom(before);
}

void ChannelStrip::setChannelColor(const QColor& color) {
    const Look before = look();
    bandColor_ = color;
    const QColor rgb = color.toRgb();
    const float r = rgb.redF(), g = rgb.greenF(), b = rgb.blueF();
    // The weights add up to 1, so white gives 1 and black 0. Pure blue gives about 0.26 and gets a
    // white title; pure red gives about 0.49 and gets a black one.
    const float brightness = std::sqrt(0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
    titleColor_ = brightness < 0.3f ? QColor(Qt::white) : QColor(Qt::black);
    changedFrom(before);
}

void ChannelStrip::setImage(const QImage& image) {
    const Look before = look();
    picture_ = image;
    pictureOpacity_ = viewsettings::showImages() / 100.0;
    changedFrom(before);
}

void ChannelStrip::setChannelState(uint64_t warningCode) {
    const double before = pictureOpacity_;
    if (warningCode != 0) {
        // A warning dims a strong picture so that the coloured background shows through: 0.8 drops
        // to 0.3, while 0.4 stays.
        if (pictureOpacity_ > 0.5) pictureOpacity_ = 0.3;
    } else {
        const double target = viewsettings::showImages() / 100.0;
        if (std::abs(pictureOpacity_ - target) > 0.1) pictureOpacity_ = target;
    }
    if (pictureOpacity_ != before) contentChanged();
    // The base class ignores an unchanged code, so the opacity is settled here first: setImage()
    // may have restored it while a warning stands.
    CSBackground::setChannelState(warningCode);
}

void ChannelStrip::showBattery() { batLayerAdded_ = true; }
void ChannelStrip::hideBattery() { batLayerAdded_ = false; }

void ChannelStrip::setBatteryPower(int v) {
    const Look before = look();
    batVal_ = v;
    // A value of -1 means no reading: the tile shows a question mark and an empty meter, and a
    // remaining time shown before is given up.
    if (v == -1) {
        showBattery();
        meterFrame_.setWidth(0);
        batText_ = QStringLiteral("?");
        timeAdded_ = false;
    } else {
        // The shared reading of a battery: below 0 is empty, above 100 full.
        const int shown = batteryPercent(v);
        showBattery();
        // While a remaining time is shown, the percentage changes only the width of the bar; text
        // and colour belong to setBatteryMinutes().
        if (!timeAdded_) batText_ = QString::asprintf("%d%%", shown);
        meterFrame_ = getBatteryMeterFrame();
        if (!timeAdded_) meterColor_ = shown > viewsettings::batThreshold() ? meterGreen() : meterRed();
    }
    changedFrom(before);
}

void ChannelStrip::setBatteryMinutes(int minutes) {
    const Look before = look();
    showBattery();
    minutes_ = minutes;
    timeAdded_ = true;
    batText_ = minsToString(minutes);
    meterColor_ = minutes > viewsettings::batTimeThreshold() ? meterGreen() : meterRed();
    changedFrom(before);
}

void ChannelStrip::setTimeAdded(bool added) { timeAdded_ = added; }

// 125 minutes give 2 hours and a rest of 5, padded to "2:05"; 45 give "0:45".
QString ChannelStrip::minsToString(int m) {
    const int hours = m / 60;
    const int rest = m - 60 * hours;
    const QString restText = rest < 10 ? QString::asprintf("0%d", rest) : QString::asprintf("%d", rest);
    return QString::asprintf("%d:", hours) + restText;
}

void ChannelStrip::setAntennaData(const QString& s) {
    const Look before = look();
    // Antenna texts are taken only while the battery layer is on, so setBatteryPower() or
    // setBatteryMinutes() has to come first.
    if (!batLayerAdded_) return;
    const QColor white(Qt::white);
    const QColor dim = antennaDim();
    // Short texts start from the labels A and B, since an earlier call may have replaced them; the
    // branches below then set colours or put in other characters.
    if (s.size() < 3) {
        antFontSize_ = 11;
        antText_[0] = QStringLiteral("A");
        antText_[1] = QStringLiteral("B");
    }
    if (s.isEmpty()) {
        antColor_[0] = dim;
        antColor_[1] = dim;
    } else if (s == u"A") {
        antColor_[0] = white;
        antColor_[1] = dim;
    } else if (s == u"B") {
        antColor_[0] = dim;
        antColor_[1] = white;
    } else if (s == u"AB") {
        antColor_[0] = white;
        antColor_[1] = white;
    } else if (s.size() == 1) {
        antText_[0] = s;
        antText_[1].clear();
        antColor_[0] = white;
        antColor_[1] = dim;
    } else if (s.size() == 2) {
        antText_[0] = s.left(1);
        antText_[1] = s.mid(1, 1);
        antColor_[0] = white;
        antColor_[1] = white;
    } else {
        antText_[0] = s.left(2);
        antText_[1] = s.mid(2);
        antColor_[0] = white;
        antColor_[1] = white;
    }
    changedFrom(before);
}

void ChannelStrip::setQuality(int quality) {
    if (quality == currentQuality_) return;
    quality_.setQuality(quality);
    currentQuality_ = quality;
    contentChanged();  // the same value returned above
}

void ChannelStrip::setRecording(int recording) {
    if (recording == currentQuality_) return;
    quality_.setRecording(recording);
    currentQuality_ = recording;
    contentChanged();  // the same value returned above
}

void ChannelStrip::removeWireless() {
    const Look before = look();
    if (batLayerAdded_) {
        hideBattery();
        batText_.clear();
    }
    timeAdded_ = false;
    // paintTile() draws the battery and antenna texts whether or not the layer is on, so emptying
    // them is what takes them off the tile.
    antText_[0].clear();
    antText_[1].clear();
    changedFrom(before);
}

void ChannelStrip::updateAppearance(int channelState) {
    const Look before = look();
    const int border = viewsettings::channelStripBorder();
    switch (channelState) {
        case 0:
            borderColor_ = viewsettings::channelStripBorderColor();
            borderWidth_ = border;
            break;
        case 1:
            borderColor_ = activeBorderColor();
            // One more than the set width, so a highlighted strip has a visible frame even when
            // the normal border is 0.
            borderWidth_ = border + 1;
            break;
        case 2:
        case 3:
            borderColor_ = Qt::white;
            borderWidth_ = border + 1;
            break;
        case 4:
            borderColor_ = autoSoloBorderColor();
            borderWidth_ = border + 1;
            break;
        default:
            return;
    }
    changedFrom(before);
}

void ChannelStrip::redraw() {
    // yT() and the overlay name depend on this flag, so it is read before anything is laid out or
    // loaded for the new form.
    flipped_ = viewsettings::flipChannelStrip();
    batOverlay_ = artwork::image(overlayName(flipped_));
    // The battery comes back with the next once-a-second update, in the new form.
    hideBattery();
    batText_.clear();
    timeAdded_ = false;
    updateImages();
    setTitle(title_);
    requestRepaint();
}

void ChannelStrip::setTileOpacity(double opacity) {
    // Set once a second by the warnings tick, mostly to what it is already:
    // only a change repaints the tile (and the overlay's curves above it).
    const double clamped = std::clamp(opacity, 0.0, 1.0);
    if (clamped == tileOpacity_) return;
    tileOpacity_ = clamped;
    update();  // the kept layer is blended at the new opacity
}

// ---------------------------------------------------------------- painting

ChannelStrip::Look ChannelStrip::look() const {
    // A field that a setter changes and paintTile() reads must be listed here, unless the setter
    // calls contentChanged() itself; otherwise its change would not show until something else
    // changed. Pictures are compared by cache key, which avoids comparing pixels.
    return {title_,        titleFontSize_,  titleHeight_,         titleColor_,         bandColor_,
            inputText_,    inputFontSize_,  antText_[0],          antText_[1],         antColor_[0],
            antColor_[1],  antFontSize_,    batText_,             batLayerAdded_,      meterFrame_,
            meterColor_,   batOverlay_.cacheKey(), picture_.cacheKey(), pictureOpacity_, borderColor_,
            borderWidth_,  flipped_};
}

void ChannelStrip::changedFrom(const Look& before) {
    // The once-a-second updates mostly set what the tile shows already.
    if (look() != before) contentChanged();
}

void ChannelStrip::paintEvent(QPaintEvent*) {
    // The tile is drawn once into its own layer and kept until something it
    // shows changes (or its size): the level overlay above it repaints 20
    // times a second and every such repaint paints the tiles beneath again.
    const qreal dpr = devicePixelRatioF();
    // The layer is measured in device pixels: at a ratio of 1.5 the 128 pixel tile needs 192,
    // which keeps text sharp.
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (contentChanged_ || layer_.size() != pixels || layer_.devicePixelRatio() != dpr) {
        if (layer_.size() != pixels) layer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        layer_.setDevicePixelRatio(dpr);
        layer_.fill(Qt::transparent);
        QPainter lp(&layer_);
        paintTile(lp);
        contentChanged_ = false;
    }
    QPainter p(this);
    // Dimmed, the tile is blended in as one layer.
    if (tileOpacity_ < 1.0) p.setOpacity(tileOpacity_);
    p.drawImage(QPointF(0, 0), layer_);
}

void ChannelStrip::paintTile(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 6, 6);
    // Later clips intersect with this outline, so the band and pictures cannot spill into the
    // rounded corners.
    p.setClipPath(outline);

    paintBackground(p, rect());

    if (!picture_.isNull() && pictureOpacity_ > 0) {
        const QRectF frame = toView(pictureFrame());
        // The picture covers the whole frame and keeps its proportions: one of 200 by 100 in a
        // square frame of 100 stays that size and loses 50 on the left and right.
        const QSizeF scaled = QSizeF(picture_.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(frame.center().x() - scaled.width() / 2, frame.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        p.save();
        p.setClipRect(frame, Qt::IntersectClip);
        p.setOpacity(std::clamp(pictureOpacity_, 0.0, 1.0));
        p.drawImage(target, picture_);
        p.restore();
    }

    if (bandColor_.isValid()) p.fillRect(toView(bandFrame()), bandColor_);
    drawLabel(p, toView(titleFrame()), title_, fonts::nexaBold(titleFontSize_), titleColor_);
    quality_.paint(p);

    if (batLayerAdded_ && !batOverlay_.isNull()) p.fillRect(rect(), QBrush(batOverlay_));

    drawLabel(p, toView(inputFrame()), inputText_, fonts::nexaBold(inputFontSize_), Qt::white);
    const QFont small = fonts::nexaBold(antFontSize_);
    drawLabel(p, toView(antennaFrame(0)), antText_[0], small, antColor_[0]);
    drawLabel(p, toView(antennaFrame(1)), antText_[1], small, antColor_[1]);
    drawLabel(p, toView(batteryTextFrame()), batText_, fonts::nexaBold(11), Qt::white);

    if (batLayerAdded_ && meterFrame_.width() > 0) p.fillRect(toView(meterFrame_), meterColor_);

    if (borderWidth_ > 0 && borderColor_.alpha() > 0) {
        // A stroke is centred on its path, so insetting by half the width keeps it inside the
        // tile; a width of 2 gives an inset of 1 and a radius of 5, leaving the outer edge at 6.
        const qreal half = borderWidth_ / 2.0;
        p.setClipping(false);
        p.setPen(QPen(borderColor_, borderWidth_));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), std::max(0.0, 6 - half),
                          std::max(0.0, 6 - half));
    }
}

// ---------------------------------------------------------------- gestures

void ChannelStrip::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (viewsettings::isLocked()) return;
    downTime_ = Clock::now();
    pressed_ = true;
    longClickDone_ = false;
    longClickTimer_.start();
}

// Runs while the button is still down; the flag tells mouseReleaseEvent() not to report a click as
// well.
void ChannelStrip::longClicked() {
    longClickDone_ = true;
    postLongClick();
}

void ChannelStrip::postLongClick() {
    if (!csID_) {
        systemLog(QStringLiteral("internal error, channel strip not found"));
        return;
    }
    NotificationCenter::defaultCenter().post(
        QStringLiteral("CSLongClicked"),
        {{QStringLiteral("index"), QVariant::fromValue<qint64>(*csID_)}, {QStringLiteral("sender"), QStringLiteral("master")}});
}

void ChannelStrip::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (viewsettings::isLocked()) return;
    // Has to be read before stop(), after which isActive() is false.
    const bool timerPending = longClickTimer_.isActive();
    longClickTimer_.stop();
    const double now = Clock::now();
    const float held = float(now - downTime_);
    const bool wasPressed = pressed_;
    pressed_ = false;

    bool shortClick = false;
    if (longClickDone_) {
        // The timer reported the long click already.
    } else if (held < kLongClickSeconds) {
        shortClick = true;
        if (!csID_) {
            systemLog(QStringLiteral("internal error, channel strip not found"));
        } else if (event->modifiers() & Qt::ShiftModifier) {
            if (resetHandler_) resetHandler_();
            // A shift click leaves here, so it posts no click and does not count as the first half
            // of a double click.
            return;
        } else {
            NotificationCenter::defaultCenter().post(QStringLiteral("CSClicked"),
                                                     {{QStringLiteral("index"), QVariant::fromValue<qint64>(*csID_)},
                                                      {QStringLiteral("sender"), QStringLiteral("master")}});
        }
    } else if (wasPressed && timerPending) {
        // Held long enough but the timer could not run yet (busy main loop):
        // the press still counts as a long click.
        longClickDone_ = true;
        postLongClick();
    }

    // Measured from release to release: at 10.00 and 10.25 the gap is 0.25 and counts. The second
    // click has posted CSClicked by then, so receivers get the double click in addition to it.
    if (shortClick && csID_ && now - lastUp_ < kDoubleClickSeconds && overallIndex_ >= 0) {
        NotificationCenter::defaultCenter().post(QStringLiteral("CSDoubleClicked"),
                                                 {{QStringLiteral("index"), QVariant::fromValue<int>(overallIndex_)}});
    }
    lastUp_ = now;
}

}  // namespace ks
