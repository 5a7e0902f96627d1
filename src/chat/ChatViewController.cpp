/*
 * Builds one window with a chat transcript, a message field, recipient segments, filter switches
 * and a grid of macro buttons. Typed text leaves as a "ChatMessage" notification. What is listed
 * comes from ChatManager's store, either in full through reloadData() or one record at a time
 * through appendMessage(), and both filter with showMessage() and build rows with fillRow(). The
 * macro grid is rebuilt whenever its view is resized or "ChatButtonsChanged" arrives, with button
 * tags linking layout, function keys and label updates. Showing the window restores its switches
 * and frame, and hiding it saves them.
 */
#include "chat/ChatViewController.h"

#include "chat/ChatManager.h"
#include "core/ChannelStripManager.h"
#include "core/UserSettingsManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ks {

namespace {

// The order is the table's column order: fillRow() passes these names to cellValue() by index, and
// the message must stay at index 2, where the stretch mode, the large font and the record serial
// are applied.
const QStringList kColumns = {QStringLiteral("time"), QStringLiteral("source"), QStringLiteral("message")};

QFont systemFont(qreal pointSize) {
    QFont f = QApplication::font();
    f.setPointSizeF(pointSize);
    return f;
}

}  // namespace

// Tags end at 7 whatever the count, so 4 buttons carry 4 to 7 and 8 buttons carry 0 to 7. For 500
// x 200 and 8 buttons, C is 240, R is 50 and h is 40: button 0 lies at (0, 160), button 1 beside
// it at (250, 160), and button 7 at (250, 10).
QVector<MacroGridButton> macroGridLayout(int width, int height, int count) {
    QVector<MacroGridButton> out;
    const int N = qBound(0, count, 8);
    if (N == 0) return out;
    const int W = qMax(0, width);
    const int H = qMax(0, height);
    const int C = qMax(0, int(W * 0.5 - 10));
    const int R = int(2.0 * H / N);
    const int h = qMax(0, R - 10);
    for (int i = 0; i < N; ++i) {
        const int x = (i % 2 == 1) ? C + 10 : 0;
        const int yUp = (i / 2) * R;
        // yUp counts from the bottom edge while Qt's y runs downward, hence the subtraction of
        // both the offset and the button's own height.
        out.append({QRect(x, H - yUp - h, C, h), 8 - N + i});
    }
    return out;
}

