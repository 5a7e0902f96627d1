// The chat store and the one chat road: history bounds, the archive form read
// by python3's plistlib, registration, and the relay to the participants a
// message concerns, through a real client server and test clients.
#include "ChatTestSupport.h"

#include "chat/ChatController.h"
#include "chat/ChatNotifierViewController.h"
#include "clients/ClientCommandDispatcher.h"
#include "clients/RemoteClientManager.h"
#include "support/ArchiveCheck.h"

#include <QLabel>

using namespace ks;
using chattest::ChatRecorder;
using chattest::TestClient;
using chattest::command;
using kstest::waitUntil;

namespace {

class ChatStore : public chattest::ChatFixture {};

// The client server's delegate as the program wires it: the command
// dispatcher with the chat's rows; ended connections leave the chat.
struct ChatDelegate : ClientManagerDelegate {
    ChatController* chat = nullptr;
    ClientCommandDispatcher* dispatcher = nullptr;
    void connected(QTcpSocket*) override {}
    void messageReceived(const PlistValue& m, const QByteArray& body, QTcpSocket* c) override {
        dispatcher->messageReceived(m, body, c);
    }
    void disconnected(const QString&, const QString& ip) override { chat->clientDisconnected(ip); }
};

class ChatRoad : public chattest::ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        server = std::make_unique<ClientManager>(0);
        server->setAnnounces(false);
        server->setDelegate(&delegate);
        server->startListening();
        ASSERT_TRUE(server->isListening());
        chat = std::make_unique<ChatController>(server.get());
        chat->setHeaderHooks([this] { ++flashes; }, [this](bool on) { alarm = on; ++alarmCalls; });
        dispatcher = std::make_unique<ClientCommandDispatcher>(*server, RemoteClientManager::sharedInstance());
        chat->registerClientCommands(*dispatcher);
        delegate.chat = chat.get();
        delegate.dispatcher = dispatcher.get();
        UserSettingsManager::sharedInstance().chatUsername = QStringLiteral("Desk");
        chat->joinChat();
    }
    void TearDown() override {
        clients.clear();
        dispatcher.reset();
        chat.reset();
        server->setDelegate(nullptr);
        server.reset();
        ChatFixture::TearDown();
    }
    TestClient& connect(const QString& chatName) {
        const QString from = QStringLiteral("127.0.0.%1").arg(clients.size() + 2);
        clients.push_back(std::make_unique<TestClient>(server->serverPort(), from));
        TestClient& c = *clients.back();
        EXPECT_TRUE(c.waitConnected());
        c.send(command("RegisterToChat", PlistValue(chatName)));
        const int before = int(ChatManager::sharedInstance().chatClients().size());
        EXPECT_TRUE(waitUntil([&] { return int(ChatManager::sharedInstance().chatClients().size()) > before; }));
        return c;
    }
    void post(const QString& text, const QString& sender, const QString& recipient, int type = 0) {
        NotificationCenter::defaultCenter().post(
            "ChatMessage", {{"message", text}, {"sender", sender}, {"recipient", recipient}, {"type", type}});
    }
    // Texts of the chat messages a client has received from the desk.
    static QStringList texts(TestClient& c) {
        QStringList out;
        for (const PlistValue& v : c.values("ChatMessageFromServer")) out << v.value("message").toString();
        return out;
    }

    ChatDelegate delegate;
    std::unique_ptr<ClientManager> server;
    std::unique_ptr<ClientCommandDispatcher> dispatcher;
    std::unique_ptr<ChatController> chat;
    std::vector<std::unique_ptr<TestClient>> clients;
    int flashes = 0;
    int alarmCalls = 0;
    bool alarm = false;
};

}  // namespace

TEST_F(ChatStore, FreshStoreHoldsEightBlanksAndKeepsTheLast200) {
    QList<ChatMessage>& h = ChatManager::messages();
    ASSERT_EQ(h.size(), 8);
    for (const ChatMessage& m : h) {
        EXPECT_TRUE(m.message.isEmpty() && m.sender.isEmpty() && m.recipient.isEmpty());
        EXPECT_EQ(m.messageType, 0u);
        EXPECT_FALSE(m.date.has_value());
    }
    for (int i = 1; i <= 192; ++i) ChatManager::addMessage(QString::number(i), "Bob", "All", 0);
    ASSERT_EQ(h.size(), 200);
    EXPECT_FALSE(h.first().date.has_value());  // the 8 blanks are still there
    EXPECT_EQ(h[8].message, "1");
    ChatManager::addMessage("193", "Bob", "All", 0);  // pushes out the first blank
    EXPECT_EQ(h.size(), 200);
    EXPECT_FALSE(h.first().date.has_value());
    for (int i = 194; i <= 200; ++i) ChatManager::addMessage(QString::number(i), "Bob", "All", 0);
    EXPECT_EQ(h.size(), 200);
    EXPECT_EQ(h.first().message, "1");  // no blank left
    EXPECT_EQ(h.last().message, "200");
    // Clearing empties it for good: the next message is the only entry.
    h.clear();
    ChatManager::addMessage("after clear", "Bob", "All", 0);
    EXPECT_EQ(h.size(), 1);
}

