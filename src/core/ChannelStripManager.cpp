/*
 * Keeps the main strip list and the eight desk groups, and turns clicks, loaded shows and chosen
 * snapshots into strip states, tile layout and messages to the client slots. Group clicks and
 * snapshots arrive as notifications. A group click sets the group's state, passes it to the member
 * strips named in the snapshot and then runs the automatic-solo pass, which reads the strip states
 * and so has to follow them. Group numbers run from 1 to 8, while the array behind them starts at
 * 0.
 */
#include "core/ChannelStripManager.h"
#include "core/LevelOverview.h"

#include "core/ClientSlots.h"
#include "core/ColorHelper.h"
#include "core/CoreServices.h"
#include "core/SceneGroups.h"
#include "core/StripTile.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <set>

namespace ks {

namespace {

UserSettingsManager& settings() { return UserSettingsManager::sharedInstance(); }

// The client slots (none while no slot directory is installed).
std::vector<ClientSlot*> clientSlotList() {
    ClientSlots* d = CoreServices::slotDirectory();
    return d ? d->clientSlots() : std::vector<ClientSlot*>{};
}

void sendToEveryClient(const PlistValue& message) {
    if (ClientSlots* d = CoreServices::slotDirectory()) d->sendToEveryone(message);
}

// A short click switches between off and active but cannot release a hard group.
int clickTransition(int s) {
    if (s == GroupStateOff) return GroupStateActive;
    if (s == GroupStateActive) return GroupStateOff;
    return s;  // hard stays
}

// From active it goes straight to hard, so click, long click, long click gives 1, 2, 0.
int longClickTransition(int s) {
    if (s == GroupStateOff || s == GroupStateActive) return GroupStateHard;
    if (s == GroupStateHard) return GroupStateOff;
    return s;
}

}  // namespace

ChannelStripManager& ChannelStripManager::sharedInstance() {
    return CurrentInstance<ChannelStripManager>::get("ChannelStripManager");
}

ChannelStripManager::ChannelStripManager() {
    // Groups have a name and color from the start, so the accessors work before a group view is
    // set.
    for (int g = 1; g <= kGroupCount; ++g) {
        groups_[g - 1].name = QString("Gr %1").arg(g);
        groups_[g - 1].color = ColorHelper::colorForGroup(g);
    }
    drawTimer_.setInterval(50);
    connect(&drawTimer_, &QTimer::timeout, this, &ChannelStripManager::drawChannels);
    // Without widgets there is no overview to repaint, so the 50 ms timer is left stopped.
    if (widgetsAvailable()) drawTimer_.start();
    scrollEnd_.setSingleShot(true);
    scrollEnd_.setInterval(kScrollSettleMs);
    connect(&scrollEnd_, &QTimer::timeout, this, [this] { scrolling_ = false; });

    auto& nc = NotificationCenter::defaultCenter();
    nc.addObserver("GroupClicked", [this](const Notification& n) { groupClicked(n.userInfo); }, this);
    nc.addObserver("GroupLongClicked", [this](const Notification& n) { groupLongClicked(n.userInfo); }, this);
    nc.addObserver("snapshotSelected", [this](const Notification& n) { snapshotSelected(n.userInfo); }, this);
    nc.addObserver("SnapshotsUpdated", [this](const Notification&) { updateSnapshots(); }, this);
}

// The observers hold a bare this, so they must be gone before the object is.
ChannelStripManager::~ChannelStripManager() { NotificationCenter::defaultCenter().removeObservers(this); }

// ---------------------------------------------------------------- the list

void ChannelStripManager::setChannelStripControllers(const ControllerList& list) {
    // assign() with iterators into the same vector is undefined, so the manager's own list is
    // turned away first.
    if (&list == &controllers_) return;
    controllers_.assign(list.begin(), list.begin() + std::min<size_t>(list.size(), kMaxChannelStrips));
}

// Out-of-range indexes give null, so a failed lookup's -1 can be passed in directly.
ChannelStripController* ChannelStripManager::controllerAt(int index) const {
    return index >= 0 && index < count() ? controllers_[index].get() : nullptr;
}

ChannelStripController* ChannelStripManager::controllerByID(int64_t csID) {
    return controllerByID(csID, sharedInstance().controllers_);
}

// The pointer returned is valid only while something still holds the strip. With duplicate ids the
// first strip wins.
ChannelStripController* ChannelStripManager::controllerByID(int64_t csID, const ControllerList& list) {
    for (const auto& c : list)
        if (c && c->csID() == csID) return c.get();
    return nullptr;
}

int ChannelStripManager::indexOfChannelStripID(int64_t csID) const {
    for (int i = 0; i < count(); ++i)
        if (controllers_[i]->csID() == csID) return i;
    return -1;
}

ChannelStripController* ChannelStripManager::controllerByWirelessName(const QString& name) {
    for (const auto& c : sharedInstance().controllers_)
        if (c->model().wirelessName() == name) return c.get();
    return nullptr;
}

// k counts from 0 within the panel alone. With panels A, B, A, k 1 in A skips the B strip and
// returns the third entry; a k past the panel's last strip gives null.
ChannelStripController* ChannelStripManager::controllerByIndexInPanel(const ControllerList& list, int k,
                                                                      const QString& panel) {
    int n = 0;
    for (const auto& c : list) {
        if (!c || c->model().panel() != panel) continue;
        if (n == k) return c.get();
        ++n;
    }
    return nullptr;
}

// The inverse of controllerByIndexInPanel: counts the strips of the same panel that stand before
// this one. Pointers are compared, so a client's copy is not found in the main list even though
// the ids match.
int ChannelStripManager::indexInPanel(const ControllerList& list, const ChannelStripController* strip) {
    if (!strip) return -1;
    int n = 0;
    for (const auto& c : list) {
        if (c.get() == strip) return n;
        if (c && c->model().panel() == strip->model().panel()) ++n;
    }
    return -1;
}

int ChannelStripManager::controllersInPanel(const ControllerList& list, const QString& panel) {
    return static_cast<int>(
        std::count_if(list.begin(), list.end(), [&](const auto& c) { return c && c->model().panel() == panel; }));
}

int ChannelStripManager::enabledChannels(const QString& panel) const { return controllersInPanel(controllers_, panel); }

// Turns a position on one side into an index in the whole list. Side 0 is panel A, any other side
// is every strip not in A. With A, B, A, k 1 on side 0 gives 2; k 2 finds nothing and gives 3, the
// list size, so check the range before using the result as an index.
int ChannelStripManager::overallIndex(int k, int side) {
    const ControllerList& list = sharedInstance().controllers_;
    int n = 0;
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const bool isA = list[i]->model().panel() == QLatin1String("A");
        if ((side == 0) != isA) continue;
        if (n == k) return i;
        ++n;
    }
    return static_cast<int>(list.size());
}