ChatViewController::ChatViewController(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("singleChatWindow"));
    setWindowTitle(QStringLiteral("Chat"));
    // Closing only hides the window, so its rows and widgets remain for the next time it is shown.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(400, 600);
    resize(520, 760);
    setFocusPolicy(Qt::StrongFocus);
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(chat::image(QStringLiteral("tausta_100.png"))));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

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
    tableView_->setColumnWidth(0, 60);
    tableView_->setColumnWidth(1, 110);
    // The message column takes the width the two fixed columns leave; fillRow() wraps the text to
    // that width when it measures a row.
    tableView_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    tableView_->setStyleSheet(QStringLiteral("QTableWidget { background: transparent; border: none; }"));

    textField_ = new QLineEdit(this);
    textField_->setMaxLength(ChatManager::kMaxTextLength);
    textField_->setObjectName(QStringLiteral("textField"));
    connect(textField_, &QLineEdit::returnPressed, this, &ChatViewController::sendClicked);

    chatTarget_ = new QWidget(this);
    chatTarget_->setObjectName(QStringLiteral("chatTarget"));
    segmentsLayout_ = new QHBoxLayout(chatTarget_);
    segmentsLayout_->setContentsMargins(0, 0, 0, 0);
    segmentsLayout_->setSpacing(0);
    segments_ = new QButtonGroup(this);
    segments_->setExclusive(true);

    // The boxes are checked here before their toggled signals are connected, so building them
    // triggers neither a reload nor a window level change.
    auto box = [this](const QString& title, const QString& name) {
        auto* b = new QCheckBox(title, this);
        b->setObjectName(name);
        b->setChecked(true);
        b->setStyleSheet(QStringLiteral("color: white;"));
        return b;
    };
    userMes_ = box(QStringLiteral("Messages"), QStringLiteral("userMes"));
    snaps_ = box(QStringLiteral("Snapshots"), QStringLiteral("snaps"));
    alerts_ = box(QStringLiteral("Alerts"), QStringLiteral("alerts"));
    onTop_ = box(QStringLiteral("On top"), QStringLiteral("onTop"));
    for (QCheckBox* b : {userMes_, snaps_, alerts_})
        connect(b, &QCheckBox::toggled, this, [this] { reloadData(); });
    connect(onTop_, &QCheckBox::toggled, this, [this] { updateWindowLevel(); });

    buttonView_ = new QWidget(this);
    buttonView_->setObjectName(QStringLiteral("buttonView"));
    buttonView_->setMinimumHeight(200);
    // The grid is computed from the view's size, which the layout sets later, so eventFilter()
    // listens for the resize and lays the buttons out again.
    buttonView_->installEventFilter(this);

    auto* switchesRow = new QHBoxLayout;
    for (QCheckBox* b : {userMes_, snaps_, alerts_, onTop_}) switchesRow->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tableView_, 3);
    layout->addWidget(textField_);
    layout->addWidget(chatTarget_);
    layout->addLayout(switchesRow);
    layout->addWidget(buttonView_, 2);

    // Must exist before the first configureButtons(), which asks it for the lock state.
    overlay_ = new chat::LockOverlay(this);
    NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("ChatButtonsChanged"), [this](const Notification&) { configureButtons(); }, this);
    configureButtons();
    // Needs the buttons made by the call above, since it writes into an existing button and does
    // nothing when no tag matches.
    updateButtonText(ChannelStripManager::sharedInstance().activeChannelNamesForChat(), 0);
    updateClients();
    reloadData();
}

// The observer's lambda captures this, so it has to be gone before the object is.
ChatViewController::~ChatViewController() { NotificationCenter::defaultCenter().removeObservers(this); }

chat::DisplaySettings ChatViewController::switches() const {
    chat::DisplaySettings s;
    s.userMes = userMes_->isChecked();
    s.snaps = snaps_->isChecked();
    s.alerts = alerts_->isChecked();
    s.onTop = onTop_->isChecked();
    return s;
}

void ChatViewController::updateWindowLevel() { chat::setFloating(this, onTop_->isChecked()); }

// Any type other than text and snapshot falls under the alerts switch.
bool ChatViewController::showMessage(const ChatMessage& m, const chat::DisplaySettings& s) {
    if (m.messageType == ChatMessageTypeText) return s.userMes;
    if (m.messageType == ChatMessageTypeSnapshot) return s.snaps;
    return s.alerts;
}

QString ChatViewController::cellValue(const ChatMessage& m, const QString& column) {
    const QString time = m.date ? QLocale().toString(m.date->time(), QLocale::ShortFormat) : QString();
    if (column == QLatin1String("time")) return time;
    if (column == QLatin1String("source")) {
        // The two-argument arg() fills both places in one pass, so a "%1" inside the time or the
        // sender's name is not replaced again.
        QString s = QStringLiteral("%1\nFrom:%2").arg(time, m.sender);
        if (m.messageType == ChatMessageTypeAlert) s = QStringLiteral("SCP alert");
        if (m.messageType == ChatMessageTypeSnapshot) s = QStringLiteral("Snapshot changed");
        // Tested last and on the text alone, so it overrides the labels above: an alert reading
        // "Alert reset" shows that instead of "SCP alert".
        if (m.message == QLatin1String("Alert reseted") || m.message == QLatin1String("Alert reset"))
            s = QStringLiteral("Alert reset");
        return s;
    }
    return m.message;
}

int ChatViewController::rowCount() const { return tableView_->rowCount(); }

void ChatViewController::reloadData() {
    const chat::DisplaySettings s = switches();
    // These pointers are followed in the fill loop below, so the store must not change until that
    // loop has ended.
    QList<const ChatMessage*> listed;
    for (const ChatMessage& m : ChatManager::messages())
        if (showMessage(m, s)) listed.append(&m);
    tableView_->setRowCount(int(listed.size()));
    for (int row = 0; row < listed.size(); ++row) fillRow(row, *listed[row]);
    tableView_->scrollToBottom();
}

