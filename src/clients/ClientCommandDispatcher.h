#pragma once
// The remote clients' side of the desk: the client server's delegate. Every
// received client message is carried out (chat registration and messages,
// clicks on strips and groups, playback, solo and stream settings, slot
// binding, performer inventory, resets and clears) and then relayed, as the
// very bytes that arrived, to every connection, the sender included. A
// client naming its slot with "ClientID" is bound to it and gets the slot's
// initial data on its own connection.
//
// The commands are a table of rows (name, the kind of "Value" the command
// takes, handler), tried by name. The "Value" is checked against the row's
// kind in one place: a value of the wrong kind counts as absent, and a
// command whose value is absent (or out of range) changes nothing on the
// desk; an unknown command changes nothing either. The message is relayed
// in every case. Other parts of the desk add their own rows (the chat adds
// "RegisterToChat" and "ChatMessageFromClient").
//
// What lies outside the client and strip model (the chat store, the
// performer list, the snapshots, the engine and the main window's labels)
// is reached through the Services the program installs; a service left
// empty answers nothing (an empty list, no performer, no snapshot).
//
// Main thread only.

#include "clients/ClientManager.h"
#include "platform/PlistValue.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QTcpSocket;

namespace ks {

class RemoteClient;
class RemoteClientManager;

class ClientCommandDispatcher : public ClientManagerDelegate {
public:
    // What the initial data carries of the current snapshot.
    struct SnapshotData {
        PlistValue snapshot;       // the snapshot dictionary
        PlistValue groupNames;     // its group names
        PlistValue snapshotNames;  // [title, order index] pairs of the list
    };

    // The kind of "Value" a command takes. Boolean also takes an integer
    // (non-zero is true); Any takes whatever came, including nothing.
    enum class ValueKind { Any, Text, Integer, Boolean, Dictionary, Array };

    // What a handler gets: the message, its "Value" (of the row's kind, or
    // Null for Any without one), the connection and, when known, the peer
    // address and the slot bound to it.
    struct Command {
        const PlistValue& message;
        const PlistValue& value;
        QTcpSocket* connection;
        QString ip;           // empty when the connection has no peer address
        RemoteClient* slot;   // null when the address is bound to no slot
    };
    using Handler = std::function<void(const Command&)>;

    struct Services {
        // ---- chat ----
        // The participants of an address leave the chat (the store tells the others).
        std::function<void(const QString& ip)> removeFromChat;
        // "ChatMessageHistory" value: the store's whole history.
        std::function<PlistValue()> chatHistory;
        // ---- performers ----
        // What a client reported it holds ("ExistingPlayers": dictionaries only).
        std::function<void(const QString& ip, const PlistValue& players)> updateRemotePlayers;
        // The performer dictionary of the strip at that main-list index when the
        // client at ip lacks it or holds an older version; null otherwise.
        std::function<PlistValue(int mainIndex, const QString& ip)> playerNeededForRemote;
        // ---- snapshots ----
        std::function<std::optional<SnapshotData>()> currentSnapshot;
        // ---- engine ----
        // Input channels of the input device as counted at engine start.
        std::function<int()> inputChannelCount;
        // Whether the slot's AAC encoder is there.
        std::function<bool(int slot)> aacAvailable;
        // After a message or a disconnect: the slots (bindings, streams,
        // solos, stream settings, playback) may have changed.
        std::function<void()> slotsChanged;
        // ---- main window ----
        std::function<void(const QString& text)> setConnectedText;  // the left status label
        std::function<void(const QString& text)> setStreamingText;  // the middle status label
        std::function<void()> resetWarnings;                         // the alarm reset
    };

    // server and clientSlots are not owned and must outlive the dispatcher.
    ClientCommandDispatcher(ClientManager& server, RemoteClientManager& clientSlots);

    void setServices(Services services) { services_ = std::move(services); }
    // Adds the row of a command, or replaces the row of that name.
    void addCommand(const QString& name, ValueKind kind, Handler handler);
    Services& services() { return services_; }

    // ClientManagerDelegate
    void connected(QTcpSocket* connection) override;
    void messageReceived(const PlistValue& message, const QByteArray& body, QTcpSocket* connection) override;
    void disconnected(const QString& error, const QString& ip) override;

    // Carries out one message from a connection (without the relay).
    void parseDictionary(const PlistValue& message, QTcpSocket* connection);
    // The initial data of a slot on one connection; nothing for a slot
    // number outside 0 to 4.
    void sendInitialDataTo(QTcpSocket* connection, int clientID);

    // "Connected to: <names of the bound slots>".
    QString connectedText() const;

    // Playback of the past reaches back at most this far (a client's delay
    // is also clamped to the strip's history).
    static constexpr int64_t kMaxDelayInSamples = INT32_MAX;

private:
    struct Row {
        QString name;
        ValueKind kind;
        Handler handler;
    };
    void addOwnCommands();
    static bool valueFits(const PlistValue& value, ValueKind kind);

    void send(QTcpSocket* connection, const char* command, const PlistValue& value);
    void updateConnectedLabel();
    void playbackStarted(RemoteClient* slot, const PlistValue& message);
    void playbackStopped(RemoteClient* slot, const PlistValue& message);

    ClientManager& server_;
    RemoteClientManager& slots_;
    Services services_;
    std::vector<Row> rows_;
};

}  // namespace ks
