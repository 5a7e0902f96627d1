#pragma once
// What the strip model reaches of the remote client slots: each slot's own
// strip list and group states (the solo rules run on them too) and the sends
// to the slots' addresses. The clients folder implements it (RemoteClient,
// RemoteClientManager); CoreServices tells the model where the slots are.

#include "core/ChannelStripController.h"
#include "platform/PlistValue.h"

#include <QList>
#include <QSet>
#include <QString>

#include <vector>

namespace ks {

class SceneGroups;

class ClientSlot {
public:
    virtual ~ClientSlot() = default;
    virtual bool isMasterClient() const = 0;
    virtual const QSet<QString>& ipAddresses() const = 0;
    virtual ControllerList& channelStripControllers() = 0;
    virtual void addController(const ChannelStripController& local) = 0;
    virtual void removeController(const ChannelStripController& local) = 0;
    virtual ChannelStripController* controllerByID(int64_t csID) const = 0;
    virtual bool soloOn() const = 0;
    virtual std::vector<int> groupStates() const = 0;
    virtual void setGroupStates(const std::vector<int>& states) = 0;
    virtual void soloHardClear() = 0;
    virtual void updateControllersFromSnapshot(const SceneGroups* snapshot) = 0;
    virtual PlistValue wirelessInfo() const = 0;
    virtual void sendChannelAndGroupStates() const = 0;
};

class ClientSlots {
public:
    virtual ~ClientSlots() = default;
    // Every slot in slot order.
    virtual std::vector<ClientSlot*> clientSlots() const = 0;
    virtual ClientSlot* masterSlot() const = 0;
    virtual ClientSlot* slotWithIP(const QString& ip) const = 0;
    // Every slot's copy of that strip follows it.
    virtual void updateController(const ChannelStripController& local) = 0;
    virtual void sendToEveryone(const PlistValue& message) const = 0;
    virtual void sendTo(const PlistValue& message, const QString& ip) const = 0;
    // One message to each of these addresses (encoded once for all of them).
    virtual void sendTo(const PlistValue& message, const QList<QString>& ips) const {
        for (const QString& ip : ips) sendTo(message, ip);
    }
};

}  // namespace ks
