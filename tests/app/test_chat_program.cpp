// The chat and the client port in the running program, against rough outside
// input: chat texts far longer than anyone types, an OSC flood while the chat
// window is open, programs that hold connections and say nothing, and the
// chat's client commands and settings as the program wires them. One program
// per test process (the managers are single instances).

#include "app/AppComposition.h"
#include "support/TestProgram.h"
#include "app/KestruneWindow.h"
#include "app/UserPrefsViewController.h"
#include "app/ViewController.h"
#include "chat/ChatController.h"
#include "chat/ChatManager.h"
#include "chat/ChatSettingsViewController.h"
#include "chat/ChatTableViewController.h"
#include "chat/ChatViewController.h"
#include "chat/OSCManager.h"
#include "clients/ClientManager.h"
#include "clients/RemoteClientManager.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/ClientPeer.h"
#include "support/DeskLaunch.h"
#include "support/JackMidiCard.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using namespace ks;
using kstest::ClientPeer;
using kstest::waitUntil;

namespace {

PlistValue command(const char* name, const PlistValue& value) {
    return PlistValue::dictionary({{"Command", PlistValue(QString::fromLatin1(name))}, {"Value", value}});
}

PlistValue chatText(const QString& text, const QString& sender, const QString& recipient) {
    return command("ChatMessageFromClient", PlistValue::dictionary({{"message", PlistValue(text)},
                                                                    {"sender", PlistValue(sender)},
                                                                    {"recipient", PlistValue(recipient)},
                                                                    {"type", PlistValue::integer(0)}}));
}

// One OSC message as a sending tool writes it: the address, the type tags
// and one string argument, each padded with zeros to a multiple of 4 bytes.
QByteArray oscMessage(const QByteArray& address, const QByteArray& text) {
    auto padded = [](QByteArray s) {
        s.append('\0');
        while (s.size() % 4) s.append('\0');
        return s;
    };
    return padded(address) + padded(",s") + padded(text);
}

class ChatProgram : public ::testing::Test {
protected:
    // A desk of its own for each test: the test's program gives way to it.
    static void buildDesk() {
        kstest::dropProgram();
        {
            std::lock_guard<std::mutex> lock(logLock());
            logLines().clear();
        }
        setSystemLogSink([](const QString& line) {
            std::lock_guard<std::mutex> lock(logLock());
            logLines() << line;
        });
        UserDefaults& d = UserDefaults::standard();
        const QString show = QDir::homePath() + "/Untitled.ksf2";
        plist::writeFile(show, PlistValue::dictionary());
        kstest::storeUnattendedLaunch(d, show);
        d.synchronize();
        program = new AppComposition(kstest::deskOptions());
        vc = program->viewController();
        vc->setCountdownInterval(30);
        vc->window()->resize(1100, 760);
        vc->window()->show();
        waitUntil([] { return vc->engineStarted(); }, 20000);
    }
    static void dropDesk() {
        delete program;
        program = nullptr;
        vc = nullptr;
        setSystemLogSink({});
    }
    void TearDown() override { dropDesk(); }
    void SetUp() override {
        if (!kstest::jackServerRunning()) GTEST_SKIP() << "no JACK server (JACK_DEFAULT_SERVER)";
        buildDesk();
        ASSERT_TRUE(vc->engineStarted());
        ASSERT_TRUE(ClientManager::sharedInstance().isListening());
    }

    static quint16 clientPort() { return ClientManager::sharedInstance().serverPort(); }
    static QStringList& logLines() {
        static QStringList lines;
        return lines;
    }
    static std::mutex& logLock() {
        static std::mutex m;
        return m;
    }
    static QStringList logged(const QString& part) {
        std::lock_guard<std::mutex> lock(logLock());
        return logLines().filter(part);
    }
    // A client names its slot and receives the whole initial data.
    static bool identifyAndGetInitialData(ClientPeer& peer, int slot = 0, int timeoutMs = 20000) {
        const size_t from = peer.count();
        peer.send("ClientID", PlistValue::integer(slot));
        return waitUntil(
            [&] {
                for (const ClientPeer::Frame& f : peer.framesSince(from))
                    if (f.command() == "InitialDataReady" && f.value().toBool()) return true;
                return false;
            },
            timeoutMs);
    }
    // The chat history as it goes out to a client, archived.
    static qsizetype historyBytes() { return KeyedArchiver::archive(ChatManager::historyProperty()).size(); }

