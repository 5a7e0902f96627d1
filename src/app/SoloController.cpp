// Applying solos: a tile's click or long click, from the desk, a MIDI pad or
// a client, on the desk's strips or on that client slot's own copies, and
// the solo clear buttons; the engine is told after every change.
#include "app/SoloController.h"

#include "app/EngineBridge.h"
#include "app/MainWindowView.h"
#include "app/SecondaryWindows.h"
#include "app/StripEditorLinks.h"
#include "app/ViewController.h"
#include "chat/ChatController.h"
#include "clients/RemoteClient.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelState.h"
#include "core/ChannelStripManager.h"
#include "core/UserSettingsManager.h"
#include "performers/PlayerManager.h"
#include "platform/Log.h"
#include "views/ChannelStrip.h"
#include "views/EAGLView.h"

#include <QScrollArea>

namespace ks {

SoloController::SoloController(ViewController& main, SecondaryWindows& windows) : main_(main), windows_(windows) {}


// Searches the list in order and skips empty entries. Null comes back when no strip has the ID; a
// found pointer is borrowed from the list's own smart pointer, so it must not be deleted.
ChannelStripController* SoloController::controllerWithCSID(int64_t csID, ControllerList& list) {
    for (auto& c : list)
        if (c && c->model().csID() == csID) return c.get();
    return nullptr;
}

// Runs as numbered steps in which the order matters: refused clicks, edit mode and tool 1 return
// early, before anything is soloed or published. After that the click acts on one list, either the
// desk's or that of the client slot whose address sent it, and only at the end are the slot and
// the engine told.
void SoloController::csClicked(const QVariantMap& userInfo) {
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    const bool hasIndex = userInfo.contains(QStringLiteral("index"));
    const int64_t csID = userInfo.value(QStringLiteral("index")).toLongLong();
    const QString sender = userInfo.value(QStringLiteral("sender")).toString();
    const bool local = sender == QLatin1String("master");
    // A click without a sender key reaches the check with an empty address and is refused here,
    // unlike in csLongClicked.
    if (!clickAccepted(local, !local && userInfo.contains(QStringLiteral("sender")) ? sender : QString()))
        return;

    // 1. Edit mode: the single-strip editor.
    if (local && settings.editMode) {
        windows_.editChannelStrip(controllerWithCSID(csID, csm.channelStripControllers()));
        return;
    }
    // 2. The performer tool.
    if (local && (settings.selectedTool == 1 || settings.selectedTool == 2)) {
        // Both tools open the performer editor for the strip's index. Tool 1 stops there, while
        // tool 2 falls through, so the same click also solos the strip.
        const int k = csm.indexOfChannelStripID(csID);
        windows_.editPlayer(PlayerManager::indexOfPlayerInChannelStripIndex(k), k);
        if (settings.selectedTool == 1) return;
    }
    // 3. The list.
    RemoteClient* slot = nullptr;
    // The defaults are the desk's strips and the saved solo setting. A remote click replaces both
    // with the slot's own, so solo mode can be on for one client and off at the desk.
    ControllerList* list = &csm.channelStripControllers();
    bool soloOn = settings.soloOn;
    if (local) {
        // The desk's own slot only receives the resulting states; the list stays the strip
        // manager's. The later steps test the slot for null.
        slot = rcm.client(RemoteClientManager::MasterClientSlot);
    } else if (RemoteClient* c = rcm.clientWithIP(sender)) {
        slot = c;
        list = &c->channelStripControllers();
        soloOn = c->soloOn();
    }
    // 4. The click.
    ChannelStripController* s = nullptr;
    QString linkGroup = QStringLiteral("None");
    if (hasIndex) {
        s = controllerWithCSID(csID, *list);
        if (s) {
            // The group is kept for step 6, which spares the strips linked to the clicked one.
            linkGroup = s->model().linkGroup();
            s->clickedNotification(*list);
        }
    }
    // 5. Arrow-key start; the keys go to the shown panel's overlay.
    if (local && main_.stripEditorLinks())
        if (EAGLView* overlay = main_.stripEditorLinks()->overlay(main_.currentPanel())) overlay->setFocus(Qt::MouseFocusReason);
    if (local && soloOn) {
        // Read after the click has been handled, so it reflects the new state: a strip the click
        // left active stores its index in the panel, and one it left inactive stores -1.
        settings.prevSoloIndex =
            (s && s->state().channelState() == ChannelStateActive) ? ChannelStripManager::indexInPanel(*list, s) : -1;
    }
    // 6. Solo mode.
    if (hasIndex && soloOn) {
        // Solo mode leaves one strip or one link group active. With strips 1 and 2 in group "A"
        // and strip 3 in "None", a click on 1 turns an active 3 off and leaves 2 as it is. "None"
        // means no group, so two strips that both carry it are not linked.
        for (auto& c : *list) {
            if (!c || c->model().csID() == csID) continue;
            if (linkGroup != QLatin1String("None") && c->model().linkGroup() == linkGroup) continue;
            // Only plainly active strips are switched off; a strip in another state keeps it.
            if (c->state().channelState() != ChannelStateActive) continue;
            c->state().setChannelState(ChannelStateOff);
            if (StripTile* v = c->view()) v->updateAppearance(int(c->state().channelState()));
        }
        // Active groups are switched off along with the strips. The states are changed in a copy
        // and handed back whole. For the desk they are also passed to the strip manager, which
        // counts groups from 1: entry 0 goes to group 1.
        if (slot) {
            std::vector<int> states = slot->groupStates();
            for (int& g : states)
                if (g == GroupStateActive) g = GroupStateOff;
            slot->setGroupStates(states);
            if (slot->isMasterClient())
                for (size_t i = 0; i < states.size(); ++i) csm.setGroupState(int(i) + 1, states[i]);
        }
    }
    // 7. Answer.
    if (local) {
        for (auto& c : csm.channelStripControllers()) {
            if (c && c->model().csID() == csID) {
                // Audio inputs count from 0 but are shown from 1, so input 4 of a strip named
                // "Vox" gives "Vox(5)".
                csm.setPreviouslyClickedChannel(
                    QStringLiteral("%1(%2)").arg(c->model().name()).arg(c->model().audioInput() + 1));
                main_.chat()->updateButtonText(csm.previouslyClickedChannel());
            }
        }
        if (settings.soloOn && settings.selectedTool == 0) {
            for (auto& c : csm.channelStripControllers()) {
                if (c && c->state().channelState() == ChannelStateActive && c->view())
                    main_.view()->scrollArea()->ensureWidgetVisible(c->view()->widget(), 0, 0);
            }
        }
    }
    // Sent after step 6, so the client gets the strips and groups as they stand once the other
    // solos are cleared.
    if (slot) slot->sendChannelAndGroupStates();
    afterSoloChange();
}

// Unlike a click, this accepts a missing sender, ignores the performer tools and leaves other
// strips' solos to the strip's own handler. Without a sender no slot is chosen, so no client is
// sent the states, but the engine is still told.
void SoloController::csLongClicked(const QVariantMap& userInfo) {
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    const bool hasSender = userInfo.contains(QStringLiteral("sender"));
    const QString sender = userInfo.value(QStringLiteral("sender")).toString();
    const bool local = hasSender && sender == QLatin1String("master");
    // A MIDI pad's long click (no sender) acts on the desk.
    if (hasSender && !clickAccepted(local, local ? QString() : sender)) return;
    if (local && settings.editMode) return;

    ControllerList* list = &csm.channelStripControllers();
    RemoteClient* slot = nullptr;
    if (local) {
        slot = rcm.client(RemoteClientManager::MasterClientSlot);
    } else if (hasSender) {
        if (RemoteClient* c = rcm.clientWithIP(sender)) {
            slot = c;
            list = &c->channelStripControllers();
        }
    }
    if (userInfo.contains(QStringLiteral("index"))) {
        if (ChannelStripController* s = controllerWithCSID(userInfo.value(QStringLiteral("index")).toLongLong(), *list))
            s->longClickedNotification(*list);
    }
    if (slot) slot->sendChannelAndGroupStates();
    afterSoloChange();
}

// Whether a click may act at all: the desk's own clicks (tiles and arrow
// keys) not while the screen is locked; a remote click only from an address
// a client slot holds, so that an unknown peer never solos the desk's monitor.
bool SoloController::clickAccepted(bool local, const QString& remoteSender) const {
    if (local) {
        if (main_.view()->isLocked()) {
            systemLog(QStringLiteral("Click ignored: the screen is locked"));
            return false;
        }
        return true;
    }
    // The empty address is tested first, so a missing sender is refused without a lookup and
    // logged as "(no sender)".
    if (remoteSender.isEmpty() || !RemoteClientManager::sharedInstance().clientWithIP(remoteSender)) {
        systemLog(QStringLiteral("Click from %1 ignored: no client slot holds that address")
                      .arg(remoteSender.isEmpty() ? QStringLiteral("(no sender)") : remoteSender));
        return false;
    }
    return true;
}

// The shared last step of the click, long click and clear handlers. A new handler that changes
// solo states must end here too, or the engine is not told of the change.
void SoloController::afterSoloChange() { EngineBridge::sharedInstance().publish(); }

void SoloController::soloClearClicked() {
    ChannelStripManager::sharedInstance().soloClear();
    afterSoloChange();
}

void SoloController::soloHardClearClicked() {
    ChannelStripManager::sharedInstance().soloHardClear();
    afterSoloChange();
}

}  // namespace ks
