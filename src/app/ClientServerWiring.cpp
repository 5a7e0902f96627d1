// The client server's wiring: the command dispatcher with the services it
// calls back, and the connection notices handed on to it.
#include "app/ClientServerWiring.h"

#include "app/EngineTimers.h"
#include "app/EngineBridge.h"
#include "app/MainHeaderView.h"
#include "app/ViewController.h"
#include "chat/ChatController.h"
#include "chat/ChatManager.h"
#include "clients/ClientManager.h"
#include "clients/RemoteClientManager.h"
#include "performers/Player.h"
#include "performers/PlayerManager.h"
#include "snapshots/Snapshot.h"
#include "snapshots/SnapshotManager.h"

namespace ks {

// Only a reference is kept, and the callbacks made in install() use it long afterwards, so the
// controller has to outlive this object.
ClientServerWiring::ClientServerWiring(ViewController& main) : main_(main) {}

ClientServerWiring::~ClientServerWiring() = default;


// Collects the callbacks in one Services table and hands it over complete. They run later, when a
// client's command needs them, and fetch the managers and the header at that moment rather than
// here.
void ClientServerWiring::install(ClientManager& clientManager) {
    // A second call changes nothing, even with another client manager: the first dispatcher stays.
    if (dispatcher_) return;
    dispatcher_ = std::make_unique<ClientCommandDispatcher>(clientManager, RemoteClientManager::sharedInstance());
    ClientCommandDispatcher::Services s;
    // Chat: the participants and the history come from the chat store; the
    // chat adds its own commands to the dispatcher's table.
    s.removeFromChat = [this](const QString& ip) {
        // Looked up at the time of the call, and skipped when there is no chat.
        if (ChatController* chat = main_.chat()) chat->clientDisconnected(ip);
    };
    s.chatHistory = [] { return ChatManager::historyProperty(); };
    s.updateRemotePlayers = [](const QString& ip, const PlistValue& players) {
        PlayerManager::sharedInstance().updateRemotePlayers(ip, players);
    };
    s.playerNeededForRemote = [](int mainIndex, const QString& ip) -> PlistValue {
        PlayerManager& pm = PlayerManager::sharedInstance();
        const int k = PlayerManager::indexOfPlayerInChannelStripIndex(mainIndex);
        // The strip index may have no performer (k < 0), may point past the list, or may meet an
        // empty entry; each case gives an empty value, the same answer as for a performer this
        // client does not need.
        if (k < 0 || k >= int(pm.players().size()) || !pm.players()[size_t(k)]) return {};
        Player& p = *pm.players()[size_t(k)];
        return pm.playerNeededForRemote(p, ip) ? p.propertyDic() : PlistValue();
    };
    s.currentSnapshot = []() -> std::optional<ClientCommandDispatcher::SnapshotData> {
        const Snapshot* current = SnapshotManager::sharedInstance().currentSnapshot();
        // With no current snapshot the answer is nullopt. Otherwise it carries the snapshot's
        // contents, its group names and the names of the snapshots together.
        if (!current) return std::nullopt;
        PlistValue names = PlistValue::array();
        for (const QString& n : current->groupNames()) names.append(PlistValue(n));
        return ClientCommandDispatcher::SnapshotData{current->property(), names, SnapshotManager::snapshotNames()};
    };
    s.inputChannelCount = [this] { return main_.channels(); };
    s.aacAvailable = [](int slot) { return EngineTimers::sharedInstance().converterAvailable(slot); };
    // The engine follows the slots' bindings, streams and solos.
    s.slotsChanged = [] { EngineBridge::sharedInstance().publish(); };
    s.setConnectedText = [this](const QString& text) { main_.header()->setLeftText(text); };
    s.setStreamingText = [this](const QString& text) { main_.header()->setMiddleText(text); };
    s.resetWarnings = [this] { main_.resetClicked(); };
    // The table is moved away, so a further callback has to be added above this line.
    dispatcher_->setServices(std::move(s));
    // The chat controller has to exist by the time install() runs, as its commands go into the new
    // dispatcher here.
    main_.chat()->registerClientCommands(*dispatcher_);
}

void ClientServerWiring::connected(QTcpSocket* connection) {
    // Notices that arrive before install() are dropped; this holds for the two methods below as
    // well.
    if (dispatcher_) dispatcher_->connected(connection);
}

void ClientServerWiring::messageReceived(const PlistValue& message, const QByteArray& body, QTcpSocket* connection) {
    if (dispatcher_) dispatcher_->messageReceived(message, body, connection);
}

void ClientServerWiring::disconnected(const QString& error, const QString& ip) {
    if (dispatcher_) dispatcher_->disconnected(error, ip);
}

}  // namespace ks
