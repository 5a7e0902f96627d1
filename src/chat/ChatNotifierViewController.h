#pragma once
// The paging window: floats above the other windows, shows a paging message
// and flashes its background between red and the sender's chat colour every
// half second until the operator closes it (a click anywhere closes it too).

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

namespace ks {

class ChatNotifierViewController : public QWidget {
    Q_OBJECT
public:
    static inline const QString kAutosaveName = QStringLiteral("chatNotifierWindowAutoSave2");
    static constexpr int kFlashIntervalMs = 500;

    explicit ChatNotifierViewController(QWidget* parent = nullptr);
    ~ChatNotifierViewController() override;

    QString message() const { return message_; }
    QString sender() const { return sender_; }
    void setMessage(const QString& m) { message_ = m; }
    void setSender(const QString& s) { sender_ = s; }
    QLabel* textLabel() const { return textLabel_; }
    QColor backgroundColor() const { return background_; }
    int flashCounter() const { return counter_; }
    QTimer* flashTimer() const { return timer_; }

    // Lays the label out for its text, centred vertically.
    void screenResize();
    // One flash step: red when the counter is odd, the sender's colour when even.
    void flash();
    void closeMe();

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void setBackground(const QColor& c);

    QString message_;
    QString sender_;
    QLabel* textLabel_;
    QTimer* timer_;
    QColor background_ = Qt::green;
    int counter_ = 0;
};

}  // namespace ks
