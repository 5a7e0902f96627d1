#pragma once
// A push button that tells a click from a long click (held 0.5 s). Its only
// output is the delegate (and the two signals): it never emits the push
// button's own clicked(). While pressed, the button's icon and alternate icon
// are swapped.

#include <QIcon>
#include <QPushButton>
#include <QTimer>

namespace ks {

class LongClickButton;

class LongClickButtonDelegate {
public:
    virtual ~LongClickButtonDelegate() = default;
    virtual void LongClickButtonClicked(LongClickButton* button) = 0;
    virtual void LongClickButtonLongClicked(LongClickButton* button) = 0;
};

class LongClickButton : public QPushButton {
    Q_OBJECT
public:
    explicit LongClickButton(QWidget* parent = nullptr);
    explicit LongClickButton(const QString& text, QWidget* parent = nullptr);

    void setAlternateIcon(const QIcon& icon) { alternateIcon_ = icon; }
    QIcon alternateIcon() const { return alternateIcon_; }

    void setDelegate(LongClickButtonDelegate* delegate) { delegate_ = delegate; }
    LongClickButtonDelegate* delegate() const { return delegate_; }

signals:
    void shortClicked();
    void longClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void setUp();
    void swapImages();
    void timerFired();

    QIcon alternateIcon_;
    QTimer longClickTimer_;
    bool longClickHappened_ = false;
    LongClickButtonDelegate* delegate_ = nullptr;
};

}  // namespace ks
