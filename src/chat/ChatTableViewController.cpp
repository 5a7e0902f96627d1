/*
 * Shows the chat history as a filtered table and posts what the operator writes, inside a split
 * window with the macro button panel beside it. ChatManager::messages() is the source of the rows:
 * reloadData rebuilds them all, while appendMessage drops expired ones and adds one. Both rely on
 * showMessage for the filter, so row numbers count shown records only. Row heights depend on the
 * message column's width, so they are measured late, cached by serial and redone in one deferred
 * pass. The split window refreshes the transcript on showing and on SettingsChanged.
 */
#include "chat/ChatTableViewController.h"

#include "chat/ChatButtonViewController.h"
#include "chat/ChatManager.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ks {

namespace {

constexpr int kColumnTime = 0;
constexpr int kColumnSource = 1;
constexpr int kColumnMessage = 2;
// Indexed by the column constants above; cellValue chooses a cell's text by these names, so order
// and spelling must stay in step.
const QStringList kColumns = {QStringLiteral("time"), QStringLiteral("source"), QStringLiteral("message")};
// On a row's message item: the record's running number, and the message
// column's width its height was measured for.
constexpr int kSerialRole = Qt::UserRole + 1;
constexpr int kMeasuredWidthRole = Qt::UserRole + 2;

// Both spellings occur as message texts to be matched, and either one marks the record as an alert
// reset.
bool isAlertReset(const QString& text) {
    return text == QLatin1String("Alert reseted") || text == QLatin1String("Alert reset");
}

QFont systemFont(qreal pointSize) {
    QFont f = QApplication::font();
    // Zero, the "System" choice, keeps the application font's own size.
    if (pointSize > 0) f.setPointSizeF(pointSize);
    return f;
}

// The background pattern of the chat panes.
class PatternBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QBrush(chat::image(QStringLiteral("tausta_100.png"))));
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Transcript

ChatTableViewController::ChatTableViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatTableViewController"));
    // Without this the palette's pattern brush would not be painted behind the children.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(chat::image(QStringLiteral("tausta_100.png"))));
    setPalette(pal);

    tableView_ = new QTableWidget(0, 3, this);
    tableView_->setObjectName(QStringLiteral("tableView"));
    tableView_->setHorizontalHeaderLabels(kColumns);
    tableView_->horizontalHeader()->hide();
    tableView_->verticalHeader()->hide();
    tableView_->setShowGrid(false);
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setFocusPolicy(Qt::NoFocus);
    tableView_->setWordWrap(true);
    tableView_->setTextElideMode(Qt::ElideNone);
    tableView_->setColumnWidth(kColumnTime, 70);
    tableView_->setColumnWidth(kColumnSource, 120);
    // The message column takes whatever width the other two leave, so its width changes with the
    // pane and the row heights must follow.
    tableView_->horizontalHeader()->setSectionResizeMode(kColumnMessage, QHeaderView::Stretch);
    tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableView_->setStyleSheet(QStringLiteral("QTableWidget { background: transparent; border: none; }"));
    // The viewport would otherwise paint its own background over the pane's pattern.
    tableView_->viewport()->setAutoFillBackground(false);

    textField_ = new QLineEdit(this);
    textField_->setObjectName(QStringLiteral("textField"));
    textField_->setPlaceholderText(QStringLiteral("Message"));
    textField_->setMaxLength(ChatManager::kMaxTextLength);
    chatTarget_ = new QComboBox(this);
    chatTarget_->setObjectName(QStringLiteral("chatTarget"));
    chatTarget_->setMinimumWidth(110);

    sendButton_ = new SendButton(QRect(0, 0, 80, 32), this);
    flashButton_ = new SendButton(QRect(0, 0, 80, 32), this);
    expandButton_ = new SendButton(QRect(0, 0, 32, 32), this);
    sendButton_->title()->setText(QStringLiteral("Send"));
    flashButton_->title()->setText(QStringLiteral("Flash"));
    expandButton_->title()->setText(QStringLiteral("-"));
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    flashButton_->setObjectName(QStringLiteral("flashButton"));
    expandButton_->setObjectName(QStringLiteral("expandButton"));
    for (SendButton* b : {sendButton_, flashButton_, expandButton_}) {
        b->setFixedSize(b->size());
        // All three buttons share one handler, which tells them apart by pointer.
        connect(b, &SendButton::sendClicked, this, [this](SendButton* s) { sendClicked(s); });
    }

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(textField_, 1);
    bottom->addWidget(chatTarget_);
    bottom->addWidget(sendButton_);
    bottom->addWidget(flashButton_);
    bottom->addWidget(expandButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(tableView_, 1);
    layout->addLayout(bottom);

    // Row heights follow the message column's width.
    connect(tableView_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section) {
        if (section == kColumnMessage) scheduleRowHeights();
    });
    connect(textField_, &QLineEdit::returnPressed, this, [this] {
        // Null stands for the Return key: sendClicked then treats the text as an ordinary message.
        if (!textField_->text().isEmpty()) sendClicked(nullptr);
    });

    overlay_ = new chat::LockOverlay(this);
    // The empty name (not no name at all) holds the first free colour index
    // if it had none, so that later names get the indices clients expect.
    ColorHelper::colorForChatName(QStringLiteral(""));
    updateClients();
    reloadData();
}

