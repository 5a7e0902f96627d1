/*
 * Fills a one-column table from the snapshot manager's list and turns a press or a key move on a
 * row into a recall. Both paths end in chooseRow, which finds the record through the weak pointer
 * kept for that row, makes it current and posts two notifications. reload rebuilds the table and
 * those pointers together, then marks the current row; selection changes made by code run with
 * selectingFromCode_ set, so they recall nothing. Observers are added in the constructor, dropped
 * on hide and added again on the next show, while the application event filter lives only from
 * show to hide.
 */
#include "views/SnapshotSelectorViewController.h"

#include "chat/ChatSupport.h"
#include "core/UserSettingsManager.h"
#include "platform/NotificationCenter.h"
#include "snapshots/SnapshotManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ks {

namespace {

// A table in which a space never starts type-to-select.
class SnapshotTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    // True while the base class handles a press. The press also moves the current row, and without
    // this flag the same click would recall the snapshot twice.
    bool inMousePress = false;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        inMousePress = true;
        // The base class both moves the current row and emits pressed inside this call. The flag
        // mutes only the row-change handler, so pressed still gets through.
        QTableWidget::mousePressEvent(e);
        inMousePress = false;
    }
    void keyboardSearch(const QString& search) override {
        // Other typed characters still search, and a match moves the current row, which recalls
        // that snapshot.
        if (search == QStringLiteral(" ")) return;
        QTableWidget::keyboardSearch(search);
    }
};

}  // namespace

SnapshotSelectorViewController::SnapshotSelectorViewController(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("snapshotSelector"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The constructor casts table_ back to SnapshotTable further down, so the object made here has
    // to stay of that type.
    table_ = new SnapshotTable(0, 1, this);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    layout->addWidget(table_);
    setMinimumSize(100, 100);
    resize(220, 300);

    // Every selection the operator makes (click or key) recalls its row;
    // selections made from code are marked and post nothing.
    // A press recalls its row even when that row is already selected; keys
    // recall through the change of the current row.
    auto* table = static_cast<SnapshotTable*>(table_);
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, table](const QModelIndex& current, const QModelIndex&) {
                // Moves made by code, moves that belong to a press and moves to no row at all are
                // dropped; what remains is the keyboard.
                if (selectingFromCode_ || table->inMousePress || !current.isValid()) return;
                chooseRow(current.row());
            });
    connect(table_, &QAbstractItemView::pressed, this, [this](const QModelIndex& index) {
        if (index.isValid()) chooseRow(index.row());
    });

    // Sets observingSnapshots_, so the first showEvent does not register the same observers again.
    observeSnapshots();
    reload();
    updateTitle();
}

SnapshotSelectorViewController::~SnapshotSelectorViewController() {
    NotificationCenter::defaultCenter().removeObservers(this);
    // qApp is null once the application object is gone, hence the second test.
    if (watchingWindows_ && qApp) qApp->removeEventFilter(this);
}

QString SnapshotSelectorViewController::rowText(int row) {
    const auto& list = SnapshotManager::sharedInstance().snapshots();
    QString title;
    if (row >= 0 && row < static_cast<int>(list.size())) title = list[row]->title();
    if (title.isNull()) title = QStringLiteral("");
    // Numbers count from 1: row 0 titled "Intro" reads "1: Intro". A row outside the list still
    // gets its number, so row 5 of a list of 3 gives "6: " with no title.
    return QStringLiteral("%1: %2").arg(row + 1).arg(title);
}

void SnapshotSelectorViewController::reload() {
    const auto& list = SnapshotManager::sharedInstance().snapshots();
    const int n = static_cast<int>(list.size());
    // Emptying and resizing the table can move the current row, which would otherwise look like a
    // key move and recall a snapshot.
    selectingFromCode_ = true;
    table_->clearContents();
    table_->setRowCount(n);
    // Kept in row order, so entry r is the record shown in row r even after the manager's list has
    // been reordered. The pointers are weak and keep no removed snapshot alive.
    rowSnapshots_.assign(list.begin(), list.end());
    for (int r = 0; r < n; ++r) table_->setItem(r, 0, new QTableWidgetItem(rowText(r)));
    selectingFromCode_ = false;
    selectCurrent();
}

void SnapshotSelectorViewController::selectCurrent() {
    const int index = SnapshotManager::indexOfSelectedSnapshot();
    if (index >= 0 && index < table_->rowCount()) {
        selectRowFromCode(index);
    } else {
        // Without a valid current snapshot the current index is cleared along with the selection,
        // so a later key move to any row counts as a change.
        selectingFromCode_ = true;
        table_->clearSelection();
        table_->setCurrentIndex(QModelIndex());
        selectingFromCode_ = false;
    }
}