// Counts the strips with a valid input before this one, which leaves no holes in the numbering. If
// only the second of three strips lacks a valid input, they get 0, -1 and 1. An unknown id also
// gives -1.
int ChannelStripManager::getInputStreamIndex(int64_t csID) const {
    const int inputs = CoreServices::inputChannels();
    int n = 0;
    for (const auto& c : controllers_) {
        const bool valid = isValidInput(c->model().audioInput(), inputs);
        if (c->csID() == csID) return valid ? n : -1;
        if (valid) ++n;
    }
    return -1;
}

// Counts like getInputStreamIndex, but takes any input of 0 or more without asking about the
// engine's input count, so the two may number the same strip differently.
int ChannelStripManager::getIndexOfCS(int64_t csID) const {
    int n = 0;
    for (const auto& c : controllers_) {
        const bool hasInput = c->model().audioInput() >= 0;
        if (c->csID() == csID) return hasInput ? n : -1;
        if (hasInput) ++n;
    }
    return -1;
}

bool ChannelStripManager::isInputChannelAvailable(int input) {
    // A negative input means none is assigned, which any number of strips may share.
    if (input < 0) return true;
    for (const auto& c : sharedInstance().controllers_)
        if (c->model().audioInput() == input) return false;
    return true;
}

// Prefers the input after the last strip's, so strips added in a row take inputs in a row. With 8
// inputs and the last strip on 3, input 4 is offered if it is free; with the last strip on 7 the
// search starts from 0. Gives -1 when every input is taken or there are none.
int ChannelStripManager::findFreeAudioInput() const {
    const int n = CoreServices::inputChannels();
    if (!controllers_.empty()) {
        const int i = controllers_.back()->model().audioInput();
        if (i >= 0 && i + 1 < n && isInputChannelAvailable(i + 1)) return i + 1;
    }
    for (int i = 0; i < n; ++i)
        if (isInputChannelAvailable(i)) return i;
    return -1;
}

// ---------------------------------------------------------------- changes

bool ChannelStripManager::createChannelStrip() {
    if (count() >= kMaxChannelStrips) return false;
    auto strip = ChannelStripController::create();
    // Looked up before the new strip joins the list, because the search starts from the last strip
    // in it.
    const int input = findFreeAudioInput();
    strip->model().setAudioInput(input);
    // Inputs count from 0 and names from 1, so input 4 makes "Ch 5".
    strip->model().setName(QString("Ch %1").arg(input + 1));
    strip->refreshAppearance();
    controllers_.push_back(strip);
    // Has to follow push_back: tileContent gives a performer's picture and name only to strips it
    // finds in the main list.
    strip->update();
    for (ClientSlot* slot : clientSlotList())
        if (!slot->isMasterClient()) slot->addController(*strip);
    return true;
}

// Without a parent the tile belongs to its strip alone, whose destructor deletes it.
void ChannelStripManager::detachTile(ChannelStripController& c) {
    if (StripTile* tile = c.view()) {
        tile->widget()->hide();
        tile->widget()->setParent(nullptr);
    }
}

