/*
 * Shows the shared performer list as a table and runs the commands that edit, remove, load, save
 * and compress its records. The records stay in PlayerManager; the table holds only their names,
 * one row per record in list order, so a row number is also a list index. reload() rebuilds the
 * rows after a command and, while the window is shown, on the manager's notices. closeClicked()
 * writes the list to the user defaults.
 */
#include "app/PlayerListViewController.h"

#include "platform/BoundedText.h"
#include "app/Alerts.h"
#include "app/PlayerViewController.h"
#include "performers/Player.h"
#include "performers/PlayerManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <vector>

namespace ks {

// WA_DeleteOnClose destroys the window when it closes, so a plain pointer to it must not be used
// after that.
PlayerListViewController::PlayerListViewController(QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Performers"));
    resize(420, 480);
    auto* root = new QVBoxLayout(this);
    tableView_ = new QTableWidget(0, 1, this);
    tableView_->setHorizontalHeaderLabels({QStringLiteral("Performer")});
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->verticalHeader()->hide();
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    root->addWidget(tableView_, 1);
    auto* row = new QHBoxLayout;
    // Buttons stand in the order of these calls; the stretch added before the last one pushes
    // Close to the right edge.
    auto button = [&](const QString& title, void (PlayerListViewController::*slot)()) {
        auto* b = new QPushButton(title, this);
        connect(b, &QPushButton::clicked, this, slot);
        row->addWidget(b);
        return b;
    };
    button(QStringLiteral("Add"), &PlayerListViewController::addClicked);
    button(QStringLiteral("Edit"), &PlayerListViewController::editClicked);
    button(QStringLiteral("Remove"), &PlayerListViewController::removeClicked);
    button(QStringLiteral("Load..."), &PlayerListViewController::loadClicked);
    button(QStringLiteral("Save As..."), &PlayerListViewController::saveAsClicked);
    button(QStringLiteral("Compress"), &PlayerListViewController::compress);
    row->addStretch(1);
    button(QStringLiteral("Close"), &PlayerListViewController::closeClicked);
    root->addLayout(row);
    connect(tableView_, &QTableWidget::cellDoubleClicked, this, [this](int r, int) { showPlayer(r); });
}

// The observers capture this, so they must be gone before the object is.
PlayerListViewController::~PlayerListViewController() { NotificationCenter::defaultCenter().removeObservers(this); }

void PlayerListViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Dropping the old observers first keeps a repeated show event from registering them twice,
    // which would run reload() twice for each notice.
    NotificationCenter::defaultCenter().removeObservers(this);
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("playerUpdated"),
                                                    [this](const Notification&) { reload(); }, this);
    NotificationCenter::defaultCenter().addObserver(QString::fromUtf8(PlayerManager::kListChangedNotification),
                                                    [this](const Notification&) { reload(); }, this);
    // Catches up with changes made while the window was hidden and had no observers.
    reload();
}

void PlayerListViewController::hideEvent(QHideEvent* event) {
    NotificationCenter::defaultCenter().removeObservers(this);
    QWidget::hideEvent(event);
}

// A null record still gets a row, with empty text, because skipping it would shift every later row
// away from its list index. setItem() deletes the item it replaces, so rebuilding does not pile up
// items.
void PlayerListViewController::reload() {
    const auto& players = PlayerManager::sharedInstance().players();
    tableView_->setRowCount(int(players.size()));
    for (int r = 0; r < int(players.size()); ++r) {
        const QString text = players[size_t(r)] ? singleLine(players[size_t(r)]->displayName()) : QString();
        tableView_->setItem(r, 0, new QTableWidgetItem(text));
    }
}

// An index outside the list gives a null record, which never counts as the one being edited; the
// index is then passed on to a new window as it is.
PlayerViewController* PlayerListViewController::showPlayer(int p) {
    const auto& players = PlayerManager::sharedInstance().players();
    const std::shared_ptr<Player> record = p >= 0 && p < int(players.size()) ? players[size_t(p)] : nullptr;
    // The performer being edited already: its window comes forward with what was typed.
    if (record && playerWindow_ && !playerWindow_->isClosed() && playerWindow_->player() == record) {
        playerWindow_->raise();
        playerWindow_->activateWindow();
        return playerWindow_;
    }
    // Another performer's window is closed first, so this list keeps one editor open at a time.
    if (playerWindow_ && !playerWindow_->isClosed()) playerWindow_->close();
    auto* w = new PlayerViewController(this);
    w->setReadOnly(false);
    w->setPlayerIndex(p);
    playerWindow_ = w;
    w->show();
    w->raise();
    return w;
}