// Keeps records addressed to this desk, to everyone, or sent by it. For a desk named FOH, a
// message from Stage to Lights is hidden, while one from FOH to Lights is shown. The type's switch
// then decides.
bool ChatTableViewController::showMessage(const ChatMessage& m, const chat::DisplaySettings& s, const QString& desk) {
    if (m.recipient != desk && m.recipient != ChatManager::kAll && m.sender != desk) return false;
    switch (m.messageType) {
    // A page gets through whatever the switches say.
    case ChatMessageTypeFlash: return true;
    case ChatMessageTypeText: return s.userMes;
    case ChatMessageTypeSnapshot: return s.snaps;
    case ChatMessageTypeAlert: return s.alerts;
    // Alert resets are known by their text here and follow the alerts switch; other types without
    // a case are shown.
    default: return isAlertReset(m.message) ? s.alerts : true;
    }
}

qreal ChatTableViewController::fontSize() {
    return chat::fontSizeForIndex(UserSettingsManager::sharedInstance().chatFontSize);
}

int ChatTableViewController::rowHeight(const QString& text, int width) {
    const QFontMetrics fm(systemFont(fontSize()));
    // The very tall rectangle leaves the wrapped text unbounded in height, so only the width
    // limits it. Empty text gives 0 and falls back to 25.
    const int h = text.isEmpty() ? 0 : fm.boundingRect(QRect(0, 0, qMax(1, width), 1 << 20), Qt::TextWordWrap, text).height();
    return h > 0 ? h : 25;
}

QString ChatTableViewController::cellValue(const ChatMessage& m, const QString& column) {
    const QString time = m.date ? QLocale().toString(m.date->time(), QLocale::ShortFormat) : QString();
    if (column == QLatin1String("time")) return time;
    if (column == QLatin1String("source")) {
        // The later tests overwrite this text, and the reset test comes last, so it wins over the
        // record's type.
        QString s = QStringLiteral("%1\n%2\n%3").arg(time, m.sender, m.recipient);
        if (m.messageType == ChatMessageTypeAlert) s = QStringLiteral("%1\nSCP alert").arg(time);
        if (m.messageType == ChatMessageTypeSnapshot) s = QStringLiteral("%1\nSnapshot changed").arg(time);
        if (isAlertReset(m.message)) s = QStringLiteral("%1\nAlert reset").arg(time);
        return s;
    }
    return m.message;
}

// Counts from the store rather than the table, so the answer also holds before the table has been
// reloaded.
int ChatTableViewController::rowCount() const {
    const chat::DisplaySettings s = chat::DisplaySettings::load();
    const QString desk = UserSettingsManager::sharedInstance().chatUsername;
    int n = 0;
    for (const ChatMessage& m : ChatManager::messages()) n += showMessage(m, s, desk) ? 1 : 0;
    return n;
}

