/*
 * Edits one channel strip in a one-row table whose popups, checkboxes and text cells write each
 * accepted change into the strip's model at once. fill() copies the model into the cells and the
 * edit handlers copy the cells back, with filling_ keeping the first from setting off the second.
 * The strip is looked up afresh through cs(), so one that has left the main list is no longer
 * written to. Save and closing the window both lead to applyEdits(), which refreshes tiles and
 * clients and remaps the audio after a change of input; finished_ keeps it from running twice for
 * one editing session.
 */
#include "views/EditChannelStripViewController.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/BoundedText.h"
#include "platform/LongAudioRingBuffer.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "performers/Player.h"
#include "performers/PlayerManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "views/ChannelStrip.h"
#include "views/ChannelStripViewController.h"
#include "views/StripEditing.h"
#include "wireless/WirelessManager.h"

namespace ks {

namespace {
// The checkbox columns. flag() and setFlag() treat an id they do not name as audioHistory, so
// callers must pass ids from this list, and a new entry needs a branch in both.
const QStringList kFlags = {"channelEnabled", "scp", "rf", "autoSolo", "audioHistory"};

int col(const char* id) { return ChannelStripViewController::columnIndex(QLatin1String(id)); }

bool flag(const ChannelStripModel& m, const QString& c) {
    if (c == "channelEnabled") return m.channelEnabled();
    if (c == "scp") return m.scpEnabled();
    if (c == "rf") return m.rfWarnEnabled();
    if (c == "autoSolo") return m.autoSolo();
    return m.audioHistory();
}
void setFlag(ChannelStripModel& m, const QString& c, bool v) {
    if (c == "channelEnabled")
        m.setChannelEnabled(v);
    else if (c == "scp")
        m.setScpEnabled(v);
    else if (c == "rf")
        m.setRfWarnEnabled(v);
    else if (c == "autoSolo")
        m.setAutoSolo(v);
    else
        m.setAudioHistory(v);
}
}  // namespace

// The window hints ask for a title bar without a close button. The popups are built before the
// signals are connected and the columns are fitted last, when the popups hold their items.
EditChannelStripViewController::EditChannelStripViewController(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Channel strip"));
    auto* layout = new QVBoxLayout(this);
    table_ = new QTableWidget(1, int(ChannelStripViewController::columnIdentifiers().size()), this);
    table_->setHorizontalHeaderLabels({"Name", "Input", "Wireless", "Performer", "Panel", "Pan",
                                       "Gain", "SCP", "RF", "Auto solo", "History", "Link",
                                       "Enabled"});
    // Hidden but still filled, so the column indexes stay those of columnIdentifiers().
    table_->setColumnHidden(col("channelEnabled"), true);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setDefaultSectionSize(82);
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, [this] { saveAndClose(); });

    input_ = new QComboBox(table_);
    input_->addItem(QStringLiteral("None"));
    // Item 0 is "None" and item i is input i - 1 in the model: the entry "3" stands for input 2.
    // fill() and inputEdited() rely on this offset.
    for (int i = 1; i <= StripEditEngine::current().availableChannels(); ++i)
        input_->addItem(QString::number(i));
    wireless_ = new QComboBox(table_);
    wireless_->addItem(QStringLiteral("No device"));
    wireless_->addItems(WirelessManager::sharedInstance().deviceNames());
    player_ = new QComboBox(table_);
    fillPlayers();
    panel_ = new QComboBox(table_);
    panel_->addItems({"A", "B"});
    link_ = new QComboBox(table_);
    link_->addItem(QStringLiteral("None"));
    // The item index equals the group number, with 0 for "None"; fill() and linkEdited() convert
    // between them without a table.
    for (int k = 1; k <= 24; ++k) {
        link_->addItem(QString::number(k));
        link_->setItemData(k, ColorHelper::colorForLinkGroup(k), Qt::BackgroundRole);
    }
    table_->setCellWidget(0, col("inputChannel"), input_);
    table_->setCellWidget(0, col("wireless"), wireless_);
    table_->setCellWidget(0, col("player"), player_);
    table_->setCellWidget(0, col("panel"), panel_);
    table_->setCellWidget(0, col("link"), link_);
    // The popups are connected through activated signals, which follow a choice by the user and
    // not setCurrentIndex(), so fill() can set them without running the handlers.
    connect(input_, qOverload<int>(&QComboBox::activated), this, [this](int i) { inputEdited(i); });
    connect(wireless_, &QComboBox::textActivated, this,
            [this](const QString& t) { wirelessEdited(t); });
    connect(player_, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { playerEdited(0, i); });
    connect(panel_, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { panelChanged(i); });
    connect(link_, qOverload<int>(&QComboBox::activated), this, [this](int i) { linkEdited(i); });
    // This signal also comes when fill() puts new items in, hence the filling_ test. The handlers
    // called here can run fill() themselves, which replaces and deletes the item, so it must not
    // be used after they return.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (filling_ || !item) return;
        const QString c = ChannelStripViewController::columnIdentifiers().value(item->column());
        if (kFlags.contains(c)) {
            // flagEdited() flips the model's value instead of taking the box's, so it may run only
            // while the two differ: a box just unchecked over a model value of true flips it to
            // false.
            if (ChannelStripController* s = cs();
                s && (item->checkState() == Qt::Checked) != flag(s->model(), c))
                flagEdited(c);
        } else {
            textFieldCellDidChange(c, item->text());
        }
    });
    // With this policy the size hint follows the longest item, and fitColumns() takes the column
    // widths from that hint.
    for (QComboBox* box : {input_, wireless_, player_, panel_, link_})
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    fitColumns();
    resize(std::max(1100, table_->horizontalHeader()->length() + 30), 130);

    NotificationCenter& nc = NotificationCenter::defaultCenter();
    nc.addObserver(QString::fromUtf8(ChannelStripManager::kListChangedNotification),
                   [this](const Notification&) { stripListChanged(); }, this);
    nc.addObserver(QString::fromUtf8(PlayerManager::kListChangedNotification),
                   [this](const Notification&) {
                       // Refilling the popup loses its selection, so fill() has to follow to pick
                       // the strip's player again.
                       fillPlayers();
                       fill();
                   },
                   this);
}

