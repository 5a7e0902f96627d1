/*
 * Supplies the header's symbols and the two background patterns by name. A request looks in a
 * cache first, then in the program's resources, and draws the picture with QPainter when neither
 * has it. The alert and chat symbols share one plate and come in a plain and a red state; the
 * patterns are opaque tiles meant to repeat.
 */
#include "app/AppImages.h"

#include <QFile>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace ks {

namespace {

// The triangle and the bubble are drawn with fixed coordinates laid out for a 48 pixel square, so
// a new size here needs new numbers there.
constexpr int kButtonSize = 48;

// The rounded dark plate behind both header symbols.
void drawPlate(QPainter& p, const QRectF& r, bool alarm) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    if (alarm) {
        g.setColorAt(0, QColor(214, 52, 44));
        g.setColorAt(1, QColor(140, 18, 14));
    } else {
        g.setColorAt(0, QColor(78, 80, 86));
        g.setColorAt(1, QColor(38, 39, 43));
    }
    p.setPen(QPen(alarm ? QColor(255, 140, 130) : QColor(110, 112, 120), 1.5));
    p.setBrush(g);
    // The 1.5 wide pen reaches 0.75 to each side of the path, so the inset of 1.5 keeps the whole
    // outline inside the pixmap.
    p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 9, 9);
}

QPixmap alertImage(bool red) {
    QPixmap pm(kButtonSize, kButtonSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    drawPlate(p, pm.rect(), red);
    QPainterPath tri;
    tri.moveTo(24, 9);
    tri.lineTo(40, 37);
    tri.lineTo(8, 37);
    tri.closeSubpath();
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(red ? QColor(255, 210, 60) : Qt::NoBrush);
    p.drawPath(tri);
    // The mark is dark on the yellow fill of the red state and white where the triangle is left
    // unfilled.
    QColor mark = red ? QColor(40, 20, 0) : Qt::white;
    p.setPen(QPen(mark, 3.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(24, 18), QPointF(24, 27));
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    p.drawEllipse(QPointF(24, 32), 1.9, 1.9);
    return pm;
}

QPixmap chatImage(bool red) {
    QPixmap pm(kButtonSize, kButtonSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    drawPlate(p, pm.rect(), red);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(9, 11, 30, 20), 7, 7);
    QPainterPath tail;
    tail.moveTo(15, 29);
    tail.lineTo(13, 38);
    tail.lineTo(23, 30);
    tail.closeSubpath();
    // Joined into one path so that the outline runs round bubble and tail together; two separate
    // paths would show a line where they meet.
    bubble = bubble.united(tail);
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(red ? QColor(255, 255, 255, 60) : Qt::NoBrush);
    p.drawPath(bubble);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The dots sit at x = 17, 24 and 31, centred on the bubble, which spans 9 to 39.
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(17 + i * 7, 21), 2, 2);
    return pm;
}

// A dark brushed band with fine horizontal grooves, tiled across the header.
QPixmap headerPattern() {
    QPixmap pm(64, 64);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, 64);
    g.setColorAt(0, QColor(46, 48, 53));
    g.setColorAt(1, QColor(30, 31, 35));
    p.fillRect(pm.rect(), g);
    // A light line with a dark one right below it, every 4 rows. The tile height of 64 is a
    // multiple of 4, so the spacing carries on across the seam of stacked tiles.
    for (int y = 0; y < 64; y += 4) {
        p.setPen(QColor(255, 255, 255, 10));
        p.drawLine(0, y, 63, y);
        p.setPen(QColor(0, 0, 0, 22));
        p.drawLine(0, y + 1, 63, y + 1);
    }
    return pm;
}

// One 128 x 128 grid cell per tile: a dark field with a faint cell outline
// and a soft light in its middle, so empty cells read as places for tiles.
QPixmap tileAreaPattern() {
    QPixmap pm(128, 128);
    QPainter p(&pm);
    p.fillRect(pm.rect(), QColor(24, 25, 28));
    // With a radius of 80 the glow still reaches the middle of each edge, 64 away, but has faded
    // out before the corners, about 90 away.
    QRadialGradient glow(QPointF(64, 64), 80);
    glow.setColorAt(0, QColor(255, 255, 255, 14));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(pm.rect(), glow);
    p.setPen(QColor(255, 255, 255, 18));
    p.drawRect(QRectF(0.5, 0.5, 127, 127));
    p.setPen(QColor(0, 0, 0, 70));
    p.drawLine(127, 1, 127, 127);
    p.drawLine(1, 127, 127, 127);
    return pm;
}

QPixmap drawn(const QString& name) {
    if (name == "Alert_up.png") return alertImage(false);
    if (name == "Alert_up_red.png") return alertImage(true);
    if (name == "Chat_up.png") return chatImage(false);
    if (name == "Chat_red.png") return chatImage(true);
    if (name == "bgroundCont.png") return headerPattern();
    if (name == "Pohja_1024.png") return tileAreaPattern();
    return {};
}

}  // namespace

QPixmap appImage(const QString& name) {
    static QHash<QString, QPixmap> cache;
    auto it = cache.constFind(name);
    if (it != cache.constEnd()) return *it;
    QPixmap pm;
    const QString resource = ":/images/" + name;
    if (QFile::exists(resource)) pm.load(resource);
    // Also taken when a resource of that name exists but does not load.
    if (pm.isNull()) pm = drawn(name);
    // A null result is not cached, so an unknown name goes through the whole search at each
    // request.
    if (!pm.isNull()) cache.insert(name, pm);
    return pm;
}

}  // namespace ks
