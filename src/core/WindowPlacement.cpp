/*
 * Fits a restored window onto its screen in a fixed order: the inner size is cut to the space left
 * inside the decoration, then the outer position is clamped using that final size.
 */
#include "core/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ks {

void keepOnScreen(QWidget* window) {
    if (!window) return;
    const QRect inner = window->geometry();
    const QRect frame = window->frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    if (area.isEmpty()) return;
    // The window manager's decoration around the inner frame.
    const int extraW = std::max(0, frame.width() - inner.width());
    const int extraH = std::max(0, frame.height() - inner.height());
    QSize size = inner.size();
    // The minimum size wins over the area, so the result can still be too wide.
    size.setWidth(std::max(window->minimumWidth(), std::min(size.width(), area.width() - extraW)));
    size.setHeight(std::max(window->minimumHeight(), std::min(size.height(), area.height() - extraH)));
    if (size != inner.size()) window->resize(size);
    const int w = size.width() + extraW;
    const int h = size.height() + extraH;
    // The inner max keeps the clamp bounds ordered: with left 0, area width 1000 and w 1200 both
    // bounds are 0.
    const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.left() + area.width() - w));
    const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.top() + area.height() - h));
    if (QPoint(x, y) != frame.topLeft()) window->move(x, y);
}

}  // namespace ks