void ChatViewController::appendMessage(const ChatMessage& m) {
    const QList<ChatMessage>& history = ChatManager::messages();
    // Serials are expected to grow in store order. If the store now starts at 12 and the rows hold
    // 10, 11 and 13, two rows go and the loop stops at 13; gaps left by filtered records do no
    // harm.
    const uint64_t oldest = history.isEmpty() ? m.serial : history.first().serial;
    // Rows are in store order: the records the store dropped are at the top.
    while (tableView_->rowCount() > 0) {
        const QTableWidgetItem* item = tableView_->item(0, 2);
        if (item && item->data(Qt::UserRole).toULongLong() >= oldest) break;
        tableView_->removeRow(0);
    }
    // Comes after the trimming, so a message that is switched off still clears the rows of dropped
    // records.
    if (!showMessage(m, switches())) return;
    const int row = tableView_->rowCount();
    tableView_->insertRow(row);
    fillRow(row, m);
    tableView_->scrollToBottom();
}

void ChatViewController::fillRow(int row, const ChatMessage& m) {
    const QFont small = systemFont(10);
    const QFont body = systemFont(24);
    QColor color = Qt::white;
    if (m.messageType == ChatMessageTypeSnapshot) color = Qt::green;
    if (m.messageType == ChatMessageTypeAlert) color = Qt::red;
    for (int col = 0; col < 3; ++col) {
        auto* item = new QTableWidgetItem(cellValue(m, kColumns[col]));
        item->setFont(col == 2 ? body : small);
        item->setForeground(col == 1 ? QColor(Qt::darkGray) : color);
        // appendMessage() reads this serial back to tell whether the row's record is still in the
        // store.
        if (col == 2) item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(m.serial));
        tableView_->setItem(row, col, item);
    }
    // Measured once, when the row is made.
    const int width = tableView_->columnWidth(2);
    // The rectangle is made very tall so that only the width limits the wrapping. An empty message
    // counts as 25 pixels below; with a small-font line spacing of 15 the floor is 2 * 15 + 4 =
    // 34, so its row becomes 34 high.
    const int h = m.message.isEmpty()
                      ? 0
                      : QFontMetrics(body).boundingRect(QRect(0, 0, qMax(1, width), 1 << 20), Qt::TextWordWrap, m.message).height();
    // At least the source column's two lines.
    tableView_->setRowHeight(row, qMax(h > 0 ? h : 25, QFontMetrics(small).lineSpacing() * 2 + 4));
}

QStringList ChatViewController::segmentLabels() const {
    QStringList out;
    for (QAbstractButton* b : segments_->buttons()) out << b->text();
    return out;
}

void ChatViewController::selectSegment(int index) {
    // value() yields null for an index out of range, which leaves the selection as it was.
    if (QAbstractButton* b = segments_->buttons().value(index)) b->setChecked(true);
}

// Segments are created unchecked, so "All" also applies after updateClients() has rebuilt them,
// until one is selected.
QString ChatViewController::recipient() const {
    QAbstractButton* b = segments_->checkedButton();
    return b && !b->text().isEmpty() ? b->text() : ChatManager::kAll;
}

void ChatViewController::updateClients() {
    const QList<ChatClient>& clients = ChatManager::sharedInstance().chatClients();
    // An empty client list keeps the segments that are already there.
    if (clients.isEmpty()) return;
    // buttons() returns a list by value, so taking buttons out of the group does not disturb this
    // loop.
    for (QAbstractButton* b : segments_->buttons()) {
        segments_->removeButton(b);
        delete b;
    }
    // "All", then one segment per participant with a connection: the list
    // holds exactly as many segments as it labels.
    QStringList labels{ChatManager::kAll};
    for (const ChatClient& c : clients)
        if (c.socket) labels << c.chatName;
    // The share of each segment is capped at 60 as a minimum width: 318 pixels and 3 labels give
    // 100, so 60 is used, while 10 labels give 30.
    const int w = qMax(1, (chatTarget_->width() - 18) / int(labels.size()));
    for (const QString& label : labels) {
        auto* b = new QPushButton(label, chatTarget_);
        b->setCheckable(true);
        b->setMinimumWidth(qMin(w, 60));
        segments_->addButton(b);
        segmentsLayout_->addWidget(b);
    }
}

