/*
 * Delivers mouse events directly to a widget and gathers the notifications and log lines that
 * follow. sendEvent returns after the handlers have run, so the effects of a press can be checked
 * on the next line, while a long click comes from a timer and needs the event loop to run.
 * Recorder and LogCapture listen from construction to destruction, so what came before them is not
 * counted.
 */
#pragma once
// Shared helpers of the view tests: mouse events sent straight to a widget,
// a recorder of posted notifications and pixel comparison.

#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <cstdlib>
#include <vector>

namespace viewtest {

inline void mouse(QWidget* w, QEvent::Type type, Qt::KeyboardModifiers mods = Qt::NoModifier,
                  QPointF pos = QPointF(-1, -1)) {
    // A negative x stands for the centre and replaces y as well: an 80 by 48 widget is hit at (40,
    // 24).
    if (pos.x() < 0) pos = QPointF(w->width() / 2.0, w->height() / 2.0);
    // Qt reports the buttons still down after the event, so a release carries none.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent ev(type, pos, w->mapToGlobal(pos), Qt::LeftButton, buttons, mods);
    QApplication::sendEvent(w, &ev);
}
inline void press(QWidget* w, Qt::KeyboardModifiers mods = Qt::NoModifier, QPointF pos = QPointF(-1, -1)) {
    mouse(w, QEvent::MouseButtonPress, mods, pos);
}
inline void release(QWidget* w, Qt::KeyboardModifiers mods = Qt::NoModifier, QPointF pos = QPointF(-1, -1)) {
    mouse(w, QEvent::MouseButtonRelease, mods, pos);
}

// Records every notification posted while it lives.
class Recorder {
public:
    Recorder() {
        id_ = ks::NotificationCenter::defaultCenter().addObserver(
            QString(), [this](const ks::Notification& n) { posted.push_back({n.name, n.userInfo}); });
    }
    ~Recorder() { ks::NotificationCenter::defaultCenter().removeObserver(id_); }
    struct Entry {
        QString name;
        QVariantMap info;
    };
    std::vector<Entry> posted;
    QStringList names() const {
        QStringList l;
        for (const auto& e : posted) l << e.name;
        return l;
    }
    int count(const QString& name) const {
        int c = 0;
        for (const auto& e : posted) c += e.name == name;
        return c;
    }

private:
    ks::NotificationCenter::ObserverId id_;
};

// Collects system-log lines while it lives.
class LogCapture {
public:
    LogCapture() {
        ks::setSystemLogSink([this](const QString& l) { lines << l; });
    }
    // Puts an empty sink in place, not the one that was there before, so captures should not be
    // nested.
    ~LogCapture() { ks::setSystemLogSink({}); }
    QStringList lines;
};

// Compares channel by channel and ignores alpha: with tolerance 3, a red of 203 matches 200 and
// 204 does not.
inline bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline QString describe(QColor c) { return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

}  // namespace viewtest