bool ChannelStripManager::removeChannelStrips(const std::vector<int>& indexes) {
    // The set counts duplicates once, so {2, 2} removes one strip. Every index is checked before
    // the first strip is touched, which makes the removal all or nothing.
    const std::set<int> unique(indexes.begin(), indexes.end());
    for (int i : unique) {
        if (i < 0 || i >= count()) {
            systemLog(QString("Strip index %1 out of range; nothing removed").arg(i));
            return false;
        }
    }
    // At least one strip has to stay. With three strips, {0, 1, 2} is refused and {0, 1} goes
    // through.
    if (static_cast<int>(unique.size()) >= count()) return false;
    const std::vector<ClientSlot*> clientSlots = clientSlotList();
    for (int i : unique) {
        ChannelStripController& c = *controllers_[i];
        // Clears audioAvailable() first, which tells the audio threads to leave the history alone
        // even if something else still holds the strip.
        c.freeAudioBuffer();
        for (ClientSlot* slot : clientSlots)
            if (!slot->isMasterClient()) slot->removeController(c);
        detachTile(c);
    }
    // The list is rebuilt only now, so the indexes used in the loop above still meant the strips
    // the caller asked for.
    ControllerList kept;
    kept.reserve(controllers_.size() - unique.size());
    for (int i = 0; i < count(); ++i)
        if (!unique.count(i)) kept.push_back(controllers_[i]);
    controllers_.swap(kept);
    // Posted after the swap, so observers that read the list find the new one.
    NotificationCenter::defaultCenter().post(QString::fromUtf8(kListChangedNotification));
    return true;
}

// Replaces the whole list. A value that is not an array leaves it empty, and skipped entries do
// not count towards the 128 strips.
void ChannelStripManager::initFromProperyArray(const PlistValue& array) {
    for (auto& c : controllers_) detachTile(*c);
    controllers_.clear();
    if (array.isArray()) {
        if (array.size() > kMaxChannelStrips)
            systemLog(QString("Show holds %1 strips; keeping the first %2").arg(array.size()).arg(kMaxChannelStrips));
        for (const PlistValue& entry : array.items()) {
            if (count() >= kMaxChannelStrips) break;
            if (!entry.isDictionary()) {
                systemLog("Strip entry is not a dictionary; skipped");
                continue;
            }
            auto strip = ChannelStripController::fromDictionary(entry);
            strip->refreshAppearance();
            // The strip has no place in the input stream until updateInputStreamPositions gives it
            // one; when acting as a client that step is left out here and -1 stays.
            strip->model().setIndexInInputStream(-1);
            controllers_.push_back(std::move(strip));
        }
    }
    updateChannels();
    if (!settings().actAsClient) {
        updateInputStreamPositions();
        emit channelMapChanged();
    }
    updatePositions();
    NotificationCenter::defaultCenter().post(QString::fromUtf8(kListChangedNotification));
}

PlistValue ChannelStripManager::propertyArray() const {
    PlistValue out = PlistValue::array();
    for (const auto& c : controllers_) out.append(c->model().property());
    return out;
}

// Brings the tiles' indexes, the panel table, the histories and the level counts in line with the
// strips' settings. A history that already fits is left alone, so its recorded samples survive
// repeated calls.
void ChannelStripManager::updateChannels() {
    systemLog("Updating channels...");
    const int rate = CoreServices::sampleRate();
    panelTable_.fill(0);
    QStringList notAllocated;
    for (int i = 0; i < count(); ++i) {
        ChannelStripController& c = *controllers_[i];
        if (StripTile* tile = c.view()) {
            tile->setTimeAdded(false);
            tile->setOverallIndex(i);
        }
        panelTable_[i] = c.model().panel() == QLatin1String("B") ? 1 : 0;
        const bool wanted = c.model().audioHistory();
        // A history sized at another rate covers the wrong time: 300 s allocated at 48000 would
        // hold only 150 s at 96000. It is allocated again at the new rate.
        const bool staleRate = c.audioAvailable() && c.longBuffer() && c.longBuffer()->sampleRate() != rate;
        if (wanted && (!c.audioAvailable() || staleRate)) {
            // Allocation also fails when the engine has no rate. The rate test keeps that case out
            // of the alert, which is about memory.
            if (!c.allocateAudioBuffer(ChannelStripController::kHistorySeconds) && rate > 0)
                notAllocated << (c.model().name().trimmed().isEmpty() ? QString("Strip %1").arg(i + 1) : c.model().name());
        } else if (!wanted && c.audioAvailable()) {
            c.freeAudioBuffer();
        }
    }
    // One alert for every history the memory could not hold.
    if (!notAllocated.isEmpty())
        NotificationCenter::defaultCenter().post(QString::fromUtf8(kHistoryNotAllocatedNotification),
                                                 {{QStringLiteral("strips"), notAllocated}});
    levelCount_[0] = controllersInPanel(controllers_, "A");
    levelCount_[1] = controllersInPanel(controllers_, "B");
    for (auto& c : controllers_) c->update();
    updatePositions();
    systemLog("Channels updated");
}

void ChannelStripManager::updateInputStreamPositions() {
    ClientSlots* clientSlots = CoreServices::slotDirectory();
    for (auto& c : controllers_) {
        // A position depends on the strips before it, so one changed input can move many others
        // and the whole list is walked. It is stored before updateController is called, which then
        // sees the new value.
        c->model().setIndexInInputStream(getInputStreamIndex(c->csID()));
        if (clientSlots) clientSlots->updateController(*c);
    }
}

// ---------------------------------------------------------------- layout

QWidget* ChannelStripManager::panelView(int panel) const { return panels_[panel == 0 ? 0 : 1].data(); }

