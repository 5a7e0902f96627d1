/*
 * Paints the tile backgrounds, warning emblems, battery overlay, button faces, switch pictures and
 * group colours into images. image() answers from a cache by name and calls draw() on a miss;
 * draw() maps the name to one painting function and its variant. The cache has no lock and its
 * entries stay for the program's life, so calls must come from one thread at a time. Tile pictures
 * share a 128 by 128 grid with y running down, and ChannelStrip places its texts and meter to fit
 * them.
 */
#include "views/Artwork.h"

#include "platform/Log.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <cmath>

namespace ks::artwork {

namespace {

constexpr int kTile = 128;

// A new QImage holds undefined pixels, so it is cleared before anything is blended onto it.
QImage blank(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Free area of the picture between the top text row and the quality bar
// (normal form) or between the name band and the quality bar (flipped form).
qreal emblemCentreY(bool flipped) { return flipped ? 61.5 : 64.0; }

// The flipped form swaps the two colours, which mirrors the shading from top to bottom.
void fillGradient(QPainter& p, const QColor& top, const QColor& bottom, bool flipped) {
    QLinearGradient g(0, 0, 0, kTile);
    g.setColorAt(0, flipped ? bottom : top);
    g.setColorAt(1, flipped ? top : bottom);
    p.fillRect(QRectF(0, 0, kTile, kTile), g);
}

QPen emblemPen(qreal width, qreal alpha = 0.38) {
    QPen pen(QColor::fromRgbF(1, 1, 1, alpha), width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

QImage tileBackground(bool flipped) {
    QImage img = blank(kTile, kTile);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    fillGradient(p, QColor(0x3a, 0x3d, 0x43), QColor(0x1d, 0x1f, 0x23), flipped);
    // A faint grain of diagonal lines keeps large dark areas from looking flat.
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.025), 1));
    // Each line rises 128 pixels over a width of 128, so the starts reach back to -128: the first
    // line touches the top left corner, and the last, starting at 124, covers the bottom right.
    for (int x = -kTile; x < kTile; x += 6) p.drawLine(QPointF(x, kTile), QPointF(x + kTile, 0));
    return img;
}

// Clipped sine: the audio checks found a problem.
QImage scpBackground(bool flipped) {
    QImage img = blank(kTile, kTile);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    fillGradient(p, QColor(0xdb, 0x8c, 0x0b), QColor(0x74, 0x3c, 0x00), flipped);
    const qreal cy = emblemCentreY(flipped);
    QPainterPath wave;
    for (int x = 20; x <= 108; ++x) {
        // One wave takes 44 pixels, so x from 20 to 108 holds two full waves. The height of 24 is
        // cut at 14: at x = 31 the sine gives 24 and the path stays at 14, which makes the flat
        // tops.
        qreal y = 24.0 * std::sin((x - 20) * 2.0 * M_PI / 44.0);
        y = std::clamp(y, -14.0, 14.0);
        if (x == 20)
            wave.moveTo(x, cy - y);
        else
            wave.lineTo(x, cy - y);
    }
    p.setPen(emblemPen(5));
    p.drawPath(wave);
    // The dashed lines lie at the same 14 pixels as the cut, so the flat parts run along them.
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.22), 1.5, Qt::DashLine));
    p.drawLine(QPointF(16, cy - 14), QPointF(112, cy - 14));
    p.drawLine(QPointF(16, cy + 14), QPointF(112, cy + 14));
    return img;
}

// Empty battery: the transmitter needs a new one.
QImage batteryBackground(bool flipped) {
    QImage img = blank(kTile, kTile);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    fillGradient(p, QColor(0xc4, 0x19, 0x2f), QColor(0x58, 0x06, 0x11), flipped);
    const qreal cy = emblemCentreY(flipped);
    QRectF body(40, cy - 14, 44, 28);
    p.setPen(emblemPen(4.5, 0.42));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.42));
    // The 4.5 wide outline reaches 2.25 beyond the body, so the gap of 2.5 keeps the pole clear of
    // it and the translucent whites do not overlap.
    p.drawRoundedRect(QRectF(body.right() + 2.5, cy - 6, 5, 12), 1.5, 1.5);
    p.drawRoundedRect(QRectF(body.left() + 5, body.top() + 5, 7, body.height() - 10), 1.5, 1.5);
    return img;
}

