#pragma once
// The five client slots: binding of client addresses to slots, streams to
// addresses, forwarding of strip changes to the slots' copies, the slots'
// channel orders, the engine's output channel list and the show file's
// "clients" section.
//
// Client messages leave through two send functions (by default the client
// server's sendDictionaryToEveryone and sendDictionaryTo); tests and tools
// may replace them.

#include "platform/CurrentInstance.h"
#include "clients/RemoteClient.h"
#include "core/SharedValue.h"
#include "platform/PlistValue.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ks {

class ChannelStripController;

class RemoteClientManager : public QObject, public ClientSlots {
    Q_OBJECT
public:
    static constexpr int kSlotCount = 5;
    static constexpr int MasterClientSlot = 4;

    static RemoteClientManager& sharedInstance();
    // Built by the program's owner (app/AppComposition), one per program.
    RemoteClientManager();
    ~RemoteClientManager() override;

    // The five slots in slot order (created once, never replaced).
    std::array<RemoteClient*, kSlotCount> clients() const;
    RemoteClient* client(int slot) const;
    // The same for the strip model.
    std::vector<ClientSlot*> clientSlots() const override;
    ClientSlot* masterSlot() const override { return client(MasterClientSlot); }
    ClientSlot* slotWithIP(const QString& ip) const override { return clientWithIP(ip); }

    // Per slot, the output stream channel of its left output (2, 4, ... for
    // the slots with a pair, in slot order), -1 without a pair. Read whole by
    // the output thread.
    int32_t clientOutputInStream(int slot) const;
    std::array<int32_t, kSlotCount> clientOutputsInStream() const;

    bool addClient(const QString& ip, int slot);
    bool removeClient(const QString& ip);
    RemoteClient* clientWithIP(const QString& ip) const;
    void startStreamTo(const QString& ip);
    void stopStreamTo(const QString& ip);
    // Every slot but the Master takes the local strip's name, input, input
    // stream position and history into its copy.
    void updateController(const ChannelStripController& local) override;
    // Every slot recomputes its channel order ("ChannelStripsEdited").
    void channelStripsEdited();
    // The device output channels for the engine's output map: the monitor
    // pair, then each slot's pair; rebuilds clientOutputsInStream.
    std::vector<int> updateOutputChannelMap();
    QStringList clientNames() const;
    QString connectedClients() const;
    PlistValue propertyArray() const;
    // The "clients" section without its Master entry: exactly four entries.
    bool updateFromPropertyArray(const PlistValue& array);
    // Posted (no user info) after the slots' strip copies were replaced from
    // a show: tables showing a slot's layout reload.
    static constexpr const char* kSlotsChangedNotification = "ClientSlotsChanged";

    // The engine's monitor pair (left channel, 0-based) and output channel
    // count, as the output map and the show reader need them.
    void setMonitorOutputChannel(int left) { monitorOutputChannel_ = left; }
    int monitorOutputChannel() const { return monitorOutputChannel_; }
    void setOutputChannelCount(int n) { outputChannelCount_ = n; }
    int outputChannelCount() const { return outputChannelCount_; }

    // ---- outgoing messages ---------------------------------------------------
    using SendToEveryone = std::function<void(const PlistValue& message)>;
    using SendTo = std::function<void(const PlistValue& message, const QString& ip)>;
    // Null functions restore the client server.
    void setSendFunctions(SendToEveryone toEveryone, SendTo toIP);
    void sendToEveryone(const PlistValue& message) const override;
    void sendTo(const PlistValue& message, const QString& ip) const override;
    void sendTo(const PlistValue& message, const QList<QString>& ips) const override;

    // ---- receiver table ------------------------------------------------------
    // Frequency (kHz) of the receiver record of that name, when the table has one.
    using ReceiverLookup = std::function<std::optional<int64_t>(const QString& receiverName)>;
    void setReceiverLookup(ReceiverLookup lookup) { receiverLookup_ = std::move(lookup); }
    const ReceiverLookup& receiverLookup() const { return receiverLookup_; }

    // Called with a slot before an address is added to its stream targets (the
    // engine empties the slot's stream queues there).
    void setStreamStartHook(std::function<void(RemoteClient&)> hook) { streamStartHook_ = std::move(hook); }

private:

    std::array<std::unique_ptr<RemoteClient>, kSlotCount> slots_;
    std::array<SharedValue<int32_t>, kSlotCount> outputsInStream_;
    int monitorOutputChannel_ = 0;
    int outputChannelCount_ = -1;
    SendToEveryone sendToEveryone_;
    SendTo sendTo_;
    ReceiverLookup receiverLookup_;
    std::function<void(RemoteClient&)> streamStartHook_;
};

}  // namespace ks