    static inline AppComposition* program = nullptr;
    static inline ViewController* vc = nullptr;
};

// A client that sends chat texts of a megabyte each: every text is cut to
// what a person types, the history stays small, and a client connecting
// afterwards gets its whole initial data.
TEST_F(ChatProgram, HugeChatTextsAreCutAndLaterClientsGetTheirInitialData) {
    ClientPeer sender(clientPort(), "127.0.0.2");
    ASSERT_TRUE(sender.waitConnected());
    sender.send("RegisterToChat", PlistValue(QString(100000, QChar('N'))));  // a name far too long
    ASSERT_TRUE(sender.waitFor("ChatColors"));
    const QString name = ChatManager::sharedInstance().chatClients().last().chatName;
    EXPECT_EQ(name.size(), ChatManager::kMaxNameLength);

    constexpr int kTexts = 40;
    const QString huge(1000000, QChar('x'));
    for (int i = 0; i < kTexts; ++i) {
        // The relay of each message is read before the next goes out, as a
        // client app reads what the desk sends.
        const size_t from = sender.count();
        const QByteArray body = sender.send(chatText(QString::number(i) + huge, "Bulk", "All"));
        ASSERT_LE(body.size(), qsizetype(ClientManager::kMaxBodyLength));
        ASSERT_TRUE(sender.waitForBody(body, from)) << i;
    }
    ASSERT_TRUE(waitUntil([&] { return ChatManager::messages().last().message.startsWith(QString::number(kTexts - 1)); }));
    qsizetype stored = 0;
    for (const ChatMessage& m : ChatManager::messages()) {
        EXPECT_LE(m.message.size(), ChatManager::kMaxTextLength);
        stored += m.message.size();
    }
    EXPECT_EQ(ChatManager::messages().last().message.size(), ChatManager::kMaxTextLength);
    EXPECT_GE(logged("Chat message from a client of 1000001 characters cut to 4000").size(), 1);
    // The whole history, even at 200 records of the longest text, is a few MB.
    EXPECT_LE(stored, qsizetype(ChatManager::kHistoryLimit) * ChatManager::kMaxTextLength);
    EXPECT_LT(historyBytes(), 4 << 20);
    // The desk relayed the cut text to its participants.
    const ClientPeer::Frame relayed = sender.last("ChatMessageFromServer");
    EXPECT_EQ(relayed.value().value("message").toString().size(), ChatManager::kMaxTextLength);

    ClientPeer later(clientPort(), "127.0.0.3");
    ASSERT_TRUE(later.waitFor("ClientNames"));
    ASSERT_TRUE(identifyAndGetInitialData(later));
    // The history frame (its chat records are objects a client app decodes
    // itself): read as the raw archive, one record per stored message, no
    // text longer than the bound.
    const auto& frames = later.frames();
    auto aac = std::find_if(frames.begin(), frames.end(), [](const ClientPeer::Frame& f) { return f.command() == "AACAvailable"; });
    ASSERT_NE(aac, frames.end());
    ASSERT_NE(aac, frames.begin());
    const QByteArray body = std::prev(aac)->body;
    EXPECT_LT(body.size(), 4 << 20);
    const std::optional<PlistValue> raw = plist::parse(body);
    ASSERT_TRUE(raw && raw->value("$objects").isArray());
    int records = 0;
    bool named = false;
    for (const PlistValue& o : raw->value("$objects").items()) {
        if (o.isDictionary() && o.contains(u"messageType")) ++records;
        if (o.isString()) {
            EXPECT_LE(o.toString().size(), ChatManager::kMaxTextLength);
            named = named || o.toString() == "ChatMessageHistory";
        }
    }
    EXPECT_TRUE(named);
    EXPECT_EQ(records, ChatManager::messages().size());
    EXPECT_TRUE(later.isConnected());
}

// With the chat window open each new message is one new row, the oldest row
// goes with the oldest record, and the rows always match what the store lists.
TEST_F(ChatProgram, TranscriptFollowsTheStoreWithTheWindowOpen) {
    const QString desk = UserSettingsManager::sharedInstance().chatUsername;
    vc->showHideChat();
    ChatSplitViewController* w = vc->chat()->chatWindow();
    ASSERT_TRUE(w && w->isVisible());
    // The empty name got its colour entry when the transcript loaded, so a
    // client's colour table and the desk's agree on every later name.
    EXPECT_TRUE(ColorHelper::sharedInstance().chatColors.contains(QStringLiteral("")));
    QTableWidget* table = w->transcript()->tableView();
    // The compact chat window is open too, and follows the same way.
    ChatViewController* compact = vc->chat()->showSingleWindowChat();
    ASSERT_TRUE(compact && compact->isVisible());

    ClientPeer stage(clientPort(), "127.0.0.4");
    ASSERT_TRUE(stage.waitConnected());
    stage.send("RegisterToChat", PlistValue("Stage"));
    ASSERT_TRUE(stage.waitFor("ChatColors"));
    EXPECT_TRUE(stage.last("ChatColors").value().contains(u""));
    const QString longText(3000, QChar('w'));
    // 230 messages: 210 to everyone (listed), every eleventh between two
    // other participants (stored, not listed).
    for (int i = 0; i < 230; ++i) {
        const bool listed = i % 11 != 0;
        stage.send(chatText(QStringLiteral("%1 %2").arg(i).arg(longText), "Stage", listed ? "All" : "Somebody"));
    }
    ASSERT_TRUE(waitUntil([&] { return ChatManager::messages().last().message.startsWith("229 "); }, 60000));
    EXPECT_EQ(ChatManager::messages().size(), ChatManager::kHistoryLimit);

    QStringList expected;
    const chat::DisplaySettings s = chat::DisplaySettings::load();
    for (const ChatMessage& m : ChatManager::messages())
        if (ChatTableViewController::showMessage(m, s, desk)) expected << m.message;
    ASSERT_EQ(table->rowCount(), expected.size());
    EXPECT_EQ(w->transcript()->rowCount(), expected.size());
    for (int row = 0; row < table->rowCount(); ++row) {
        ASSERT_EQ(table->item(row, 2)->text(), expected[row]) << row;
        // Each row is as high as its text needs.
        EXPECT_GE(table->rowHeight(row), 25) << row;
    }
    EXPECT_TRUE(table->item(table->rowCount() - 1, 2)->text().startsWith("229 "));
    QStringList compactExpected;
    for (const ChatMessage& m : ChatManager::messages())
        if (ChatViewController::showMessage(m, chat::DisplaySettings::load())) compactExpected << m.message;
    QTableWidget* compactTable = compact->tableView();
    ASSERT_EQ(compactTable->rowCount(), compactExpected.size());
    for (int row = 0; row < compactTable->rowCount(); ++row)
        ASSERT_EQ(compactTable->item(row, 2)->text(), compactExpected[row]) << row;
    compact->close();
    w->grab().save(kstest::outputDir("app") + "/chat_transcript_long_texts.png");

    // Closed and opened again on the full history: the same rows.
    vc->showHideChat();
    vc->showHideChat();
    ASSERT_EQ(table->rowCount(), expected.size());
    EXPECT_EQ(table->item(0, 2)->text(), expected.first());
}

// An OSC flood while the chat window is open: the queue stays bounded, the
// drops are counted in the log, and a client connecting meanwhile is greeted
// and gets its initial data.
TEST_F(ChatProgram, OscFloodWithTheChatWindowOpen) {
    UserSettingsManager::sharedInstance().listenToOSC = true;
    vc->chat()->startListener();
    OSCManager& osc = OSCManager::sharedInstance();
    ASSERT_TRUE(osc.isActive());
    vc->showHideChat();
    ChatSplitViewController* w = vc->chat()->chatWindow();
    ASSERT_TRUE(w && w->isVisible());

    const quint16 port = osc.listeningPort();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray text(1000, 'f');
        // At most 200,000 datagrams, as fast as the machine sends them.
        for (int i = 0; i < 200000 && !stop; ++i) {
            const QByteArray packet = oscMessage("/kschat/Flood/All", QByteArray::number(i) + ' ' + text);
            ::sendto(fd, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ++sent;
        }
        ::close(fd);
    });
    // Wait until the flood is well under way.
    const bool underWay = waitUntil([&] { return sent > 20000; }, 20000);

