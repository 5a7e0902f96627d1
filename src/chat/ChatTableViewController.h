#pragma once
// The chat window: the transcript (the stored messages that concern the
// desk, oldest at the top), the message field with Send and Flash, the
// recipient popup, and beside it the collapsible macro panel. The window
// never stores a message: what it sends goes out as "ChatMessage", and what
// it lists is read from the chat store when the window opens; after that
// each new message is appended as one row and the rows of messages the store
// has dropped are removed, each row measured once (again only when the
// message column's width changes).

#include "chat/ChatButtons.h"
#include "chat/ChatMessage.h"
#include "chat/ChatSupport.h"

#include <QHash>
#include <QPair>
#include <QWidget>

#include <optional>

class QComboBox;
class QLineEdit;
class QSplitter;
class QTableWidget;

namespace ks {

class ChatButtonViewController;

class ChatTableViewControllerDelegate {
public:
    virtual ~ChatTableViewControllerDelegate() = default;
    // true: show the macro panel; false: hide it.
    virtual void expandCollapseClicked(bool show) = 0;
};

class ChatTableViewController : public QWidget {
    Q_OBJECT
public:
    explicit ChatTableViewController(QWidget* parent = nullptr);

    void setDelegate(ChatTableViewControllerDelegate* d) { delegate_ = d; }
    QTableWidget* tableView() const { return tableView_; }
    QLineEdit* textField() const { return textField_; }
    QComboBox* chatTarget() const { return chatTarget_; }
    SendButton* sendButton() const { return sendButton_; }
    SendButton* flashButton() const { return flashButton_; }
    SendButton* expandButton() const { return expandButton_; }

    // Refills the recipient popup: "All", then each participant's name once,
    // except the desk's own; "All" selected.
    void updateClients();
    // button: Send, Flash, the expand button, or none (the Return key).
    void sendClicked(SendButton* button);
    void lock(bool on);
    bool isLocked() const { return overlay_->isLocked(); }

    // Reads the history again and scrolls to the end.
    void reloadData();
    // The store has just stored m (its last record): drops the rows of the
    // records the store let go, appends m's row when it is listed, scrolls
    // to the end.
    void appendMessage(const ChatMessage& m);
    int rowCount() const;
    std::optional<ChatMessage> messageAtRow(int row) const;
    // The cell text for a column "time", "source" or "message".
    static QString cellValue(const ChatMessage& m, const QString& column);

    // Listing rule against the desk's name and the "chatSettings" switches.
    static bool showMessage(const ChatMessage& m, const chat::DisplaySettings& s, const QString& deskName);
    // The transcript's text size (chatFontSize as points; 0 = the default size).
    static qreal fontSize();
    // The height of a row whose message text is `text` in a column `width` wide.
    static int rowHeight(const QString& text, int width);

protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void updateRowHeights();
    void fillRow(int row, const ChatMessage& m);
    void measureRow(int row, int width);
    void scheduleRowHeights();

    QTableWidget* tableView_;
    QLineEdit* textField_;
    QComboBox* chatTarget_;
    SendButton* sendButton_;
    SendButton* flashButton_;
    SendButton* expandButton_;
    chat::LockOverlay* overlay_;
    ChatTableViewControllerDelegate* delegate_ = nullptr;
    // Record serial -> (message column width, row height) of the listed rows.
    QHash<uint64_t, QPair<int, int>> heights_;
    bool heightsPending_ = false;
    bool scrollAfterHeights_ = false;
};

// The chat window: transcript and macro panel side by side.
class ChatSplitViewController : public QWidget, public ChatTableViewControllerDelegate {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 150;
    static inline const QString kAutosaveName = QStringLiteral("chatSplitWindowAutoSave2");

    explicit ChatSplitViewController(QWidget* parent = nullptr);
    ~ChatSplitViewController() override;

    ChatTableViewController* transcript() const { return transcript_; }
    ChatButtonViewController* panel() const { return panel_; }
    QSplitter* splitView() const { return splitter_; }

    void expandCollapseClicked(bool show) override;
    void settingsChanged();
    void updateWindowLevel();
    float divPos() const { return divPos_; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QSplitter* splitter_;
    ChatTableViewController* transcript_;
    ChatButtonViewController* panel_;
    float divPos_ = 0;
};

}  // namespace ks
