#pragma once
// The single owner of the local channel strips: the strip list and its
// lookups, the two panels "A" and "B" with their tile grid, strip creation
// and removal, the saved strip list, the refresh after edits, the input
// stream positions, the eight desk groups, the solo, group and automatic-solo
// rules (for the desk and for every client slot) and snapshot application.
//
// Main thread only. The audio threads read the list and the strips without
// locks, so the list changes only while the engine is stopped (or muted while
// one strip is added).
//
// The desk's eight group states live here, so the model runs without a
// display; group button widgets show them (groupButtonChanged).

#include "platform/CurrentInstance.h"
#include "core/ChannelState.h"
#include "core/ChannelStripController.h"
#include "platform/NotificationCenter.h"
#include "platform/PlistValue.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <vector>

class QScrollArea;
class QWidget;

namespace ks {

class ClientSlot;
class DeskGroupButton;
class SceneGroups;

class ChannelStripManager : public QObject {
    Q_OBJECT
public:
    static ChannelStripManager& sharedInstance();
    // Built by the program's owner (app/AppComposition), one per program.
    ChannelStripManager();
    ~ChannelStripManager() override;

    // ---- the strip list -------------------------------------------------
    // The list object itself (stable for the whole run; the Master client
    // slot works on it). Other parts iterate it; the editors reorder it.
    ControllerList& channelStripControllers() { return controllers_; }
    const ControllerList& channelStripControllers() const { return controllers_; }
    // Replaces the list's contents (at most 128 strips are kept).
    void setChannelStripControllers(const ControllerList& list);
    int count() const { return static_cast<int>(controllers_.size()); }
    // The strip at an overall index, or null.
    ChannelStripController* controllerAt(int index) const;

    // ---- lookups (linear, in list order, first match) ---------------------
    static ChannelStripController* controllerByID(int64_t csID);
    static ChannelStripController* controllerByID(int64_t csID, const ControllerList& list);
    int indexOfChannelStripID(int64_t csID) const;
    static ChannelStripController* controllerByWirelessName(const QString& name);
    static ChannelStripController* controllerByIndexInPanel(const ControllerList& list, int k, const QString& panel);
    static int indexInPanel(const ControllerList& list, const ChannelStripController* c);
    static int controllersInPanel(const ControllerList& list, const QString& panel);
    int enabledChannels(const QString& panel) const;
    // Overall index of the k-th strip of side 0 (panel "A") or side 1 (all
    // others); the strip count when there is none.
    static int overallIndex(int k, int side);
    // Position among the strips with a valid input (0 <= input < the input
    // channel count), or -1.
    int getInputStreamIndex(int64_t csID) const;
    // Position among the strips that have an input (input >= 0), or -1.
    int getIndexOfCS(int64_t csID) const;
    // True for "no input" (-1 or below); otherwise true when no strip uses it.
    static bool isInputChannelAvailable(int input);
    int findFreeAudioInput() const;
    // The one rule for a usable input.
    static bool isValidInput(int input, int inputChannelCount) { return input >= 0 && input < inputChannelCount; }

    // ---- changes ------------------------------------------------------------
    // Appends a new strip on the next free input; false at 128 strips.
    bool createChannelStrip();
    // Removes the strips at those overall indexes; false (nothing removed)
    // when an index is out of range or no strip would remain.
    bool removeChannelStrips(const std::vector<int>& indexes);
    // Replaces the list from saved strip dictionaries (a show file's
    // "chanList"); anything but an array gives an empty list. At most 128.
    void initFromProperyArray(const PlistValue& array);
    // Posted (no object, no user info) after the list was replaced or strips
    // were removed: windows that show or edit strips look theirs up again.
    static constexpr const char* kListChangedNotification = "ChannelStripListChanged";
    PlistValue propertyArray() const;
    // The refresh after any strip edit, load or reorder. Histories the memory
    // cannot hold stay off; one notification (kHistoryNotAllocatedNotification,
    // userInfo "strips": their names) names them all.
    void updateChannels();
    static constexpr const char* kHistoryNotAllocatedNotification = "AudioHistoryNotAllocated";
    // Recomputes every strip's indexInInputStream and updates the client copies.
    void updateInputStreamPositions();
    // Panel table: byte i is 1 when the strip at overall index i is in panel "B".
    const std::array<uint8_t, kMaxChannelStrips>& panelTable() const { return panelTable_; }
    // Strips the overview of panel 0 ("A") or 1 ("B") draws.
    int levelCount(int panel) const { return levelCount_[panel == 0 ? 0 : 1]; }

    // ---- layout (with widgets only) -------------------------------------------
    void setSuperView(QScrollArea* scrollView);
    QScrollArea* superView() const { return superView_.data(); }
    QWidget* panelView(int panel) const;
    // The overview views drawn over each panel's tiles (optional).
    void setOverviewViews(QWidget* overviewA, QWidget* overviewB);
    void setPanelIndex(int p);
    int panelIndex() const { return panelIndex_; }
    // Tile frame of panel index k with c columns (c below 1 counts as 1), in
    // the panel's own coordinates (y down from the top).
    static QRect tileFrame(int k, int columns);
    void updatePositions();
    void updateSizes();
    void scrollUp();
    // The overview redraw tick; it rests while the panel scrolls.
    void drawChannels();
    // The main scroll view moved: the panels count as scrolling until
    // kScrollSettleMs pass without another move.
    void scrollViewScrolled();
    bool isScrolling() const { return scrolling_; }
    static constexpr int kScrollSettleMs = 500;