// The observers capture this; they were registered under it as owner and are removed by the same
// key.
EditChannelStripViewController::~EditChannelStripViewController() {
    NotificationCenter::defaultCenter().removeObservers(this);
}

// Returns the strip only while the main list still contains it; being alive is not enough, as
// something else may hold a removed strip. The plain pointer keeps nothing alive, so callers fetch
// it anew and do not store it.
ChannelStripController* EditChannelStripViewController::cs() const {
    const auto held = cs_.lock();
    if (!held) return nullptr;
    for (const auto& c : ChannelStripManager::sharedInstance().channelStripControllers())
        if (c == held) return held.get();
    return nullptr;
}

// Items keep the order of players(), one behind "No player". A null entry still gets an empty
// item, because playerEdited() turns item i into players[i - 1] and a skipped entry would shift
// the rest.
void EditChannelStripViewController::fillPlayers() {
    const QSignalBlocker block(player_);
    player_->clear();
    player_->addItem(QStringLiteral("No player"));
    for (const auto& p : PlayerManager::sharedInstance().players())
        player_->addItem(p ? singleLine(p->displayName()) : QString());
}

void EditChannelStripViewController::fitColumns() {
    // Every popup shows its longest item whole.
    table_->horizontalHeader()->setStretchLastSection(false);
    // A popup with a size hint of 100 gets a column of 104; one with a hint of 60 keeps the
    // default 82.
    for (const auto& [box, id] : {std::pair{input_, "inputChannel"}, std::pair{wireless_, "wireless"},
                                  std::pair{player_, "player"}, std::pair{panel_, "panel"},
                                  std::pair{link_, "link"}})
        table_->setColumnWidth(col(id), std::max(table_->horizontalHeader()->defaultSectionSize(),
                                                 box->sizeHint().width() + 4));
    table_->horizontalHeader()->setStretchLastSection(true);
}

void EditChannelStripViewController::stripListChanged() {
    if (cs()) {
        fill();
        return;
    }
    // The strip left the main list (a show was opened, or it was removed):
    // nothing left to edit or save.
    systemLog(QStringLiteral("Edited strip is gone; editor closed"));
    // Set before close(), whose closeEvent() calls applyEdits(): the flag makes that return at
    // once.
    finished_ = true;
    close();
}

void EditChannelStripViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the window again starts a new round of editing, so the next close applies its edits.
    finished_ = false;
}

void EditChannelStripViewController::closeEvent(QCloseEvent* event) {
    // Does nothing after Save, which has already applied the edits. On any other way of closing,
    // this is where they take effect.
    applyEdits();
    QWidget::closeEvent(event);
}

void EditChannelStripViewController::keyPressEvent(QKeyEvent* event) {
    // Escape is not a cancel: the model already holds the edits and closing applies them.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void EditChannelStripViewController::setCs(const std::shared_ptr<ChannelStripController>& cs) {
    cs_ = cs;
    // A change of input noted for the previous strip must not cause an audio restart for this one.
    audioChanged_ = false;
    finished_ = false;
    fill();
}

