/*
 * Edits the snapshot list in a window with one GridView row per snapshot under a header of upright
 * strip names. buildRows creates the rows from the manager's list, and arrangeSnapshots sorts them
 * by order index, sizes the content and places them, so it has to follow each change of order,
 * height or row count. Showing the window starts it locked with fresh rows, and hiding it ends
 * observation and learning. Chosen group colours stay in colors_ until closeClicked stores them
 * and sends them to the clients. A row counts as selected when its border width is 3.
 */
#include "views/SnapshotViewController.h"

#include "chat/ChatSupport.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "snapshots/SnapshotManager.h"
#include "views/StripEditing.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace ks {

namespace {

// The strip names standing upright over their columns of cells, reading upwards.
class StripNameHeader : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFont f = font();
        f.setPixelSize(10);
        p.setFont(f);
        const ControllerList& strips = ChannelStripManager::sharedInstance().channelStripControllers();
        for (size_t k = 0; k < strips.size(); ++k) {
            // Saved and restored per strip, or each move and turn would add to the one before.
            p.save();
            // Turned 90 degrees counter-clockwise: the text runs up from the bottom.
            p.translate(GridView::kCellsLeft + GridView::kCellSize * double(k), height());
            p.rotate(-90);
            // After the turn x runs up the header and y runs to the right, so a rectangle height()
            // long and one cell high covers exactly the column of strip k.
            p.drawText(QRectF(0, 0, height(), GridView::kCellSize), Qt::AlignLeft | Qt::AlignVCenter,
                       strips[k]->model().name());
            p.restore();
        }
    }
};

void paintWell(QPushButton* b, const QColor& c) {
    // The colour is written with its alpha first, so half-transparent red becomes "#80ff0000"; a
    // plain name would lose the transparency.
    b->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid black;").arg(c.name(QColor::HexArgb)));
}

}  // namespace

SnapshotViewController::SnapshotViewController(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("snapshotEditor"));
    setWindowTitle(QStringLiteral("Snapshots"));
    auto* layout = new QVBoxLayout(this);

    auto* bar = new QHBoxLayout;
    editOnButton_ = new QPushButton(QStringLiteral("Edit"), this);
    editOffButton_ = new QPushButton(QStringLiteral("Locked"), this);
    // A button group is exclusive by default, so checking one of the two buttons unchecks the
    // other.
    auto* group = new QButtonGroup(this);
    for (QPushButton* b : {editOnButton_, editOffButton_}) {
        b->setCheckable(true);
        group->addButton(b);
        bar->addWidget(b);
    }
    editOffButton_->setChecked(true);
    connect(editOnButton_, &QPushButton::clicked, this, [this] { editOnClicked(true); });
    connect(editOffButton_, &QPushButton::clicked, this, [this] { editOnClicked(false); });
    struct Action {
        const char* title;
        void (SnapshotViewController::*slot)();
    } actions[] = {{"Add", &SnapshotViewController::addClicked},
                   {"Delete", &SnapshotViewController::deleteClicked},
                   {"Move Up", &SnapshotViewController::moveUpClicked},
                   {"Move Down", &SnapshotViewController::moveDownClicked},
                   {"Collapse All", &SnapshotViewController::collapseAllClicked}};
    // These buttons stay enabled while the window is locked. The add, delete and move slots test
    // editOn_ themselves; collapsing works in either state.
    for (const Action& a : actions) {
        auto* b = new QPushButton(QString::fromLatin1(a.title), this);
        connect(b, &QPushButton::clicked, this, a.slot);
        bar->addWidget(b);
    }
    bar->addStretch();
    layout->addLayout(bar);

    auto* colours = new QHBoxLayout;
    for (int i = 0; i < 9; ++i) {
        // Wells 1 to 8 for the groups, then the one for strips without a group.
        const int groupIndex = (i + 1) % 9;
        if (groupIndex == 0) colours->addWidget(new QLabel(QStringLiteral("No group:"), this));
        auto* w = new QPushButton(this);
        w->setFixedSize(28, 20);
        w->setToolTip(groupIndex == 0 ? QStringLiteral("No group") : QStringLiteral("Group %1").arg(groupIndex));
        connect(w, &QPushButton::clicked, this, [this, groupIndex] {
            const QColor c = QColorDialog::getColor(colors_[size_t(groupIndex)], this, QString(),
                                                    QColorDialog::ShowAlphaChannel);
            // A cancelled dialog returns an invalid colour, and the well keeps the one it had.
            if (c.isValid()) setWellColor(groupIndex, c);
        });
        wells_[size_t(groupIndex)] = w;
        colours->addWidget(w);
    }
    auto* reset = new QPushButton(QStringLiteral("Reset Colors"), this);
    connect(reset, &QPushButton::clicked, this, &SnapshotViewController::resetColorsClicked);
    colours->addWidget(reset);
    colours->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeSnapshots"));
    connect(close, &QPushButton::clicked, this, &SnapshotViewController::closeClicked);
    colours->addWidget(close);
    layout->addLayout(colours);

    header_ = new QScrollArea(this);
    header_->setFixedHeight(kHeaderHeight + 2);
    header_->setFrameShape(QFrame::NoFrame);
    header_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Needs no parent, because setWidget hands it to the scroll area. The area does not resize its
    // widget by itself, so the sizes set in buildRows and arrangeSnapshots hold.
    headerContent_ = new StripNameHeader;
    header_->setWidget(headerContent_);
    layout->addWidget(header_);

    scroll_ = new QScrollArea(this);
    content_ = new QWidget;
    scroll_->setWidget(content_);
    layout->addWidget(scroll_, 1);

    // The header and the rows scroll sideways together.
    connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        // Setting the other bar makes it emit valueChanged in turn. Without the flag, a bar with a
        // shorter range would clamp the value and push the clamped one back here.
        if (syncingScroll_) return;
        syncingScroll_ = true;
        header_->horizontalScrollBar()->setValue(v);
        syncingScroll_ = false;
    });
    connect(header_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (syncingScroll_) return;
        syncingScroll_ = true;
        scroll_->horizontalScrollBar()->setValue(v);
        syncingScroll_ = false;
    });
    resize(900, 500);
}

