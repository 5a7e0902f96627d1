#pragma once
// Image button with an upper-case text label that tells a click from a long
// click (held 0.5 s). The long click is reported when the timer fires, while
// the mouse is still down; the release that follows reports nothing.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace ks {

class KSButton;

class KSButtonDelegate {
public:
    virtual ~KSButtonDelegate() = default;
    virtual void KSButtonClicked(KSButton* button) = 0;
    virtual void KSButtonLongClicked(KSButton* button) = 0;
};

class KSButton : public QWidget {
    Q_OBJECT
public:
    // How the button was made: in code (label 6 above the lower edge, Roboto
    // 10) or placed in a window's form (label 40 above the lower edge, Roboto 12).
    enum class Origin { Code, Form };
    enum class Face { Normal, Pressed, Alarm };

    explicit KSButton(QWidget* parent = nullptr, Origin origin = Origin::Code);
    KSButton(const QRect& frame, QWidget* parent);

    void setTitle(const QString& title);  // shown in upper case
    QString title() const { return title_; }
    void setTextColor(const QColor& color);
    QColor textColor() const { return textColor_; }
    void setLabelFont(const QFont& font);
    QFont labelFont() const { return labelFont_; }
    // The label's frame in the button (top-left origin).
    QRectF labelFrame() const;
    void setAlarm(bool alarm);
    Face face() const { return face_; }

    // The delegate is not owned and must outlive the button or be cleared.
    void setDelegate(KSButtonDelegate* delegate) { delegate_ = delegate; }
    KSButtonDelegate* delegate() const { return delegate_; }

    // Colour behind the face (shows where the face is transparent), with
    // corners of radius 2; clear by default.
    void setLayerBackground(const QColor& color);
    QColor layerBackground() const { return layerBackground_; }
    // A bar drawn above the face and the label; frame with the origin at the
    // button's lower-left corner. An invalid colour hides it.
    void setColorStrip(const QRectF& frame, const QColor& color);
    QColor colorStripColor() const { return stripColor_; }
    QRectF colorStripFrame() const { return stripFrame_; }

signals:
    void clicked();
    void longClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setUp(Origin origin);
    void timerFired();
    QImage faceImage() const;

    QImage normal_, pressed_, alarm_;
    Face face_ = Face::Normal;
    QTimer longClickTimer_;
    bool longClickHappened_ = false;
    KSButtonDelegate* delegate_ = nullptr;

    QString title_;
    QColor textColor_ = Qt::white;
    QFont labelFont_;
    qreal labelLowerEdge_ = 6;

    QColor layerBackground_ = Qt::transparent;
    QRectF stripFrame_;
    QColor stripColor_;
};

}  // namespace ks