TEST_F(ChatStore, HistoryArchiveIsReadByPlistlib) {
    ChatManager::addMessage("SCP : Vox (chan 3)", "SCP : Vox (chan 3)", "All", ChatMessageTypeAlert);
    const ChatMessage& stored = ChatManager::messages().last();
    const PlistValue history = ChatManager::historyProperty();
    ASSERT_EQ(history.size(), 9);
    auto record = [](const QString& text, const QString& sender, const QString& recipient, int type,
                     const PlistValue& date) {
        return KeyedArchiver::object("ChatMessage", {{PlistValue("sender"), PlistValue(sender)},
                                                     {PlistValue("recipient"), PlistValue(recipient)},
                                                     {PlistValue("message"), PlistValue(text)},
                                                     {PlistValue("messageType"), PlistValue::integer(type)},
                                                     {PlistValue("date"), date}});
    };
    PlistValue expectedList = PlistValue::array();
    for (int i = 0; i < 8; ++i) expectedList.append(record("", "", "", 0, PlistValue()));
    expectedList.append(record("SCP : Vox (chan 3)", "SCP : Vox (chan 3)", "All", 1,
                               PlistValue::date(ChatMessage::secondsSince2001(*stored.date))));
    EXPECT_EQ(history, expectedList);
    // A date stored now lies some 800 million seconds after 2001.
    EXPECT_GT(ChatMessage::secondsSince2001(*stored.date), 7.0e8);

    const PlistValue message = command("ChatMessageHistory", history);
    QString details;
    EXPECT_TRUE(kstest::pythonReadsArchive(KeyedArchiver::archive(message), message, &details))
        << details.toStdString();
}

TEST_F(ChatStore, MacroSendsItsStoredTextOnly) {
    ChatRecorder rec;
    UserSettingsManager::sharedInstance().chatUsername = "Desk";
    ChatManager::sendMacro(3);
    EXPECT_TRUE(rec.posted.empty());
    EXPECT_TRUE(logs.filter("Sending message").isEmpty());
    UserDefaults::standard().setValue("CB 3", PlistValue("Stand by"));
    ChatManager::sendMacro(3);
    ASSERT_EQ(rec.posted.size(), 1u);
    EXPECT_EQ(rec.posted[0].value("message").toString(), "Stand by");
    EXPECT_EQ(rec.posted[0].value("sender").toString(), "Desk");
    EXPECT_EQ(rec.posted[0].value("recipient").toString(), "All");
    EXPECT_EQ(rec.posted[0].value("type").toInt(), 0);
    EXPECT_TRUE(logged("Sending message Stand by"));
}

TEST_F(ChatRoad, RoutingTable) {
    TestClient& anna = connect("Anna");
    TestClient& ben = connect("Ben");
    TestClient& cleo = connect("Cleo");

    struct Case {
        QString text, sender, recipient;
        bool anna, ben, cleo;
    } cases[] = {
        {"to everyone", "Desk", "All", true, true, true},
        {"Anna to Ben", "Anna", "Ben", true, true, false},  // a client gets its own message back
        {"Desk to Cleo", "Desk", "Cleo", false, false, true},
        {"Ben to Desk", "Ben", "Desk", false, true, false},
        {"unknown to unknown", "Zed", "Yan", false, false, false},
    };
    for (const Case& c : cases) post(c.text, c.sender, c.recipient);
    // The last one every client gets marks the end of the relays.
    post("end", "Desk", "All");
    for (TestClient* t : {&anna, &ben, &cleo}) ASSERT_TRUE(waitUntil([&] { return texts(*t).contains("end"); }));
    for (const Case& c : cases) {
        EXPECT_EQ(texts(anna).contains(c.text), c.anna) << c.text.toStdString();
        EXPECT_EQ(texts(ben).contains(c.text), c.ben) << c.text.toStdString();
        EXPECT_EQ(texts(cleo).contains(c.text), c.cleo) << c.text.toStdString();
    }
    // The relayed value is the payload: four keys.
    const PlistValue first = anna.values("ChatMessageFromServer").front();
    EXPECT_EQ(first.value("sender").toString(), "Desk");
    EXPECT_EQ(first.value("recipient").toString(), "All");
    EXPECT_EQ(first.value("type").toInt(), 0);
    // Every message is stored; 8 blanks + 6.
    EXPECT_EQ(ChatManager::messages().size(), 14);
}

