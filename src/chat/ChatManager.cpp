/*
 * Keeps the chat's history and participant list in one instance, which the static functions reach
 * through sharedInstance(). A client's message first passes payloadFromClient, which keeps the
 * well-typed keys and bounds their texts; addMessage bounds again when storing, so a caller that
 * skipped the first step cannot grow a record. relay and removeFromChat send through
 * clientServer() and send nothing when it yields null. sendMacro neither stores nor relays: it
 * posts "ChatMessage" and leaves both to whoever observes it.
 */
#include "chat/ChatManager.h"

#include "clients/ClientManager.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QTcpSocket>

namespace ks {

namespace {

// Formats the list for the log, "()" when it is empty. The two-argument arg() fills both places at
// once, so a chat name containing "%2" is not taken for a placeholder.
QString describe(const QList<ChatClient>& clients) {
    QStringList parts;
    for (const ChatClient& c : clients) parts << QStringLiteral("%1 (%2)").arg(c.chatName, c.ip);
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

}  // namespace

ChatManager::ChatManager() { reset(); }

ChatManager& ChatManager::sharedInstance() {
    return CurrentInstance<ChatManager>::get("ChatManager");
}

// Leaves nextSerial_ alone: the blank entries keep serial 0, and the first stored record gets 1.
void ChatManager::reset() {
    messages_.clear();
    for (int i = 0; i < kBlankEntries; ++i) messages_.append(ChatMessage{});
    chatClients_.clear();
}

QString ChatManager::bounded(const QString& text, int max, const QString& what, const QString& source) {
    if (text.size() <= max) return text;
    qsizetype cut = max;
    // Lengths count UTF-16 units. If the last unit kept is a high surrogate, its other half lies
    // beyond the cut, so it goes too: with max 64 and a pair at indexes 63 and 64, 63 units
    // remain. The test for cut > 0 keeps a max of 0 from indexing before the text.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
    systemLog(QStringLiteral("Chat %1 from %2 of %3 characters cut to %4").arg(what, source).arg(text.size()).arg(cut));
    return text.left(cut);
}

void ChatManager::boundPayload(QVariantMap& payload, const QString& source) {
    static const struct {
        const char* key;
        int max;
    } fields[] = {{"message", kMaxTextLength}, {"sender", kMaxNameLength}, {"recipient", kMaxNameLength}};
    for (const auto& f : fields) {
        const auto it = payload.find(QString::fromLatin1(f.key));
        // An absent key stays absent, and a value that is not a text is left as it is.
        if (it == payload.end() || it->typeId() != QMetaType::QString) continue;
        const QString text = it->toString();
        if (text.size() > f.max) *it = bounded(text, f.max, QString::fromLatin1(f.key), source);
    }
}

// The blank entries count towards the limit. In a fresh store the 193rd message pushes out the
// first blank, the 200th the last one, and the 201st the oldest real record. Serials keep rising
// through this, so a reader can follow the history by serial where list positions shift.
void ChatManager::addMessage(const QString& message, const QString& sender, const QString& recipient, uint64_t type) {
    ChatManager& m = sharedInstance();
    QList<ChatMessage>& list = m.messages_;
    const QString store = QStringLiteral("the store");
    list.append(ChatMessage{bounded(message, kMaxTextLength, QStringLiteral("message"), store),
                            bounded(sender, kMaxNameLength, QStringLiteral("sender"), store),
                            bounded(recipient, kMaxNameLength, QStringLiteral("recipient"), store),
                            QDateTime::currentDateTime(), type, m.nextSerial_++});
    while (list.size() > kHistoryLimit) list.removeFirst();
}

// Hands out the live list, not a copy. Emptying it brings no blank entries back and does not
// restart the serials.
QList<ChatMessage>& ChatManager::messages() { return sharedInstance().messages_; }

void ChatManager::setClientServer(ClientManager* server) {
    server_ = server;
    serverSet_ = true;
}

ClientManager* ChatManager::clientServer() const {
    // serverSet_ tells "never set" from "set to null". Once a server was set, null or since
    // destroyed, the answer is null and the shared instance is not used instead.
    if (serverSet_) return server_.data();
    return &ClientManager::sharedInstance();
}

void ChatManager::registerToChat(const QString& name, QTcpSocket* socket) {
    QList<ChatClient>& clients = sharedInstance().chatClients_;
    // A connection without a peer (already closed) still has an address of
    // its own: the empty one, which equals no other participant's.
    const std::optional<QString> address =
        socket ? std::optional<QString>(ClientManager::peerAddress(socket)) : std::nullopt;
    // Without a socket the search is skipped, so each such call appends another "master" entry,
    // even under the same name.
    if (address) {
        for (ChatClient& c : clients) {
            if (c.ip != *address) continue;
            // The newest connection of the address is the one that hears the chat.
            c.socket = socket;
            // Registering again under the same name just replaces the socket; nothing is logged.
            if (c.chatName == name) return;
            c.chatName = name;
            systemLog(QStringLiteral("Connected chat clients: %1").arg(describe(clients)));
            return;
        }
    }
    ChatClient c;
    c.chatName = name;
    c.ip = address ? *address : kMaster;
    c.socket = socket;
    clients.append(c);
    systemLog(QStringLiteral("Connected %1 with ip %2").arg(name, c.ip));
    systemLog(QStringLiteral("Connected chat clients: %1").arg(describe(clients)));
}

void ChatManager::removeFromChat(const QString& ip) {
    ChatManager& m = sharedInstance();
    m.chatClients_.removeIf([&](const ChatClient& c) { return c.ip == ip; });
    systemLog(QStringLiteral("Connected chat clients: %1").arg(describe(m.chatClients_)));
    // The list is built after the removal, so clients receive the remaining participants. It is
    // sent even when no entry had the address.
    if (ClientManager* server = m.clientServer())
        server->sendDictionaryToEveryone(
            PlistValue::dictionary({{"Command", PlistValue("ChatClients")}, {"Value", clientsProperty()}}));
}

PlistValue ChatManager::clientsProperty() {
    PlistValue list = PlistValue::array();
    for (const ChatClient& c : sharedInstance().chatClients_) {
        // Tests for null, not for empty: an address that is empty but not null is still listed.
        if (c.ip.isNull()) continue;
        list.append(PlistValue::dictionary({{"chatName", PlistValue::string(c.chatName)}, {"ip", PlistValue::string(c.ip)}}));
    }
    return list;
}

PlistValue ChatManager::historyProperty() {
    PlistValue list = PlistValue::array();
    for (const ChatMessage& m : sharedInstance().messages_) list.append(m.encodeWithCoder());
    return list;
}

void ChatManager::sendMacro(int n) {
    const PlistValue stored = UserDefaults::standard().value(QStringLiteral("CB %1").arg(n));
    // Covers a missing macro as well as a stored value of another type.
    if (!stored.isString()) return;
    const QString text = bounded(stored.toString(), kMaxTextLength, QStringLiteral("message"), QStringLiteral("macro %1").arg(n));
    systemLog(QStringLiteral("Sending message %1").arg(text));
    NotificationCenter::defaultCenter().post(QStringLiteral("ChatMessage"),
                                             {{"message", text},
                                              {"sender", UserSettingsManager::sharedInstance().chatUsername},
                                              {"type", 0},
                                              {"recipient", kAll}});
}

int ChatManager::relay(const QVariantMap& payload) {
    ChatManager& m = sharedInstance();
    ClientManager* server = m.clientServer();
    if (!server) return 0;
    // A missing key reads as an empty text below, which would match a participant with an empty
    // name. These flags keep absent and empty apart.
    const bool hasRecipient = payload.contains(QStringLiteral("recipient"));
    const bool hasSender = payload.contains(QStringLiteral("sender"));
    const QString recipient = payload.value(QStringLiteral("recipient")).toString();
    const QString sender = payload.value(QStringLiteral("sender")).toString();
    // Built once, so every participant concerned gets the same dictionary.
    const PlistValue message = PlistValue::dictionary(
        {{"Command", PlistValue("ChatMessageFromServer")}, {"Value", payloadProperty(payload)}});
    // The list is copied: a failed write may close a connection, and the
    // disconnection's handling may change the participant list.
    const QList<ChatClient> clients = m.chatClients_;
    int sent = 0;
    for (const ChatClient& c : clients) {
        // The sender's own name counts too: a message from "A" to "B" goes to both, so A's client
        // sees its own text come back. Participants sharing a name all receive it.
        const bool concerned = (hasRecipient && (recipient == c.chatName || recipient == kAll)) ||
                               (hasSender && sender == c.chatName);
        // Skips the desk, which has no socket, and connections already destroyed. The copied
        // entries hold QPointers, so a socket deleted earlier in this loop reads as null here.
        if (!concerned || !c.socket) continue;
        server->sendDictionaryTo(c.socket.data(), message);
        ++sent;
    }
    return sent;
}

// Keys are looked up by name, so unknown ones never get through. A dictionary with none of the
// four gives an empty map, not nullopt.
std::optional<QVariantMap> ChatManager::payloadFromClient(const PlistValue& value) {
    if (!value.isDictionary()) return std::nullopt;
    QVariantMap out;
    for (const char* key : {"message", "sender", "recipient"}) {
        const PlistValue* v = value.find(key);
        if (!v) continue;
        if (v->isString())
            out.insert(QString::fromLatin1(key), v->toString());
        else
            systemLog(QStringLiteral("Chat message from client: \"%1\" is not text; ignored").arg(key));
    }
    if (const PlistValue* t = value.find("type")) {
        if (t->isInteger())
            out.insert(QStringLiteral("type"), qlonglong(t->toInt()));
        else
            systemLog(QStringLiteral("Chat message from client: \"type\" is not an integer; ignored"));
    }
    // Comes last, when the three texts present are certain to be QStrings, the one type
    // boundPayload cuts.
    boundPayload(out, QStringLiteral("a client"));
    return out;
}

PlistValue ChatManager::payloadProperty(const QVariantMap& payload) {
    PlistValue d = PlistValue::dictionary();
    for (const char* key : {"message", "sender", "recipient"}) {
        const auto it = payload.constFind(QString::fromLatin1(key));
        // A missing key is left out rather than sent as an empty text, so the receiver can tell
        // the two apart.
        if (it != payload.constEnd()) d.insert(key, PlistValue::string(it->toString()));
    }
    const auto t = payload.constFind(QStringLiteral("type"));
    if (t != payload.constEnd()) d.insert("type", PlistValue::integer(t->toLongLong()));
    return d;
}

}  // namespace ks