SnapshotViewController::~SnapshotViewController() {
    NotificationCenter::defaultCenter().removeObservers(this);
    // The rows call back into this controller; they go first.
    clearRows();
}

// Gives the place counted from 1, so the third snapshot yields 3 and 0 is free to mean "not in the
// list".
int SnapshotViewController::indexOf(const Snapshot* snapshot) const {
    const auto& list = SnapshotManager::sharedInstance().snapshots();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == snapshot) return int(i) + 1;
    return 0;
}

GridView* SnapshotViewController::rowFor(const Snapshot* s) const {
    for (GridView* r : rows_)
        if (r->snapshotData().get() == s) return r;
    return nullptr;
}

void SnapshotViewController::selected(GridView* row) {
    // Takes the mark off the other rows by setting width 1, against the 3 that selectedRow and
    // deleteClicked look for. The given row's own border is not touched here.
    for (GridView* r : rows_)
        if (r != row) r->setBorderWidth(1);
}

void SnapshotViewController::updated(GridView* row) {
    // Has to come before the scrolling, which uses the row's y: a changed height moves the rows
    // below it.
    arrangeSnapshots();
    scrollRowToTop(row);
}

void SnapshotViewController::scrollRowToTop(GridView* row) {
    // The row's y is used directly as the scroll value. Even the last row can reach the top,
    // because arrangeSnapshots makes the content one viewport height longer than the rows need.
    if (row) scroll_->verticalScrollBar()->setValue(row->y());
}

void SnapshotViewController::nameEdited(GridView* row) {
    const auto it = std::find(rows_.begin(), rows_.end(), row);
    // The last row has no successor, so the focus stays where it is.
    if (it != rows_.end() && it + 1 != rows_.end()) (*(it + 1))->focusToText();
}

void SnapshotViewController::setLearn(const std::shared_ptr<Snapshot>& snapshot, bool learnOn) {
    if (!learnOn) {
        learning_.reset();
        return;
    }
    for (GridView* r : rows_)
        if (r->snapshotData() != snapshot) r->updateTitle();
    // A single pointer, so at most one snapshot learns at a time and starting another replaces it.
    // It is weak: learning ends by itself when the snapshot is gone.
    learning_ = snapshot;
}

