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
    if (!v.isInteger()) return std::nullopt;
    return v.toInt();
}

// A client's boolean: a boolean or an integer number.
std::optional<bool> booleanValue(const PlistValue& v) {
    if (v.isBoolean()) return v.toBool();
    if (v.isInteger()) return v.toInt() != 0;
    return std::nullopt;
}

std::optional<int> groupNumber(const PlistValue& v) {
    const auto n = integerValue(v);
    if (!n || *n < 1 || *n > kGroupCount) return std::nullopt;
    return int(*n);
}

PlistValue commandMessage(const char* command, const PlistValue& value) {
    return PlistValue::dictionary({{"Command", PlistValue(QString::fromLatin1(command))}, {"Value", value}});
}

PlistValue chatColorsValue() {
    PlistValue out = PlistValue::dictionary();
    const QMap<QString, int>& colors = ColorHelper::sharedInstance().chatColors;
    for (auto it = colors.constBegin(); it != colors.constEnd(); ++it)
        out.insert(it.key(), PlistValue::integer(it.value()));
    return out;
}

// The chat payload of a client's message: the texts and the type, each only
// when of its kind.
QVariantMap chatPayload(const PlistValue& value) {
    QVariantMap out;
    for (const char* key : {"message", "sender", "recipient"}) {
        const PlistValue v = value.value(key);
        if (v.isString()) out.insert(QString::fromLatin1(key), v.toString());
    }
    if (const auto type = integerValue(value.value("type"))) out.insert(QStringLiteral("type"), qlonglong(*type));
    return out;
}

}  // namespace

ClientCommandDispatcher::ClientCommandDispatcher(ClientManager& server, RemoteClientManager& clientSlots)
    : server_(server), slots_(clientSlots) {}

void ClientCommandDispatcher::connected(QTcpSocket*) {}

void ClientCommandDispatcher::messageReceived(const PlistValue& message, const QByteArray& body,
                                              QTcpSocket* connection) {
    parseDictionary(message, connection);
    if (services_.slotsChanged) services_.slotsChanged();
    // Every message goes back out to every connection, the sender included,
    // exactly as it came.
    server_.relayToEveryone(body);
}