// Shows the model's current values, and so also serves to undo a refused choice and to show a
// value after it was cut or clamped. Without a strip the cells stay as they are.
void EditChannelStripViewController::fill() {
    ChannelStripController* s = cs();
    if (!s) return;
    filling_ = true;
    const ChannelStripModel& m = s->model();
    auto text = [this](const char* id, const QString& t) {
        auto* item = new QTableWidgetItem(t);
        table_->setItem(0, col(id), item);
    };
    text("name", m.name());
    text("pan", QString::number(m.pan()));
    text("gain", QString::number(m.gain()));
    for (const QString& c : kFlags) {
        auto* item = new QTableWidgetItem();
        // Without the editable flag the cell can be ticked but not typed into.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(flag(m, c) ? Qt::Checked : Qt::Unchecked);
        table_->setItem(0, ChannelStripViewController::columnIndex(c), item);
    }
    // No input is -1 and gives item 0; input 2 gives item 3. The clamp keeps an input beyond the
    // offered channels within the list.
    input_->setCurrentIndex(std::clamp(m.audioInput() + 1, 0, input_->count() - 1));
    // findText() gives -1 for a name that is not offered, which max() turns into the "no" entry at
    // 0; the player popup works the same way.
    wireless_->setCurrentIndex(std::max(0, wireless_->findText(m.wirelessName())));
    // The popup holds names passed through singleLine(), while the model holds the full display
    // name, so the name needs the same treatment to match.
    player_->setCurrentIndex(std::max(0, player_->findText(singleLine(m.playerName()))));
    panel_->setCurrentIndex(m.panel() == "A" ? 0 : 1);
    link_->setCurrentIndex(m.linkGroup() == "None" ? 0 : std::clamp(m.linkGroup().toInt(), 0, 24));
    const int g = m.linkGroup() == "None" ? 0 : m.linkGroup().toInt();
    link_->setStyleSheet(QStringLiteral("QComboBox { background: %1; }")
                             .arg(ColorHelper::colorForLinkGroup(g).name()));
    filling_ = false;
    updateWirelessMenu();
}

// A device belongs to one strip at most, while "No device" can be shared. The edited strip counts
// as well, so its own current device is greyed out too.
bool EditChannelStripViewController::wirelessItemEnabled(const QString& title) const {
    if (title == QLatin1String("No device")) return true;
    for (const auto& c : ChannelStripManager::sharedInstance().channelStripControllers())
        if (c && c->model().wirelessName() == title) return false;
    return true;
}

void EditChannelStripViewController::updateWirelessMenu() {
    // A QComboBox has a QStandardItemModel by default; with another kind of model no item would be
    // greyed and the check in wirelessEdited() would still hold.
    if (auto* m = qobject_cast<QStandardItemModel*>(wireless_->model()))
        for (int i = 0; i < wireless_->count(); ++i)
            m->item(i)->setEnabled(wirelessItemEnabled(wireless_->itemText(i)));
}

void EditChannelStripViewController::inputEdited(int item) {
    ChannelStripController* s = cs();
    if (!s) return;
    // Item 0 becomes -1, no input. A refused choice leaves the model alone, and fill() puts the
    // popup back.
    const int input = item - 1;
    if (!ChannelStripManager::isInputChannelAvailable(input)) {
        EditorDialogs::current().alert(this, QStringLiteral("Audio input is already in use"));
        fill();
        return;
    }
    // Only a real change of input needs the input map rebuilt at Save.
    if (input != s->model().audioInput()) audioChanged_ = true;
    // Logged before the model changes, so the log shows the old input and then the new one.
    systemLog(QString("Input now %1").arg(s->model().audioInput()));
    s->model().setAudioInput(input);
    RemoteClientManager::sharedInstance().updateController(*s);
    systemLog(QString("Input now %1").arg(input));
}

void EditChannelStripViewController::panelChanged(int item) {
    ChannelStripController* s = cs();
    if (!s || item < 0 || item > 1) return;
    // The panel only moves the tile; the audio threads do not read it.
    s->model().setPanel(item == 0 ? QStringLiteral("A") : QStringLiteral("B"));
}

void EditChannelStripViewController::wirelessEdited(const QString& t) {
    ChannelStripController* s = cs();
    if (!s) return;
    // Asked again here because another strip may have taken the device since the menu was last
    // greyed.
    if (!wirelessItemEnabled(t)) {
        EditorDialogs::current().alert(
            this, QStringLiteral("Wireless device is already assigned to another channel strip."));
        fill();
        return;
    }
    s->model().setWirelessName(t);
    // The device given up becomes selectable again and the new one is greyed.
    updateWirelessMenu();
}