std::optional<ChatMessage> ChatTableViewController::messageAtRow(int row) const {
    const chat::DisplaySettings s = chat::DisplaySettings::load();
    const QString desk = UserSettingsManager::sharedInstance().chatUsername;
    int n = 0;
    for (const ChatMessage& m : ChatManager::messages()) {
        if (!showMessage(m, s, desk)) continue;
        // Only shown records advance n. If the first record is hidden and the next two are shown,
        // row 1 is the third record; a row outside the range ends in nullopt.
        if (n++ == row) return m;
    }
    return std::nullopt;
}

void ChatTableViewController::reloadData() {
    const chat::DisplaySettings s = chat::DisplaySettings::load();
    const QString desk = UserSettingsManager::sharedInstance().chatUsername;
    // These point into the store's list, so nothing may change the store before the loop below has
    // finished.
    QList<const ChatMessage*> listed;
    for (const ChatMessage& m : ChatManager::messages())
        if (showMessage(m, s, desk)) listed.append(&m);
    tableView_->setRowCount(int(listed.size()));
    // Only heights of records still listed are carried over, which stops the cache from growing
    // with filtered or dropped ones.
    QHash<uint64_t, QPair<int, int>> kept;
    for (int row = 0; row < listed.size(); ++row) {
        fillRow(row, *listed[row]);
        if (const auto h = heights_.constFind(listed[row]->serial); h != heights_.constEnd()) kept.insert(h.key(), *h);
    }
    heights_ = std::move(kept);
    // Measured once the window's layout has settled (a reload often comes
    // with the window's showing), then scrolled to the end again.
    tableView_->scrollToBottom();
    // Kept as a flag because the deferred pass changes row heights, after which the scroll just
    // made may no longer reach the end.
    scrollAfterHeights_ = true;
    scheduleRowHeights();
}

void ChatTableViewController::appendMessage(const ChatMessage& m) {
    const QList<ChatMessage>& history = ChatManager::messages();
    // With an empty history the new record's own serial is the limit, so every older row goes.
    const uint64_t oldest = history.isEmpty() ? m.serial : history.first().serial;
    // Rows are in store order: the records the store dropped are at the top.
    while (tableView_->rowCount() > 0) {
        const QTableWidgetItem* item = tableView_->item(0, kColumnMessage);
        // Serials rise down the table, so the first row still in the store ends the search. If the
        // store now starts at 41, rows 39 and 40 are removed and 41 stops the loop.
        if (item && item->data(kSerialRole).toULongLong() >= oldest) break;
        if (item) heights_.remove(item->data(kSerialRole).toULongLong());
        tableView_->removeRow(0);
    }
    // Checked after the trimming, so a record that is filtered out still clears expired rows.
    if (!showMessage(m, chat::DisplaySettings::load(), UserSettingsManager::sharedInstance().chatUsername)) return;
    const int row = tableView_->rowCount();
    tableView_->insertRow(row);
    fillRow(row, m);
    // Measured before scrolling so the end is found with the row's final height. In a hidden table
    // this does nothing, and the pass scheduled by showEvent catches up.
    measureRow(row, tableView_->columnWidth(kColumnMessage));
    tableView_->scrollToBottom();
}

void ChatTableViewController::fillRow(int row, const ChatMessage& m) {
    QColor textColor = ColorHelper::colorForChatName(m.sender);
    // The record's type outranks the sender's colour, though the source column stays grey in every
    // case.
    if (m.messageType == ChatMessageTypeAlert) textColor = Qt::red;
    if (m.messageType == ChatMessageTypeSnapshot) textColor = Qt::green;
    for (int col = 0; col < 3; ++col) {
        auto* item = new QTableWidgetItem(cellValue(m, kColumns[col]));
        item->setFont(col == kColumnMessage ? systemFont(fontSize()) : systemFont(10));
        item->setForeground(col == kColumnSource ? QColor(Qt::darkGray) : textColor);
        item->setTextAlignment(col == kColumnMessage ? (Qt::AlignLeft | Qt::AlignVCenter) : (Qt::AlignLeft | Qt::AlignTop));
        if (col == kColumnMessage) {
            // The text and serial travel with the item, so measuring and trimming need no lookup
            // in the store.
            item->setData(Qt::UserRole, m.message);
            item->setData(kSerialRole, QVariant::fromValue<qulonglong>(m.serial));
        }
        tableView_->setItem(row, col, item);
    }
}

