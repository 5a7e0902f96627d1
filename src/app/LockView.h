#pragma once
// The screen lock's overlay: a dark translucent pane with a padlock that is laid
// over a window's content and takes every mouse press meant for what lies
// under it.

#include <QWidget>

class QPropertyAnimation;

namespace ks {

class LockView : public QWidget {
    Q_OBJECT
public:
    explicit LockView(QWidget* parent = nullptr);

    static constexpr int kAnimationMs = 2000;
    // On: laid over the parent's area r, on top of everything, growing from
    // no height to r's height in kAnimationMs.
    void lockOver(const QRect& r);
    // Off: gone at once (its height back to none).
    void unlock();
    // The parent changed size while locked: the overlay covers r (a growth
    // under way ends there).
    void cover(const QRect& r);
    bool animating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QPropertyAnimation* grow_ = nullptr;
};

}  // namespace ks
