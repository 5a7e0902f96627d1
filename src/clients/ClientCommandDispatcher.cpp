/*
 * Turns decoded client messages into calls on the client slots, the strips and the installed
 * services, using a table of rows that the constructor fills. A message runs through
 * messageReceived into parseDictionary, which finds the row, checks the value and calls the
 * handler; slotsChanged and the relay follow even when no handler ran. Address and slot are looked
 * up afresh for each message, so slot-bound commands such as SoloOn do nothing until ClientID has
 * bound the address. ClientID also leads to sendInitialDataTo, which sends the slot's state
 * between two InitialDataReady messages.
 */
#include "clients/ClientCommandDispatcher.h"

#include "clients/RemoteClient.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QTcpSocket>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace ks {

namespace {

// A client's integer; anything else (text, real, boolean, missing) is absent.
std::optional<int64_t> integerValue(const PlistValue& v) {
    // A real does not pass even when it is whole: a DelayInSamples of 480.0 counts as missing, and
    // playbackStarted then returns without effect.
    if (!v.isInteger()) return std::nullopt;
    return v.toInt();
}

// A client's boolean: a boolean or an integer number.
std::optional<bool> booleanValue(const PlistValue& v) {
    if (v.isBoolean()) return v.toBool();
    if (v.isInteger()) return v.toInt() != 0;
    return std::nullopt;
}

// Groups count from 1 to kGroupCount inclusive. The range is tested on the 64-bit value before it
// is narrowed: 4294967297 cut to an int first would become 1 and pass as a real group.
std::optional<int> groupNumber(const PlistValue& v) {
    const auto n = integerValue(v);
    if (!n || *n < 1 || *n > kGroupCount) return std::nullopt;
    return int(*n);
}

// Replies use the same two keys that parseDictionary reads from incoming messages.
PlistValue commandMessage(const char* command, const PlistValue& value) {
    return PlistValue::dictionary({{"Command", PlistValue(QString::fromLatin1(command))}, {"Value", value}});
}

}  // namespace

// The handlers capture this, so the dispatcher must stay at its address while they can run. They
// read services_ only when called, so setServices may come after construction.
ClientCommandDispatcher::ClientCommandDispatcher(ClientManager& server, RemoteClientManager& clientSlots)
    : server_(server), slots_(clientSlots) {
    addOwnCommands();
}

// Names stay unique: a second call for a name replaces kind and handler in place, so a later
// caller can override a built-in row. A row with an empty handler is accepted and makes the
// command do nothing.
void ClientCommandDispatcher::addCommand(const QString& name, ValueKind kind, Handler handler) {
    for (Row& r : rows_) {
        if (r.name == name) {
            r.kind = kind;
            r.handler = std::move(handler);
            return;
        }
    }
    rows_.push_back(Row{name, kind, std::move(handler)});
}

// Boolean must let through exactly what booleanValue can convert, because the SoloOn handler
// dereferences that result without testing it.
bool ClientCommandDispatcher::valueFits(const PlistValue& value, ValueKind kind) {
    switch (kind) {
    case ValueKind::Any: return true;
    case ValueKind::Text: return value.isString();
    case ValueKind::Integer: return value.isInteger();
    case ValueKind::Boolean: return value.isBoolean() || value.isInteger();
    case ValueKind::Dictionary: return value.isDictionary();
    case ValueKind::Array: return value.isArray();
    }
    return false;
}

// Nothing is bound at connect time: the slot number only arrives later, with the client's ClientID
// message.
void ClientCommandDispatcher::connected(QTcpSocket*) {}

void ClientCommandDispatcher::messageReceived(const PlistValue& message, const QByteArray& body,
                                              QTcpSocket* connection) {
    // The command is carried out before the relay, so a handler's own replies, such as the initial
    // data after ClientID, are handed to the server ahead of the relayed message.
    parseDictionary(message, connection);
    // Called for unknown and refused commands too, so the receiver must cope with a call after
    // which nothing differs.
    if (services_.slotsChanged) services_.slotsChanged();
    // Every message goes back out to every connection, the sender included,
    // exactly as it came.
    server_.relayToEveryone(body);
}

void ClientCommandDispatcher::disconnected(const QString&, const QString& ip) {
    if (!ip.isEmpty()) {
        // The slot is released before the label is updated below, because connectedText reads the
        // names from the slots. With an empty address there is nothing to release, but label and
        // slotsChanged are still served.
        slots_.removeClient(ip);
        if (services_.removeFromChat) services_.removeFromChat(ip);
    }
    updateConnectedLabel();
    if (services_.slotsChanged) services_.slotsChanged();
}

