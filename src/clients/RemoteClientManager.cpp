/*
 * Binds client addresses to slots and routes what concerns a slot: streams, strip edits, output
 * channels, saved entries and outgoing messages. Streams find their slot through clientWithIP(),
 * so one can start only after addClient() has bound the address. updateOutputChannelMap() turns
 * the slots' output settings into the engine's channel list and records each slot's place in it.
 * Messages leave through sendToEveryone() and sendTo(), which prefer the installed functions over
 * ClientManager.
 */
#include "clients/RemoteClientManager.h"

#include "clients/ClientManager.h"
#include "core/ChannelStripManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace ks {

RemoteClientManager& RemoteClientManager::sharedInstance() {
    return CurrentInstance<RemoteClientManager>::get("RemoteClientManager");
}

RemoteClientManager::RemoteClientManager() {
    for (int i = 0; i < kSlotCount; ++i) {
        const bool master = i == MasterClientSlot;
        slots_[i] = std::make_unique<RemoteClient>(i, master ? QStringLiteral("Master") : QString("Client %1").arg(i + 1),
                                                   master);
    }
    // Registered under this, so the destructor can remove the observer; a notification arriving
    // later would call into a destroyed object.
    NotificationCenter::defaultCenter().addObserver(
        "ChannelStripsEdited", [this](const Notification&) { channelStripsEdited(); }, this);
    // Needs the slots built above. None has a pair yet, so every entry of outputsInStream_ becomes
    // -1.
    updateOutputChannelMap();
}

RemoteClientManager::~RemoteClientManager() { NotificationCenter::defaultCenter().removeObservers(this); }

std::array<RemoteClient*, RemoteClientManager::kSlotCount> RemoteClientManager::clients() const {
    std::array<RemoteClient*, kSlotCount> out{};
    for (int i = 0; i < kSlotCount; ++i) out[i] = slots_[i].get();
    return out;
}

RemoteClient* RemoteClientManager::client(int slot) const {
    return slot >= 0 && slot < kSlotCount ? slots_[slot].get() : nullptr;
}

std::vector<ClientSlot*> RemoteClientManager::clientSlots() const {
    std::vector<ClientSlot*> out;
    for (const auto& s : slots_) out.push_back(s.get());
    return out;
}

int32_t RemoteClientManager::clientOutputInStream(int slot) const {
    return slot >= 0 && slot < kSlotCount ? outputsInStream_[slot].load() : -1;
}

std::array<int32_t, RemoteClientManager::kSlotCount> RemoteClientManager::clientOutputsInStream() const {
    std::array<int32_t, kSlotCount> out{};
    for (int i = 0; i < kSlotCount; ++i) out[i] = outputsInStream_[i];
    return out;
}

// Unbinds the address everywhere before checking the slot, which keeps it in one slot at most. A
// slot number out of range therefore still removes the client and its stream, and returns false.
// Binding again to the same slot keeps the stream target.
bool RemoteClientManager::addClient(const QString& ip, int slot) {
    for (auto& s : slots_) {
        if (s->isFree() || !s->ipAddresses().contains(ip)) continue;
        s->removeIpAddress(ip);
        // The address no longer belongs to that slot: its stream ends there.
        if (s->slotNumber() != slot) s->removeStreamTo(ip);
        systemLog(QString("Removed client from slot %1").arg(s->slotNumber()));
        if (s->isFree()) systemLog("Slot empty -> reset");
    }
    if (slot < 0 || slot >= kSlotCount) return false;
    slots_[slot]->addIpAddress(ip);
    systemLog(QString("Added client to slot %1").arg(slot));
    return true;
}

bool RemoteClientManager::removeClient(const QString& ip) {
    for (auto& s : slots_) {
        if (!s->ipAddresses().contains(ip)) continue;
        systemLog(QString("Removed client from slot %1").arg(s->slotNumber()));
        s->removeIpAddress(ip);
        s->removeStreamTo(ip);
        return true;
    }
    return false;
}

RemoteClient* RemoteClientManager::clientWithIP(const QString& ip) const {
    for (const auto& s : slots_)
        if (s->ipAddresses().contains(ip)) return s.get();
    return nullptr;
}

static QString addressList(const QSet<QString>& set) {
    QStringList l(set.begin(), set.end());
    // QSet has no fixed order; sorting keeps the log lines comparable.
    l.sort();
    return "{" + l.join(", ") + "}";
}

void RemoteClientManager::startStreamTo(const QString& ip) {
    RemoteClient* slot = clientWithIP(ip);
    if (!slot) return;
    // Must come before addStreamTo(), which raises the streaming flag that the audio threads test.
    // The hook also runs when the slot already streams to another address.
    if (streamStartHook_) streamStartHook_(*slot);
    slot->addStreamTo(ip);
    systemLog("Now streaming to " + addressList(slot->streamTo()));
}