void PlayerListViewController::editClicked() {
    const int r = tableView_->currentRow();
    const auto& selected = tableView_->selectionModel()->selectedRows();
    const int count = int(PlayerManager::sharedInstance().players().size());
    // Qt keeps the current row apart from the selection: a Ctrl-click can deselect a row that
    // stays current, so both are checked. The count guards against a list that has become shorter
    // than the table. With several rows selected, the current one is opened.
    if (selected.isEmpty() || r < 0 || r >= count) {
        Alerts::current().alert(this, QString::fromLatin1(kSelectFirstText));
        return;
    }
    showPlayer(r);
}

void PlayerListViewController::removeClicked() {
    // The chosen records, taken out by identity: an open performer window
    // keeps its own record whatever moves in the list.
    PlayerManager& pm = PlayerManager::sharedInstance();
    const auto& players = pm.players();
    // The records are collected before anything is removed. Removing by row number would go
    // astray: once row 1 is out, number 3 means the former row 4. The shared_ptr copies also keep
    // the records alive while the list changes.
    std::vector<std::shared_ptr<Player>> gone;
    for (const QModelIndex& i : tableView_->selectionModel()->selectedRows())
        if (i.row() >= 0 && i.row() < int(players.size())) gone.push_back(players[size_t(i.row())]);
    // The selection goes by row, so if it were kept it would pass to the performers that move up,
    // and the next Remove would take them.
    tableView_->clearSelection();
    pm.removePlayers(gone);
    reload();
}

void PlayerListViewController::loadClicked() {
    const QString path = Alerts::current().openFile(this, QStringLiteral("Load performers"), QString(),
                                                    {QStringLiteral("pla")});
    if (path.isEmpty()) return;
    auto& pm = PlayerManager::sharedInstance();
    // alert() answers with the index of the button: 0 is "Yes, delete", and any other answer keeps
    // the present records.
    if (Alerts::current().alert(this, QString::fromLatin1(kDeleteOldText),
                                {QStringLiteral("Yes, delete"), QStringLiteral("No")}) == 0)
        pm.removeAllPlayers();
    systemLog(path);
    // Checked before parsing so that an oversized file is never read into memory. A file that does
    // not exist has size 0 here and goes on to the read below.
    if (QFileInfo(path).size() > kMaxListFileBytes) {
        systemLog(QStringLiteral("Performer list file too large; not read"));
        reload();
        return;
    }
    QString error;
    const std::optional<PlistValue> list = plist::readFile(path, &error);
    // Catches a file that cannot be read as well as a readable one whose top level is not an
    // array.
    if (!list || !list->isArray()) {
        systemLog(QStringLiteral("Not a performer list: %1").arg(error));
        reload();
        return;
    }
    pm.updateFromArray(*list);
    reload();
}

void PlayerListViewController::saveAsClicked() {
    const QString path = Alerts::current().saveFile(this, QStringLiteral("Save performers"),
                                                    QStringLiteral("Performers.pla"), {QStringLiteral("pla")});
    if (path.isEmpty()) return;
    // Writes the same property array that closeClicked() stores in the user defaults, here as XML;
    // loadClicked() reads such a file back.
    if (!plist::writeFile(path, PlayerManager::propertyArray(), plist::Format::Xml))
        systemLog(QStringLiteral("Performer list not written: %1").arg(path));
}

// Works on the whole list, not on the selected rows, and only after the first button (index 0) is
// chosen. Null records are skipped.
void PlayerListViewController::compress() {
    if (Alerts::current().alert(this, QString::fromLatin1(kCompressText),
                                {QStringLiteral("Ok, compress"), QStringLiteral("Cancel")}) != 0)
        return;
    for (const auto& p : PlayerManager::sharedInstance().players())
        if (p) p->compressImageIfNeeded();
    Alerts::current().alert(this, QString::fromLatin1(kCompressedText));
    reload();
}

// close() on a WA_DeleteOnClose window deletes it later, from the event loop, so this function can
// still finish. What follows touches no members: propertyArray() is static and the defaults are
// shared.
void PlayerListViewController::closeClicked() {
    close();
    UserDefaults& d = UserDefaults::standard();
    d.setValue(QStringLiteral("players"), PlayerManager::propertyArray());
    d.synchronize();
}

}  // namespace ks