QString ClientCommandDispatcher::connectedText() const {
    return QStringLiteral("Connected to: %1").arg(slots_.connectedClients());
}

void ClientCommandDispatcher::updateConnectedLabel() {
    if (services_.setConnectedText) services_.setConnectedText(connectedText());
}

void ClientCommandDispatcher::send(QTcpSocket* connection, const char* command, const PlistValue& value) {
    server_.sendDictionaryTo(connection, commandMessage(command, value));
}

void ClientCommandDispatcher::parseDictionary(const PlistValue& message, QTcpSocket* connection) {
    const PlistValue commandValue = message.value("Command");
    if (!commandValue.isString()) {
        systemLog("EMPTY DICTIONARY RECEIVED!");
        return;
    }
    const QString command = commandValue.toString();
    const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.name == command; });
    // An unknown command ends here without a log line, while a known one with a value of the wrong
    // kind is logged below.
    if (row == rows_.end() || !row->handler) return;
    // Command holds only references to the message and to this local value. They are good for the
    // duration of the handler call; a handler that keeps either for later must copy it.
    const PlistValue value = message.value("Value");
    if (!valueFits(value, row->kind)) {
        systemLog(QStringLiteral("%1 with a value of the wrong type ignored").arg(command));
        return;
    }
    const QString ip = connection ? ClientManager::peerAddress(connection) : QString();
    RemoteClient* slot = ip.isEmpty() ? nullptr : slots_.clientWithIP(ip);
    // A copy: a handler may add or replace rows.
    const Handler handler = row->handler;
    handler(Command{message, value, connection, ip, slot});
}

