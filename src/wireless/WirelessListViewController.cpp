/*
 * Lets the user edit the receiver address list and shows which addresses answer a ping. The dialog
 * works directly on the manager's list: the table model reads it through a pointer, and the
 * buttons, cell edits and make popups change it in place. After such changes reload brings the
 * model and the popups back in line with it. While the dialog is visible a timer probes one
 * address per tick, and results collect in answered_, which the Ping column reads. The Close
 * button saves the list and starts a discovery pass.
 */
#include "wireless/WirelessListViewController.h"

#include "platform/Log.h"
#include "wireless/EchoProbeHelper.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessManager.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

namespace ks {

// ---------------------------------------------------------------- model

QString ReceiverListModel::columnIdentifier(int column) {
    switch (column) {
        case ColumnIP: return QStringLiteral("IP");
        case ColumnDeviceType: return QStringLiteral("DEVICE_TYPE");
        case ColumnPing: return QStringLiteral("PING");
        default: return {};
    }
}

// Holds plain pointers to the list and the set of answering addresses, so both must outlive the
// model. shownRows_ is the row count last announced to the view; the list may change size behind
// it until reload is called.
ReceiverListModel::ReceiverListModel(ReceiverAddressList* list, const QSet<QString>* answered, QObject* parent)
    : QAbstractTableModel(parent), list_(list), answered_(answered), shownRows_(static_cast<int>(list->size())) {}

// A valid parent has no children, as Qt expects of a flat table.
int ReceiverListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows_; }

int ReceiverListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ReceiverListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // The list can shrink before reload tells the view, so a row the view still believes in may be
    // past the end.
    if (index.row() >= list_->size()) {
        systemLog(QStringLiteral("internal error!"));
        return {};
    }
    const ReceiverAddress& e = list_->at(index.row());
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (index.column()) {
            case ColumnIP: return e.address;
            case ColumnDeviceType:
                // The edit role yields the raw make number and the display role its name.
                return role == Qt::EditRole ? QVariant(e.make) : QVariant(addresslist::makeName(e.make));
            case ColumnPing: return answered_->contains(e.address) ? QStringLiteral("OK") : QString();
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() == ColumnPing) return int(Qt::AlignCenter);
    return {};
}

QVariant ReceiverListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, o, role);
    switch (section) {
        case ColumnIP: return QStringLiteral("IP Address");
        case ColumnDeviceType: return QStringLiteral("Receiver make");
        case ColumnPing: return QStringLiteral("Ping");
    }
    return {};
}

Qt::ItemFlags ReceiverListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == ColumnIP) f |= Qt::ItemIsEditable;
    return f;
}

// Stores nothing itself: the text goes to the callback, which validates it and refreshes the
// table. The return value is true even if the callback rejects the text.
bool ReceiverListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != ColumnIP) return false;
    if (onAddressEdited) onAddressEdited(index.row(), value.toString());
    return true;
}

void ReceiverListModel::reload() {
    const int rows = static_cast<int>(list_->size());
    // A changed row count needs a full reset, which also makes the view discard its popups. With
    // the same count a data change is enough and keeps the popups and the selection.
    if (rows != shownRows_) {
        beginResetModel();
        shownRows_ = rows;
        endResetModel();
    } else if (rows > 0) {
        emit dataChanged(index(0, 0), index(rows - 1, ColumnCount - 1));
    }
}

// ---------------------------------------------------------------- table

IPListTableView::IPListTableView(QWidget* parent) : QTableView(parent) {}

// Checks the text first and the row second, and changes the list only when both pass. The entry
// keeps its make, and the delegate receives the normalised address rather than the typed text.
// devices is null until the dialog is first shown, hence the test.
bool IPListTableView::addressEdited(int row, const QString& text) {
    systemLog(QStringLiteral("Editing IP  to %1 at row %2").arg(text).arg(row));
    const auto normalised = addresslist::normaliseAddress(text);
    if (!normalised) {
        systemLog(QStringLiteral("Wrong format!!"));
        return false;
    }
    if (!devices || row < 0 || row >= devices->size()) {
        systemLog(QStringLiteral("Not enough devices"));
        return false;
    }
    (*devices)[row] = {*normalised, (*devices)[row].make};
    if (addressDelegate) addressDelegate(*normalised);
    return true;
}

// ---------------------------------------------------------------- editor

namespace {
// The replacement panels live in function-local statics, so they are shared by all dialogs and
// exist from first use. While one is empty, the standard Qt file dialog runs instead.
WirelessListViewController::FilePanel& openPanel() {
    static WirelessListViewController::FilePanel p;
    return p;
}
WirelessListViewController::FilePanel& savePanel() {
    static WirelessListViewController::FilePanel p;
    return p;
}

QString runOpenPanel(QWidget* parent, const QString& suffix) {
    if (openPanel()) return openPanel()(parent, suffix);
    return QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("*.%1").arg(suffix));
}

QString runSavePanel(QWidget* parent, const QString& suffix) {
    if (savePanel()) return savePanel()(parent, suffix);
    QFileDialog d(parent);
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setNameFilter(QStringLiteral("*.%1").arg(suffix));
    // Adds the suffix when the user types none: "stage" is returned as "stage.kip".
    d.setDefaultSuffix(suffix);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
    return d.selectedFiles().first();
}
}  // namespace

