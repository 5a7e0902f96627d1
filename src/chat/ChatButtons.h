#pragma once
// The chat windows' image buttons. A SendButton (Send, Flash, the panel's
// expand button) reports a click; a ChatButton is one macro button whose
// label is the text it posts to the chat, with its function-key label in the
// top right corner. A press that ends outside the button still counts.

#include <QLabel>
#include <QString>
#include <QWidget>

namespace ks {

class SendButton : public QWidget {
    Q_OBJECT
public:
    explicit SendButton(const QRect& frame = QRect(), QWidget* parent = nullptr);
    QLabel* title() const { return title_; }
    bool isDown() const { return buttonDown_; }
    int myTag = 0;

signals:
    void sendClicked(ks::SendButton* button);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QLabel* title_;
    bool buttonDown_ = false;
};

// Asked by a macro button whom its message goes to.
class ChatButtonDelegate {
public:
    virtual ~ChatButtonDelegate() = default;
    virtual QString recipient() const = 0;
};

class ChatButton : public QWidget {
    Q_OBJECT
public:
    explicit ChatButton(const QRect& frame = QRect(), QWidget* parent = nullptr);

    int myTag() const { return myTag_; }
    // The tag (0..7, clamped) and the key label "F%d" with 8 - tag.
    void setMyTag(int tag);
    void setDelegate(ChatButtonDelegate* d) { delegate_ = d; }
    QLabel* title() const { return title_; }
    QLabel* functionButton() const { return functionButton_; }
    QString text() const { return title_->text(); }
    void setText(const QString& text);
    // The label becomes the text stored under "CB <tag>", or
    // "Custom message %d" with 8 - tag when none is stored.
    void readUserData();
    // Lays the two labels out inside the button.
    void updatePositions();
    // What a click does: logs and posts "ChatMessage" with the label's text.
    void send();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QLabel* title_;
    QLabel* functionButton_;
    ChatButtonDelegate* delegate_ = nullptr;
    int myTag_ = 0;
    bool buttonDown_ = false;
};

}  // namespace ks