void ClientCommandDispatcher::addOwnCommands() {
    using K = ValueKind;
    // The strip manager is fetched when a handler runs, not while the rows are built, so
    // constructing the dispatcher does not touch it.
    auto csm = [] () -> ChannelStripManager& { return ChannelStripManager::sharedInstance(); };
    auto post = [this](const QString& name, int group, const QString& ip) {
        NotificationCenter::defaultCenter().post(name, {{QStringLiteral("index"), group}, {QStringLiteral("sender"), ip}},
                                                 this);
    };
    addCommand(QStringLiteral("iOSClientVersion"), K::Any, [](const Command&) {});
    addCommand(QStringLiteral("ChannelClicked"), K::Integer, [csm](const Command& c) {
        if (!c.ip.isEmpty()) csm().clientClickedChannel(c.value.toInt(), c.ip);
    });
    // The playback rows take Any because their data is not in "Value": the functions read "CSID"
    // and "DelayInSamples" from the message itself.
    addCommand(QStringLiteral("PlaybackStarted"), K::Any, [this](const Command& c) { playbackStarted(c.slot, c.message); });
    addCommand(QStringLiteral("PlaybackStopped"), K::Any, [this](const Command& c) { playbackStopped(c.slot, c.message); });
    addCommand(QStringLiteral("SoloOn"), K::Boolean, [](const Command& c) {
        // The dereference relies on the row's kind, Boolean. With a wider kind, a text value would
        // reach it as an empty optional.
        if (c.slot) c.slot->setSoloOn(*booleanValue(c.value));
    });
    // Unlike SoloOn, this row takes integers only: 0 turns compressed audio off, another integer
    // turns it on, and a boolean is refused.
    addCommand(QStringLiteral("StreamingMode"), K::Integer, [](const Command& c) {
        if (c.slot) c.slot->setWantsCompressedAudio(c.value.toInt() != 0);
    });
    addCommand(QStringLiteral("StreamingChannels"), K::Integer, [](const Command& c) {
        if (c.ip.isEmpty()) return;
        const int64_t channels = c.value.toInt();
        // Logged before the range check, so a refused count such as 6 still shows in the log.
        systemLog(QStringLiteral("Received streaming channels %1").arg(channels));
        // Only mono and stereo streams exist.
        if (c.slot && (channels == 1 || channels == 2)) c.slot->setStreamingChannels(int32_t(channels));
    });
    addCommand(QStringLiteral("ClientID"), K::Integer, [this](const Command& c) {
        if (c.ip.isEmpty()) return;
        const int64_t id = c.value.toInt();
        // Compared as 64 bits before narrowing, so an oversized id cannot wrap into a slot number.
        // Both -3 and kSlotCount become -1, and addClient is still called with that.
        const int slotNumber = id >= 0 && id < RemoteClientManager::kSlotCount ? int(id) : -1;
        const bool bound = slots_.addClient(c.ip, slotNumber);
        updateConnectedLabel();
        if (!bound) return;
        // The initial data goes out before a stream is started. "WantsToStream" is an optional
        // extra key of the same message; without it no stream starts here.
        sendInitialDataTo(c.connection, slotNumber);
        const auto wantsToStream = booleanValue(c.message.value("WantsToStream"));
        if (wantsToStream && *wantsToStream) slots_.startStreamTo(c.ip);
    });
    addCommand(QStringLiteral("ExistingPlayers"), K::Array, [this](const Command& c) {
        if (c.ip.isEmpty()) return;
        // Entries that are not dictionaries are left out first, so the name lookup and the service
        // see dictionaries only. An empty list is still passed on, as the report of a client that
        // holds nothing.
        PlistValue players = PlistValue::array();
        for (const PlistValue& entry : c.value.items())
            if (entry.isDictionary()) players.append(entry);
        QStringList names;
        for (const PlistValue& entry : players.items()) names << entry.value("DisplayName").toString();
        systemLog(QStringLiteral("Client already has (%1)").arg(names.join(QStringLiteral(", "))));
        if (services_.updateRemotePlayers) services_.updateRemotePlayers(c.ip, players);
    });
    addCommand(QStringLiteral("ResetChannel"), K::Integer, [csm](const Command& c) {
        // The search covers the desk's own strips, not a slot's copies, and needs neither a peer
        // address nor a bound slot. An id that is not found changes nothing.
        if (ChannelStripController* strip = ChannelStripManager::controllerByID(c.value.toInt(), csm().channelStripControllers()))
            strip->resetWarnings();
    });
    addCommand(QStringLiteral("ChannelLongClicked"), K::Integer, [csm](const Command& c) {
        if (!c.ip.isEmpty()) csm().clientLongClickedChannel(c.value.toInt(), c.ip);
    });
    // The command name doubles as the notification name. It is captured by value because the
    // handlers outlive the loop variable.
    for (const QString name : {QStringLiteral("GroupLongClicked"), QStringLiteral("GroupClicked")}) {
        addCommand(name, K::Integer, [post, name](const Command& c) {
            const auto group = groupNumber(c.value);
            if (!c.ip.isEmpty() && group) post(name, *group, c.ip);
        });
    }
    addCommand(QStringLiteral("ActiveChannels"), K::Any, [](const Command&) {});
    addCommand(QStringLiteral("StartStream"), K::Any, [this](const Command& c) {
        if (!c.connection) return;
        // The server streams by connection, the slots by address. A connection without a peer
        // address therefore still gets the server's stream, and the label then ends after
        // "Streaming to: ".
        server_.startStreamTo(c.connection);
        if (services_.setStreamingText) services_.setStreamingText(QStringLiteral("Streaming to: %1").arg(c.ip));
        if (!c.ip.isEmpty()) slots_.startStreamTo(c.ip);
    });
    addCommand(QStringLiteral("ResetWarnings"), K::Any, [this](const Command&) {
        if (services_.resetWarnings) services_.resetWarnings();
    });
    for (const bool hard : {false, true}) {
        addCommand(hard ? QStringLiteral("HardClear") : QStringLiteral("Clear"), K::Any, [csm, hard](const Command& c) {
            if (!c.slot) return;
            if (hard)
                c.slot->soloHardClear();
            else
                c.slot->soloClear();
            // The auto solos are updated between the clear and the send, so that the states the
            // client receives already reflect both.
            csm().updateAutoSolos(c.slot->channelStripControllers());
            c.slot->sendChannelAndGroupStates();
        });
    }
    addCommand(QStringLiteral("StopStream"), K::Any, [this](const Command& c) {
        if (!c.connection) return;
        server_.stopStreamTo(c.connection);
        if (services_.setStreamingText) services_.setStreamingText(QStringLiteral("Streaming: OFF"));
        if (!c.ip.isEmpty()) slots_.stopStreamTo(c.ip);
    });
}

void ClientCommandDispatcher::playbackStarted(RemoteClient* slot, const PlistValue& message) {
    const auto csID = integerValue(message.value("CSID"));
    const auto delay = integerValue(message.value("DelayInSamples"));
    if (!slot || !csID || !delay) return;
    // Playback reads the strip's history: without one there is nothing to play.
    ChannelStripController* local = ChannelStripManager::controllerByID(*csID);
    // Two controllers share the id: the desk's strip tells whether audio is available, the slot's
    // copy holds the buffer and does the playing. Both are needed.
    ChannelStripController* copy = slot->controllerByID(*csID);
    if (!local || !copy || !local->audioAvailable() || !copy->longBuffer()) {
        systemLog(QStringLiteral("Playback of strip %1 refused: no audio history").arg(*csID));
        // A refusal leaves the slot marked as playing nothing: delay 0 and strip -1, the same
        // values playbackStopped sets.
        slot->setDelayInSamples(0);
        slot->setPlayedCSID(-1);
        return;
    }
    // Clamped before narrowing: a delay of -5 becomes 0, and 3000000000 becomes 2147483647 instead
    // of wrapping to a negative number.
    const int32_t d = int32_t(std::clamp<int64_t>(*delay, 0, kMaxDelayInSamples));
    copy->startPlayback(d);
    slot->setPlayedCSID(*csID);
    slot->setDelayInSamples(d);
}