void ChatViewController::sendClicked() {
    // Returning before the field is cleared keeps the typed text while the window is locked.
    if (overlay_->isLocked()) return;
    const QString text = textField_->text();
    // The message comes back through the store as a new row.
    tableView_->scrollToBottom();
    textField_->clear();
    NotificationCenter::defaultCenter().post(QStringLiteral("ChatMessage"),
                                             {{"message", text},
                                              {"sender", UserSettingsManager::sharedInstance().chatUsername},
                                              {"type", 0},
                                              {"recipient", recipient()}},
                                             this);
}

void ChatViewController::sendKey(int n) {
    for (ChatButton* b : buttons_)
        if (b->myTag() == 8 - n) {
            b->send();
            return;
        }
}

void ChatViewController::updateButtonText(const QString& text, int position) {
    // Turns a position counted from the first button into its tag, with the same clamp as
    // macroGridLayout(): with 4 macros, position 0 is tag 4.
    const int tag = position + 8 - qBound(0, UserSettingsManager::sharedInstance().chatMacroCount, 8);
    for (ChatButton* b : buttons_)
        if (b->myTag() == tag) b->setText(text);
}

void ChatViewController::configureButtons() {
    QStringList texts;  // keeps button texts set from outside (position 0) across a relayout
    QHash<int, QString> kept;
    for (ChatButton* b : buttons_) kept.insert(b->myTag(), b->text());
    qDeleteAll(buttons_);
    buttons_.clear();
    const QVector<MacroGridButton> grid =
        macroGridLayout(buttonView_->width(), buttonView_->height(), UserSettingsManager::sharedInstance().chatMacroCount);
    for (const MacroGridButton& g : grid) {
        auto* b = new ChatButton(g.frame, buttonView_);
        b->setDelegate(this);
        b->setMyTag(g.tag);
        b->readUserData();
        if (g.tag == 0 && kept.contains(0)) b->setText(kept.value(0));
        b->setVisible(!overlay_->isLocked());
        buttons_.append(b);
    }
}

void ChatViewController::lock(bool on) {
    overlay_->setLocked(on);
    buttonView_->setVisible(!on);
}

void ChatViewController::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    if (key >= Qt::Key_F1 && key <= Qt::Key_F8) {
        // Relies on Qt numbering the function keys consecutively: F3 gives 3, and sendKey() then
        // looks for tag 5. A key whose tag is not in the grid sends nothing.
        sendKey(key - Qt::Key_F1 + 1);
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void ChatViewController::showEvent(QShowEvent*) {
    const PlistValue stored = UserDefaults::standard().value(QStringLiteral("chatSettings"));
    // With nothing stored the switches keep their current state, which is all on for a new window.
    if (stored.isDictionary()) {
        const chat::DisplaySettings s = chat::DisplaySettings::load();
        userMes_->setChecked(s.userMes);
        snaps_->setChecked(s.snaps);
        alerts_->setChecked(s.alerts);
        onTop_->setChecked(s.onTop);
    }
    chat::restoreFrame(this, kAutosaveName);
    // Called explicitly because setChecked() emits toggled only when the state changes.
    updateWindowLevel();
    updateClients();
    // Catches up with the store, and follows restoreFrame() because row heights depend on the
    // column width at the moment of filling.
    reloadData();
}

void ChatViewController::hideEvent(QHideEvent*) {
    switches().save();
    chat::saveFrame(this, kAutosaveName);
}

bool ChatViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buttonView_ && event->type() == QEvent::Resize) configureButtons();
    // The event is passed on, so the view still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

}  // namespace ks