// Mast with fading waves: the radio signal is low.
QImage rfBackground(bool flipped) {
    QImage img = blank(kTile, kTile);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    fillGradient(p, QColor(0x3f, 0x66, 0xd8), QColor(0x16, 0x25, 0x66), flipped);
    const qreal cy = emblemCentreY(flipped);
    const QPointF top(64, cy - 10);
    p.setPen(emblemPen(4.5, 0.42));
    p.drawLine(top, QPointF(64, cy + 22));
    p.drawLine(QPointF(64, cy + 4), QPointF(54, cy + 22));
    p.drawLine(QPointF(64, cy + 4), QPointF(74, cy + 22));
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.42));
    p.drawEllipse(top, 3, 3);
    p.setBrush(Qt::NoBrush);
    const qreal alphas[] = {0.42, 0.24, 0.12};
    for (int i = 0; i < 3; ++i) {
        // The radii are 11, 20 and 29, each arc fainter than the one before.
        const qreal r = 11 + 9 * i;
        p.setPen(emblemPen(4, alphas[i]));
        QRectF box(top.x() - r, top.y() - r, 2 * r, 2 * r);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
        // 140 to 220 degrees is centred on the left, -40 to 40 on the right.
        p.drawArc(box, 140 * 16, 80 * 16);  // left of the mast
        p.drawArc(box, -40 * 16, 80 * 16);  // right of the mast
    }
    return img;
}

// The outline around the battery meter and a dark backing for the row of
// battery and antenna texts, over the whole tile.
QImage batteryOverlay(bool flipped) {
    QImage img = blank(kTile, kTile);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The meter lands at y 113 when flipped and 11 otherwise, where
    // ChannelStrip::getBatteryMeterFrame() puts its bar once converted to view coordinates. Change
    // the two together.
    const qreal meterTop = flipped ? kTile - 9 - 6 : 11;  // top of the meter in view pixels
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.38));
    p.drawRoundedRect(QRectF(26, meterTop - 6, 100, 18), 4, 4);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.85), 1));
    // The bar is at most 13 by 6 and starts at x 76, so this 16 by 9 outline leaves 1.5 pixels
    // around a full one.
    p.drawRoundedRect(QRectF(74.5, meterTop - 1.5, 16, 9), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.85));
    p.drawRect(QRectF(91, meterTop + 1.5, 1.5, 3));
    return img;
}

// Image button faces (scaled into the button when drawn). The rim is left
// transparent so that a colour behind the button shows as a lit frame.
QImage buttonFace(int kind) {
    const int w = 120, h = 60;
    const qreal rim = 4;
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face(rim, rim, w - 2 * rim, h - 2 * rim);
    // A faint outer edge keeps the button's shape visible on any background.
    p.setPen(QPen(QColor(255, 255, 255, 45), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel offset puts the one pixel wide stroke on whole pixels, which keeps its
    // straight edges sharp.
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 7, 7);
    QLinearGradient g(0, rim, 0, h - rim);
    QColor edge;
    switch (kind) {
        case 0:  // at rest
            g.setColorAt(0, QColor(74, 76, 82));
            g.setColorAt(1, QColor(34, 35, 38));
            edge = QColor(255, 255, 255, 60);
            break;
        case 1:  // pressed: darker, light from below
            g.setColorAt(0, QColor(16, 16, 18));
            g.setColorAt(1, QColor(48, 49, 53));
            edge = QColor(0, 0, 0, 120);
            break;
        default:  // alarm
            g.setColorAt(0, QColor(236, 58, 58));
            g.setColorAt(1, QColor(138, 12, 20));
            edge = QColor(255, 190, 190, 110);
            break;
    }
    p.setPen(QPen(edge, 1));
    p.setBrush(g);
    p.drawRoundedRect(face, 5, 5);
    if (kind != 1) {
        // The gloss fades to nothing at y = 30, which is also the lower edge of its rectangle (5 +
        // 25), so no seam shows. The pressed face goes without it.
        QLinearGradient gloss(0, rim, 0, h / 2.0);
        gloss.setColorAt(0, QColor(255, 255, 255, 50));
        gloss.setColorAt(1, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(gloss);
        p.drawRoundedRect(QRectF(rim + 2, rim + 1, w - 2 * rim - 4, h / 2.0 - rim - 1), 4, 4);
    }
    return img;
}

// At scale s the picture is 22 s wide around c. It leaves its own pen and brush set on the
// painter, so a caller must set both again before drawing something else.
void drawHeadphones(QPainter& p, QPointF c, qreal s, const QColor& col) {
    QPen pen(col, 2.4 * s);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - 9 * s, c.y() - 8 * s, 18 * s, 18 * s), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(col);
    p.drawRoundedRect(QRectF(c.x() - 11 * s, c.y() + 0.5 * s, 5 * s, 9 * s), 1.5 * s, 1.5 * s);
    p.drawRoundedRect(QRectF(c.x() + 6 * s, c.y() + 0.5 * s, 5 * s, 9 * s), 1.5 * s, 1.5 * s);
}

// The head is a full circle above c; the shoulders are the upper half of a larger circle, cut flat
// 11 s below c.
void drawPerson(QPainter& p, QPointF c, qreal s, const QColor& col) {
    p.setPen(Qt::NoPen);
    p.setBrush(col);
    p.drawEllipse(QPointF(c.x(), c.y() - 5 * s), 5 * s, 5 * s);
    p.drawPie(QRectF(c.x() - 9 * s, c.y() + 2 * s, 18 * s, 18 * s), 0, 180 * 16);
}

// Three-position switch with the chosen position lit.
QImage toolSwitch(int selected) {
    const int w = 150, h = 40, seg = w / 3;
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 92, 98), 1));
    p.setBrush(QColor(38, 40, 44));
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 7, 7);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(214, 216, 220));
    // The lit plate stands 3 pixels inside its segment: position 1 covers x 53 to 97.
    p.drawRoundedRect(QRectF(seg * selected + 3, 3, seg - 6, h - 6), 5, 5);
    p.setPen(QPen(QColor(90, 92, 98), 1));
    p.drawLine(QPointF(seg, 8), QPointF(seg, h - 8));
    p.drawLine(QPointF(2 * seg, 8), QPointF(2 * seg, h - 8));
    for (int i = 0; i < 3; ++i) {
        const QColor col = i == selected ? QColor(30, 32, 36) : QColor(170, 172, 178);
        const QPointF c(seg * i + seg / 2.0, h / 2.0 - 2);
        if (i == 0) drawHeadphones(p, c, 1.0, col);
        if (i == 1) drawPerson(p, c, 1.0, col);
        if (i == 2) {
            // Both symbols share one 50 pixel segment, so they are shrunk and moved apart: the
            // person ends near x 124 and the headphones begin near 126.
            drawPerson(p, QPointF(c.x() - 8, c.y() + 1), 0.75, col);
            drawHeadphones(p, QPointF(c.x() + 9, c.y() + 1), 0.7, col);
        }
    }
    return img;
}