TEST_F(ChatRoad, HeaderFlashAlarmAndPaging) {
    connect("Anna");
    // From a client to everyone: flash, alarm on, no paging for a text.
    post("hello", "Anna", "All");
    EXPECT_EQ(flashes, 1);
    EXPECT_TRUE(alarm);
    EXPECT_EQ(chat->pagingWindow(), nullptr);
    // From the desk to everyone: no flash; the alarm ends off.
    post("reply", "Desk", "All");
    EXPECT_EQ(flashes, 1);
    EXPECT_FALSE(alarm);
    // Between two other participants: stored, the alarm keeps its state.
    const int calls = alarmCalls;
    post("private", "Anna", "Ben");
    EXPECT_EQ(alarmCalls, calls);
    // A paging from the desk opens nothing locally; from a client it does.
    post("Desk paging!", "Desk", "All", 5);
    EXPECT_EQ(chat->pagingWindow(), nullptr);
    post("Come to the stage", "Anna", "Desk", 5);
    ASSERT_NE(chat->pagingWindow(), nullptr);
    EXPECT_TRUE(chat->pagingWindow()->isVisible());
    EXPECT_EQ(chat->pagingWindow()->textLabel()->text(), "Come to the stage");
    EXPECT_EQ(chat->pagingWindow()->sender(), "Anna");
    // A second paging replaces the text of the open window.
    post("Now!", "Anna", "All", 5);
    EXPECT_EQ(chat->pagingWindow()->textLabel()->text(), "Now!");
    // The reset-alerts command closes it.
    chat->dismissChatNotifier();
    EXPECT_FALSE(chat->pagingWindow()->isVisible());
    // Without a recipient: no flash, no alarm, stored without one.
    const int f = flashes;
    NotificationCenter::defaultCenter().post("ChatMessage", {{"message", "no recipient"}, {"sender", "Anna"}});
    EXPECT_EQ(flashes, f);
    EXPECT_TRUE(ChatManager::messages().last().recipient.isEmpty());
    EXPECT_EQ(ChatManager::messages().last().messageType, 0u);
}

TEST_F(ChatRoad, RegistrationsDisconnectionsAndColours) {
    TestClient& anna = connect("Anna");
    // Registering again from the same address under a new name renames the entry.
    anna.send(command("RegisterToChat", PlistValue("Anne")));
    ASSERT_TRUE(waitUntil([&] {
        const auto& list = ChatManager::sharedInstance().chatClients();
        return list.size() == 2 && list[1].chatName == "Anne";
    }));
    // Re-registrations do not add colour entries: one per name.
    for (int i = 0; i < 20; ++i) anna.send(command("RegisterToChat", PlistValue(i % 2 ? "Anne" : "Anna")));
    anna.send(command("RegisterToChat", PlistValue("Anne")));
    ASSERT_TRUE(waitUntil([&] { return anna.count("ChatColors") >= 22; }));
    EXPECT_EQ(ColorHelper::sharedInstance().chatColors.size(), 2);  // Anna, Anne
    // ChatClients lists the desk as "master" and the client by its address.
    const PlistValue list = anna.values("ChatClients").back();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).value("chatName").toString(), "Desk");
    EXPECT_EQ(list.at(0).value("ip").toString(), "master");
    EXPECT_EQ(list.at(1).value("chatName").toString(), "Anne");
    // A name that is not text is ignored.
    anna.send(command("RegisterToChat", PlistValue::integer(5)));
    ASSERT_TRUE(waitUntil([&] { return logged("RegisterToChat with a value of the wrong type ignored"); }));
    EXPECT_EQ(ChatManager::sharedInstance().chatClients()[1].chatName, "Anne");

    // A second client leaving sends the new list to the remaining ones.
    TestClient& ben = connect("Ben");
    ASSERT_TRUE(waitUntil([&] { return anna.values("ChatClients").back().size() == 3; }));
    ben.socket.disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return anna.values("ChatClients").back().size() == 2; }));
    EXPECT_EQ(ChatManager::sharedInstance().chatClients().size(), 2);
}