    // ---- desk groups ------------------------------------------------------
    // Fills the view with the eight group buttons (all off, "Gr 1" to "Gr 8").
    void setGroupButtonView(QWidget* view);
    QWidget* groupButtonView() const { return groupButtonView_.data(); }
    QRectF groupButtonFrame(int group) const;
    // The button of group 1 to 8, null before setGroupButtonView() or without widgets.
    DeskGroupButton* groupButton(int group) const;
    int groupState(int group) const;  // group 1 to 8; 0 outside
    // Shows the state on the button and refreshes the Master slot's copy.
    void setGroupState(int group, int state);
    std::vector<int> groupStates() const;
    QString groupName(int group) const;
    QColor groupColor(int group) const;
    bool groupHidden(int group) const;

    // ---- solo, groups and automatic solo -------------------------------------
    static std::vector<ChannelStripController*> findLinkedControllers(const ChannelStripController* c,
                                                                      const ControllerList& list);
    // Applies the automatic-solo rule; true when the set of automatically
    // soloed strips changed.
    bool updateAutoSolos(ControllerList& list);
    void soloClear();
    void soloHardClear();
    // "GroupClicked" / "GroupLongClicked" payloads: "index" (group) and, from
    // a client, "sender" (its address).
    void groupClicked(const QVariantMap& userInfo);
    void groupLongClicked(const QVariantMap& userInfo);
    PlistValue groupAssignments();
    void clientClickedChannel(int64_t csID, const QString& ip);
    void clientLongClickedChannel(int64_t csID, const QString& ip);
    // The snapshot whose rows name the group members: the current one, else the first.
    static const SceneGroups* groupSnapshot();

    // ---- snapshots -----------------------------------------------------------
    void applySnapshot(const SceneGroups* snapshot);
    void snapshotSelected(const QVariantMap& userInfo);
    void updateSnapshots();
    void updateClientsAfterSnapshot();

    const QString& previouslyClickedChannel() const { return previouslyClickedChannel_; }
    void setPreviouslyClickedChannel(const QString& s) { previouslyClickedChannel_ = s; }
    // ---- warnings, levels, client updates and MIDI -------------------------
    // The once-a-second warning pass: tiles, per-strip evaluation and the four
    // per-second lists to every client address.
    void updateWarnings();
    // Any strip (enabled or not) with an SCP, RF or battery warning on.
    bool isWarningOn() const;
    // Resets the warnings of every strip.
    void reset();
    // Receiver-reported audio levels in place of the measured ones for strips
    // without an input (frame of 128 bytes by overall index).
    static void replaceLevelsWithReceiverLevels(int8_t* frame, const ControllerList& list);
    // Routes a level frame to the panel overviews and refreshes RF and quality.
    void updateLevels(const int8_t* frame);
    // The overviews the level routing writes (not owned; null: none).
    void setLevelOverviews(class LevelOverview* a, class LevelOverview* b);
    // Every client address: its slot's strips, the snapshot, receiver data, states.
    void updateClients();
    void updateAudioHistoryOnClients(int64_t csID, bool enabled);
    QString activeChannelNamesForChat() const;
    // One MIDI command (status, data 1, data 2): "snapshotReceived" unless bypassed.
    void handleMIDICommand(quint8 status, quint8 byte1, quint8 byte2);
    // Opens the MIDI input (no JACK server: a log line, no MIDI).
    bool startMidi(const QString& serverName = {});
    class MidiInput* midiInput() const { return midi_; }
    QObject* mainViewController() const { return mainViewController_.data(); }
    void setMainViewController(QObject* c) { mainViewController_ = c; }

signals:
    // A group's state, name, colour or visibility changed.
    void groupButtonChanged(int group);
    // The strips' inputs were (re)read from a show: the engine rebuilds its input map.
    void channelMapChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshMasterGroupStates();
    void showGroup(int group);
    void detachTile(ChannelStripController& c);
    void setStateRefreshing(ChannelStripController& c, uint32_t state);
    void clearActive(ControllerList& list, bool alsoAutoSolo);
    void applyGroupToMembers(int group, int state, const ControllerList& list);
    ClientSlot* masterSlot() const;

    ControllerList controllers_;
    std::array<uint8_t, kMaxChannelStrips> panelTable_{};
    int levelCount_[2] = {0, 0};
    int panelIndex_ = 0;
    QPointer<QScrollArea> superView_;
    QPointer<QWidget> panels_[2];
    QPointer<QWidget> overviews_[2];
    QPointer<QWidget> groupButtonView_;
    QPointer<QObject> mainViewController_;
    struct DeskGroup {
        int state = GroupStateOff;
        QString name;
        QColor color;
        bool hidden = false;
    };
    std::array<DeskGroup, kGroupCount> groups_;
    std::array<DeskGroupButton*, kGroupCount> groupButtons_{};
    std::array<QPointer<QWidget>, kGroupCount> groupButtonWidgets_;
    QString previouslyClickedChannel_ = QStringLiteral("(No channel clicked)");
    QTimer drawTimer_;
    QTimer scrollEnd_;
    bool scrolling_ = false;
    class LevelOverview* overviewSinks_[2] = {nullptr, nullptr};
    class MidiInput* midi_ = nullptr;
};

}  // namespace ks