void RemoteClientManager::stopStreamTo(const QString& ip) {
    RemoteClient* slot = clientWithIP(ip);
    if (slot) slot->removeStreamTo(ip);
    systemLog("Now streaming to " + (slot ? addressList(slot->streamTo()) : QStringLiteral("(null)")));
}

void RemoteClientManager::updateController(const ChannelStripController& local) {
    for (auto& s : slots_)
        if (!s->isMasterClient()) s->updateController(local);
}

void RemoteClientManager::channelStripsEdited() {
    systemLog("Updating channels");
    for (auto& s : slots_) s->updateChannelOrder();
}

std::vector<int> RemoteClientManager::updateOutputChannelMap() {
    // Positions 0 and 1 of the stream carry the monitor pair, so slot pairs start at 2. With
    // monitor channel 0, slot 1 on output 5 and slot 4 on output 7, the list is 0, 1, 4, 5, 6, 7
    // and outputsInStream_ is -1, 2, -1, -1, 4. The setters for the monitor channel and a slot's
    // output only store their value, so this has to run after them.
    std::vector<int> list{monitorOutputChannel_, monitorOutputChannel_ + 1};
    int position = 2;
    for (int i = 0; i < kSlotCount; ++i) {
        const RemoteClient& s = *slots_[i];
        if (s.hasOutputPair()) {
            list.push_back(s.audioOutput() - 1);
            list.push_back(s.audioOutput());
            outputsInStream_[i] = position;
            position += 2;
        } else {
            outputsInStream_[i] = -1;
        }
    }
    return list;
}

QStringList RemoteClientManager::clientNames() const {
    QStringList out;
    for (int i = 0; i < kSlotCount; ++i)
        if (i != MasterClientSlot) out << slots_[i]->clientName();
    return out;
}

QString RemoteClientManager::connectedClients() const {
    QStringList names;
    // Unlike clientNames(), this includes the Master slot when it has a client.
    for (const auto& s : slots_)
        if (!s->isFree()) names << s->clientName();
    return names.join(", ");
}

PlistValue RemoteClientManager::propertyArray() const {
    PlistValue out = PlistValue::array();
    // Writes five entries with the Master last, while updateFromPropertyArray() accepts four, so
    // the last has to be dropped before reading back.
    for (const auto& s : slots_) out.append(s->propertyArray());
    return out;
}

bool RemoteClientManager::updateFromPropertyArray(const PlistValue& array) {
    // A wrong shape is refused before any slot is touched.
    if (!array.isArray() || array.size() != kSlotCount - 1) {
        systemLog("Incorrect amount of clients!!");
        return false;
    }
    for (int k = 0; k < kSlotCount - 1; ++k) {
        const PlistValue& entry = array.at(k);
        RemoteClient& slot = *slots_[k];
        const QString fallbackName = QString("Client %1").arg(k + 1);
        if (entry.isDictionary()) {
            slot.updateFromPropertyArray(entry, outputChannelCount_);
        } else if (entry.isArray()) {
            // A bare array is taken as the strip list; without an "audioOutput" the slot ends with
            // no pair.
            slot.updateFromPropertyArray(
                PlistValue::dictionary({{"controllers", entry}, {"name", PlistValue::string(fallbackName)}}),
                outputChannelCount_);
        } else {
            systemLog(QString("Slot %1 entry unreadable; rebuilt from the strip list").arg(k));
            slot.updateFromPropertyArray(PlistValue::dictionary({{"name", PlistValue::string(fallbackName)}}),
                                         outputChannelCount_);
            // The call above has set the name, cleared the output and emptied the copies; this
            // fills them from the main list.
            slot.updateWithControllers(ChannelStripManager::sharedInstance().channelStripControllers());
        }
    }
    // Runs after all slots are read, as their outputs may have changed, and before the
    // notification, so observers find the new positions.
    updateOutputChannelMap();
    NotificationCenter::defaultCenter().post(QString::fromUtf8(kSlotsChangedNotification));
    return true;
}

void RemoteClientManager::setSendFunctions(SendToEveryone toEveryone, SendTo toIP) {
    sendToEveryone_ = std::move(toEveryone);
    sendTo_ = std::move(toIP);
}

void RemoteClientManager::sendToEveryone(const PlistValue& message) const {
    if (sendToEveryone_) sendToEveryone_(message);
    else ClientManager::sharedInstance().sendDictionaryToEveryone(message);
}

void RemoteClientManager::sendTo(const PlistValue& message, const QString& ip) const {
    if (sendTo_) sendTo_(message, ip);
    else ClientManager::sharedInstance().sendDictionaryTo(message, ip);
}

void RemoteClientManager::sendTo(const PlistValue& message, const QList<QString>& ips) const {
    if (sendTo_) {
        // The installed function takes one address at a time, while ClientManager gets the whole
        // list.
        for (const QString& ip : ips) sendTo_(message, ip);
    } else {
        ClientManager::sharedInstance().sendDictionaryTo(message, ips);
    }
}

}  // namespace ks