void SnapshotViewController::setWellColor(int group, const QColor& c) {
    // Index 0 is for strips without a group, 1 to 8 are the groups. Other values are ignored, as
    // they would run past the nine colours and wells.
    if (group < 0 || group > 8) return;
    colors_[size_t(group)] = c;
    paintWell(wells_[size_t(group)], c);
}

void SnapshotViewController::loadWellColours() {
    for (int g = 0; g <= 8; ++g) setWellColor(g, ColorHelper::colorForGroup(g));
}

void SnapshotViewController::clearRows() {
    // The rows are also children of content_; deleting one takes it out of its parent, so it is
    // not deleted a second time.
    for (GridView* r : rows_) delete r;
    rows_.clear();
}

void SnapshotViewController::addRow(const std::shared_ptr<Snapshot>& s) {
    auto* row = new GridView(GridView::requiredWid(), s, this, content_);
    // A child created under a parent that is already visible stays hidden until it is shown
    // explicitly.
    row->show();
    rows_.push_back(row);
}

// Leaves the rows and wells locked and the view at the top. A caller that wants to keep editing
// has to apply editOn_ again afterwards, as snapshotListChanged does.
void SnapshotViewController::buildRows() {
    clearRows();
    content_->resize(GridView::requiredWid(), GridView::kExpandedHeight);
    headerContent_->resize(GridView::requiredWid(), kHeaderHeight);
    for (const auto& s : SnapshotManager::sharedInstance().snapshots()) addRow(s);
    arrangeSnapshots();
    scroll_->verticalScrollBar()->setValue(0);
    loadWellColours();
    for (QPushButton* w : wells_) w->setEnabled(false);
    for (GridView* r : rows_) r->setEditable(false);
}