QImage groupBackground(int group, bool up) {
    static const char* const kColors[] = {"#767676", "#EEE54E", "#60A9F0", "#F68F1D", "#2DFF72",
                                          "#F500AF", "#2BECF8", "#F5005E", "#F7F6F6"};
    // group must be 0 to 8, as it indexes the table directly; the pattern in draw() lets nothing
    // else through.
    const QColor base(QString::fromLatin1(kColors[group]));
    const int size = 64;
    QImage img = blank(size, size);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, size);
    if (up) {
        g.setColorAt(0, base.lighter(115));
        g.setColorAt(1, base.darker(130));
    } else {
        // QColor::darker() divides the brightness by factor / 100, so 330 takes the grey 118 of
        // group 0 down to about 35.
        g.setColorAt(0, base.darker(330));
        g.setColorAt(1, base.darker(450));
    }
    p.fillRect(img.rect(), g);
    return img;
}

QImage draw(const QString& name) {
    // Group pictures are found with or without ".png"; the other names must match in full.
    static const QRegularExpression groupRe(QStringLiteral("^Group_([0-8])_(up|down)(\\.png)?$"));
    if (name == QLatin1String("cs_back.png")) return tileBackground(false);
    if (name == QLatin1String("cs_back_flipped.png")) return tileBackground(true);
    if (name == QLatin1String("error_SCP.png")) return scpBackground(false);
    if (name == QLatin1String("error_SCP_flipped.png")) return scpBackground(true);
    if (name == QLatin1String("error_low-battery.png")) return batteryBackground(false);
    if (name == QLatin1String("error_low-battery_flipped.png")) return batteryBackground(true);
    if (name == QLatin1String("error_low_rf.png")) return rfBackground(false);
    if (name == QLatin1String("error_low_rf_flipped.png")) return rfBackground(true);
    if (name == QLatin1String("mek_bat2.png")) return batteryOverlay(false);
    if (name == QLatin1String("mek_bat2_flipped.png")) return batteryOverlay(true);
    if (name == QLatin1String("GR_up.png")) return buttonFace(0);
    if (name == QLatin1String("GR_down.png")) return buttonFace(1);
    if (name == QLatin1String("GR_red.png")) return buttonFace(2);
    if (name == QLatin1String("Tools_1_2.png")) return toolSwitch(0);
    if (name == QLatin1String("Tools_2_2.png")) return toolSwitch(1);
    if (name == QLatin1String("Tools_3_2.png")) return toolSwitch(2);
    const auto m = groupRe.match(name);
    if (m.hasMatch()) return groupBackground(m.captured(1).toInt(), m.captured(2) == QLatin1String("up"));
    return {};
}

}  // namespace

QImage image(const QString& name) {
    static QHash<QString, QImage> cache;
    auto it = cache.constFind(name);
    if (it != cache.constEnd()) return *it;
    QImage img = draw(name);
    if (img.isNull()) KS_LOG("No picture named %s", qPrintable(name));
    // An unknown name is kept as a null image too, so it is logged once and not on each request.
    cache.insert(name, img);
    return img;
}

}  // namespace ks::artwork