void ChannelStripManager::setSuperView(QScrollArea* scrollView) {
    superView_ = scrollView;
    // The panels are built once; a null scroll view only clears the pointer.
    if (!scrollView || panels_[0]) return;
    const int w = scrollView->width();
    // The panel not shown stays a hidden child of the scroll area, so the
    // scroll area owns both.
    for (auto& p : panels_) {
        p = new QWidget(scrollView);
        p->hide();
        p->resize(w, std::max(0, w - 15));
    }
    scrollView->setWidgetResizable(false);
    scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollView->setWidget(panels_[0]);
    panelIndex_ = 0;
}

// Only stores and sizes the overviews. setPanelIndex or updatePositions has to follow before one
// is put into its panel and shown.
void ChannelStripManager::setOverviewViews(QWidget* overviewA, QWidget* overviewB) {
    overviews_[0] = overviewA;
    overviews_[1] = overviewB;
    if (panels_[0]) {
        for (int i = 0; i < 2; ++i)
            if (overviews_[i]) overviews_[i]->setGeometry(0, 0, std::max(0, panels_[0]->width() - 15), panels_[0]->height());
    }
}

void ChannelStripManager::setPanelIndex(int p) {
    panelIndex_ = p == 0 ? 0 : 1;
    QScrollArea* sv = superView_.data();
    if (sv && panels_[panelIndex_] && sv->widget() != panels_[panelIndex_]) {
        // setWidget deletes the widget it replaces, so the old panel is taken out first.
        // takeWidget gives up ownership, and setParent hands it back to the scroll area.
        if (QWidget* shown = sv->takeWidget()) {
            shown->hide();
            shown->setParent(sv);
        }
        sv->setWidget(panels_[panelIndex_]);
    }
    // Both overviews lose their parent and only the shown panel's gets one again; drawChannels
    // skips an overview without a parent.
    for (int i = 0; i < 2; ++i)
        if (overviews_[i]) overviews_[i]->setParent(nullptr);
    if (overviews_[panelIndex_] && panels_[panelIndex_]) {
        overviews_[panelIndex_]->setParent(panels_[panelIndex_]);
        overviews_[panelIndex_]->raise();
        overviews_[panelIndex_]->show();
    }
    scrollUp();
}

// Tiles are 128 pixels square and fill each row from the left. With 4 columns, k 5 is column 1 of
// row 1, at x 128 and y 128. A column count below 1 is taken as 1, which avoids dividing by zero.
QRect ChannelStripManager::tileFrame(int k, int columns) {
    const int c = std::max(1, columns);
    return QRect(128 * (k % c), 128 * (k / c), 128, 128);
}

void ChannelStripManager::updatePositions() {
    const int columns = settings().columns;
    int a = 0;
    int b = 0;
    for (auto& strip : controllers_) {
        const bool inB = strip->model().panel() == QLatin1String("B");
        // Each panel has its own counter, so a tile's place depends only on earlier strips of the
        // same panel. A strip without a tile still uses up a place.
        int& k = inB ? b : a;
        if (StripTile* tile = strip->view()) {
            QWidget* panel = panels_[inB ? 1 : 0].data();
            // Moving to another parent hides a widget, so it is shown again below. Without a panel
            // it stays hidden, since a shown widget with no parent would be a window of its own.
            tile->widget()->setParent(panel);
            tile->widget()->setGeometry(tileFrame(k, columns));
            if (panel) tile->widget()->show();
        }
        ++k;
    }
    scrollUp();
    for (int i = 0; i < 2; ++i)
        if (overviews_[i]) overviews_[i]->setParent(nullptr);
    if (overviews_[panelIndex_] && panels_[panelIndex_]) {
        overviews_[panelIndex_]->setParent(panels_[panelIndex_]);
        // A tile newly put into the panel lies on top of its older children, so the overview is
        // raised over the tiles again.
        overviews_[panelIndex_]->raise();
        overviews_[panelIndex_]->show();
    }
}

void ChannelStripManager::updateSizes() {
    QScrollArea* sv = superView_.data();
    if (!sv || !panels_[0]) return;
    const int columns = std::max(1, settings().columns);
    const int n = controllersInPanel(controllers_, panelIndex_ == 1 ? "B" : "A");
    // Room for the full rows plus one: 9 strips in 4 columns give 2 * 128 + 128 = 384. 8 strips
    // give 384 too, with the last row empty. Both panels get the height worked out for the one
    // being shown.
    const int h = std::max(sv->height(), (n / columns) * 128 + 128);
    const int w = sv->width();
    for (auto& p : panels_) p->setGeometry(0, 0, w, h);
    for (auto& o : overviews_)
        if (o) o->setGeometry(0, 0, w, h);
}

void ChannelStripManager::scrollUp() {
    if (QScrollArea* sv = superView_.data()) sv->verticalScrollBar()->setValue(0);
}

// Starting a running timer begins its wait again, so the flag drops only when no scroll step has
// come for kScrollSettleMs.
void ChannelStripManager::scrollViewScrolled() {
    scrolling_ = true;
    scrollEnd_.start();
}

void ChannelStripManager::drawChannels() {
    // Scrolling repaints what comes into view; the curves move on once it stops.
    if (scrolling_) return;
    for (auto& o : overviews_) {
        if (!o || !o->parentWidget() || !o->isVisible()) continue;
        auto* overview = dynamic_cast<LevelOverview*>(o.data());
        // redrawChanged() gets the first chance. If it returns false, or the widget is not a
        // LevelOverview, the whole widget is repainted.
        if (!overview || !overview->redrawChanged()) o->update();
    }
}