void SnapshotViewController::arrangeSnapshots() {
    SnapshotManager::reorder();
    // Rows whose record has left the list go with it.
    for (auto it = rows_.begin(); it != rows_.end();) {
        // These have to go before the sort, whose comparison dereferences the record of each row.
        if (!(*it)->snapshotData()) {
            delete *it;
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    // Stable, so rows with equal order indexes keep their present order and do not jump about.
    std::stable_sort(rows_.begin(), rows_.end(), [](GridView* a, GridView* b) {
        return a->snapshotData()->orderIndex() < b->snapshotData()->orderIndex();
    });
    int total = 0;
    // Each row is followed by a gap of 10. Rows 30 and 100 high give a total of 150 and stand at y
    // 0 and 40.
    for (GridView* r : rows_) total += r->height() + 10;
    const int width = GridView::requiredWid();
    // The extra viewport height is what lets scrollRowToTop bring the last row up to the top edge.
    content_->resize(width, scroll_->viewport()->height() + total + kHeaderHeight);
    headerContent_->resize(width, kHeaderHeight);
    headerContent_->update();
    int y = 0;
    for (GridView* r : rows_) {
        r->setGeometry(0, y, width, r->height());
        y += r->height() + 10;
        r->updateIndex();
    }
}

// Returns the topmost marked row that still has its record, or null when there is none.
GridView* SnapshotViewController::selectedRow() const {
    for (GridView* r : rows_)
        if (r->borderWidth() == 3 && r->snapshotData()) return r;
    return nullptr;
}

void SnapshotViewController::snapshotListChanged(bool stripsChanged) {
    const auto& list = SnapshotManager::sharedInstance().snapshots();
    // New strips need new cell columns in every row.
    bool same = !stripsChanged && list.size() == rows_.size();
    for (GridView* r : rows_) {
        const auto s = r->snapshotData();
        same = same && s && std::find(list.begin(), list.end(), s) != list.end();
    }
    if (same) return;
    learning_.reset();
    buildRows();
    // buildRows has just locked everything, so the editing state in force before the change is put
    // back.
    for (GridView* r : rows_) r->setEditable(editOn_);
    for (QPushButton* w : wells_) w->setEnabled(editOn_);
}

void SnapshotViewController::editOnClicked(bool on) {
    editOn_ = on;
    editOnButton_->setChecked(on);
    editOffButton_->setChecked(!on);
    for (GridView* r : rows_) r->setEditable(on);
    for (QPushButton* w : wells_) w->setEnabled(on);
    UserSettingsManager::sharedInstance().editingSnapshots = on;
    systemLog(QStringLiteral("EDIT %1").arg(on ? 1 : 0));
}

void SnapshotViewController::addClicked() {
    if (!editOn_) return;
    arrangeSnapshots();
    GridView* sel = selectedRow();
    // The new snapshot gets the selected row's order index as its position, or the row count when
    // no row is selected: with 4 rows and no selection, 4.
    const int n = sel ? sel->snapshotData()->orderIndex() : int(rows_.size());
    std::shared_ptr<Snapshot> s = SnapshotManager::addSnapshot(n);
    addRow(s);
    // addRow only appends the row; this sorts it into its place and gives it its geometry.
    arrangeSnapshots();
    if (!rows_.empty()) scroll_->ensureWidgetVisible(rows_.back(), 0, 0);
}

void SnapshotViewController::deleteClicked() {
    if (!editOn_) return;
    arrangeSnapshots();
    // Collected first, because the loop below erases from rows_ and must not walk it at the same
    // time.
    std::vector<GridView*> chosen;
    for (GridView* r : rows_)
        if (r->borderWidth() == 3) chosen.push_back(r);
    if (chosen.empty()) return;
    // At least one snapshot has to remain, so marking all the rows deletes none of them. The same
    // holds when the only row is marked.
    if (chosen.size() == rows_.size()) {
        EditorDialogs::current().alert(this, QString::fromLatin1(kDeleteAllText));
        return;
    }
    auto& list = SnapshotManager::sharedInstance().snapshots();
    for (GridView* r : chosen) {
        // Holds the record until its row has been deleted, though it leaves the manager's list
        // before that.
        std::shared_ptr<Snapshot> s = r->snapshotData();
        if (!s) continue;
        if (learning_.lock() == s) learning_.reset();
        list.erase(std::remove(list.begin(), list.end(), s), list.end());
        rows_.erase(std::remove(rows_.begin(), rows_.end(), r), rows_.end());
        delete r;
    }
    arrangeSnapshots();
    // Posted with this as the sender, so the observer set up in showEvent skips it: the rows here
    // already match the list.
    SnapshotManager::postListChanged(this);
}

void SnapshotViewController::moveUpClicked() {
    if (!editOn_) return;
    arrangeSnapshots();
    GridView* sel = selectedRow();
    const auto it = std::find(rows_.begin(), rows_.end(), sel);
    // Does nothing without a selection or when the selected row is already at the top.
    if (sel && it != rows_.begin()) {
        // The neighbour's record cannot be null here, since arrangeSnapshots has just dropped the
        // rows without one.
        auto a = sel->snapshotData(), b = (*(it - 1))->snapshotData();
        const int32_t o = a->orderIndex();
        // Only the order indexes are exchanged: a row with 3 below one with 2 gets 2, the other
        // gets 3, and the arrangement below then swaps the rows.
        a->setOrderIndex(b->orderIndex());
        b->setOrderIndex(o);
    }
    arrangeSnapshots();
}

void SnapshotViewController::moveDownClicked() {
    if (!editOn_) return;
    arrangeSnapshots();
    GridView* sel = selectedRow();
    const auto it = std::find(rows_.begin(), rows_.end(), sel);
    // The selection has to be tested first: without one the iterator stands at the end, and
    // stepping past it would be undefined.
    if (sel && it + 1 != rows_.end()) {
        auto a = sel->snapshotData(), b = (*(it + 1))->snapshotData();
        const int32_t o = a->orderIndex();
        a->setOrderIndex(b->orderIndex());
        b->setOrderIndex(o);
    }
    arrangeSnapshots();
}

void SnapshotViewController::collapseAllClicked() {
    for (GridView* r : rows_) r->collapse();
    // One arrangement after all the rows have collapsed is enough, as positions follow from the
    // final heights.
    arrangeSnapshots();
}

void SnapshotViewController::resetColorsClicked() {
    // Takes effect at once, without waiting for Close, and the reload below also replaces colours
    // chosen but not yet stored.
    UserDefaults::standard().remove(QStringLiteral("groupColors"));
    UserDefaults::standard().synchronize();
    loadWellColours();
}

void SnapshotViewController::snapshotReceived(const QVariantMap& info) {
    std::shared_ptr<Snapshot> s = learning_.lock();
    // MIDI messages are ignored unless a snapshot is learning. The first one that arrives sets all
    // four values and ends the learning; a key missing from it is read as 0.
    if (!s) return;
    s->setMidiChannel(info.value(QStringLiteral("channel")).toInt());
    s->setMidiCommand(info.value(QStringLiteral("command")).toInt());
    s->setMidiB1(info.value(QStringLiteral("byte1")).toInt());
    s->setMidiB2(info.value(QStringLiteral("byte2")).toInt());
    if (GridView* r = rowFor(s.get())) r->updateTitle();
    learning_.reset();
}

void SnapshotViewController::closeClicked() {
    learning_.reset();
    PlistValue colours = PlistValue::array();
    // The place in the array is the group number, with 0 for no group, so the order of this loop
    // is part of the stored and sent format.
    for (int g = 0; g <= 8; ++g) colours.append(ColorHelper::dicForColor(colors_[size_t(g)]));
    UserDefaults::standard().setValue(QStringLiteral("groupColors"), colours);
    UserDefaults::standard().synchronize();
    // Makes the snapshot picker reload its rows and its title while it is observing.
    NotificationCenter::defaultCenter().post(QStringLiteral("SnapshotsUpdated"));
    close();
    const RemoteClientManager& clients = RemoteClientManager::sharedInstance();
    clients.sendToEveryone(PlistValue::dictionary({{"Command", "GroupColors"}, {"Value", colours}}));
    // Without a current snapshot the clients get the group colours only, neither a snapshot nor
    // the list of names.
    if (const Snapshot* current = SnapshotManager::sharedInstance().currentSnapshot()) {
        clients.sendToEveryone(PlistValue::dictionary({{"Command", "Snapshot"}, {"Value", current->property()}}));
        clients.sendToEveryone(
            PlistValue::dictionary({{"Command", "SnapshotNames"}, {"Value", SnapshotManager::snapshotNames()}}));
    }
}

void SnapshotViewController::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Several shows without a hide between them must not register the observers twice, or each
    // notification would be handled twice.
    if (!observing_) {
        NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("snapshotReceived"), [this](const Notification& n) { snapshotReceived(n.userInfo); }, this);
        NotificationCenter::defaultCenter().addObserver(
            QString::fromUtf8(SnapshotManager::kListChangedNotification),
            [this](const Notification& n) {
                // Changes posted by this window are skipped, because deleteClicked has already
                // brought the rows up to date.
                if (n.object != this) snapshotListChanged();
            },
            this);
        NotificationCenter::defaultCenter().addObserver(
            QString::fromUtf8(ChannelStripManager::kListChangedNotification),
            [this](const Notification&) { snapshotListChanged(true); }, this);
        observing_ = true;
    }
    chat::restoreFrame(this, QString::fromLatin1(kFrameName));
    editOn_ = false;
    editOnButton_->setChecked(false);
    // An exclusive group does not let its checked button be unchecked directly, so it is this call
    // that releases Edit when it was left on.
    editOffButton_->setChecked(true);
    learning_.reset();
    buildRows();
}

void SnapshotViewController::hideEvent(QHideEvent* e) {
    // Removes all three observers at once. The rows stay until the next show, when buildRows
    // replaces them.
    NotificationCenter::defaultCenter().removeObservers(this);
    observing_ = false;
    chat::saveFrame(this, QString::fromLatin1(kFrameName));
    learning_.reset();
    // Cleared here as well, because the window can be hidden while editing is still on.
    UserSettingsManager::sharedInstance().editingSnapshots = false;
    systemLog(QStringLiteral("EDIT OFF"));
    QWidget::hideEvent(e);
}

void SnapshotViewController::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The content height includes the viewport's height, so it has to be worked out again for each
    // new size.
    arrangeSnapshots();
}

}  // namespace ks
