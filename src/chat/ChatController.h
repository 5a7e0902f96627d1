#pragma once
// The desk's side of the chat: the one observer of "ChatMessage" (store,
// header flash, transcript, chat alarm, paging window, relay to the remote
// participants), the chat window, the paging window, the single-window chat
// view, the chat menu (whose settings item opens the preferences window's
// chat tab), the OSC listener's start, and the two client commands that
// belong to the chat ("RegisterToChat", "ChatMessageFromClient"), which it
// adds to the client command dispatcher's table.
//
// The main window creates one and hands it the header's flash and chat alarm.
// Main thread only.

#include "chat/ChatNotifierViewController.h"
#include "chat/ChatSettingsViewController.h"
#include "chat/ChatTableViewController.h"
#include "chat/ChatViewController.h"
#include "platform/PlistValue.h"

#include <QMenu>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

class QMenuBar;
class QTcpSocket;
class QWidget;

namespace ks {

class ClientCommandDispatcher;
class ClientManager;
class OSCManager;

class ChatController : public QObject {
    Q_OBJECT
public:
    // server: where relays and participant lists go; osc: the listener this
    // desk starts (the program's by default).
    explicit ChatController(ClientManager* server, OSCManager* osc = nullptr, QObject* parent = nullptr);
    ~ChatController() override;

    // The main window's header: flash and the chat button's alarm image.
    void setHeaderHooks(std::function<void()> flashHeader, std::function<void(bool)> setChatAlarm);
    // The windows' parent (the main window), so they close with it.
    void setMainWindow(QWidget* w) { mainWindow_ = w; }

    // The first showing of the main window: starts the OSC listener when
    // the setting listenToOSC is on.
    void startListener();
    // Engine start: the desk's operator joins the chat.
    void joinChat();

    // The handler of one chat message (the payload of "ChatMessage").
    void chatMessage(const QVariantMap& payload);

    // The chat button: opens the chat window, or closes it when it is open.
    ChatSplitViewController* showHideChat();
    ChatNotifierViewController* showChatNotifier();
    // The reset-alerts command: closes an open paging window.
    void dismissChatNotifier();
    // The chat settings are a tab of the preferences window, which the main
    // window owns: it hands over how to open that tab.
    void setSettingsOpener(std::function<ChatSettingsViewController*()> opener) { settingsOpener_ = std::move(opener); }
    ChatSettingsViewController* showChatSettings();
    ChatViewController* showSingleWindowChat();
    // Empties the history; the clients are not told.
    void clearChat();
    // The screen lock, passed on to the chat panes.
    void lock(bool on);
    // A local strip click: the first macro button shows the strip.
    void updateButtonText(const QString& text);
    // Whether the chat window is open (the show file's "chatOpen").
    bool chatOpen() const;

    // Adds the chat's client commands ("RegisterToChat",
    // "ChatMessageFromClient") to the dispatcher's table.
    void registerClientCommands(ClientCommandDispatcher& dispatcher);
    // A client connection ended: its participants leave the chat.
    void clientDisconnected(const QString& ip);

    // The chat menu: the seven macros (F1..F7), the last clicked strip (F8),
    // paging, clear, the chat windows and the chat settings.
    QMenu* buildChatMenu(QMenuBar* bar);
    // Retitles the macro items from "CB 7" down to "CB 1".
    void updateChatMenu();
    // A chat menu command by tag: 0 the last clicked strip, 10 paging,
    // 11 clear, any other the macro of that number.
    void chatMenuCommand(int tag);

    ChatSplitViewController* chatWindow() const { return chatWindow_; }
    ChatNotifierViewController* pagingWindow() const { return pagingWindow_; }
    ChatViewController* singleWindow() const { return single_; }
    QMenu* chatMenu() const { return chatMenu_; }
    QString latestChatMessage() const { return latestChatMessage_; }
    QString latestSender() const { return latestSender_; }

private:
    ClientManager* server_;
    OSCManager* osc_;
    QPointer<QWidget> mainWindow_;
    std::function<void()> flashHeader_;
    std::function<void(bool)> setChatAlarm_;
    QPointer<ChatSplitViewController> chatWindow_;
    QPointer<ChatNotifierViewController> pagingWindow_;
    std::function<ChatSettingsViewController*()> settingsOpener_;
    QPointer<ChatViewController> single_;
    QPointer<QMenu> chatMenu_;
    QString latestChatMessage_;
    QString latestSender_;
    bool locked_ = false;
    bool listenerStarted_ = false;
};

}  // namespace ks
