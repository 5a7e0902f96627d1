#pragma once
// The chat store: the message history (oldest first, at most 200 entries; a
// fresh store starts with eight blank ones) and the participant list. The
// desk is a participant with the address "master" and no connection; each
// remote client is one participant per peer address.
//
// The relay of a chat message to the participants it concerns and the
// participant list sent to every client go through the client server set
// with setClientServer() (the program's ClientManager by default).
//
// Main thread only. Nothing of the chat is saved.

#include "platform/CurrentInstance.h"
#include "chat/ChatMessage.h"
#include "platform/PlistValue.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

#include <QTcpSocket>

namespace ks {

class ClientManager;

struct ChatClient {
    QString chatName;
    QString ip;      // the connection's peer address; "master" for the desk
    QString status;  // kept for the record; nothing sets or reads it
    QPointer<QTcpSocket> socket;  // none for the desk; null once the connection is gone
};

class ChatManager {
public:
    static constexpr int kHistoryLimit = 200;
    static constexpr int kBlankEntries = 8;
    static inline const QString kAll = QStringLiteral("All");
    static inline const QString kMaster = QStringLiteral("master");
    // A chat text is at most this long, a sender or recipient name at most
    // kMaxNameLength: longer ones are cut where they enter (clients, OSC,
    // macros, the desk's own fields), with one log line. A full history of
    // 200 records then stays a few MB, far under a client's write limit.
    static constexpr int kMaxTextLength = 4000;
    static constexpr int kMaxNameLength = 64;

    static ChatManager& sharedInstance();
    // Built by the program's owner (app/AppComposition), one per program.
    ChatManager();

    // text cut to max characters (never inside a surrogate pair); a cut is
    // logged once with what and where from.
    static QString bounded(const QString& text, int max, const QString& what, const QString& source);
    // The payload's "message", "sender" and "recipient" bounded as above.
    static void boundPayload(QVariantMap& payload, const QString& source);

    // Appends a record stamped now; beyond 200 entries the oldest goes.
    static void addMessage(const QString& message, const QString& sender, const QString& recipient, uint64_t type);
    // The history itself; the main window's clear-chat command empties it.
    static QList<ChatMessage>& messages();
    QList<ChatClient>& chatClients() { return chatClients_; }

    // Adds a participant, or renames the one already registered from the
    // connection's address. Without a connection a new desk participant
    // ("master") is added.
    static void registerToChat(const QString& name, QTcpSocket* socket);
    // Removes every participant of the address and sends the new list to every client.
    static void removeFromChat(const QString& ip);
    // [{"chatName", "ip"}] of the participants, in order of registration.
    static PlistValue clientsProperty();
    // The history as the array of chat record objects sent as "ChatMessageHistory".
    static PlistValue historyProperty();
    // Posts the macro text stored under "CB n" to "All"; nothing without one.
    static void sendMacro(int n);

    // Sends {"Command": "ChatMessageFromServer", "Value": payload} on the
    // connection of every participant the message concerns: every one for
    // the recipient "All", otherwise those registered under the recipient's
    // or the sender's name. Returns how many connections it was sent on.
    static int relay(const QVariantMap& payload);

    // A chat payload as received from a client ("Value" of
    // "ChatMessageFromClient"): only the four chat keys are taken, each only
    // with its own type (texts; "type" an integer); a key of another type
    // counts as absent. nullopt when the value is not a dictionary.
    static std::optional<QVariantMap> payloadFromClient(const PlistValue& value);
    // The payload as a property-list dictionary (the keys present, in the
    // order message, sender, recipient, type).
    static PlistValue payloadProperty(const QVariantMap& payload);

    ClientManager* clientServer() const;
    void setClientServer(ClientManager* server);

private:
    void reset();

    QList<ChatMessage> messages_;
    QList<ChatClient> chatClients_;
    QPointer<ClientManager> server_;
    bool serverSet_ = false;
    uint64_t nextSerial_ = 1;
};

}  // namespace ks