// ---------------------------------------------------------------- desk groups

bool ChannelStripManager::eventFilter(QObject* watched, QEvent* event) {
    // The buttons share the group view's width whenever it changes.
    if (event->type() == QEvent::Resize && watched == groupButtonView_.data()) {
        for (int g = 1; g <= kGroupCount; ++g) {
            if (DeskGroupButton* button = groupButton(g)) {
                const QRectF f = groupButtonFrame(g);
                // Both edges are rounded, not position and width, so neighbors meet without gap or
                // overlap. In a view 100 wide each button has 12.5: the first runs from 0 to 13,
                // the second from 13 to 25.
                const int x0 = int(std::lround(f.left())), x1 = int(std::lround(f.right()));
                button->widget()->setGeometry(x0, int(std::lround(f.top())), std::max(0, x1 - x0),
                                              std::max(0, int(std::lround(f.height()))));
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

// Puts all eight groups back to default name and color, visible and off, even when view is null. A
// snapshot's names and hidden flags have to be applied again afterwards.
void ChannelStripManager::setGroupButtonView(QWidget* view) {
    if (groupButtonView_) groupButtonView_->removeEventFilter(this);
    groupButtonView_ = view;
    if (view) view->installEventFilter(this);
    for (int g = 1; g <= kGroupCount; ++g) {
        DeskGroup& group = groups_[g - 1];
        group.name = QString("Gr %1").arg(g);
        group.color = ColorHelper::colorForGroup(g);
        group.hidden = false;
        group.state = GroupStateOff;
        if (view) {
            // The widget entry, not the button pointer, tells whether there is a button to delete;
            // groupButton goes by the same entry.
            if (groupButtonWidgets_[g - 1]) delete groupButtons_[g - 1];
            groupButtons_[g - 1] = nullptr;
            groupButtonWidgets_[g - 1] = nullptr;
            if (DeskGroupButton* button = DeskGroupButton::create(group.name, group.color, groupButtonFrame(g), g, view)) {
                button->widget()->show();
                groupButtons_[g - 1] = button;
                groupButtonWidgets_[g - 1] = button->widget();
            }
        }
        showGroup(g);
    }
}

DeskGroupButton* ChannelStripManager::groupButton(int group) const {
    if (group < 1 || group > kGroupCount || !groupButtonWidgets_[group - 1]) return nullptr;
    return groupButtons_[group - 1];
}

// Does not check the range, so callers must pass 1 to 8. The signal is sent even when the group
// has no button.
void ChannelStripManager::showGroup(int group) {
    const DeskGroup& g = groups_[group - 1];
    if (DeskGroupButton* button = groupButton(group)) {
        button->setState(static_cast<uint64_t>(g.state));
        button->setColor(g.color);
        button->widget()->setHidden(g.hidden);
    }
    emit groupButtonChanged(group);
}

// In a view 400 wide and 40 high, group 3 gets x 100, y 5, width 50 and height 30. A view lower
// than 10 gives a negative height, which eventFilter limits to 0.
QRectF ChannelStripManager::groupButtonFrame(int group) const {
    const QWidget* v = groupButtonView_.data();
    const float w = v ? static_cast<float>(v->width()) : 0.0f;
    const float h = v ? static_cast<float>(v->height()) : 0.0f;
    return QRectF((group - 1) * w / 8.0f, 5.0f, w / 8.0f, h - 10.0f);
}

int ChannelStripManager::groupState(int group) const {
    return group >= 1 && group <= kGroupCount ? groups_[group - 1].state : GroupStateOff;
}

void ChannelStripManager::setGroupState(int group, int state) {
    if (group < 1 || group > kGroupCount) return;
    // An unchanged state ends here, so no repaint, signal or Master refresh is repeated.
    if (groups_[group - 1].state == state) return;
    groups_[group - 1].state = state;
    showGroup(group);
    refreshMasterGroupStates();  // the Master slot's copy follows every change
}

std::vector<int> ChannelStripManager::groupStates() const {
    std::vector<int> out;
    for (const auto& g : groups_) out.push_back(g.state);
    return out;
}

QString ChannelStripManager::groupName(int group) const {
    return group >= 1 && group <= kGroupCount ? groups_[group - 1].name : QString();
}

QColor ChannelStripManager::groupColor(int group) const {
    return group >= 1 && group <= kGroupCount ? groups_[group - 1].color : QColor();
}

bool ChannelStripManager::groupHidden(int group) const {
    return group >= 1 && group <= kGroupCount ? groups_[group - 1].hidden : false;
}

// ---------------------------------------------------------------- solo

ClientSlot* ChannelStripManager::masterSlot() const {
    ClientSlots* d = CoreServices::slotDirectory();
    return d ? d->masterSlot() : nullptr;
}

void ChannelStripManager::refreshMasterGroupStates() {
    if (ClientSlot* master = masterSlot()) master->setGroupStates(groupStates());
}

// An empty link group or "None" links nothing. The strip itself is left out, so applyClick sets it
// separately, and only strips of the given list are found: a click on a client's copy reaches that
// client's copies.
std::vector<ChannelStripController*> ChannelStripManager::findLinkedControllers(const ChannelStripController* c,
                                                                                const ControllerList& list) {
    std::vector<ChannelStripController*> out;
    if (!c) return out;
    const QString& link = c->model().linkGroup();
    if (link.isEmpty() || link == QLatin1String("None")) return out;
    for (const auto& other : list)
        if (other && other.get() != c && other->model().linkGroup() == link) out.push_back(other.get());
    return out;
}

void ChannelStripManager::setStateRefreshing(ChannelStripController& c, uint32_t state) {
    // Passes over the whole list can call this for each strip without repainting tiles that stay
    // the same.
    if (c.state().channelState() == state) return;
    c.state().setChannelState(state);
    c.refreshAppearance();
}

// Automatic solo fills in while no hand solo rules it out. The result is true only if some strip
// entered or left AutoSolo; other state changes do not count.
bool ChannelStripManager::updateAutoSolos(ControllerList& list) {
    std::vector<bool> before;
    before.reserve(list.size());
    for (const auto& c : list) before.push_back(c->state().channelState() == ChannelStateAutoSolo);

    // With this setting active, hard and group-hard solos all switch automatic solos off. Without
    // it only an active one does, so hard and automatic solos can stand side by side.
    if (settings().hardSoloMutesAutoSolo) {
        const bool anyHand =
            std::any_of(list.begin(), list.end(), [](const auto& c) { return isHandSolo(c->state().channelState()); });
        for (auto& c : list) {
            if (anyHand) {
                if (c->state().channelState() == ChannelStateAutoSolo) setStateRefreshing(*c, ChannelStateOff);
            } else {
                // No strip has a hand solo here, so each is off or automatic and nothing else can
                // be overwritten.
                setStateRefreshing(*c, c->model().autoSolo() ? ChannelStateAutoSolo : ChannelStateOff);
            }
        }
    } else {
        const bool anyActive = std::any_of(list.begin(), list.end(), [](const auto& c) {
            return c->state().channelState() == ChannelStateActive;
        });
        for (auto& c : list) {
            const uint32_t s = c->state().channelState();
            if (anyActive) {
                if (s == ChannelStateAutoSolo) setStateRefreshing(*c, ChannelStateOff);
            } else if (c->model().autoSolo()) {
                // A strip in hard or group-hard solo keeps its state even when its autoSolo flag
                // is set.
                if (s == ChannelStateOff || s == ChannelStateAutoSolo) setStateRefreshing(*c, ChannelStateAutoSolo);
            } else if (s == ChannelStateAutoSolo) {
                setStateRefreshing(*c, ChannelStateOff);
            }
        }
    }
    for (size_t i = 0; i < list.size(); ++i)
        if (before[i] != (list[i]->state().channelState() == ChannelStateAutoSolo)) return true;
    return false;
}

// Hard and group-hard solos are left standing.
void ChannelStripManager::clearActive(ControllerList& list, bool alsoAutoSolo) {
    for (auto& c : list) {
        const uint32_t s = c->state().channelState();
        if (s == ChannelStateActive || (alsoAutoSolo && s == ChannelStateAutoSolo))
            setStateRefreshing(*c, ChannelStateOff);
    }
}

void ChannelStripManager::soloClear() {
    // Automatic solos need no clearing here, since the pass at the end decides them anew.
    clearActive(controllers_, false);
    for (int g = 1; g <= kGroupCount; ++g)
        if (groupState(g) == GroupStateActive) setGroupState(g, GroupStateOff);
    refreshMasterGroupStates();
    updateAutoSolos(controllers_);
}

// Drops hard states as well, in the strips, the groups and the Master slot. Strips with the
// autoSolo flag come back as automatic in the last step, as no hand solo is left.
void ChannelStripManager::soloHardClear() {
    for (auto& c : controllers_) setStateRefreshing(*c, ChannelStateOff);
    for (int g = 1; g <= kGroupCount; ++g) setGroupState(g, GroupStateOff);
    if (ClientSlot* master = masterSlot()) master->soloHardClear();
    updateAutoSolos(controllers_);
}

// While no snapshot is current the first one supplies the group members, so groups work before one
// is chosen.
const SceneGroups* ChannelStripManager::groupSnapshot() {
    if (const SceneGroups* s = CoreServices::current()) return s;
    return CoreServices::snapshotTotal() > 0 ? CoreServices::snapshot(0) : nullptr;
}

// Members are taken from the snapshot's rows, not from the strips' assigned groups. Rows whose
// strip is not in the given list are passed over, so the same walk serves the main list and a
// client's copies.
void ChannelStripManager::applyGroupToMembers(int group, int state, const ControllerList& list) {
    const SceneGroups* snapshot = groupSnapshot();
    if (!snapshot) return;
    for (const ChannelSettings& row : snapshot->channelSettings()) {
        if (row.groupIndex != group) continue;
        if (ChannelStripController* c = controllerByID(row.csID, list)) c->applyGroupState(state);
    }
}

// With a sender the click works on that client slot's strips, and an unknown sender is ignored;
// without one it works on the main list. In solo mode a click replaces earlier solos: active and
// automatic strips are cleared first, and the other active groups are switched off.
void ChannelStripManager::groupClicked(const QVariantMap& userInfo) {
    if (!userInfo.contains("index")) return;
    const int g = userInfo.value("index").toInt();
    if (userInfo.contains("sender")) {
        ClientSlots* d = CoreServices::slotDirectory();
        ClientSlot* slot = d ? d->slotWithIP(userInfo.value("sender").toString()) : nullptr;
        if (!slot) return;
        ControllerList& list = slot->channelStripControllers();
        const bool soloOn = slot->soloOn();
        if (soloOn) clearActive(list, true);
        if (g < 1 || g > kGroupCount) {
            systemLog("Wrong group index???");
            return;
        }
        int newState;
        // The Master client works on the desk's own group states. Any other slot has its own set,
        // which is fetched, changed and stored back.
        if (slot->isMasterClient()) {
            newState = clickTransition(groupState(g));
            setGroupState(g, newState);
            if (soloOn)
                for (int o = 1; o <= kGroupCount; ++o)
                    if (o != g && groupState(o) == GroupStateActive) setGroupState(o, GroupStateOff);
        } else {
            std::vector<int> states = slot->groupStates();
            // The slot's states count from 0, so group 3 is states[2]. The code relies on the slot
            // returning eight entries.
            newState = clickTransition(states[g - 1]);
            states[g - 1] = newState;
            if (soloOn)
                for (int o = 0; o < kGroupCount; ++o)
                    if (o != g - 1 && states[o] == GroupStateActive) states[o] = GroupStateOff;
            slot->setGroupStates(states);
        }
        // Comes after clearActive, so a strip that was active before and belongs to this group
        // ends with the group's new state.
        applyGroupToMembers(g, newState, list);
        if (slot->isMasterClient()) refreshMasterGroupStates();
        updateAutoSolos(list);
        slot->sendChannelAndGroupStates();
        return;
    }
    if (g < 1 || g > kGroupCount) {
        systemLog("Wrong group index???");
        return;
    }
    const bool soloOn = settings().soloOn;
    if (soloOn) clearActive(controllers_, true);
    const int s = groupState(g);
    // A hard group and its members are not touched by a short click, but in solo mode the clearing
    // around this block still takes place.
    if (s != GroupStateHard) {
        const int newState = clickTransition(s);
        setGroupState(g, newState);
        applyGroupToMembers(g, newState, controllers_);
    }
    // Only group states are left to switch off: the strips of those groups lost their active state
    // in clearActive.
    if (soloOn)
        for (int o = 1; o <= kGroupCount; ++o)
            if (o != g && groupState(o) == GroupStateActive) setGroupState(o, GroupStateOff);
    refreshMasterGroupStates();
    updateAutoSolos(controllers_);
    if (ClientSlot* master = masterSlot()) master->sendChannelAndGroupStates();
}

// Unlike a short click, this clears no other active strips or groups, so several groups can be
// hard at once.
void ChannelStripManager::groupLongClicked(const QVariantMap& userInfo) {
    if (!userInfo.contains("index")) return;
    const int g = userInfo.value("index").toInt();
    ClientSlot* slot = nullptr;
    if (userInfo.contains("sender")) {
        ClientSlots* d = CoreServices::slotDirectory();
        slot = d ? d->slotWithIP(userInfo.value("sender").toString()) : nullptr;
        if (!slot) return;
    }
    if (g < 1 || g > kGroupCount) {
        systemLog("Wrong group index???");
        return;
    }
    // A long click without a sender uses the Master slot's strips when that slot exists, and the
    // main list otherwise.
    if (!slot) slot = masterSlot();
    ControllerList& list = slot ? slot->channelStripControllers() : controllers_;
    int newState;
    if (!slot || slot->isMasterClient()) {
        newState = longClickTransition(groupState(g));
        setGroupState(g, newState);
    } else {
        std::vector<int> states = slot->groupStates();
        newState = longClickTransition(states[g - 1]);
        states[g - 1] = newState;
        slot->setGroupStates(states);
        systemLog(QString("Group %1 state %2").arg(g).arg(newState));
    }
    applyGroupToMembers(g, newState, list);
    refreshMasterGroupStates();
    updateAutoSolos(list);
    if (slot) slot->sendChannelAndGroupStates();
}

// More than a read: a strip assigned to a hard group is set to GroupHardSolo while its set is
// built. The result holds one set per strip, in list order.
PlistValue ChannelStripManager::groupAssignments() {
    PlistValue out = PlistValue::array();
    for (auto& c : controllers_) {
        PlistValue::Array groups;
        for (int n : c->state().assignedGroups()) {
            if (n >= 1 && n <= kGroupCount && groupState(n) == GroupStateHard)
                c->state().setChannelState(ChannelStateGroupHardSolo);
            groups.push_back(PlistValue::integer(n));
        }
        out.append(PlistValue::set(std::move(groups)));
    }
    return out;
}

void ChannelStripManager::clientClickedChannel(int64_t csID, const QString& ip) {
    // "index" carries the strip's csID here, not a list position or a group number.
    NotificationCenter::defaultCenter().post(
        "CSClicked", {{"index", QVariant::fromValue<qlonglong>(csID)}, {"sender", ip}}, this);
}

void ChannelStripManager::clientLongClickedChannel(int64_t csID, const QString& ip) {
    NotificationCenter::defaultCenter().post(
        "CSLongClicked", {{"index", QVariant::fromValue<qlonglong>(csID)}, {"sender", ip}}, this);
}

// ---------------------------------------------------------------- snapshots

void ChannelStripManager::applySnapshot(const SceneGroups* snapshot) {
    // The order below matters: groups and strips are settled first, then the client copies, and
    // the messages go out last, so clients receive states that belong to the new snapshot.
    if (!snapshot) return;
    const bool persist = settings().persistSelectedChannels;
    const QColor noGroup = ColorHelper::colorForGroup(0);
    // Every tile first returns to the no-group color, so a strip without a row does not keep the
    // color of the snapshot before.
    for (auto& c : controllers_)
        if (StripTile* tile = c->view()) tile->setChannelColor(noGroup);

    const QStringList& names = snapshot->groupNames();
    const auto& rows = snapshot->channelSettings();
    // Entry 0 is not a group, so names.at(3) belongs to group 3. Names past 8 are ignored, and a
    // shorter list leaves the later groups as they were.
    for (int k = 1; k < names.size() && k <= kGroupCount; ++k) {
        const bool inUse = std::any_of(rows.begin(), rows.end(), [k](const auto& r) { return r.groupIndex == k; });
        DeskGroup& group = groups_[k - 1];
        group.color = ColorHelper::colorForGroup(k);
        // A group that no row uses keeps its old name and is hidden.
        if (inUse) {
            group.name = names.at(k);
            if (DeskGroupButton* button = groupButton(k)) button->setGroupName(group.name);
        }
        group.hidden = !inUse;
        showGroup(k);
    }
    // Active groups do not carry over into the new snapshot; hard ones do.
    for (int g = 1; g <= kGroupCount; ++g)
        if (groupState(g) == GroupStateActive) setGroupState(g, GroupStateOff);
    // Membership is collected anew from the rows, so the old assignments have to go first.
    for (auto& c : controllers_) c->state().clearAssignedGroups();
    for (const ChannelSettings& row : rows) {
        if (row.groupIndex < 0 || row.groupIndex > kGroupCount) continue;
        ChannelStripController* c = controllerByID(row.csID);
        if (c && c->view()) c->view()->setChannelColor(ColorHelper::colorForGroup(row.groupIndex));
    }
    for (const ChannelSettings& row : rows) {
        // Index 0, no group, is accepted and assigned too; the range test in the strip loop keeps
        // it from being looked up as a group.
        if (row.groupIndex < 0 || row.groupIndex > kGroupCount) continue;
        if (ChannelStripController* c = controllerByID(row.csID)) c->state().addAssignedGroup(row.groupIndex);
    }
    PlistValue assignments = PlistValue::array();
    for (auto& c : controllers_) {
        ChannelStripState& st = c->state();
        // Without persist only a strip's own hard solo survives. Group-hard strips are dropped too
        // and get the state back just below if the new snapshot puts them in a hard group. A strip
        // moved from hard group 2 to group 5, which is off, ends this loop at off.
        if (!persist && st.channelState() != ChannelStateHardSolo) st.setChannelState(ChannelStateOff);
        PlistValue::Array groups;
        for (int g : st.assignedGroups()) {
            if (g >= 1 && g <= kGroupCount && groupState(g) == GroupStateHard)
                st.setChannelState(ChannelStateGroupHardSolo);
            groups.push_back(PlistValue::integer(g));
        }
        assignments.append(PlistValue::set(std::move(groups)));
        c->refreshAppearance();
    }
    for (ClientSlot* slot : clientSlotList())
        if (!slot->isMasterClient()) slot->updateControllersFromSnapshot(snapshot);
    updateAutoSolos(controllers_);

    // The list is sent whole, with entry 0, so that a position in it equals the group number.
    PlistValue nameValues = PlistValue::array();
    for (const QString& n : names) nameValues.append(PlistValue::string(n));
    sendToEveryClient(PlistValue::dictionary({{"Command", "GroupNames"}, {"Value", nameValues}}));
    sendToEveryClient(PlistValue::dictionary({{"Command", "GroupAssignments"}, {"Value", assignments}}));
    refreshMasterGroupStates();
    updateClientsAfterSnapshot();
}

void ChannelStripManager::snapshotSelected(const QVariantMap& userInfo) {
    if (!userInfo.contains("index")) return;
    bool ok = false;
    const qlonglong index = userInfo.value("index").toLongLong(&ok);
    // The ok test matters: text that is not a number converts to 0 and would otherwise select the
    // first snapshot.
    if (!ok || index < 0 || index >= CoreServices::snapshotTotal()) return;
    const SceneGroups* snapshot = CoreServices::snapshot(index);
    if (!snapshot) return;
    // Clients get the snapshot itself before applySnapshot sends the group names and assignments
    // drawn from it.
    sendToEveryClient(PlistValue::dictionary({{"Command", "Snapshot"}, {"Value", snapshot->property()}}));
    applySnapshot(snapshot);
}

void ChannelStripManager::updateSnapshots() {
    // Does not fall back to the first snapshot as groupSnapshot does; with none current, nothing
    // changes.
    if (const SceneGroups* current = CoreServices::current()) applySnapshot(current);
}

void ChannelStripManager::updateClientsAfterSnapshot() {
    for (ClientSlot* slot : clientSlotList()) slot->sendChannelAndGroupStates();
}

}  // namespace ks
