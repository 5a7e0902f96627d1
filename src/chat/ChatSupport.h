#pragma once
// Small pieces the chat windows share: their images (our own artwork, drawn
// here), the lock overlay, the window frames kept under autosave names, the
// transcript switches of "chatSettings" and the transcript's text size.

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace ks {

class UserDefaults;

namespace chat {

// "Send_up.png", "Send_down.png" (button faces, scaled to size),
// "tausta_100.png" (the windows' background pattern), "line.png" (divider
// pattern). An unknown name gives a null pixmap.
QPixmap image(const QString& name, QSize size = QSize());

// The "Nexa Light" face at a pixel size.
QFont nexaLight(qreal pixelSize);

// The transcript switches stored under "chatSettings": a missing dictionary
// reads as every switch on; a dictionary without a key reads that key as off.
struct DisplaySettings {
    bool userMes = true;
    bool snaps = true;
    bool alerts = true;
    bool onTop = true;
    static DisplaySettings load();
    // Writes the four switches as numbers and synchronises the store.
    void save() const;
};

// chatFontSize as a text size: 0 -> 36, 1 -> 24, 2 -> 12, 3 -> 0 (the
// platform's default), anything else -> 24.
qreal fontSizeForIndex(int index);

// Window frames under their autosave names.
bool restoreFrame(QWidget* window, const QString& name);
void saveFrame(const QWidget* window, const QString& name);

// Floating (level 3) or normal (level 0) window level.
void setFloating(QWidget* window, bool floating);

// The lock overlay laid over a chat pane while the desk is locked: it takes
// every mouse press meant for what lies below.
class LockOverlay : public QWidget {
    Q_OBJECT
public:
    explicit LockOverlay(QWidget* parent);
    // On: raised over its siblings and grown to the parent's size; off: hidden.
    void setLocked(bool on);
    bool isLocked() const { return locked_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool locked_ = false;
};

}  // namespace chat
}  // namespace ks
