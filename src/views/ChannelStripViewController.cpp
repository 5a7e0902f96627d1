/*
 * Runs the window in which channel strips are edited: a table over the master's strip list or over
 * the list of one of four client slots, with buttons and fields around it. The table model and the
 * popup delegate keep no strip data; they read through the controller's pointer to the current
 * list and hand edits back to controller methods, which change the strip's model and, for some
 * columns, the copies held by client slots. Switching tabs repoints that pointer and resets the
 * table. Bulk adding, removing, copying and reordering stop the audio engine first and start it
 * again at the end. Closing applies the edits and is refused while two users share an output pair.
 */
#include "views/ChannelStripViewController.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "platform/BoundedText.h"
#include "platform/LongAudioRingBuffer.h"
#include "audio/LongBufferManager.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/WindowPlacement.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "performers/Player.h"
#include "performers/PlayerManager.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "views/StripEditing.h"
#include "wireless/WirelessManager.h"

namespace ks {

namespace {

// Names must match columnIdentifiers(), and a column listed here needs a branch in both boolField
// and setBoolField; without one it would read as unchecked and ignore clicks.
const QStringList kCheckboxColumns = {"channelEnabled", "scp", "rf", "autoSolo", "audioHistory"};
// Columns edited through a combo box. The remaining editable ones get Qt's default text editor.
const QStringList kPopupColumns = {"inputChannel", "wireless", "player", "panel", "link"};

// An unknown column reads as false, so a caller can't tell it from an unchecked box;
// checkboxClicked tests the name against kCheckboxColumns first.
bool boolField(const ChannelStripModel& m, const QString& column) {
    if (column == "channelEnabled") return m.channelEnabled();
    if (column == "scp") return m.scpEnabled();
    if (column == "rf") return m.rfWarnEnabled();
    if (column == "autoSolo") return m.autoSolo();
    if (column == "audioHistory") return m.audioHistory();
    return false;
}

// Counterpart of boolField; an unknown column changes nothing.
void setBoolField(ChannelStripModel& m, const QString& column, bool v) {
    if (column == "channelEnabled")
        m.setChannelEnabled(v);
    else if (column == "scp")
        m.setScpEnabled(v);
    else if (column == "rf")
        m.setRfWarnEnabled(v);
    else if (column == "autoSolo")
        m.setAutoSolo(v);
    else if (column == "audioHistory")
        m.setAudioHistory(v);
}

// Blocks the calling thread, so the window doesn't repaint or answer meanwhile. addMany and
// removeClicked call it between stopping the engine and changing the strip list.
void pause200ms() { QThread::msleep(200); }

}  // namespace

// ---------------------------------------------------------------- the table's model

class StripTableModel : public QAbstractTableModel {
public:
    // Adapter between the table view and the controller. The controller is both QObject parent and
    // data source, so a change to its strip list has to be followed by reload() or the view works
    // with an outdated row count.
    explicit StripTableModel(ChannelStripViewController* owner)
        : QAbstractTableModel(owner), owner_(owner) {}

    // A valid parent means a cell; zero children there keeps the table flat.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(owner_->controllers().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(ChannelStripViewController::columnIdentifiers().size());
    }
    // The titles run parallel to columnIdentifiers(): section 5 is "Pan" here and "pan" there.
    // Reordering one list without the other would put headers over the wrong columns.
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        static const QStringList titles = {"Name",    "Input", "Wireless", "Performer", "Panel",
                                           "Pan",     "Gain",  "SCP",      "RF",        "Auto solo",
                                           "History", "Link",  "Enabled"};
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < titles.size())
            return titles.at(section);
        return QAbstractTableModel::headerData(section, o, role);
    }
    // Builds a cell from the strip's model when the view asks; nothing is cached. A row outside
    // the list gives an empty value.
    QVariant data(const QModelIndex& index, int role) const override {
        const ChannelStripController* c = owner_->rowController(index.row());
        if (!c) return {};
        const ChannelStripModel& m = c->model();
        const QString column =
            ChannelStripViewController::columnIdentifiers().value(index.column());
        // These cells answer the check state alone; empty display data keeps text from appearing
        // beside the box.
        if (kCheckboxColumns.contains(column)) {
            if (role == Qt::CheckStateRole)
                return boolField(m, column) ? Qt::Checked : Qt::Unchecked;
            return {};
        }
        // The tooltip repeats the full cell text, which matters when the column is too narrow to
        // show it.
        if (role == Qt::ToolTipRole && (column == "wireless" || column == "player" || column == "name"))
            return data(index, Qt::DisplayRole);
        if (column == "link" && role == Qt::BackgroundRole) {
            // "None" maps to colour group 0, the groups "1" to "24" to their own number.
            const int g = m.linkGroup() == "None" ? 0 : m.linkGroup().toInt();
            return ColorHelper::colorForLinkGroup(g);
        }
        if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
        if (column == "name") return m.name();
        // Inputs are stored from 0 with a negative value for none, and shown from 1: stored 0
        // reads "1".
        if (column == "inputChannel")
            return m.audioInput() < 0 ? QStringLiteral("None")
                                      : QString::number(m.audioInput() + 1);
        if (column == "wireless") {
            // indexOf gives 0 for "No device" and -1 for a name that isn't in the menu. Both show
            // "No device", although the model keeps its stored name in the second case.
            const int i = owner_->wirelessItems_.indexOf(m.wirelessName());
            return i > 0 ? m.wirelessName() : QStringLiteral("No device");
        }
        // The strip stores its performer by display name, so the first player with that name
        // decides the number shown. Item 0 is "No player", hence the +1: players[2] shows item 3.
        // A name that matches nobody gives an empty cell.
        if (column == "player") {
            const auto& players = PlayerManager::sharedInstance().players();
            for (size_t i = 0; i < players.size(); ++i)
                if (players[i] && players[i]->displayName() == m.playerName())
                    return owner_->playerItems_.value(int(i) + 1);
            return QString();
        }
        // Any stored value other than "A" counts as panel B.
        if (column == "panel") return m.panel() == "A" ? QStringLiteral("A") : QStringLiteral("B");
        if (column == "pan") return m.pan();
        if (column == "gain") return m.gain();
        if (column == "link") return m.linkGroup();
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
        // The invalid index stands for the space between and below the rows. Granting drops there
        // and not on cells makes a drop an insertion.
        if (!index.isValid()) return Qt::ItemIsDropEnabled;
        const QString column =
            ChannelStripViewController::columnIdentifiers().value(index.column());
        // Checkbox cells toggle on a click and open no editor, so they aren't marked editable.
        if (kCheckboxColumns.contains(column)) return f | Qt::ItemIsUserCheckable;
        // Strip names are read-only in the client layouts; textFieldCellDidChange refuses them
        // there as well.
        if (column == "name" && !owner_->mainLayoutShown()) return f;
        // The link column is editable without being selectable. linkEdited takes its target from
        // the selection, not from the edited cell.
        if (column == "link") return (f | Qt::ItemIsEditable) & ~Qt::ItemIsSelectable;
        return f | Qt::ItemIsEditable;
    }
    // Passes an edit on to the controller method for its column. Checkbox and performer edits
    // carry the row of the edited cell; the others act on the controller's current selection, so
    // the selection has to be right before an edit is committed.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        const QString column =
            ChannelStripViewController::columnIdentifiers().value(index.column());
        if (role == Qt::CheckStateRole && kCheckboxColumns.contains(column)) {
            owner_->checkboxClicked(column, index.row());
            return true;
        }
        if (role != Qt::EditRole) return false;
        // The value type follows PopupDelegate::setModelData: input, performer and link arrive as
        // item index, wireless and panel as text. Name, pan and gain come as typed text through
        // the last branch.
        if (column == "inputChannel")
            owner_->inputEdited(value.toInt());
        else if (column == "wireless")
            owner_->wirelessEdited(value.toString());
        else if (column == "player")
            owner_->playerEdited(index.row(), value.toInt());
        else if (column == "panel")
            owner_->panelChanged(value.toString());
        else if (column == "link")
            owner_->linkEdited(value.toInt());
        else
            owner_->textFieldCellDidChange(column, value.toString());
        return true;
    }
    Qt::DropActions supportedDropActions() const override {
        return Qt::CopyAction | Qt::MoveAction;
    }
    // The same string tags the data in writeRows and is tested in canDropMimeData; the three must
    // agree or drops are refused.
    QStringList mimeTypes() const override { return {QStringLiteral("MyDataType")}; }
    // A selected row contributes one index per selectable column. The set reduces them to unique
    // rows in ascending order.
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        std::set<int> rows;
        for (const QModelIndex& i : indexes) rows.insert(i.row());
        return owner_->writeRows(std::vector<int>(rows.begin(), rows.end()));
    }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                         const QModelIndex& parent) const override {
        // Only between rows (a drop onto a row is refused).
        return data && data->hasFormat("MyDataType") && !(row < 0 && parent.isValid());
    }
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override {
        if (!canDropMimeData(data, action, row, column, parent)) return false;
        // A row of -1 means the drop landed below the last row, so the block is appended. Whether
        // anything moved is decided in acceptDrop; its result isn't passed on.
        owner_->acceptDrop(row < 0 ? rowCount() : row);
        // The rows were moved here; nothing for the view to remove.
        return false;
    }
    // A full reset makes the view forget selection, current cell and open editors. Methods that
    // want to keep the selection read selectedRows() first and call selectRows() afterwards.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    // Not owned. The controller deletes this model in its own destructor, so the pointer holds for
    // the model's whole life.
    ChannelStripViewController* owner_;
};