void SnapshotSelectorViewController::selectRowFromCode(int row) {
    // A row outside the table leaves the present mark alone, whereas selectCurrent removes it.
    if (row < 0 || row >= table_->rowCount()) return;
    selectingFromCode_ = true;
    table_->clearSelection();
    table_->setCurrentCell(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selectingFromCode_ = false;
}

void SnapshotSelectorViewController::updateTitle() {
    setWindowTitle(QStringLiteral("%1 snapshots").arg(SnapshotManager::sharedInstance().snapshots().size()));
}

void SnapshotSelectorViewController::chooseRow(int row) {
    if (UserSettingsManager::sharedInstance().isLocked) return;  // the screen lock covers the picker too
    SnapshotManager& sm = SnapshotManager::sharedInstance();
    if (row < 0 || row >= static_cast<int>(rowSnapshots_.size())) return;
    // The shared pointer taken here keeps the snapshot alive through both posts, even if an
    // observer changes the list meanwhile.
    std::shared_ptr<Snapshot> chosen = rowSnapshots_[size_t(row)].lock();
    const auto& list = sm.snapshots();
    // A record can be out of the list and still be held elsewhere, so being alive is not enough.
    // The search compares identity, and equal titles cannot be confused.
    const auto it = chosen ? std::find(list.begin(), list.end(), chosen) : list.end();
    if (it == list.end()) {
        // The row shows a snapshot that has left the list: nothing is recalled.
        reload();
        return;
    }
    // The posted index is the place in the list now, not the row: if the record in row 2 has since
    // moved to the front, 0 is posted.
    const int index = static_cast<int>(it - list.begin());
    // Comes before the posts, so that observers asking the manager find the chosen snapshot as the
    // current one.
    sm.setCurrentSnapshot(chosen);
    NotificationCenter& nc = NotificationCenter::defaultCenter();
    nc.post(QStringLiteral("snapshotSelected"), {{QStringLiteral("index"), index}}, this);
    const QString title = chosen->title().isNull() ? QStringLiteral("") : chosen->title();
    nc.post(QStringLiteral("ChatMessage"), {{QStringLiteral("message"), title},
                                            {QStringLiteral("sender"), QString::fromLatin1(kChangedSender)},
                                            {QStringLiteral("recipient"), QStringLiteral("All")},
                                            {QStringLiteral("type"), kSnapshotMessageType}});
}

void SnapshotSelectorViewController::observeSnapshots() {
    NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("SnapshotsUpdated"),
        [this](const Notification&) {
            reload();
            updateTitle();
        },
        this);
    // A show load picks its current snapshot after replacing the list: the
    // rows follow at once, the mark once the load is through.
    NotificationCenter::defaultCenter().addObserver(
        QString::fromUtf8(SnapshotManager::kListChangedNotification),
        [this](const Notification&) {
            reload();
            updateTitle();
            // Runs on a later pass of the event loop. With this as its context, the call is
            // dropped if the picker is destroyed first.
            QTimer::singleShot(0, this, [this] { selectCurrent(); });
        },
        this);
    observingSnapshots_ = true;
}

void SnapshotSelectorViewController::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    chat::restoreFrame(this, QString::fromLatin1(kFrameName));
    if (!observingSnapshots_) observeSnapshots();
    if (!watchingWindows_) {
        // A filter on the application sees the events of its other windows too, which is how their
        // closing is noticed.
        qApp->installEventFilter(this);
        watchingWindows_ = true;
    }
    setMinimumSize(100, 100);
    // Nothing was observed while the window was hidden, so the rows may be out of date.
    reload();
    updateTitle();
}

void SnapshotSelectorViewController::hideEvent(QHideEvent* e) {
    chat::saveFrame(this, QString::fromLatin1(kFrameName));
    NotificationCenter::defaultCenter().removeObservers(this);
    // Lets the next showEvent register both observers again.
    observingSnapshots_ = false;
    if (watchingWindows_) {
        qApp->removeEventFilter(this);
        watchingWindows_ = false;
    }
    QWidget::hideEvent(e);
}

bool SnapshotSelectorViewController::eventFilter(QObject* watched, QEvent* event) {
    // Any window closing, this one included: the list may have changed.
    if (event->type() == QEvent::Close) {
        auto* w = qobject_cast<QWidget*>(watched);
        // Deferred until the closing window has handled its event, so the reload sees what that
        // window did to the list. Closing child widgets are ignored.
        if (w && w->isWindow()) QTimer::singleShot(0, this, [this] { reload(); });
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace ks
