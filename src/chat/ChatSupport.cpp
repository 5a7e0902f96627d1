/*
 * Draws the chat windows' pixmaps in code and gives those windows shared helpers for fonts, stored
 * transcript switches, saved frames and the stay-on-top flag. The switches and frames go through
 * UserDefaults, where a missing or unusable entry leads to defaults or an unchanged window.
 * LockOverlay is a child widget that covers its parent while locked, follows its size through an
 * event filter and accepts the mouse events that land on it.
 */
#include "chat/ChatSupport.h"

#include "core/WindowPlacement.h"
#include "platform/PlistValue.h"
#include "platform/UserDefaults.h"

#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ks::chat {

namespace {

QPixmap sendFace(QSize size, bool down) {
    // The default argument of image is an invalid size, and a painter cannot draw on a null
    // pixmap, so 120 by 40 stands in.
    if (!size.isValid() || size.isEmpty()) size = QSize(120, 40);
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is 1.2 wide and reaches 0.6 beyond the path; the inset of 1.5 keeps it from
    // being clipped at the pixmap's edge.
    const QRectF r = QRectF(pm.rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    if (down) {
        g.setColorAt(0, QColor(24, 70, 112));
        g.setColorAt(1, QColor(40, 104, 160));
    } else {
        g.setColorAt(0, QColor(72, 78, 90));
        g.setColorAt(1, QColor(38, 41, 48));
    }
    // A quarter of the shorter side, at most 8. A 120 by 40 face leaves 37 of height and gets 8
    // instead of 9.25; a 32 by 32 face leaves 29 and gets 7.25.
    const qreal radius = qMin<qreal>(8.0, qMin(r.width(), r.height()) / 4.0);
    p.setPen(QPen(down ? QColor(110, 170, 230) : QColor(120, 126, 138), 1.2));
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
    return pm;
}

QPixmap pattern() {
    QPixmap pm(100, 100);
    pm.fill(QColor(30, 32, 37));
    QPainter p(&pm);
    p.setPen(QColor(255, 255, 255, 7));
    // Each stroke runs 100 right and 100 down, so starting at 0 would leave the lower left half of
    // the tile empty; the negative starts fill it.
    for (int i = -100; i < 100; i += 6) p.drawLine(i, 0, i + 100, 100);
    return pm;
}

QPixmap line() {
    QPixmap pm(4, 2);
    pm.fill(QColor(70, 74, 84));
    QPainter p(&pm);
    p.setPen(QColor(20, 21, 25));
    p.drawLine(0, 1, 3, 1);
    return pm;
}

}  // namespace

QPixmap image(const QString& name, QSize size) {
    if (name == QLatin1String("Send_up.png")) return sendFace(size, false);
    if (name == QLatin1String("Send_down.png")) return sendFace(size, true);
    if (name == QLatin1String("tausta_100.png")) return pattern();
    if (name == QLatin1String("line.png")) return line();
    return QPixmap();
}

QFont nexaLight(qreal pixelSize) {
    QFont f(QStringLiteral("Nexa Light"));
    // Qt refuses pixel sizes of zero or less; a request of 0.4 rounds to 0 and is raised to 1.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    return f;
}

DisplaySettings DisplaySettings::load() {
    DisplaySettings s;
    const PlistValue d = UserDefaults::standard().value(QStringLiteral("chatSettings"));
    if (!d.isDictionary()) return s;
    auto flag = [&](const char* key) { return d.value(key).toInt(0) != 0; };
    s.userMes = flag("userMes");
    s.snaps = flag("snaps");
    s.alerts = flag("alerts");
    s.onTop = flag("onTop");
    return s;
}

void DisplaySettings::save() const {
    UserDefaults& d = UserDefaults::standard();
    d.setValue(QStringLiteral("chatSettings"),
               PlistValue::dictionary({{"userMes", PlistValue::integer(userMes ? 1 : 0)},
                                       {"snaps", PlistValue::integer(snaps ? 1 : 0)},
                                       {"alerts", PlistValue::integer(alerts ? 1 : 0)},
                                       {"onTop", PlistValue::integer(onTop ? 1 : 0)}}));
    d.synchronize();
}

qreal fontSizeForIndex(int index) {
    switch (index) {
    case 0: return 36;
    case 1: return 24;
    case 2: return 12;
    // Zero marks the platform's default: the transcript's systemFont leaves the application font's
    // size alone when it gets 0.
    case 3: return 0;
    default: return 24;
    }
}

bool restoreFrame(QWidget* window, const QString& name) {
    const PlistValue v = UserDefaults::standard().value(name);
    // Nothing usable stored, as on a first showing, leaves the window where it is and tells the
    // caller so.
    if (!v.isData() || v.toData().isEmpty()) return false;
    const bool restored = window->restoreGeometry(v.toData());
    if (restored) keepOnScreen(window);
    return restored;
}

void saveFrame(const QWidget* window, const QString& name) {
    UserDefaults::standard().setValue(name, PlistValue::data(window->saveGeometry()));
}

void setFloating(QWidget* window, bool floating) {
    // Leaving early when the flag already matches spares the window a needless hide and show, and
    // ends the repeat when this runs from a show event.
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == floating) return;
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    if (visible) window->show();  // changing the flags hides a window
}

LockOverlay::LockOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatLockOverlay"));
    // Keeps mouse events from travelling up to the parent pane.
    setAttribute(Qt::WA_NoMousePropagation);
    setGeometry(0, 0, parent ? parent->width() : 0, 0);
    hide();
    // No layout manages the overlay, so it watches the parent's events to learn of size changes.
    if (parent) parent->installEventFilter(this);
}

void LockOverlay::setLocked(bool on) {
    locked_ = on;
    if (on) {
        setGeometry(QRect(QPoint(0, 0), parentWidget() ? parentWidget()->size() : QSize()));
        // Siblings created after the overlay would otherwise lie above it and stay clickable.
        raise();
        show();
    } else {
        hide();
        resize(0, 0);
    }
}

bool LockOverlay::eventFilter(QObject* watched, QEvent* event) {
    // While unlocked the overlay stays at zero size, and setLocked takes the parent's current size
    // when it locks. The event is passed on so the parent still handles its own resize.
    if (locked_ && watched == parentWidget() && event->type() == QEvent::Resize) resize(parentWidget()->size());
    return QWidget::eventFilter(watched, event);
}

void LockOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(12, 13, 16, 236));
    // The padlock needs roughly 34 by 46 pixels around the centre; a smaller pane gets just the
    // dark cover.
    if (width() < 60 || height() < 60) return;
    const QPointF c(width() / 2.0, height() / 2.0);
    p.setPen(QPen(QColor(220, 222, 228), 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(c.x() - 11, c.y() - 4);
    shackle.lineTo(c.x() - 11, c.y() - 12);
    // Starts at the left end of the circle (180 degrees) and sweeps clockwise over the top, ending
    // at the right leg. The circle's centre lies 12 above the middle, level with the end of the
    // left leg.
    shackle.arcTo(QRectF(c.x() - 11, c.y() - 23, 22, 22), 180, -180);
    shackle.lineTo(c.x() + 11, c.y() - 4);
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 222, 228));
    p.drawRoundedRect(QRectF(c.x() - 17, c.y() - 5, 34, 26), 5, 5);
}

void LockOverlay::mousePressEvent(QMouseEvent* e) { e->accept(); }
void LockOverlay::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }

}  // namespace ks::chat