// Popup cells: the item lists of the controller, the chosen item back to it.
class PopupDelegate : public QStyledItemDelegate {
public:
    PopupDelegate(ChannelStripViewController* owner) : QStyledItemDelegate(owner), owner_(owner) {}
    // Builds the combo box anew when a cell is opened, so its items reflect the lists at that
    // moment.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        const QString column =
            ChannelStripViewController::columnIdentifiers().value(index.column());
        if (!kPopupColumns.contains(column))
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* box = new QComboBox(parent);
        box->addItems(items(column));
        // Receivers already assigned in the shown list are greyed out. This is worked out per
        // popup, so no menu state has to be maintained when assignments change.
        if (column == "wireless") {
            // A combo box creates a QStandardItemModel by default, and its items can be disabled
            // one by one.
            if (auto* m = qobject_cast<QStandardItemModel*>(box->model()))
                for (int i = 0; i < box->count(); ++i)
                    m->item(i)->setEnabled(owner_->wirelessItemEnabled(box->itemText(i)));
        }
        // Starts at 1 because item 0, "None", keeps the normal background.
        if (column == "link")
            for (int g = 1; g < box->count(); ++g)
                box->setItemData(g, ColorHelper::colorForLinkGroup(g), Qt::BackgroundRole);
        return box;
    }
    // Finds the item by the cell's text, which works because data() returns the same text for
    // display and edit. Text that isn't in the list gives -1 and falls back to item 0, so a
    // performer cell that is empty opens on "No player".
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            box->setCurrentIndex(std::max(0, box->findText(index.data(Qt::EditRole).toString())));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    // Wireless and panel are sent as text because their handlers work with names. The others are
    // sent as item index, where 0 means none: input item 3 reaches inputEdited as 3 and is stored
    // as 2.
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        auto* box = qobject_cast<QComboBox*>(editor);
        if (!box) return QStyledItemDelegate::setModelData(editor, model, index);
        const QString column =
            ChannelStripViewController::columnIdentifiers().value(index.column());
        if (column == "wireless" || column == "panel")
            model->setData(index, box->currentText());
        else
            model->setData(index, box->currentIndex());
    }

private:
    // Item order is part of the contract, since several handlers receive the index and not the
    // text. Item 0 is the empty choice except in the panel list.
    QStringList items(const QString& column) const {
        if (column == "wireless") return owner_->wirelessItems_;
        if (column == "player") return owner_->playerItems_;
        if (column == "panel") return {"A", "B"};
        if (column == "link") {
            QStringList l{"None"};
            // The upper bound of 24 must match the range check in linkEdited.
            for (int k = 1; k <= 24; ++k) l << QString::number(k);
            return l;
        }
        // What remains is the input column. Item k stands for channel k, and the count is asked
        // from the engine when the popup opens.
        QStringList l{"None"};
        for (int i = 1; i <= StripEditEngine::current().availableChannels(); ++i)
            l << QString::number(i);
        return l;
    }
    ChannelStripViewController* owner_;
};

// ---------------------------------------------------------------- the controller