TEST_F(ChatRoad, ClientChatFieldsAreTypeChecked) {
    ChatRecorder rec;
    TestClient& anna = connect("Anna");
    // Well-formed: posted as it came.
    anna.send(command("ChatMessageFromClient", PlistValue::dictionary({{"message", PlistValue("hi")},
                                                                       {"sender", PlistValue("Anna")},
                                                                       {"recipient", PlistValue("All")},
                                                                       {"type", PlistValue::integer(0)}})));
    // Wrong types count as absent: no text, type 0, no recipient.
    anna.send(command("ChatMessageFromClient", PlistValue::dictionary({{"message", PlistValue::integer(7)},
                                                                       {"sender", PlistValue("Anna")},
                                                                       {"recipient", PlistValue::array({})},
                                                                       {"type", PlistValue("5")}})));
    // Not a dictionary: nothing posted.
    anna.send(command("ChatMessageFromClient", PlistValue("just text")));
    // A top-level type other than 0: nothing posted.
    PlistValue paged = command("ChatMessageFromClient", PlistValue::dictionary({{"message", PlistValue("page")}}));
    paged.insert("type", PlistValue::integer(5));
    anna.send(paged);
    anna.send(command("ChatMessageFromClient", PlistValue::dictionary({{"message", PlistValue("last")},
                                                                       {"sender", PlistValue("Anna")},
                                                                       {"recipient", PlistValue("All")}})));
    ASSERT_TRUE(waitUntil([&] { return rec.posted.size() >= 3; }));
    kstest::spin(100);
    ASSERT_EQ(rec.posted.size(), 3u);
    EXPECT_EQ(rec.posted[0].value("message").toString(), "hi");
    EXPECT_FALSE(rec.posted[1].contains("message"));
    EXPECT_FALSE(rec.posted[1].contains("recipient"));
    EXPECT_FALSE(rec.posted[1].contains("type"));
    EXPECT_EQ(rec.posted[2].value("message").toString(), "last");
    // The malformed one was stored as type 0 without a recipient, and
    // relayed only to the participants named as its sender.
    const ChatMessage& bad = ChatManager::messages()[ChatManager::messages().size() - 2];
    EXPECT_EQ(bad.messageType, 0u);
    EXPECT_TRUE(bad.recipient.isEmpty());
    EXPECT_TRUE(logged("ChatMessageFromClient with a value of the wrong type ignored"));
}

// Texts and names are cut where they enter, once, with one log line, and
// never inside a character that takes two UTF-16 units.
TEST_F(ChatStore, TextsAndNamesAreBoundedWhereTheyEnter) {
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // one character, two units
    struct Case {
        QString text;
        int max;
        int expected;
    } cases[] = {
        {QString(10, 'a'), 10, 10},
        {QString(11, 'a'), 10, 10},
        {QString(9, 'a') + clef, 10, 9},  // the pair would be split: cut before it
        {QString(8, 'a') + clef, 10, 10},
    };
    for (const Case& c : cases) {
        logs.clear();
        const QString out = ChatManager::bounded(c.text, c.max, "message", "a test");
        EXPECT_EQ(out.size(), c.expected) << c.text.size();
        EXPECT_EQ(logs.size(), c.text.size() > c.max ? 1 : 0) << c.text.size();
    }
    // A client's payload and a macro: each field against its own bound.
    const auto payload = ChatManager::payloadFromClient(PlistValue::dictionary(
        {{"message", PlistValue(QString(5000, 'm'))}, {"sender", PlistValue(QString(70, 's'))}, {"recipient", PlistValue("All")}}));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->value("message").toString().size(), ChatManager::kMaxTextLength);
    EXPECT_EQ(payload->value("sender").toString().size(), ChatManager::kMaxNameLength);
    EXPECT_EQ(payload->value("recipient").toString(), "All");
    ChatRecorder rec;
    UserDefaults::standard().setValue("CB 2", PlistValue(QString(9000, 'k')));
    ChatManager::sendMacro(2);
    ASSERT_EQ(rec.posted.size(), 1u);
    EXPECT_EQ(rec.posted[0].value("message").toString().size(), ChatManager::kMaxTextLength);
    // Whatever reaches the store is bounded.
    ChatManager::addMessage(QString(5000, 'x'), QString(100, 'y'), "All", 0);
    EXPECT_EQ(ChatManager::messages().last().message.size(), ChatManager::kMaxTextLength);
    EXPECT_EQ(ChatManager::messages().last().sender.size(), ChatManager::kMaxNameLength);
}