void ClientCommandDispatcher::playbackStopped(RemoteClient* slot, const PlistValue& message) {
    const auto csID = integerValue(message.value("CSID"));
    if (!slot || !csID) return;
    // The slot is reset below even when it has no strip of that id, so a stop for a strip no
    // longer in the slot still clears the playback state.
    if (ChannelStripController* copy = slot->controllerByID(*csID)) copy->stopPlayback();
    slot->setDelayInSamples(0);
    slot->setPlayedCSID(-1);
}

void ClientCommandDispatcher::sendInitialDataTo(QTcpSocket* connection, int clientID) {
    RemoteClient* slot = slots_.client(clientID);
    if (!slot || !connection) return;
    const QString ip = ClientManager::peerAddress(connection);
    const UserSettingsManager& settings = UserSettingsManager::sharedInstance();

    // False opens the transfer and the true at the end closes it. The early returns stand before
    // this line, so an opened transfer is also closed; keep new returns out of the part between.
    send(connection, "InitialDataReady", PlistValue::boolean(false));
    const PlistValue groupColors = UserDefaults::standard().value(QStringLiteral("groupColors"));
    // Without stored colors the message is left out, not sent empty.
    if (groupColors.isArray()) send(connection, "GroupColors", groupColors);
    send(connection, "ChannelCount",
         PlistValue::integer(services_.inputChannelCount ? services_.inputChannelCount() : 0));
    send(connection, "ClientsEnabled", PlistValue::boolean(true));
    // The client stream always runs at 48 kHz, whatever the engine rate.
    send(connection, "SampleRate", PlistValue::real(48000.0));
    send(connection, "Channels", slot->propertyArray().value("controllers"));
    send(connection, "SoloedChannels", slot->hardSoloedChannels());
    send(connection, "ActiveChannels", slot->activeChannels());
    PlistValue groupStates = PlistValue::array();
    for (int g : slot->groupStates()) groupStates.append(PlistValue::integer(g));
    send(connection, "GroupStates", groupStates);
    send(connection, "AutoSoloedChannels", slot->autoSoloedChannels());
    send(connection, "WirelessInfo", slot->wirelessInfo());
    send(connection, "ChatMessageHistory", services_.chatHistory ? services_.chatHistory() : PlistValue::array());
    // The test of the service comes first, because calling an empty std::function throws. A
    // missing service is reported as false.
    send(connection, "AACAvailable", PlistValue::boolean(services_.aacAvailable && services_.aacAvailable(clientID)));
    send(connection, "BatteryThreshold", PlistValue::integer(settings.batThreshold));

    // The performers of the slot's strips, each by the strip at the same
    // position of the slot's own list.
    if (services_.playerNeededForRemote) {
        const ControllerList& list = slot->channelStripControllers();
        const ChannelStripManager& csm = ChannelStripManager::sharedInstance();
        for (const auto& c : list) {
            if (!c) continue;
            // The service counts strips by their place in the main list, so the position in the
            // slot's list will not do. If the slot's third strip stands at main index 7, the
            // service is asked for 7, not 2. A strip missing from the main list is skipped.
            const int mainIndex = csm.indexOfChannelStripID(c->csID());
            if (mainIndex < 0) continue;
            const PlistValue player = services_.playerNeededForRemote(mainIndex, ip);
            if (player.isDictionary()) send(connection, "NewPlayer", player);
        }
    }

    if (services_.currentSnapshot) {
        // Without a current snapshot all four messages are left out, including the group
        // assignments, although those come from the strip manager.
        if (const std::optional<SnapshotData> s = services_.currentSnapshot()) {
            send(connection, "Snapshot", s->snapshot);
            send(connection, "GroupNames", s->groupNames);
            send(connection, "GroupAssignments", ChannelStripManager::sharedInstance().groupAssignments());
            send(connection, "SnapshotNames", s->snapshotNames);
        }
    }
    send(connection, "ClientNames", PlistValue::array([&] {
             PlistValue::Array names;
             for (const QString& n : slots_.clientNames()) names.push_back(PlistValue(n));
             return names;
         }()));
    // Must remain the last message, since it tells the client that the set is complete.
    send(connection, "InitialDataReady", PlistValue::boolean(true));
}

}  // namespace ks