const QStringList& ChannelStripViewController::columnIdentifiers() {
    // The order defines the table's column numbers, so it also fixes the order of headerData's
    // titles. Hiding a column doesn't renumber the others.
    static const QStringList ids = {
        "name", "inputChannel", "wireless", "player",       "panel", "pan",           "gain",
        "scp",  "rf",           "autoSolo", "audioHistory", "link",  "channelEnabled"};
    return ids;
}

// Gives -1 for a name that isn't a column.
int ChannelStripViewController::columnIndex(const QString& identifier) {
    return columnIdentifiers().indexOf(identifier);
}

// Starts on the manager's own list by pointer, not by copy, so edits act on the live strips. The
// window flags ask for a title bar without system buttons; closing goes through the Close button
// or Escape. The widgets are built first because the connections, menus and column setup below use
// them.
ChannelStripViewController::ChannelStripViewController(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      controllers_(&ChannelStripManager::sharedInstance().channelStripControllers()) {
    setWindowTitle(QStringLiteral("Channel strips"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    segmentedControl_ = new QTabBar(this);
    segmentedControl_->addTab(QStringLiteral("Master"));
    // Tab k + 1 belongs to client slot k, which is why client calls below use segment_ - 1.
    for (int k = 0; k < 4; ++k) segmentedControl_->addTab(QStringLiteral("Client %1").arg(k + 1));
    top->addWidget(segmentedControl_);
    top->addStretch();
    top->addWidget(new QLabel(QStringLiteral("Output"), this));
    outputControl_ = new QComboBox(this);
    top->addWidget(outputControl_);
    layout->addLayout(top);

    tableView_ = new QTableView(this);
    model_ = new StripTableModel(this);
    tableView_->setModel(model_);
    tableView_->setItemDelegate(new PopupDelegate(this));
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView_->setDragEnabled(true);
    tableView_->setAcceptDrops(true);
    tableView_->setDropIndicatorShown(true);
    tableView_->setDragDropMode(QAbstractItemView::DragDrop);
    // With overwrite mode off, the view offers drop positions between rows instead of replacing
    // cells.
    tableView_->setDragDropOverwriteMode(false);
    // After a move drag the view would remove the source rows itself. The default copy action
    // avoids this, since acceptDrop has already done the moving.
    tableView_->setDefaultDropAction(Qt::CopyAction);
    tableView_->setEditTriggers(QAbstractItemView::DoubleClicked |
                                QAbstractItemView::SelectedClicked |
                                QAbstractItemView::EditKeyPressed);
    tableView_->verticalHeader()->setDefaultSectionSize(24);
    tableView_->horizontalHeader()->setDefaultSectionSize(84);
    tableView_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(tableView_, 1);

    auto* bottom = new QHBoxLayout();
    addButton_ = new QPushButton(QStringLiteral("Add"), this);
    addMany_ = new QPushButton(QStringLiteral("Add many"), this);
    removeButton_ = new QPushButton(QStringLiteral("Remove"), this);
    layoutButton_ = new QPushButton(QStringLiteral("Copy layout from master"), this);
    clientNameLabel_ = new QLabel(QStringLiteral("Client name"), this);
    clientNameField_ = new QLineEdit(this);
    gainField_ = new QLineEdit(this);
    gainField_->setPlaceholderText(QStringLiteral("Gain for selected"));
    gainField_->setMaximumWidth(120);
    memoryLabel_ = new QLabel(this);
    closeButton_ = new QPushButton(QStringLiteral("Close"), this);
    for (QWidget* w : std::initializer_list<QWidget*>{addButton_, addMany_, removeButton_,
                                                      layoutButton_, clientNameLabel_,
                                                      clientNameField_, gainField_, memoryLabel_})
        bottom->addWidget(w);
    bottom->addStretch();
    bottom->addWidget(closeButton_);
    layout->addLayout(bottom);

    // segmentedChanged sets the current tab itself, which emits this signal again; the flag stops
    // that second round.
    connect(segmentedControl_, &QTabBar::currentChanged, this, [this](int s) {
        if (!updatingControls_) segmentedChanged(s);
    });
    // activated fires for a user's choice and not for setCurrentIndex, so the code can correct the
    // shown item without changing an output.
    connect(outputControl_, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { outputChanged(i); });
    connect(addButton_, &QPushButton::clicked, this, [this] { addClicked(); });
    connect(addMany_, &QPushButton::clicked, this, [this] { addMany(); });
    connect(removeButton_, &QPushButton::clicked, this, [this] { removeClicked(); });
    connect(layoutButton_, &QPushButton::clicked, this, [this] { copyLayout(); });
    connect(gainField_, &QLineEdit::returnPressed, this, [this] { setGains(); });
    // textEdited fires for typing and not for setText, so clientNameChanged can shorten the text
    // without calling itself again.
    connect(clientNameField_, &QLineEdit::textEdited, this,
            [this](const QString& t) { clientNameChanged(t); });
    // editingFinished comes on Return and when the field loses focus, so the name is stored once
    // per edit and not per keystroke.
    connect(clientNameField_, &QLineEdit::editingFinished, this,
            [this] { clientNameEditingEnded(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { closeClicked(); });

    // Loading: the menus are filled once.
    wirelessItems_ =
        QStringList{QStringLiteral("No device")} + WirelessManager::sharedInstance().deviceNames();
    // Has to run before fitTextColumns, which measures these items.
    fillPlayerItems();
    outputItems_ = QStringList{QStringLiteral("None")};
    const int outputs = StripEditEngine::current().outputChannels();
    // Outputs are offered as stereo pairs. Eight outputs give "1-2" to "7-8" as items 1 to 4; with
    // five, the loop stops after "3-4" and the single last channel isn't offered.
    for (int i = 0; i < outputs - 1; i += 2) outputItems_ << QString("%1-%2").arg(i + 1).arg(i + 2);
    outputControl_->addItems(outputItems_);
    // The engine holds the left channel counted from 0, so left channel 2 becomes item 2 / 2 + 1 =
    // 2, "3-4". The clamp keeps the index inside the menu when the engine's channel lies beyond
    // the pairs on offer.
    outputControl_->setCurrentIndex(std::clamp(StripEditEngine::current().outputChannel() / 2 + 1,
                                               0, int(outputItems_.size()) - 1));
    showMasterColumns();
    updateClientNames();
    updateMemoryLabel();
    fitTextColumns();
    resize(1180, 520);

    NotificationCenter& nc = NotificationCenter::defaultCenter();
    // Either event can replace the list that controllers_ points to, so both lead to the same full
    // refresh. The observers are registered under this object and removed in the destructor.
    for (const char* name : {ChannelStripManager::kListChangedNotification,
                             RemoteClientManager::kSlotsChangedNotification})
        nc.addObserver(QString::fromUtf8(name), [this](const Notification&) { stripListsChanged(); }, this);
    // Performer cells show the number from playerItems_, so the items are rebuilt before the table
    // is read again.
    nc.addObserver(QString::fromUtf8(PlayerManager::kListChangedNotification),
                   [this](const Notification&) {
                       fillPlayerItems();
                       reload();
                   },
                   this);
}

// Item i + 1 belongs to players[i]. A null entry still gets an item, with its number and an empty
// name, so that the later indexes stay aligned.
void ChannelStripViewController::fillPlayerItems() {
    playerItems_ = QStringList{QStringLiteral("No player")};
    const auto& players = PlayerManager::sharedInstance().players();
    for (size_t i = 0; i < players.size(); ++i)
        playerItems_ << QString("%1: %2").arg(i + 1).arg(players[i] ? singleLine(players[i]->displayName())
                                                                    : QString());
}

void ChannelStripViewController::fitTextColumns() {
    // The receiver and performer names are shown whole (up to a limit; the
    // tooltip has the rest), wide enough for the longest menu item too.
    const QFontMetrics fm(tableView_->font());
    for (const char* id : {"wireless", "player"}) {
        const QStringList& items = QString::fromLatin1(id) == "wireless" ? wirelessItems_ : playerItems_;
        int w = tableView_->horizontalHeader()->defaultSectionSize();
        // 40 pixels are added to the text width. A 150 pixel name asks for 190; the result starts
        // from the default section width and is capped at 260.
        for (const QString& t : items) w = std::max(w, fm.horizontalAdvance(t) + 40);
        tableView_->setColumnWidth(columnIndex(id), std::min(w, 260));
    }
}

// Looks the list up again instead of trusting the stored pointer, because a client slot may have
// gone or been replaced. Without a slot for the current tab the table shows the master list.
void ChannelStripViewController::stripListsChanged() {
    RemoteClient* slot = segment_ >= 1 ? RemoteClientManager::sharedInstance().client(segment_ - 1) : nullptr;
    if (slot)
        controllers_ = &slot->channelStripControllers();
    else
        controllers_ = &ChannelStripManager::sharedInstance().channelStripControllers();
    // The remembered rows belong to the previous list. Clearing them makes a drag that was under
    // way end in acceptDrop without moving anything.
    sourceIndex_.clear();
    reload();
    tableView_->selectionModel()->clearSelection();
    updateClientNames();
    updateWirelessMenu();
    updateMemoryLabel();
}

ChannelStripViewController::~ChannelStripViewController() {
    // The observer callbacks capture this object and reach the table and its model, so they go
    // before either is deleted.
    NotificationCenter::defaultCenter().removeObservers(this);
    // The table asks its model while it goes; both go while this object is whole.
    delete tableView_;
    delete model_;
}

// Out-of-range rows give null, so callers can pass selectedRow() unchecked even when it is -1. The
// pointer is borrowed from the list.
ChannelStripController* ChannelStripViewController::rowController(int row) const {
    if (row < 0 || row >= int(controllers_->size())) return nullptr;
    return (*controllers_)[size_t(row)].get();
}

void ChannelStripViewController::reload() { model_->reset(); }

bool ChannelStripViewController::isColumnHidden(const QString& identifier) const {
    return tableView_->isColumnHidden(columnIndex(identifier));
}

// Undoes showClientColumns item by item. A column or button hidden there must be shown here, or it
// would stay hidden after returning to the master tab.
void ChannelStripViewController::showMasterColumns() {
    for (const char* c : {"player", "inputChannel", "wireless", "rf", "scp", "audioHistory", "link",
                          "name", "panel", "pan", "gain", "autoSolo"})
        tableView_->setColumnHidden(columnIndex(c), false);
    tableView_->setColumnHidden(columnIndex("channelEnabled"), true);
    addButton_->setVisible(true);
    addMany_->setVisible(true);
    removeButton_->setVisible(true);
    layoutButton_->setVisible(false);
    clientNameField_->setVisible(false);
    clientNameLabel_->setVisible(false);
}

// Leaves name, panel, pan, gain, auto solo and the enabled box: the columns hidden here are edited
// in the master layout. Adding and removing strips gives way to copying the master's layout.
void ChannelStripViewController::showClientColumns() {
    for (const char* c :
         {"player", "inputChannel", "wireless", "rf", "scp", "audioHistory", "link"})
        tableView_->setColumnHidden(columnIndex(c), true);
    tableView_->setColumnHidden(columnIndex("channelEnabled"), false);
    addButton_->setVisible(false);
    addMany_->setVisible(false);
    removeButton_->setVisible(false);
    layoutButton_->setVisible(true);
    clientNameField_->setVisible(true);
    clientNameLabel_->setVisible(true);
}

void ChannelStripViewController::updateClientNames() {
    const auto clientSlots = RemoteClientManager::sharedInstance().clients();
    for (size_t k = 0; k < clientSlots.size(); ++k) {
        // Empty slots keep the tab text they had.
        if (!clientSlots[k]) continue;
        // A slot that reports itself as master is logged and gets no tab text; checkOutputs leaves
        // such slots out too.
        if (clientSlots[k]->isMasterClient())
            systemLog(QStringLiteral("Not master, not adding"));
        else if (int(k) + 1 < segmentedControl_->count())
            segmentedControl_->setTabText(int(k) + 1, clientSlots[k]->clientName());
    }
}

// Restores the saved geometry, tells the clients that editing has begun and sets up the columns
// for the current tab. hideEvent does the reverse of the first two steps.
void ChannelStripViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const PlistValue frame =
        UserDefaults::standard().value(QStringLiteral("channelWindowAutoSave7"));
    if (frame.isString()) {
        const QStringList p = frame.toString().split(' ');
        // The frame is stored as "x y width height". Anything without four parts is ignored, and
        // small sizes are raised: "10 20 300 100" opens at 400 by 200.
        if (p.size() == 4)
            setGeometry(p[0].toInt(), p[1].toInt(), std::max(400, p[2].toInt()),
                        std::max(200, p[3].toInt()));
        // Runs after the geometry is set, since the saved position may lie on a screen that is no
        // longer there.
        keepOnScreen(this);
    }
    RemoteClientManager::sharedInstance().sendToEveryone(PlistValue::dictionary(
        {{"Command", "OpenedEditing"}, {"Value", PlistValue::boolean(true)}}));
    if (mainLayoutShown())
        showMasterColumns();
    else
        showClientColumns();
    updateWirelessMenu();
    updateMemoryLabel();
}

void ChannelStripViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    RemoteClientManager::sharedInstance().sendToEveryone(PlistValue::dictionary(
        {{"Command", "ClosedEditing"}, {"Value", PlistValue::boolean(true)}}));
    // geometry() leaves out the window frame, as setGeometry() does in showEvent, so the window
    // doesn't drift by the height of its title bar between sessions.
    const QRect g = geometry();
    UserDefaults::standard().setValue(
        QStringLiteral("channelWindowAutoSave7"),
        PlistValue(QString("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())));
}

// ---- selection

void ChannelStripViewController::selectRows(const std::vector<int>& rows) {
    // Replaces the selection. Rows outside the table are skipped, so callers can pass back a list
    // that was read before the table changed.
    QItemSelectionModel* sel = tableView_->selectionModel();
    sel->clearSelection();
    for (int r : rows)
        if (r >= 0 && r < model_->rowCount())
            sel->select(model_->index(r, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The last row given also becomes the current one, which selectedRow() prefers. NoUpdate
    // leaves the selection just made untouched.
    if (!rows.empty() && rows.back() >= 0 && rows.back() < model_->rowCount())
        sel->setCurrentIndex(model_->index(rows.back(), 0), QItemSelectionModel::NoUpdate);
}

// Sorted because Qt returns the rows in no guaranteed order.
std::vector<int> ChannelStripViewController::selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : tableView_->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Picks the one row that single-strip edits act on: the current row if it is selected, otherwise
// the lowest selected row on screen. With rows 2 and 5 selected and 7 current, the result is 5.
// Without a selection it is -1, which rowController turns into null.
int ChannelStripViewController::selectedRow() const {
    const std::vector<int> rows = selectedRows();
    if (rows.empty()) return -1;
    const int current = tableView_->selectionModel()->currentIndex().row();
    if (std::find(rows.begin(), rows.end(), current) != rows.end()) return current;
    return rows.back();
}

// ---- layouts and output pairs

void ChannelStripViewController::segmentedChanged(int s) {
    // Switches the whole window to another layout: list pointer first, then output menu and
    // columns, then the table reset. Segment 0 is the master, 1 to 4 are client slots 0 to 3.
    segment_ = std::clamp(s, 0, 4);
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    // setCurrentIndex emits currentChanged; without the flag the tab bar's handler would call this
    // method again.
    updatingControls_ = true;
    segmentedControl_->setCurrentIndex(segment_);
    updatingControls_ = false;
    if (segment_ >= 1) {
        RemoteClient* slot = rcm.client(segment_ - 1);
        controllers_ = &slot->channelStripControllers();
        // A client stores its left channel counted from 1, or -1 for none. Left channel 3 gives 3
        // / 2 + 1 = 2, "3-4". The -1 needs its own case because integer division makes -1 / 2
        // zero, which would select "1-2".
        outputControl_->setCurrentIndex(
            slot->audioOutput() == -1
                ? 0
                : std::clamp(slot->audioOutput() / 2 + 1, 0, outputControl_->count() - 1));
        showClientColumns();
        clientNameField_->setText(slot->clientName());
    } else {
        controllers_ = &ChannelStripManager::sharedInstance().channelStripControllers();
        outputControl_->setCurrentIndex(std::clamp(
            StripEditEngine::current().outputChannel() / 2 + 1, 0, outputControl_->count() - 1));
        showMasterColumns();
    }
    // The view still holds rows of the previous list until this reset, which also drops the
    // selection.
    reload();
    systemLog(QString("Now adjusting %1").arg(segment_));
}

// The two layouts count differently. For item 2, "3-4", a client stores 2 * 2 - 1 = 3, counted
// from 1, while the engine gets 2 * 2 - 2 = 2, counted from 0. "None" becomes -1 for a client.
void ChannelStripViewController::outputChanged(int i) {
    systemLog(QString("output %1").arg(2 * i - 1));
    if (!mainLayoutShown()) {
        RemoteClientManager::sharedInstance().client(segment_ - 1)->setAudioOutput(2 * i - 1);
        return;
    }
    // The master can't be without outputs, so after the alert the menu goes back to the pair the
    // engine still uses.
    if (i == 0) {
        EditorDialogs::current().alert(
            this, QStringLiteral("Master has to be assigned to output channels!"));
        outputControl_->setCurrentIndex(std::clamp(
            StripEditEngine::current().outputChannel() / 2 + 1, 0, outputControl_->count() - 1));
        return;
    }
    StripEditEngine::current().setOutputChannel(2 * i - 2);
    RemoteClientManager::sharedInstance().setMonitorOutputChannel(2 * i - 2);
}

// ---- add, remove, copy

void ChannelStripViewController::addClicked() {
    // A single strip is added with the engine muted, not stopped as in addMany. The mute is lifted
    // after success and failure alike.
    StripEditEngine& engine = StripEditEngine::current();
    engine.setMute(true);
    if (ChannelStripManager::sharedInstance().createChannelStrip())
        reload();
    else
        EditorDialogs::current().alert(
            this,
            QStringLiteral("Can't create a new channel strip. You are either out of channel "
                           "strips or there are no audio inputs available on your input device."));
    engine.setMute(false);
    updateMemoryLabel();
}

void ChannelStripViewController::addMany() {
    // Adds a typed number of strips in one go. Any answer other than the first button counts as
    // cancel.
    QString field;
    if (EditorDialogs::current().question(this, QStringLiteral("How many channels?"),
                                          {"Ok", "Cancel"}, &field) != 0)
        return;
    // Text without a leading number gives 0, and then the loop adds nothing.
    const int n = intValue(field);
    if (n >= 128) {
        EditorDialogs::current().alert(
            this, QStringLiteral("Can't add more than 127 channels at a time!"));
        return;
    }
    StripEditEngine& engine = StripEditEngine::current();
    engine.stopListening();
    systemLog(QStringLiteral("Stopped"));
    pause200ms();
    systemLog(QStringLiteral("Sleeped"));
    for (int i = 0; i < n; ++i) {
        // Strips can run out midway. Those already made stay, and leaving by break instead of
        // return lets the engine start again below.
        if (!ChannelStripManager::sharedInstance().createChannelStrip()) {
            EditorDialogs::current().alert(
                this, QStringLiteral(
                          "Can't create all channel strips. You are either out of channel "
                          "strips or there are no audio inputs available on your input device."));
            reload();
            break;
        }
    }
    reload();
    engine.startListening();
    updateMemoryLabel();
}

// Removes the selected rows in one call, so the row numbers all refer to the list as it is shown
// now. When the manager refuses, the table is left as it is; the engine is restarted either way.
void ChannelStripViewController::removeClicked() {
    StripEditEngine& engine = StripEditEngine::current();
    engine.stopListening();
    pause200ms();
    if (ChannelStripManager::sharedInstance().removeChannelStrips(selectedRows()))
        reload();
    else
        EditorDialogs::current().alert(this,
                                       QStringLiteral("You can't remove all the channel strips!"));
    engine.startListening();
    updateMemoryLabel();
}

void ChannelStripViewController::copyLayout() {
    if (EditorDialogs::current().question(
            this,
            QStringLiteral("Old layout will be overwritten. Are you sure you want to copy layout "
                           "from master?"),
            {"Yes", "Cancel"}) != 0)
        return;
    // The master tab has no slot to copy into: segment_ - 1 would be -1.
    if (mainLayoutShown()) return;
    StripEditEngine& engine = StripEditEngine::current();
    engine.stopListening();
    RemoteClientManager::sharedInstance()
        .client(segment_ - 1)
        ->updateWithControllers(ChannelStripManager::sharedInstance().channelStripControllers());
    reload();
    engine.startListening();
}

void ChannelStripViewController::setGainFieldText(const QString& text) {
    gainField_->setText(text);
}

void ChannelStripViewController::setGains() {
    // Text without a leading number counts as 0 before clamping.
    const int g = clampGain(intValue(gainField_->text()));
    // Read before reload(), which clears the selection; the same rows are selected again at the
    // end.
    const std::vector<int> rows = selectedRows();
    for (int r : rows)
        if (ChannelStripController* c = rowController(r)) c->model().setGain(g);
    reload();
    selectRows(rows);
}

// ---- column edits

void ChannelStripViewController::applyToLinked(ChannelStripController& clicked,
                                               const QString& column) {
    // Takes the new state from the clicked strip itself, so it has to run after checkboxClicked
    // has written the selected rows. The link group is searched in the list now shown.
    const bool v = boolField(clicked.model(), column);
    for (ChannelStripController* linked :
         ChannelStripManager::findLinkedControllers(&clicked, *controllers_)) {
        setBoolField(linked->model(), column, v);
        // Clients are told about a history change strip by strip, identified by csID.
        if (column == "audioHistory")
            ChannelStripManager::sharedInstance().updateAudioHistoryOnClients(linked->csID(), v);
    }
}

// The new state is the opposite of the clicked strip's and goes to the whole selection. Clicking a
// checked box with two unchecked rows also selected leaves all three unchecked.
void ChannelStripViewController::checkboxClicked(const QString& column, int clickedRow) {
    ChannelStripController* clicked = rowController(clickedRow);
    if (!clicked || !kCheckboxColumns.contains(column)) return;
    const bool v = !boolField(clicked->model(), column);
    const std::vector<int> rows = selectedRows();
    for (int r : rows)
        if (ChannelStripController* c = rowController(r)) {
            setBoolField(c->model(), column, v);
            if (column == "audioHistory")
                ChannelStripManager::sharedInstance().updateAudioHistoryOnClients(c->csID(), v);
        }
    // Auto solo and history also spread to the clicked strip's link group, which can reach rows
    // outside the selection. The table is then reset and the selection restored.
    if (column == "autoSolo" || column == "audioHistory") {
        applyToLinked(*clicked, column);
        reload();
        selectRows(rows);
    } else {
        // The other columns change values in place, so announcing new data is enough and the
        // selection stays.
        model_->dataChanged(model_->index(0, 0),
                            model_->index(model_->rowCount() - 1, model_->columnCount() - 1));
    }
    // Runs after linked strips have been changed too, so that playback and the memory estimate see
    // the final set of strips with history.
    if (column == "audioHistory") {
        StripEdits::stopPlaybackOfStripsWithoutHistory();
        updateMemoryLabel();
    }
}

// Item 0, "None", becomes input -1 and item 5 becomes input 4. An input that is in use is refused
// with an alert and the strip keeps its old one.
void ChannelStripViewController::inputEdited(int item) {
    ChannelStripController* c = rowController(selectedRow());
    if (!c) return;
    const int input = item - 1;
    if (!ChannelStripManager::isInputChannelAvailable(input)) {
        EditorDialogs::current().alert(this, QStringLiteral("Audio input is already in use"));
        return;
    }
    systemLog(QString("Input now %1").arg(c->model().audioInput()));
    c->model().setAudioInput(input);
    // Comes after the model has its new input, since the controller itself is what gets handed on.
    RemoteClientManager::sharedInstance().updateController(*c);
    systemLog(QString("Input now %1").arg(input));
    c->update();
}

// "No device" may be shared by any number of strips. Other receivers are free while no strip in
// the shown list has that name.
bool ChannelStripViewController::wirelessItemEnabled(const QString& title) const {
    if (title == QLatin1String("No device")) return true;
    for (const auto& c : *controllers_)
        if (c && c->model().wirelessName() == title) return false;
    return true;
}

void ChannelStripViewController::updateWirelessMenu() {
    // Items are enabled when a popup opens (wirelessItemEnabled); nothing is kept.
    tableView_->viewport()->update();
}

void ChannelStripViewController::wirelessEdited(const QString& t) {
    ChannelStripController* c = rowController(selectedRow());
    if (!c) return;
    // The popup greyed out its items when it opened; this tests again against the assignments as
    // they are now.
    if (!wirelessItemEnabled(t)) {
        EditorDialogs::current().alert(
            this, QStringLiteral("Wireless device is already assigned to another channel strip."));
        return;
    }
    c->model().setWirelessName(t);
    // Client slots hold their own copies of strips, found by csID. Empty slots and slots without
    // this strip are passed over.
    for (RemoteClient* slot : RemoteClientManager::sharedInstance().clients())
        if (ChannelStripController* copy = slot ? slot->controllerByID(c->csID()) : nullptr)
            copy->model().setWirelessName(t);
    updateWirelessMenu();
}

// Works on the row of the edited cell, not on the selection. Item 3 means players[2].
void ChannelStripViewController::playerEdited(int clickedRow, int item) {
    ChannelStripController* c = rowController(clickedRow);
    if (!c) {
        systemLog(QStringLiteral("ROW wrong value!"));
        return;
    }
    auto& players = PlayerManager::sharedInstance().players();
    // Item 0, an index past the list and an empty player entry all end as null, and the strip then
    // stores "No player".
    Player* chosen =
        item > 0 && item - 1 < int(players.size()) ? players[size_t(item - 1)].get() : nullptr;
    const QString name = chosen ? chosen->displayName() : QStringLiteral("No player");
    c->model().setPlayerName(name);
    for (RemoteClient* slot : RemoteClientManager::sharedInstance().clients())
        if (ChannelStripController* copy = slot ? slot->controllerByID(c->csID()) : nullptr)
            copy->model().setPlayerName(name);
    // Clients get the performer's properties as well as the name; clearing the performer sends
    // nothing.
    if (chosen)
        RemoteClientManager::sharedInstance().sendToEveryone(
            PlistValue::dictionary({{"Command", "NewPlayer"}, {"Value", chosen->propertyDic()}}));
    c->update();
}

void ChannelStripViewController::panelChanged(const QString& t) {
    // Other text is ignored, so this edit can't store a third panel.
    if (t != QLatin1String("A") && t != QLatin1String("B")) return;
    const std::vector<int> rows = selectedRows();
    for (int r : rows)
        if (ChannelStripController* c = rowController(r)) c->model().setPanel(t);
    reload();
    selectRows(rows);
}

// Item 0 is stored as "None", items 1 to 24 as their decimal text, which data() converts back to
// find the colour. The same text goes to the strip's copies in the client slots.
void ChannelStripViewController::linkEdited(int item) {
    ChannelStripController* c = rowController(selectedRow());
    if (!c || item < 0 || item > 24) return;
    const QString group = item == 0 ? QStringLiteral("None") : QString::number(item);
    c->model().setLinkGroup(group);
    for (RemoteClient* slot : RemoteClientManager::sharedInstance().clients())
        if (ChannelStripController* copy = slot ? slot->controllerByID(c->csID()) : nullptr)
            copy->model().setLinkGroup(group);
}

// Reads the number at the start of a text and ignores what follows: "12dB" gives 12, "-3.5" gives
// -3, "abc" and a lone sign give 0. 5000000000 is clamped to the largest 32-bit value, but a
// number too long for 64 bits fails to convert and gives 0.
int ChannelStripViewController::intValue(const QString& text) {
    const QString t = text.trimmed();
    int end = 0;
    if (end < t.size() && (t[end] == '-' || t[end] == '+')) ++end;
    while (end < t.size() && t[end].isDigit()) ++end;
    bool ok = false;
    const qlonglong v = t.left(end).toLongLong(&ok);
    if (!ok) return 0;
    return int(std::clamp<qlonglong>(v, INT32_MIN, INT32_MAX));
}

// Limits a name to 10 characters, or to 10 plus "--" plus 3 when it holds exactly one "--".
// "Background Vox--Left" becomes "Background--Lef". With two or more separators the whole text is
// cut to 10.
QString ChannelStripViewController::cutName(const QString& text) {
    const QStringList parts = text.split(QStringLiteral("--"));
    if (parts.size() != 2) return text.size() >= 11 ? text.left(10) : text;
    const QString first = parts[0].size() >= 11 ? parts[0].left(10) : parts[0];
    const QString second = parts[1].size() >= 4 ? parts[1].left(3) : parts[1];
    return first + QStringLiteral("--") + second;
}

// Stores a typed name, pan or gain in the selected strip, then moves the selection one row down so
// that a column can be filled from top to bottom. Of the three, the name alone is also handed to
// RemoteClientManager here.
void ChannelStripViewController::textFieldCellDidChange(const QString& column,
                                                        const QString& text) {
    const int row = selectedRow();
    ChannelStripController* c = rowController(row);
    if (!c) return;  // no selected row: nothing to edit
    if (column == "name") {
        if (!mainLayoutShown()) return;
        c->model().setName(cutName(text));
        RemoteClientManager::sharedInstance().updateController(*c);
        c->update();
    } else if (column == "pan") {
        c->model().setPan(clampPan(intValue(text)));
    } else if (column == "gain") {
        c->model().setGain(clampGain(intValue(text)));
    } else {
        // An unknown column leaves before the selection moves.
        return;
    }
    // On the last row the selection stays where it is.
    if (row + 1 < int(controllers_->size())) {
        selectRows({row + 1});
        tableView_->setFocus();
    }
    // Uses the row that was edited, since the selection may already be on the next one.
    model_->dataChanged(model_->index(row, 0), model_->index(row, model_->columnCount() - 1));
}

// ---- client name

void ChannelStripViewController::clientNameChanged(const QString& text) {
    // The limit is 16 characters; the 17th is dropped as it is typed.
    if (text.size() >= 17) clientNameField_->setText(text.left(16));
}

QString ChannelStripViewController::clientNameText() const { return clientNameField_->text(); }

void ChannelStripViewController::clientNameEditingEnded() {
    // The master tab has no client slot to name.
    if (mainLayoutShown()) return;
    RemoteClientManager::sharedInstance()
        .client(segment_ - 1)
        ->setClientName(clientNameField_->text());
    systemLog(QString("controlTextDidEndEditing: stringValue == %1").arg(clientNameField_->text()));
    updateClientNames();
}

// ---- memory estimate

void ChannelStripViewController::updateMemoryLabel() {
    // Counts the master's strips with history whichever tab is shown, because the estimate
    // concerns this machine's memory.
    int n = 0;
    for (const auto& c : ChannelStripManager::sharedInstance().channelStripControllers())
        if (c && c->model().audioHistory()) ++n;
    // Integer division: the setting is divided by 10 to give whole seconds, and a remainder is
    // dropped.
    const int seconds = UserSettingsManager::sharedInstance().longRingBufLen / 10;
    // Four bytes per sample. 3600 seconds at 48000 Hz for 10 strips come to 6.912e9 bytes, shown
    // as 6.91GB.
    const float bytes =
        float(seconds) * float(StripEditEngine::current().sampleRate()) * float(n) * 4.0f;
    const double usage = double(int64_t(bytes)) / 1e9;
    // Installed memory, in the same decimal gigabytes as the usage, so that the two can be
    // compared.
    const double physical = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGE_SIZE)) / 1e9;
    memoryLabel_->setText(QString::asprintf("Audio memory usage %.02fGB", usage));
    QPalette pal = memoryLabel_->palette();
    // Red above half of the installed memory: on a machine with 16 GB, from just over 8.
    pal.setColor(QPalette::WindowText, usage > physical * 0.5 ? Qt::red : Qt::black);
    memoryLabel_->setPalette(pal);
}

QString ChannelStripViewController::memoryText() const { return memoryLabel_->text(); }
QColor ChannelStripViewController::memoryColor() const {
    return memoryLabel_->palette().color(QPalette::WindowText);
}

// ---------------------------------------------------------------- applying

bool ChannelStripViewController::checkOutputs() const {
    // Collects left channels counted from 0 and fails on the first one that appears twice. Pairs
    // start on even channels, so comparing left channels is enough.
    std::vector<int> lefts;
    const int monitor = StripEditEngine::current().outputChannel();
    if (monitor >= 0) lefts.push_back(monitor);
    for (RemoteClient* slot : RemoteClientManager::sharedInstance().clients()) {
        // Clients without an output hold -1 and can't collide with anyone.
        if (!slot || slot->isMasterClient() || slot->audioOutput() <= 0) continue;
        // Brings the client's count from 1 to the engine's count from 0: a client with 3 and a
        // master on 2 both mean "3-4" and collide.
        const int left = slot->audioOutput() - 1;
        if (std::find(lefts.begin(), lefts.end(), left) != lefts.end()) return false;
        lefts.push_back(left);
    }
    return true;
}

// The result says whether the window really closed; closeEvent can refuse.
bool ChannelStripViewController::closeClicked() { return close(); }

void ChannelStripViewController::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open so that the outputs can be corrected. closed() is
    // emitted after a successful apply and not otherwise.
    if (!applyEdits()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    emit closed();
}

void ChannelStripViewController::keyPressEvent(QKeyEvent* event) {
    // Takes the same path as the Close button, so Escape applies the edits and doesn't discard
    // them.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ChannelStripViewController::applyEdits() {
    // Tested before the engine is stopped, so a refusal leaves the audio running.
    if (!checkOutputs()) {
        EditorDialogs::current().alert(
            this, QStringLiteral("One output channel pair can only be assigned to one client or "
                                 "master at a time!"));
        return false;
    }
    StripEditEngine& engine = StripEditEngine::current();
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    // The engine stays stopped while outputs, inputs and client slots are rebuilt, and starts
    // again after the edit notification has gone out.
    engine.stopListening();
    PlaybackManager::sharedInstance().setDelayInSamples(0);
    rcm.setMonitorOutputChannel(engine.outputChannel());
    // The argument is evaluated first, so the map is built with the monitor channel set on the
    // line above.
    engine.mapOutputChannels(rcm.updateOutputChannelMap());
    csm.updateChannels();
    engine.mapChannels();
    StripEdits::refreshClientSlots();
    csm.updateClients();
    StripEdits::postChannelStripsEdited();
    engine.startListening();
    StripEdits::checkInputChannels();
    return true;
}

// The row numbers are kept twice. acceptDrop works from sourceIndex_; the archived copy gives the
// drag its data type, by which the table recognises it. The caller takes ownership of the returned
// object.
QMimeData* ChannelStripViewController::writeRows(const std::vector<int>& rows) {
    PlistValue set = PlistValue::array();
    for (int r : rows) set.append(PlistValue::integer(r));
    auto* data = new QMimeData();
    data->setData(QStringLiteral("MyDataType"), KeyedArchiver::archive(set));
    sourceIndex_ = rows;
    return data;
}

// Moves the remembered rows so that they land before row r, counted in the list as it was before
// the move. Returns false when nothing moves; the engine is restarted on both ways out.
bool ChannelStripViewController::acceptDrop(int r) {
    StripEditEngine& engine = StripEditEngine::current();
    engine.stopListening();
    std::vector<int> rows;
    for (int i : sourceIndex_)
        if (i >= 0 && i < int(controllers_->size())) rows.push_back(i);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // A drop beyond the last row lands after it.
    r = std::clamp(r, 0, int(controllers_->size()));
    // Dropping onto the position of a dragged row changes nothing: with rows 2 and 3 dragged, a
    // drop at 3 is refused.
    if (rows.empty() || std::find(rows.begin(), rows.end(), r) != rows.end()) {
        engine.startListening();
        return false;
    }
    // Lowered by the dragged rows above the drop row: the block lands where it was dropped.
    const int before = int(std::count_if(rows.begin(), rows.end(), [r](int i) { return i < r; }));
    // With six rows, dragging 1 and 4 to row 5 lowers r by 2 to 3. The rows left are 0, 2, 3, 5,
    // and inserting at 3 gives 0, 2, 3, 1, 4, 5.
    r -= before;
    const bool mainList =
        controllers_ == &ChannelStripManager::sharedInstance().channelStripControllers();
    // Taken before the list changes; rearrangeLevels needs the csIDs in both the old and the new
    // order.
    std::vector<int64_t> oldOrder;
    for (const auto& c : *controllers_) oldOrder.push_back(c->csID());
    ControllerList moved;
    for (int i : rows) moved.push_back((*controllers_)[size_t(i)]);
    // Erases from the highest row down, so the remaining row numbers stay valid.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        controllers_->erase(controllers_->begin() + *it);
    controllers_->insert(controllers_->begin() + r, moved.begin(), moved.end());
    std::vector<int64_t> newOrder;
    for (const auto& c : *controllers_) newOrder.push_back(c->csID());
    // Reordering a client's list leaves the level order alone; it follows the main list.
    if (mainList) LongBufferManager::sharedInstance().rearrangeLevels(oldOrder, newOrder);
    reload();
    std::vector<int> sel;
    // The block now sits together from r on, even if its rows were apart before. It is selected
    // again because reload() cleared the selection.
    for (int i = 0; i < int(moved.size()); ++i) sel.push_back(r + i);
    selectRows(sel);
    engine.startListening();
    return true;
}

}  // namespace ks