// The popup passes row 0, as the table has a single row.
void EditChannelStripViewController::playerEdited(int clickedRow, int item) {
    ChannelStripController* s = cs();
    if (!s || clickedRow < 0 || clickedRow >= ChannelStripManager::sharedInstance().count()) {
        systemLog(QStringLiteral("ROW wrong value!"));
        return;
    }
    // Item 1 is players[0]. Item 0 and an item past the end of the list give no player, stored as
    // "No player".
    auto& players = PlayerManager::sharedInstance().players();
    Player* chosen =
        item > 0 && item - 1 < int(players.size()) ? players[size_t(item - 1)].get() : nullptr;
    s->model().setPlayerName(chosen ? chosen->displayName() : QStringLiteral("No player"));
    if (chosen) {
        // Client slots hold their own copies of the strip, found by its id; empty slots and
        // clients without this strip are passed over.
        for (RemoteClient* slot : RemoteClientManager::sharedInstance().clients())
            if (ChannelStripController* copy = slot ? slot->controllerByID(s->csID()) : nullptr)
                copy->model().setPlayerName(chosen->displayName());
        RemoteClientManager::sharedInstance().sendToEveryone(
            PlistValue::dictionary({{"Command", "NewPlayer"}, {"Value", chosen->propertyDic()}}));
    }
}

void EditChannelStripViewController::linkEdited(int item) {
    ChannelStripController* s = cs();
    if (!s || item < 0 || item > 24) return;
    const QString group = item == 0 ? QStringLiteral("None") : QString::number(item);
    s->model().setLinkGroup(group);
    for (RemoteClient* slot : RemoteClientManager::sharedInstance().clients())
        if (ChannelStripController* copy = slot ? slot->controllerByID(s->csID()) : nullptr)
            copy->model().setLinkGroup(group);
    // Needed for the popup's background, which fill() sets to the group's colour.
    fill();
}

void EditChannelStripViewController::flagEdited(const QString& column) {
    ChannelStripController* s = cs();
    if (!s || !kFlags.contains(column)) return;
    // The new value is worked out once and then assigned to the linked strips, not flipped in
    // each, so strips that differed before end up alike.
    const bool v = !flag(s->model(), column);
    setFlag(s->model(), column, v);
    ControllerList& main = ChannelStripManager::sharedInstance().channelStripControllers();
    if (column == "autoSolo" || column == "audioHistory") {
        for (ChannelStripController* linked : ChannelStripManager::findLinkedControllers(s, main))
            setFlag(linked->model(), column, v);
        // Comes after the linked strips have their new value, so that they are covered as well.
        if (column == "audioHistory") StripEdits::stopPlaybackOfStripsWithoutHistory();
    }
    fill();
}

void EditChannelStripViewController::textFieldCellDidChange(const QString& column,
                                                           const QString& text) {
    ChannelStripController* s = cs();
    if (!s) return;
    if (column == "name") {
        s->model().setName(ChannelStripViewController::cutName(text));
        RemoteClientManager::sharedInstance().updateController(*s);
    } else if (column == "pan") {
        s->model().setPan(
            ChannelStripViewController::clampPan(ChannelStripViewController::intValue(text)));
    } else if (column == "gain") {
        s->model().setGain(
            ChannelStripViewController::clampGain(ChannelStripViewController::intValue(text)));
    } else {
        return;
    }
    // Shows what was stored, so a pan or gain beyond its range changes in the cell to the clamped
    // value.
    fill();
}

void EditChannelStripViewController::saveAndClose() {
    applyEdits();
    close();
}

void EditChannelStripViewController::applyEdits() {
    if (finished_) return;
    // Set before the work starts, so a close() during it or after it does not apply the edits
    // again.
    finished_ = true;
    if (!cs()) return;
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    RemoteClient* master = rcm.client(RemoteClientManager::MasterClientSlot);
    // The result is kept and the auto solos are sent further down, once the clients' audio history
    // has been updated.
    const bool autoSolosChanged = master && csm.updateAutoSolos(master->channelStripControllers());
    if (ChannelStripController* s = cs())
        csm.updateAudioHistoryOnClients(s->csID(), s->model().audioHistory());
    if (autoSolosChanged) StripEdits::sendAutoSolos(RemoteClientManager::MasterClientSlot);
    csm.updateClients();
    csm.updateChannels();
    // Goes through the whole list, since a flag edit may have changed linked strips too.
    for (const auto& c : csm.channelStripControllers()) {
        if (!c) continue;
        c->refreshAppearance();
        c->update();
        if (StripTile* tile = c->view()) tile->widget()->update();
    }
    if (audioChanged_) {
        StripEditEngine& engine = StripEditEngine::current();
        // The engine stands still while the channel map is rebuilt: stop, update, map, start.
        // Edits that leave the input alone skip this and do not interrupt the audio.
        engine.stopListening();
        csm.updateChannels();
        engine.mapChannels();
        engine.startListening();
    }
    StripEdits::postChannelStripsEdited();
    StripEdits::checkInputChannels();
    // Comes last, so receivers find the edits applied; it is not sent when the strip was gone.
    emit saved();
}

}  // namespace ks
