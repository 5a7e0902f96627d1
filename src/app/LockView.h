#pragma once
// The screen lock's overlay: a dark translucent pane with a padlock that is laid
// over a window's content and takes every mouse press meant for what lies
// under it.

#include <QWidget>

namespace ks {

class LockView : public QWidget {
    Q_OBJECT
public:
    explicit LockView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace ks