    ClientPeer newcomer(clientPort(), "127.0.0.5");
    const bool greeted = newcomer.waitFor("ClientNames", 0, 20000);
    const bool initialData = greeted && identifyAndGetInitialData(newcomer, 1);
    const bool dropsLogged = waitUntil([] { return !logged("OSC chat listener: ").filter("messages dropped").isEmpty(); }, 20000);
    stop = true;
    flood.join();
    EXPECT_TRUE(underWay);
    EXPECT_TRUE(greeted);
    EXPECT_TRUE(initialData);
    EXPECT_TRUE(dropsLogged);

    // The flood reached the chat, and what it left is bounded by the store.
    ASSERT_TRUE(waitUntil([] { return ChatManager::messages().last().sender == "Flood"; }, 20000));
    EXPECT_LE(ChatManager::messages().size(), ChatManager::kHistoryLimit);
    EXPECT_LE(w->transcript()->tableView()->rowCount(), ChatManager::kHistoryLimit);
    // Once the queue has drained the desk answers at once again.
    ClientPeer after(clientPort(), "127.0.0.6");
    EXPECT_TRUE(after.waitFor("ClientNames", 0, 20000));
    osc.stop();
}

// Sixty-four programs that connect and say nothing do not lock the client
// port: a client connecting afterwards is greeted and binds.
TEST_F(ChatProgram, SixtyFourIdleConnectionsDoNotLockClientsOut) {
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < ClientManager::kMaxConnections; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(i + 1)));
        s->connectToHost(QHostAddress::LocalHost, clientPort());
        idle.push_back(std::move(s));
    }
    ASSERT_TRUE(waitUntil([] { return ClientManager::sharedInstance().connectedSockets().size() >= ClientManager::kMaxConnections; }));

    ClientPeer tablet(clientPort(), "127.0.0.8");
    ASSERT_TRUE(tablet.waitFor("ClientNames"));
    ASSERT_TRUE(identifyAndGetInitialData(tablet, 2));
    EXPECT_TRUE(tablet.isConnected());
    RemoteClient* bound = RemoteClientManager::sharedInstance().clientWithIP("127.0.0.8");
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound, RemoteClientManager::sharedInstance().client(2));
    EXPECT_GE(logged("displaced by a new connection").size(), 1);
    // One idle connection made room; the others are still there.
    int open = 0;
    for (auto& s : idle) open += s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    EXPECT_EQ(open, ClientManager::kMaxConnections - 1);
}