void ChatTableViewController::measureRow(int row, int width) {
    // A hidden table has no width to wrap to: rows are measured when it shows.
    if (!tableView_->isVisible()) return;
    QTableWidgetItem* item = tableView_->item(row, kColumnMessage);
    if (!item) return;
    // Measured once per record and width: a reload or a resize that leaves
    // the message column as it was measures nothing again.
    if (item->data(kMeasuredWidthRole).toInt() == width && width > 0) return;
    const uint64_t serial = item->data(kSerialRole).toULongLong();
    const auto known = heights_.constFind(serial);
    int height;
    // Reloading makes new items without a measured width, but a record already measured at this
    // width gets its height from here without wrapping the text again.
    if (known != heights_.constEnd() && known->first == width) {
        height = known->second;
    } else {
        const QString text = item->data(Qt::UserRole).toString();
        // The source column's three lines need their room too; the cell
        // keeps a few pixels of margin on each side.
        static const int sourceLines = QFontMetrics(systemFont(10)).lineSpacing() * 3 + 4;
        // The taller of the two columns decides. At a column width of 300 the message is wrapped
        // to 292.
        height = qMax(rowHeight(text, width - 8), sourceLines);
        // Zero is what an item without a serial reads as, so such rows are not cached under one
        // shared key.
        if (serial != 0) heights_.insert(serial, {width, height});
    }
    tableView_->setRowHeight(row, height);
    item->setData(kMeasuredWidthRole, width);
}

void ChatTableViewController::scheduleRowHeights() {
    // Showing a window resizes it several times in a row: one pass after
    // the last of them.
    if (heightsPending_) return;
    heightsPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before measuring: new heights can bring in a scroll bar and narrow the message
        // column, and that resize must be able to queue another pass.
        heightsPending_ = false;
        updateRowHeights();
        // While the table is hidden the request stays set, and the first pass after showing
        // carries it out.
        if (scrollAfterHeights_ && tableView_->isVisible()) {
            scrollAfterHeights_ = false;
            tableView_->scrollToBottom();
        }
    });
}

void ChatTableViewController::updateRowHeights() {
    const int width = tableView_->columnWidth(kColumnMessage);
    for (int row = 0; row < tableView_->rowCount(); ++row) measureRow(row, width);
}

void ChatTableViewController::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    scheduleRowHeights();
}

void ChatTableViewController::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    scheduleRowHeights();
}

void ChatTableViewController::updateClients() {
    const QString desk = UserSettingsManager::sharedInstance().chatUsername;
    // Clearing loses the previous choice; the everyone entry is added first and selected again at
    // the end.
    chatTarget_->clear();
    chatTarget_->addItem(ChatManager::kAll);
    for (const ChatClient& c : ChatManager::sharedInstance().chatClients()) {
        // The desk does not list itself, and clients sharing a chat name get a single entry.
        if (c.chatName == desk || chatTarget_->findText(c.chatName, Qt::MatchExactly) >= 0) continue;
        chatTarget_->addItem(c.chatName);
    }
    chatTarget_->setCurrentIndex(0);
}

void ChatTableViewController::sendClicked(SendButton* button) {
    if (button && button == expandButton_) {
        // The caption is the state: "-" means the panel is showing and this press hides it. The
        // delegate receives the new visibility, and the method returns before the lock check or
        // any sending.
        const bool shown = expandButton_->title()->text() == QLatin1String("-");
        expandButton_->title()->setText(shown ? QStringLiteral("+") : QStringLiteral("-"));
        if (delegate_) delegate_->expandCollapseClicked(!shown);
        return;
    }
    // The overlay stops mouse presses only; Return in the text field still gets here.
    if (overlay_->isLocked()) return;
    const QString desk = UserSettingsManager::sharedInstance().chatUsername;
    const bool flash = button && button == flashButton_;
    QString text = textField_->text();
    // An empty page gets a default text, such as "FOH paging!" for a desk named FOH.
    if (flash && text.isEmpty()) text = QStringLiteral("%1 paging!").arg(desk);
    const QString recipient = chatTarget_->currentIndex() >= 0 ? chatTarget_->currentText() : ChatManager::kAll;
    // The message comes back through the store as a new row.
    tableView_->scrollToBottom();
    // The text was copied above, so the field can be emptied before observers of the post react.
    textField_->clear();
    NotificationCenter::defaultCenter().post(
        QStringLiteral("ChatMessage"),
        {{"message", text}, {"sender", desk}, {"type", flash ? 5 : 0}, {"recipient", recipient}}, this);
}