void WirelessListViewController::setOpenPanel(FilePanel panel) { openPanel() = std::move(panel); }
void WirelessListViewController::setSavePanel(FilePanel panel) { savePanel() = std::move(panel); }

WirelessListViewController::WirelessListViewController(WirelessManager& manager, QWidget* parent)
    : QDialog(parent), manager_(manager) {
    setWindowTitle(QStringLiteral("Receivers"));
    setWindowModality(Qt::WindowModal);

    table_ = new IPListTableView(this);
    model_ = new ReceiverListModel(&manager_.deviceIPs(), &answered_, this);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::SelectedClicked);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setSectionResizeMode(ReceiverListModel::ColumnIP, QHeaderView::Interactive);
    table_->horizontalHeader()->setSectionResizeMode(ReceiverListModel::ColumnDeviceType, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(ReceiverListModel::ColumnPing, QHeaderView::Fixed);
    table_->setColumnWidth(ReceiverListModel::ColumnIP, 150);
    table_->setColumnWidth(ReceiverListModel::ColumnPing, 60);
    model_->onAddressEdited = [this](int row, const QString& text) {
        table_->addressEdited(row, text);
        // The reload is queued so that it runs after the view has finished committing its cell
        // editor, not in the middle of setData. It also runs after a rejected edit, which puts the
        // stored address back on screen.
        QMetaObject::invokeMethod(this, &WirelessListViewController::reload, Qt::QueuedConnection);
    };
    // A reset removes the widgets set on the cells, so the popups have to be built again. This
    // connection is made after setModel, so the view's own reset handling runs first and does not
    // remove the new ones.
    connect(model_, &QAbstractItemModel::modelReset, this, &WirelessListViewController::syncMakePopups);

    auto* add = new QPushButton(QStringLiteral("+"), this);
    auto* remove = new QPushButton(QStringLiteral("\u2212"), this);
    auto* load = new QPushButton(QStringLiteral("Load\u2026"), this);
    auto* save = new QPushButton(QStringLiteral("Save As\u2026"), this);
    auto* import = new QPushButton(QStringLiteral("Import CSV\u2026"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    add->setObjectName(QStringLiteral("addButton"));
    remove->setObjectName(QStringLiteral("removeButton"));
    load->setObjectName(QStringLiteral("loadButton"));
    save->setObjectName(QStringLiteral("saveButton"));
    import->setObjectName(QStringLiteral("importButton"));
    close->setObjectName(QStringLiteral("closeButton"));
    close->setDefault(true);
    add->setFixedWidth(32);
    remove->setFixedWidth(32);
    connect(add, &QPushButton::clicked, this, &WirelessListViewController::addClicked);
    connect(remove, &QPushButton::clicked, this, &WirelessListViewController::removeClicked);
    connect(load, &QPushButton::clicked, this, &WirelessListViewController::loadClicked);
    connect(save, &QPushButton::clicked, this, &WirelessListViewController::saveAsClicked);
    connect(import, &QPushButton::clicked, this, &WirelessListViewController::importFromWWB);
    connect(close, &QPushButton::clicked, this, &WirelessListViewController::closeClicked);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addSpacing(12);
    buttons->addWidget(load);
    buttons->addWidget(save);
    buttons->addWidget(import);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);
    resize(560, 360);

    // Only connected here; showEvent starts the timer and hideEvent stops it.
    connect(&pingTimer_, &QTimer::timeout, this, &WirelessListViewController::pingNext);
    syncMakePopups();
}

WirelessListViewController::~WirelessListViewController() { pingTimer_.stop(); }

// Gives each row a make popup and selects the stored make in it, reusing a popup that is already
// there. Both limits in the loop matter because the model's row count and the list size can differ
// until the next reload.
void WirelessListViewController::syncMakePopups() {
    ReceiverAddressList& list = manager_.deviceIPs();
    const int rows = model_->rowCount();
    for (int row = 0; row < rows && row < list.size(); ++row) {
        const QModelIndex idx = model_->index(row, ReceiverListModel::ColumnDeviceType);
        auto* combo = qobject_cast<QComboBox*>(table_->indexWidget(idx));
        if (!combo) {
            combo = new QComboBox;
            combo->addItems(addresslist::makeNames());
            // activated fires for a choice by the user, not for setCurrentIndex, so filling in the
            // popup never writes back to the list.
            connect(combo, &QComboBox::activated, this, [this, combo](int make) {
                // The popup's row is read when it is used, so popups stay right after removals.
                for (int r = 0; r < model_->rowCount(); ++r) {
                    if (table_->indexWidget(model_->index(r, ReceiverListModel::ColumnDeviceType)) == combo) {
                        deviceTypeChanged(r, make);
                        return;
                    }
                }
            });
            // The table takes ownership of the popup, which is why it is created without a parent.
            table_->setIndexWidget(idx, combo);
        }
        QSignalBlocker block(combo);
        const int make = list[row].make;
        // The popup row is the make number itself, so make 2 selects the third entry. A number
        // outside the popup shows as no selection, and the stored value stays untouched.
        combo->setCurrentIndex(make >= 0 && make < combo->count() ? make : -1);
    }
}

// The model goes first, since syncMakePopups relies on its updated row count. After a reset the
// popups have already been rebuilt through the signal, and this second call finds them in place.
void WirelessListViewController::reload() {
    model_->reload();
    syncMakePopups();
}

void WirelessListViewController::probe(const QString& address) {
    EchoProbeHelper::ping(address, this, [this](const QString& a, bool ok) { pingResult(a, ok); });
}

void WirelessListViewController::addClicked() {
    const QString address = addresslist::addEntry(manager_.deviceIPs());
    // An empty string from addEntry means there is no address to probe; the table is refreshed
    // either way.
    if (!address.isEmpty()) probe(address);
    reload();
}

void WirelessListViewController::removeClicked() {
    QList<int> rows;
    for (const QModelIndex& i : table_->selectionModel()->selectedRows()) rows.append(i.row());
    // Rows are removed from the highest down so that a removal does not shift those still to come:
    // for rows 1 and 3, taking 1 first would turn 3 into 2. The sort also puts duplicates side by
    // side, as std::unique needs.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    ReceiverAddressList& list = manager_.deviceIPs();
    for (int r : rows)
        if (r >= 0 && r < list.size()) list.removeAt(r);
    table_->clearSelection();
    reload();
}

void WirelessListViewController::deviceTypeChanged(int row, int make) {
    ReceiverAddressList& list = manager_.deviceIPs();
    if (row < 0 || row >= list.size()) {
        systemLog(QStringLiteral("Not enough devices"));
        return;
    }
    // Replaces the make and keeps the address. No reload is needed because the popup already shows
    // the choice.
    list[row] = {list[row].address, make};
}

void WirelessListViewController::loadClicked() {
    const QString path = runOpenPanel(this, QStringLiteral("kip"));
    // A cancelled panel returns an empty path, and the list stays as it is.
    if (path.isEmpty()) return;
    systemLog(QStringLiteral("%1").arg(QUrl::fromLocalFile(path).toString()));
    if (addresslist::loadKip(manager_.deviceIPs(), path)) reload();
}

void WirelessListViewController::saveAsClicked() {
    const QString path = runSavePanel(this, QStringLiteral("kip"));
    if (path.isEmpty()) return;
    addresslist::saveKip(manager_.deviceIPs(), path);
}

void WirelessListViewController::importFromWWB() {
    const QString path = runOpenPanel(this, QStringLiteral("csv"));
    if (path.isEmpty()) return;
    // Zero still counts as a successful import and refreshes the table; a negative result does
    // not.
    if (addresslist::importCsvFile(manager_.deviceIPs(), path) >= 0) reload();
}

// Saves before starting discovery and closing. Dismissing the dialog with Escape does not come
// through here, so that path neither saves nor starts a pass, although the edits are already in
// the manager's list.
void WirelessListViewController::closeClicked() {
    manager_.saveDeviceIPs();
    manager_.doDiscovery();
    accept();
}

// Probes an edited address right away instead of waiting for its turn in the rotation.
void WirelessListViewController::addressAdded(const QString& address) { probe(address); }

// Reloads only when an address starts or stops answering. Probes go out on every tick, so
// refreshing on each result would redraw the table constantly. Results are kept by address, so two
// rows with the same address show the same state.
void WirelessListViewController::pingResult(const QString& address, bool success) {
    bool changed = false;
    if (success && !answered_.contains(address)) {
        answered_.insert(address);
        changed = true;
    } else if (!success && answered_.contains(address)) {
        answered_.remove(address);
        changed = true;
    }
    if (changed) reload();
}

void WirelessListViewController::pingNext() {
    // Covers a tick that arrives after hiding has begun.
    if (killing_) {
        systemLog(QStringLiteral("Not pinging anymore"));
        return;
    }
    const ReceiverAddressList& list = manager_.deviceIPs();
    if (list.isEmpty()) return;
    // The remainder keeps the index valid when the list grows or shrinks between ticks: counter 7
    // with three entries probes index 1. At the default 100 ms tick, ten entries are each probed
    // once a second.
    const ReceiverAddress& e = list.at(pingCounter_ % list.size());
    if (!e.address.isEmpty()) probe(e.address);
    // Advances past an empty address too, so a blank entry cannot hold up the rotation.
    ++pingCounter_;
}

void WirelessListViewController::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The table gets its list and delegate on each show, before the reload and the first tick.
    // Clearing killing_ lets probing resume after an earlier hide.
    table_->devices = &manager_.deviceIPs();
    table_->addressDelegate = [this](const QString& a) { addressAdded(a); };
    killing_ = false;
    reload();
    pingCounter_ = 0;
    pingTimer_.start(WirelessTiming::pingTickMs);
}

void WirelessListViewController::hideEvent(QHideEvent* e) {
    // Set before the timer stops, so pingNext already refuses to probe from this point on.
    killing_ = true;
    pingTimer_.stop();
    QDialog::hideEvent(e);
}

}  // namespace ks
