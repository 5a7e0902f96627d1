/*
 * Keeps one client slot's strips, solo and group states, output pair and bound addresses, and
 * turns them into messages, saved entries and level frames. Methods that read or change strip
 * state go through channelStripControllers(), which picks the main strip list for the Master slot
 * and copies_ for the others, so one body serves both kinds. The csID links a copy to its local
 * strip. Levels take two steps: updateChannelOrder() caches where the enabled strips sit in the
 * main list, and rearrangeLevels() reads a frame through that cache.
 */
#include "clients/RemoteClient.h"

#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/SceneGroups.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"

#include <algorithm>

namespace ks {

RemoteClient::RemoteClient(int slotNumber, const QString& name, bool isMaster)
    : slotNumber_(slotNumber), isMaster_(isMaster), clientName_(name) {
    // Starting with the identity order gives rearrangeLevels() valid indices before the first
    // updateChannelOrder().
    for (int k = 0; k < kMaxChannelStrips; ++k) channelStripOrder_[k] = k;
}

// ---------------------------------------------------------------- addresses

void RemoteClient::addIpAddress(const QString& ip) {
    ipAddresses_.insert(ip);
    // free_ mirrors the set for the audio threads, which must not look into a QSet that the main
    // thread may be changing. Both address methods therefore refresh it after touching the set.
    free_ = ipAddresses_.isEmpty();
}

bool RemoteClient::removeIpAddress(const QString& ip) {
    const bool removed = ipAddresses_.remove(ip);
    free_ = ipAddresses_.isEmpty();
    return removed;
}

void RemoteClient::addStreamTo(const QString& ip) {
    streamTo_.insert(ip);
    streaming_ = !streamTo_.isEmpty();
}

// Unbinding an address with removeIpAddress() leaves streamTo_ alone, so whoever unbinds it for
// good has to call this as well, or the slot goes on streaming to it.
bool RemoteClient::removeStreamTo(const QString& ip) {
    const bool removed = streamTo_.remove(ip);
    streaming_ = !streamTo_.isEmpty();
    return removed;
}

// ---------------------------------------------------------------- copies

ControllerList& RemoteClient::channelStripControllers() {
    return isMaster_ ? ChannelStripManager::sharedInstance().channelStripControllers() : copies_;
}

const ControllerList& RemoteClient::channelStripControllers() const {
    return isMaster_ ? ChannelStripManager::sharedInstance().channelStripControllers() : copies_;
}

void RemoteClient::addController(const ChannelStripController& local) {
    if (isMaster_) return;
    if (copies_.size() >= static_cast<size_t>(kMaxChannelStrips)) {
        systemLog(QString("Slot %1 holds %2 strips; no copy added").arg(slotNumber_).arg(kMaxChannelStrips));
        return;
    }
    auto copy = ChannelStripController::fromDictionaryWithoutView(local.model().property());
    copy->setLongBuffer(local.longBuffer());
    copies_.push_back(std::move(copy));
}

void RemoteClient::removeController(const ChannelStripController& local) {
    if (isMaster_) return;
    // Searches from the back, so with duplicate csIDs the copy added last goes first, and one call
    // removes one copy.
    for (auto it = copies_.rbegin(); it != copies_.rend(); ++it) {
        if ((*it)->csID() == local.csID()) {
            // erase() needs a forward iterator, and base() points one element past the reverse
            // iterator. With three copies and a match at index 2, it.base() is index 3, while
            // std::next(it).base() is index 2.
            copies_.erase(std::next(it).base());
            return;
        }
    }
}

ChannelStripController* RemoteClient::lastCopyWithID(int64_t csID) const {
    for (auto it = copies_.rbegin(); it != copies_.rend(); ++it)
        if ((*it)->csID() == csID) return it->get();
    return nullptr;
}

// Carries over only the name, input, stream position and history. The copy's enabled flag and solo
// state belong to the slot and stay. With duplicate csIDs only the last copy is updated.
void RemoteClient::updateController(const ChannelStripController& local) {
    if (isMaster_) return;
    ChannelStripController* copy = lastCopyWithID(local.csID());
    if (!copy) return;
    copy->model().setName(local.model().name());
    copy->model().setAudioInput(local.model().audioInput());
    copy->model().setIndexInInputStream(local.model().indexInInputStream());
    copy->setLongBuffer(local.longBuffer());
}

void RemoteClient::updateWithControllers(const ControllerList& list) {
    if (isMaster_) return;
    // The new list is built aside and swapped in. The old copies are destroyed when fresh goes out
    // of scope, so pointers to them must not be kept across this call.
    ControllerList fresh;
    for (const auto& c : list) {
        if (!c) continue;
        if (fresh.size() >= static_cast<size_t>(kMaxChannelStrips)) break;
        fresh.push_back(ChannelStripController::fromDictionaryWithoutView(c->model().property()));
    }
    copies_.swap(fresh);
}

void RemoteClient::updateLongBufferReferences() {
    if (isMaster_) return;
    // A copy whose csID has no local strip keeps the history it had.
    for (auto& copy : copies_)
        if (ChannelStripController* local = ChannelStripManager::controllerByID(copy->csID()))
            copy->setLongBuffer(local->longBuffer());
}

void RemoteClient::updateInputStreamPositions() {
    if (isMaster_) return;
    for (auto& copy : copies_) copy->model().setIndexInInputStream(getInputStreamIndex(copy->csID()));
}

int RemoteClient::getInputStreamIndex(int64_t csID) const {
    return ChannelStripManager::sharedInstance().getInputStreamIndex(csID);
}

int RemoteClient::getIndexOfCS(int64_t csID) const {
    return ChannelStripManager::sharedInstance().indexOfChannelStripID(csID);
}

ChannelStripController* RemoteClient::controllerByID(int64_t csID) const {
    return ChannelStripManager::controllerByID(csID, channelStripControllers());
}

// ---------------------------------------------------------------- saved form

PlistValue RemoteClient::propertyArray() const {
    PlistValue controllers = PlistValue::array();
    for (const auto& c : channelStripControllers()) controllers.append(c->model().property());
    PlistValue out = PlistValue::dictionary({{"controllers", controllers},
                                             {"audioOutput", PlistValue::integer(audioOutput_)}});
    // A null name is left out, while an empty one is written; updateFromPropertyArray() treats
    // both as no name.
    if (!clientName_.isNull()) out.insert(QStringLiteral("name"), PlistValue::string(clientName_));
    return out;
}

bool RemoteClient::updateFromPropertyArray(const PlistValue& entry, int outputChannelCount) {
    const PlistValue name = entry.value(u"name");
    if (name.isString() && !name.toString().isEmpty()) {
        clientName_ = name.toString();
    } else {
        clientName_ = isMaster_ ? QStringLiteral("Master") : QString("Client %1").arg(slotNumber_ + 1);
        systemLog(QString("Slot %1 has no name; named %2").arg(slotNumber_).arg(clientName_));
    }
    // Anything unusable ends as -1, so a missing entry also clears a pair set earlier. The value
    // is the right channel of the pair, hence the lower bound of 1: with 8 outputs, 7 gives
    // channels 6 and 7, and 8 is refused. A negative count skips the upper bound.
    int32_t output = -1;
    if (const PlistValue* o = entry.find(u"audioOutput"); o && o->isNumber()) {
        const int64_t v = o->toInt(-1);
        if (v >= 1 && v <= INT32_MAX && (outputChannelCount < 0 || v < outputChannelCount))
            output = static_cast<int32_t>(v);
    }
    audioOutput_ = output;
    if (isMaster_) return true;

    ControllerList fresh;
    const PlistValue controllers = entry.value(u"controllers");
    if (controllers.size() > kMaxChannelStrips && controllers.isArray())
        systemLog(QString("Slot %1 lists %2 strips; keeping the first %3")
                      .arg(slotNumber_)
                      .arg(controllers.size())
                      .arg(kMaxChannelStrips));
    if (controllers.isArray()) {
        for (const PlistValue& d : controllers.items()) {
            // Counts the copies made, not the entries read, so an entry that gives no copy takes
            // no place.
            if (fresh.size() >= static_cast<size_t>(kMaxChannelStrips)) break;
            if (auto copy = ChannelStripController::fromDictionaryWithoutView(d)) fresh.push_back(std::move(copy));
        }
    }
    // Without a "controllers" array fresh is empty, and the swap clears the slot's strips.
    copies_.swap(fresh);
    return true;
}

// ---------------------------------------------------------------- levels

void RemoteClient::updateChannelOrder() {
    for (int k = 0; k < kMaxChannelStrips; ++k) channelStripOrder_[k] = k;
    const auto& manager = ChannelStripManager::sharedInstance();
    int k = 0;
    // k moves on only after an enabled strip, so the index of a disabled one is overwritten by the
    // next strip. With main indices 5 (enabled), 2 (disabled) and 7 (enabled), the order starts 5,
    // 7. After a change to the strips or their flags the cache is stale until this runs again.
    for (const auto& c : channelStripControllers()) {
        if (k >= kMaxChannelStrips) break;
        const int index = manager.indexOfChannelStripID(c->csID());
        if (index >= 0 && index < kMaxChannelStrips) channelStripOrder_[k] = index;
        if (c->model().channelEnabled()) ++k;
    }
}

// Repeats the walk of updateChannelOrder(); both must advance k by the same rule, or levels land
// on the wrong strips. frame must hold kMaxChannelStrips bytes, since an index may reach the last
// one. For the order 5, 7 the result is frame[5], frame[7] and a count of 2. The next call
// overwrites the returned buffer.
const uint8_t* RemoteClient::rearrangeLevels(const uint8_t* frame, int* levelCount) {
    levels_.fill(0);
    int k = 0;
    for (const auto& c : channelStripControllers()) {
        if (k >= kMaxChannelStrips) break;
        const int32_t index = channelStripOrder_[k];
        if (index >= 0 && index < kMaxChannelStrips) levels_[k] = frame[index];
        if (c->model().channelEnabled()) ++k;
    }
    if (levelCount) *levelCount = k;
    return levels_.data();
}

// ---------------------------------------------------------------- solo and groups

bool RemoteClient::soloOn() const { return isMaster_ ? UserSettingsManager::sharedInstance().soloOn : soloOn_; }

// groupStates_ keeps exactly kGroupCount entries: missing ones read as off and surplus ones are
// dropped. updateControllersFromSnapshot() relies on this when it indexes the vector by group
// number.
void RemoteClient::setGroupStates(const std::vector<int>& states) {
    groupStates_.assign(kGroupCount, GroupStateOff);
    for (size_t i = 0; i < states.size() && i < groupStates_.size(); ++i) groupStates_[i] = states[i];
}

void RemoteClient::soloClear() {
    for (auto& c : channelStripControllers()) {
        // Clears only plain active strips; hard, group and auto solos stay, unlike in
        // soloHardClear().
        if (c->state().channelState() == ChannelStateActive) {
            c->state().setChannelState(ChannelStateOff);
            c->refreshAppearance();
        }
    }
    for (int& s : groupStates_)
        if (s == GroupStateActive) s = GroupStateOff;
}

void RemoteClient::soloHardClear() {
    for (auto& c : channelStripControllers()) {
        c->state().setChannelState(ChannelStateOff);
        c->refreshAppearance();
    }
    groupStates_.assign(kGroupCount, GroupStateOff);
}

void RemoteClient::updateControllersFromSnapshot(const SceneGroups* snapshot) {
    if (!snapshot) return;
    const bool persist = UserSettingsManager::sharedInstance().persistSelectedChannels;
    ControllerList& list = channelStripControllers();
    for (auto& c : list) c->state().clearAssignedGroups();
    for (const ChannelSettings& row : snapshot->channelSettings()) {
        // Group 0 passes here and is stored with the strip, but it has no entry in groupStates_,
        // so the solo step below starts at group 1.
        if (row.groupIndex < 0 || row.groupIndex > kGroupCount) continue;
        if (ChannelStripController* c = controllerByID(row.csID)) c->state().addAssignedGroup(row.groupIndex);
    }
    for (auto& c : list) {
        ChannelStripState& st = c->state();
        // The reset comes first, then group solos are derived again from the new assignments. A
        // strip in group 3 looks at groupStates_[2], and a hard state there replaces even the
        // strip's own hard solo.
        if (!persist && st.channelState() != ChannelStateHardSolo) st.setChannelState(ChannelStateOff);
        for (int g : st.assignedGroups())
            if (g >= 1 && g <= kGroupCount && groupStates_[g - 1] == GroupStateHard)
                st.setChannelState(ChannelStateGroupHardSolo);
    }
    // Runs after the states above are settled, and the message reads the list again, so clients
    // get the result of this update.
    if (ChannelStripManager::sharedInstance().updateAutoSolos(list)) {
        const PlistValue message =
            PlistValue::dictionary({{"Command", "AutoSoloedChannels"}, {"Value", autoSoloedChannels()}});
        for (const QString& ip : ipAddresses_) RemoteClientManager::sharedInstance().sendTo(message, ip);
    }
}

PlistValue RemoteClient::idsInState(uint32_t a, uint32_t b) const {
    PlistValue out = PlistValue::array();
    for (const auto& c : channelStripControllers()) {
        const uint32_t s = c->state().channelState();
        if (s == a || s == b) out.append(PlistValue::integer(c->csID()));
    }
    return out;
}

PlistValue RemoteClient::hardSoloedChannels() const {
    return idsInState(ChannelStateHardSolo, ChannelStateGroupHardSolo);
}
PlistValue RemoteClient::activeChannels() const { return idsInState(ChannelStateActive, ChannelStateActive); }
PlistValue RemoteClient::autoSoloedChannels() const { return idsInState(ChannelStateAutoSolo, ChannelStateAutoSolo); }

PlistValue RemoteClient::wirelessInfo() const {
    PlistValue out = PlistValue::dictionary();
    const auto& lookup = RemoteClientManager::sharedInstance().receiverLookup();
    if (!lookup) return out;
    const ControllerList& list = channelStripControllers();
    // The key is the position in the slot's list, counting strips that are skipped: if only strips
    // 0 and 2 have a known receiver, the keys are 0 and 2. The receiver name comes from the local
    // strip, as updateController() does not carry it into the copies.
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const ChannelStripController* local = ChannelStripManager::controllerByID(list[i]->csID());
        if (!local) continue;
        const QString name = local->model().wirelessName();
        if (name.isEmpty()) continue;
        if (const std::optional<int64_t> freq = lookup(name)) {
            out.insert(PlistValue::integer(i), PlistValue::dictionary({{"Name", PlistValue::string(name)},
                                                                       {"Frequency", PlistValue::integer(*freq)}}));
        }
    }
    return out;
}

void RemoteClient::sendChannelAndGroupStates() const {
    if (ipAddresses_.isEmpty()) return;
    PlistValue groups = PlistValue::array();
    for (int s : groupStates_) groups.append(PlistValue::integer(s));
    // Built once for all addresses, so each is sent the same values in the same order.
    const PlistValue messages[] = {
        PlistValue::dictionary({{"Command", "SoloedChannels"}, {"Value", hardSoloedChannels()}}),
        PlistValue::dictionary({{"Command", "ActiveChannels"}, {"Value", activeChannels()}}),
        PlistValue::dictionary({{"Command", "GroupStates"}, {"Value", groups}}),
        PlistValue::dictionary({{"Command", "AutoSoloedChannels"}, {"Value", autoSoloedChannels()}}),
        PlistValue::dictionary({{"Command", "WirelessInfo"}, {"Value", wirelessInfo()}}),
    };
    auto& manager = RemoteClientManager::sharedInstance();
    for (const QString& ip : ipAddresses_)
        for (const PlistValue& m : messages) manager.sendTo(m, ip);
}

}  // namespace ks