void ChatTableViewController::lock(bool on) { overlay_->setLocked(on); }

// ---------------------------------------------------------------------------
// The split window

ChatSplitViewController::ChatSplitViewController(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("chatWindow"));
    setWindowTitle(QStringLiteral("Chat"));
    // Closing just hides the window, so its transcript, panel and divider position are there for
    // the next showing.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(480, 320);
    resize(760, 480);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(30, 32, 37));
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Base, QColor(22, 23, 27));
    pal.setColor(QPalette::Text, Qt::white);
    pal.setColor(QPalette::Button, QColor(52, 56, 64));
    pal.setColor(QPalette::ButtonText, Qt::white);
    setPalette(pal);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("splitView"));
    // Lets expandCollapseClicked bring the panel down to zero width instead of stopping at its
    // minimum.
    splitter_->setChildrenCollapsible(true);
    transcript_ = new ChatTableViewController(splitter_);
    panel_ = new ChatButtonViewController(splitter_);
    splitter_->addWidget(transcript_);
    splitter_->addWidget(panel_);
    // Extra window width goes to the transcript, and the panel keeps its own.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    splitter_->setSizes({width() - kPanelWidth, kPanelWidth});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);

    transcript_->setDelegate(this);
    // The panel works with the transcript's recipient box, so the transcript has to be created
    // first.
    panel_->setChatTargetRef(transcript_->chatTarget());
    // QSplitter emits this for drags but not for setSizes, which is why expandCollapseClicked
    // calls resizeButtons itself.
    connect(splitter_, &QSplitter::splitterMoved, this, [this] { panel_->resizeButtons(); });
    NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("SettingsChanged"), [this](const Notification&) { settingsChanged(); }, this);
    updateWindowLevel();
}

ChatSplitViewController::~ChatSplitViewController() { NotificationCenter::defaultCenter().removeObservers(this); }

// Names and settings may have changed while the window was hidden, so the targets, the window
// level and the rows are all refreshed. The frame is restored before the rows are rebuilt.
void ChatSplitViewController::showEvent(QShowEvent*) {
    transcript_->updateClients();
    updateWindowLevel();
    chat::restoreFrame(this, kAutosaveName);
    transcript_->reloadData();
}

void ChatSplitViewController::hideEvent(QHideEvent*) { chat::saveFrame(this, kAutosaveName); }

void ChatSplitViewController::expandCollapseClicked(bool show) {
    const QList<int> sizes = splitter_->sizes();
    const int total = sizes.value(0) + sizes.value(1);  // the panes, without the handle
    if (show) {
        // QSplitter keeps panes within their width limits, so these are lifted before the panel is
        // given room again.
        panel_->setMinimumWidth(0);
        panel_->setMaximumWidth(QWIDGETSIZE_MAX);
        // Uses the divider position remembered when the panel was hidden, or the default panel
        // width if there is none. A remembered 500 with a total of 750 gives the panel 250.
        const int pos = divPos_ > 0 ? int(divPos_) : total - kPanelWidth;
        splitter_->setSizes({pos, qMax(0, total - pos)});
    } else {
        // Must be read before the sizes change, since expanding relies on it.
        divPos_ = float(sizes.value(0));
        splitter_->setSizes({total, 0});
    }
    panel_->resizeButtons();
}

void ChatSplitViewController::settingsChanged() {
    updateWindowLevel();
    transcript_->reloadData();
    panel_->resizeButtons();
}

// Reads the stored switch each time, so it must run after the settings have been saved.
void ChatSplitViewController::updateWindowLevel() { chat::setFloating(this, chat::DisplaySettings::load().onTop); }

}  // namespace ks