void ClientCommandDispatcher::disconnected(const QString&, const QString& ip) {
    if (!ip.isEmpty()) {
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
    const PlistValue value = message.value("Value");
    const QString ip = connection ? ClientManager::peerAddress(connection) : QString();
    const bool hasIP = !ip.isEmpty();
    RemoteClient* slot = hasIP ? slots_.clientWithIP(ip) : nullptr;
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    NotificationCenter& nc = NotificationCenter::defaultCenter();

    if (command == QLatin1String("iOSClientVersion")) {
        return;
    }
    if (command == QLatin1String("RegisterToChat")) {
        if (!value.isString()) return;
        const QString name = value.toString();
        if (services_.registerToChat) services_.registerToChat(name, connection);
        ColorHelper::colorForChatName(name);
        server_.sendDictionaryToEveryone(
            commandMessage("ChatClients", services_.chatClients ? services_.chatClients() : PlistValue::array()));
        server_.sendDictionaryToEveryone(commandMessage("ChatColors", chatColorsValue()));
        return;
    }
    if (command == QLatin1String("ChatMessageFromClient")) {
        // Only a chat text (type absent or 0) goes on; paging and alerts from
        // clients are only relayed.
        const auto type = integerValue(message.value("type"));
        if (type && *type != 0) return;
        if (!value.isDictionary()) return;
        nc.post(QStringLiteral("ChatMessage"), chatPayload(value), this);
        return;
    }
    if (command == QLatin1String("ChannelClicked")) {
        const auto csID = integerValue(value);
        if (hasIP && csID) csm.clientClickedChannel(*csID, ip);
        return;
    }
    if (command == QLatin1String("PlaybackStarted")) {
        playbackStarted(slot, message);
        return;
    }
    if (command == QLatin1String("PlaybackStopped")) {
        playbackStopped(slot, message);
        return;
    }
    if (command == QLatin1String("SoloOn")) {
        const auto on = booleanValue(value);
        if (slot && on) slot->setSoloOn(*on);
        return;
    }
    if (command == QLatin1String("StreamingMode")) {
        const auto mode = integerValue(value);
        if (slot && mode) slot->setWantsCompressedAudio(*mode != 0);
        return;
    }
    if (command == QLatin1String("StreamingChannels")) {
        if (!hasIP) return;
        const auto channels = integerValue(value);
        if (!channels) return;
        systemLog(QStringLiteral("Received streaming channels %1").arg(*channels));
        // Only mono and stereo streams exist.
        if (slot && (*channels == 1 || *channels == 2)) slot->setStreamingChannels(int32_t(*channels));
        return;
    }
    if (command == QLatin1String("ClientID")) {
        const auto id = integerValue(value);
        if (!hasIP || !id) return;
        const int slotNumber = *id >= 0 && *id < RemoteClientManager::kSlotCount ? int(*id) : -1;
        const bool bound = slots_.addClient(ip, slotNumber);
        updateConnectedLabel();
        if (!bound) return;
        sendInitialDataTo(connection, slotNumber);
        const auto wantsToStream = booleanValue(message.value("WantsToStream"));
        if (wantsToStream && *wantsToStream) slots_.startStreamTo(ip);
        return;
    }
    if (command == QLatin1String("ExistingPlayers")) {
        if (!hasIP || !value.isArray()) return;
        PlistValue players = PlistValue::array();
        for (const PlistValue& entry : value.items())
            if (entry.isDictionary()) players.append(entry);
        QStringList names;
        for (const PlistValue& entry : players.items()) names << entry.value("DisplayName").toString();
        systemLog(QStringLiteral("Client already has (%1)").arg(names.join(QStringLiteral(", "))));
        if (services_.updateRemotePlayers) services_.updateRemotePlayers(ip, players);
        return;
    }
    if (command == QLatin1String("ResetChannel")) {
        const auto csID = integerValue(value);
        if (!csID) return;
        if (ChannelStripController* c = ChannelStripManager::controllerByID(*csID, csm.channelStripControllers()))
            c->resetWarnings();
        return;
    }
    if (command == QLatin1String("ChannelLongClicked")) {
        const auto csID = integerValue(value);
        if (hasIP && csID) csm.clientLongClickedChannel(*csID, ip);
        return;
    }
    if (command == QLatin1String("GroupLongClicked") || command == QLatin1String("GroupClicked")) {
        const auto group = groupNumber(value);
        if (!hasIP || !group) return;
        nc.post(command, {{QStringLiteral("index"), *group}, {QStringLiteral("sender"), ip}}, this);
        return;
    }
    if (command == QLatin1String("ActiveChannels")) {
        return;
    }
    if (command == QLatin1String("StartStream")) {
        if (!connection) return;
        server_.startStreamTo(connection);
        if (services_.setStreamingText) services_.setStreamingText(QStringLiteral("Streaming to: %1").arg(ip));
        if (hasIP) slots_.startStreamTo(ip);
        return;
    }
    if (command == QLatin1String("ResetWarnings")) {
        if (services_.resetWarnings) services_.resetWarnings();
        return;
    }
    if (command == QLatin1String("Clear") || command == QLatin1String("HardClear")) {
        if (!slot) return;
        if (command == QLatin1String("Clear"))
            slot->soloClear();
        else
            slot->soloHardClear();
        csm.updateAutoSolos(slot->channelStripControllers());
        slot->sendChannelAndGroupStates();
        return;
    }
    if (command == QLatin1String("StopStream")) {
        if (!connection) return;
        server_.stopStreamTo(connection);
        if (services_.setStreamingText) services_.setStreamingText(QStringLiteral("Streaming: OFF"));
        if (hasIP) slots_.stopStreamTo(ip);
        return;
    }
}

void ClientCommandDispatcher::playbackStarted(RemoteClient* slot, const PlistValue& message) {
    const auto csID = integerValue(message.value("CSID"));
    const auto delay = integerValue(message.value("DelayInSamples"));
    if (!slot || !csID || !delay) return;
    // Playback reads the strip's history: without one there is nothing to play.
    ChannelStripController* local = ChannelStripManager::controllerByID(*csID);
    ChannelStripController* copy = slot->controllerByID(*csID);
    if (!local || !copy || !local->audioAvailable() || !copy->longBuffer()) {
        systemLog(QStringLiteral("Playback of strip %1 refused: no audio history").arg(*csID));
        slot->setDelayInSamples(0);
        slot->setPlayedCSID(-1);
        return;
    }
    const int32_t d = int32_t(std::clamp<int64_t>(*delay, 0, kMaxDelayInSamples));
    copy->startPlayback(d);
    slot->setPlayedCSID(*csID);
    slot->setDelayInSamples(d);
}

void ClientCommandDispatcher::playbackStopped(RemoteClient* slot, const PlistValue& message) {
    const auto csID = integerValue(message.value("CSID"));
    if (!slot || !csID) return;
    if (ChannelStripController* copy = slot->controllerByID(*csID)) copy->stopPlayback();
    slot->setDelayInSamples(0);
    slot->setPlayedCSID(-1);
}

void ClientCommandDispatcher::sendInitialDataTo(QTcpSocket* connection, int clientID) {
    RemoteClient* slot = slots_.client(clientID);
    if (!slot || !connection) return;
    const QString ip = ClientManager::peerAddress(connection);
    const UserSettingsManager& settings = UserSettingsManager::sharedInstance();

    send(connection, "InitialDataReady", PlistValue::boolean(false));
    const PlistValue groupColors = UserDefaults::standard().value(QStringLiteral("groupColors"));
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
    send(connection, "AACAvailable", PlistValue::boolean(services_.aacAvailable && services_.aacAvailable(clientID)));
    send(connection, "BatteryThreshold", PlistValue::integer(settings.batThreshold));

    // The performers of the slot's strips, each by the strip at the same
    // position of the slot's own list.
    if (services_.playerNeededForRemote) {
        const ControllerList& list = slot->channelStripControllers();
        const ChannelStripManager& csm = ChannelStripManager::sharedInstance();
        for (const auto& c : list) {
            if (!c) continue;
            const int mainIndex = csm.indexOfChannelStripID(c->csID());
            if (mainIndex < 0) continue;
            const PlistValue player = services_.playerNeededForRemote(mainIndex, ip);
            if (player.isDictionary()) send(connection, "NewPlayer", player);
        }
    }

    if (services_.currentSnapshot) {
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
    send(connection, "InitialDataReady", PlistValue::boolean(true));
}

}  // namespace ks