// The chat's client commands run once, in the chat: a registration refreshes
// the chat window's recipients and answers everyone; a text reaches the
// transcript and the participants. The chat settings are the preferences
// window's third tab, and saving them leaves a running OSC listener alone.
TEST_F(ChatProgram, ChatCommandsAndTheChatSettingsTab) {
    vc->showHideChat();
    ChatSplitViewController* w = vc->chat()->chatWindow();
    ASSERT_TRUE(w && w->isVisible());
    ClientPeer anna(clientPort(), "127.0.0.9");
    ClientPeer ben(clientPort(), "127.0.0.10");
    ASSERT_TRUE(anna.waitFor("ClientNames"));
    ASSERT_TRUE(ben.waitFor("ClientNames"));
    anna.send("RegisterToChat", PlistValue("Anna"));
    ASSERT_TRUE(ben.waitFor("ChatClients"));
    ASSERT_TRUE(ben.waitFor("ChatColors"));
    EXPECT_TRUE(ben.last("ChatColors").value().contains(u"Anna"));
    EXPECT_GE(w->transcript()->chatTarget()->findText("Anna"), 1);
    // Registered once: one participant, one colour entry.
    int annas = 0;
    for (const ChatClient& c : ChatManager::sharedInstance().chatClients()) annas += c.chatName == "Anna" ? 1 : 0;
    EXPECT_EQ(annas, 1);

    // A wrongly typed name changes nothing and is relayed like any message.
    const size_t from = ben.count();
    const QByteArray odd = anna.send("RegisterToChat", PlistValue::integer(7));
    ASSERT_TRUE(ben.waitForBody(odd, from));
    EXPECT_GE(logged("RegisterToChat with a value of the wrong type ignored").size(), 1);

    anna.send("RegisterToChat", PlistValue("Anna"));  // again: still one participant
    ben.send("RegisterToChat", PlistValue("Ben"));
    ASSERT_TRUE(waitUntil([] { return ChatManager::sharedInstance().chatClients().size() == 3; }));
    const qsizetype stored = ChatManager::messages().size();
    const ChatMessage before = ChatManager::messages().last();
    anna.send(chatText("hello Ben", "Anna", "Ben"));
    ASSERT_TRUE(waitUntil([&] {
        for (const ClientPeer::Frame& f : ben.frames())
            if (f.command() == "ChatMessageFromServer" && f.value().value("message").toString() == "hello Ben") return true;
        return false;
    }));
    // Stored once (the message road ran once for the one command).
    EXPECT_EQ(ChatManager::messages().last().message, "hello Ben");
    EXPECT_EQ(ChatManager::messages()[ChatManager::messages().size() - 2].serial, before.serial);
    EXPECT_LE(ChatManager::messages().size(), stored + 1);

    // The chat menu's settings item opens the preferences on the chat tab.
    UserSettingsManager::sharedInstance().listenToOSC = true;
    vc->chat()->startListener();
    OSCManager& osc = OSCManager::sharedInstance();
    ASSERT_TRUE(osc.isActive());
    const quint16 oscPort = osc.listeningPort();
    QAction* item = nullptr;
    for (QAction* a : vc->chat()->chatMenu()->actions())
        if (a->text() == "Chat Settings...") item = a;
    ASSERT_NE(item, nullptr);
    item->trigger();
    SettingsTabViewController* prefs = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "preferencesWindow" && top->isVisible()) prefs = qobject_cast<SettingsTabViewController*>(top);
    ASSERT_TRUE(prefs && prefs->isVisible());
    ASSERT_EQ(prefs->tabs()->count(), 3);
    EXPECT_EQ(prefs->tabs()->tabText(2), "Chat");
    EXPECT_EQ(prefs->tabs()->currentIndex(), 2);
    ChatSettingsViewController* pane = prefs->chat();
    EXPECT_EQ(prefs->tabs()->widget(2), pane);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(pane->listenToOSC()->isChecked());
    prefs->grab().save(kstest::outputDir("app") + "/preferences_chat_tab.png");

    // Saved without touching the OSC switch: the listener goes on as it was.
    const qsizetype starts = logged("Starting the OSC chat listener").size();
    pane->alerts()->setChecked(false);
    prefs->close();
    EXPECT_FALSE(prefs->isVisible());
    EXPECT_EQ(UserDefaults::standard().value("chatSettings").value("alerts").toInt(-1), 0);
    EXPECT_TRUE(osc.isActive());
    EXPECT_EQ(osc.listeningPort(), oscPort);
    EXPECT_EQ(logged("Starting the OSC chat listener").size(), starts);
    EXPECT_TRUE(logged("already being listened on").isEmpty());

    // Switched off on the tab, then the window closed: the listener stops.
    item->trigger();
    ASSERT_TRUE(prefs->isVisible());
    pane->listenToOSC()->setChecked(false);
    prefs->tabs()->setCurrentIndex(0);  // leaving the tab takes the values over
    EXPECT_FALSE(osc.isActive());
    EXPECT_FALSE(UserSettingsManager::sharedInstance().listenToOSC);
    prefs->close();
    EXPECT_FALSE(osc.isActive());
}

}  // namespace
