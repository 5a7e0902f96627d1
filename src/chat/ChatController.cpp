/*
 * Takes chat messages from wherever they are posted to the store, the open windows and the remote
 * participants. The macro buttons, the menu and the client commands post "ChatMessage"
 * notifications, and chatMessage() handles them in a fixed order of steps. The windows are created
 * on first use, so methods that only update them test for them first. The lock state is kept here
 * as well, so that a window made later starts out with it.
 */
#include "chat/ChatController.h"

#include "chat/ChatButtonViewController.h"
#include "chat/ChatManager.h"
#include "chat/ChatNotifierViewController.h"
#include "chat/ChatSettingsViewController.h"
#include "chat/ChatTableViewController.h"
#include "chat/ChatViewController.h"
#include "chat/OSCManager.h"
#include "clients/ClientCommandDispatcher.h"
#include "clients/ClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTcpSocket>

namespace ks {

// osc may be null, in which case the shared OSCManager is used. Without a server, client
// registrations still work but nothing is broadcast.
ChatController::ChatController(ClientManager* server, OSCManager* osc, QObject* parent)
    : QObject(parent), server_(server), osc_(osc) {
    ChatManager::sharedInstance().setClientServer(server);
    NotificationCenter& nc = NotificationCenter::defaultCenter();
    nc.addObserver(QStringLiteral("ChatMessage"), [this](const Notification& n) { chatMessage(n.userInfo); }, this);
    nc.addObserver(QStringLiteral("ChatMessagesChanged"), [this](const Notification&) { updateChatMenu(); }, this);
}

ChatController::~ChatController() {
    // Observers go first, so that nothing posted during the teardown below calls into a
    // half-destroyed controller.
    NotificationCenter::defaultCenter().removeObservers(this);
    // The listener's threads end with the desk that started them.
    if (listenerStarted_) (osc_ ? *osc_ : OSCManager::sharedInstance()).stop();
    // The windows are created with mainWindow_ and not with this object, so they are deleted by
    // hand. A window that was never made gives null, which delete ignores.
    delete chatWindow_.data();
    delete pagingWindow_.data();
    delete single_.data();
}

void ChatController::setHeaderHooks(std::function<void()> flashHeader, std::function<void(bool)> setChatAlarm) {
    flashHeader_ = std::move(flashHeader);
    setChatAlarm_ = std::move(setChatAlarm);
}

void ChatController::startListener() {
    OSCManager& osc = osc_ ? *osc_ : OSCManager::sharedInstance();  // created even when off
    // start() stands first in the expression so that it is tried on each call. Once a start has
    // succeeded, a later failure leaves the flag set, and the destructor still stops the listener.
    if (UserSettingsManager::sharedInstance().listenToOSC) listenerStarted_ = osc.start() || listenerStarted_;
}

// The desk itself joins without a connection; clients pass theirs in "RegisterToChat".
void ChatController::joinChat() {
    ChatManager::registerToChat(UserSettingsManager::sharedInstance().chatUsername, nullptr);
}

// The order of the steps matters. The latest text and sender are recorded before the paging step,
// because showChatNotifier() reads them from the members. The store comes before the transcripts,
// because both windows are handed the last stored message.
void ChatController::chatMessage(const QVariantMap& incoming) {
    // Producers bound what comes from outside; this keeps the rest of the
    // road (the store, the relay) bounded whatever posted the message.
    QVariantMap payload = incoming;
    // Works on the copy, and that same copy is relayed at the end, so the store, the windows and
    // the remote participants get the same bounded texts.
    ChatManager::boundPayload(payload, QStringLiteral("the chat road"));
    const QString desk = UserSettingsManager::sharedInstance().chatUsername;
    // A missing type reads as 0. For the store the value is widened through uint32_t, so -1 is
    // passed on as 4294967295 and is not sign-extended to 64 bits.
    const int type = int(payload.value(QStringLiteral("type")).toLongLong());
    const QString text = payload.value(QStringLiteral("message")).toString();
    const QString sender = payload.value(QStringLiteral("sender")).toString();
    const bool hasRecipient = payload.contains(QStringLiteral("recipient"));
    const QString recipient = payload.value(QStringLiteral("recipient")).toString();
    // A message without a recipient is still stored, shown and handed to the relay, but it causes
    // no flash, alarm or paging here.
    const bool forDesk = hasRecipient && (recipient == desk || recipient == ChatManager::kAll);
    // The test for the key keeps a message without a sender from matching a desk whose name is
    // empty.
    const bool fromDesk = payload.contains(QStringLiteral("sender")) && sender == desk;

    // 1. Kept for a paging window opened later.
    latestChatMessage_ = text;
    latestSender_ = sender;
    // 2. Header flash.
    if (forDesk && type == ChatMessageTypeText && !fromDesk && UserSettingsManager::sharedInstance().chatFlash &&
        flashHeader_)
        flashHeader_();
    // 3. Store.
    ChatManager::addMessage(text, sender, hasRecipient ? recipient : QString(), uint64_t(uint32_t(type)));
    // 4. Transcript: the new row only.
    if (chatWindow_) chatWindow_->transcript()->appendMessage(ChatManager::messages().last());
    if (single_) single_->appendMessage(ChatManager::messages().last());
    // 5. Chat alarm.
    if (setChatAlarm_) {
        // Set first, cleared second: a message the desk sends to everyone is both for and from the
        // desk, and must end with the alarm off. The other order would leave it on for the desk's
        // own messages.
        if (forDesk) setChatAlarm_(true);
        if (fromDesk) setChatAlarm_(false);
    }
    // 6. Paging.
    if (forDesk && type == ChatMessageTypeFlash && !fromDesk) {
        if (pagingWindow_) {
            pagingWindow_->setMessage(latestChatMessage_);
            pagingWindow_->setSender(latestSender_);
            pagingWindow_->textLabel()->setText(latestChatMessage_);
            pagingWindow_->screenResize();
        }
        showChatNotifier();
    }
    // 7. Relay to the remote participants concerned.
    ChatManager::relay(payload);
    // 8.
    systemLog(QStringLiteral("Sent message"));
}

// Toggles the window: a visible one is closed, otherwise it is made if needed and brought to the
// front. The pointer is returned in both cases, so a result that is not null does not mean the
// window is open.
ChatSplitViewController* ChatController::showHideChat() {
    if (chatWindow_ && chatWindow_->isVisible()) {
        chatWindow_->close();
        return chatWindow_;
    }
    if (!chatWindow_) {
        chatWindow_ = new ChatSplitViewController(mainWindow_);
        // lock() reaches only windows that exist, so a new one has to be given the current state
        // here.
        chatWindow_->transcript()->lock(locked_);
        chatWindow_->panel()->lock(locked_);
        chatWindow_->panel()->updateButtonText(ChannelStripManager::sharedInstance().activeChannelNamesForChat());
    }
    chatWindow_->show();
    chatWindow_->raise();
    return chatWindow_;
}

ChatNotifierViewController* ChatController::showChatNotifier() {
    // One paging window: a new paging message replaces the text of the open one.
    if (!pagingWindow_) pagingWindow_ = new ChatNotifierViewController(mainWindow_);
    // These members hold the latest message of whatever type, so opening the window by hand can
    // show an ordinary chat text.
    pagingWindow_->setMessage(latestChatMessage_);
    pagingWindow_->setSender(latestSender_);
    pagingWindow_->textLabel()->setText(latestChatMessage_);
    pagingWindow_->show();
    pagingWindow_->raise();
    pagingWindow_->screenResize();
    return pagingWindow_;
}

void ChatController::dismissChatNotifier() {
    if (pagingWindow_) pagingWindow_->closeMe();
}

// Returns null as long as no opener has been set.
ChatSettingsViewController* ChatController::showChatSettings() {
    return settingsOpener_ ? settingsOpener_() : nullptr;
}

// Unlike showHideChat() this never closes the window; a second call only raises it.
ChatViewController* ChatController::showSingleWindowChat() {
    if (!single_) {
        single_ = new ChatViewController(mainWindow_);
        single_->lock(locked_);
    }
    single_->show();
    single_->raise();
    return single_;
}

// Empties the store first, since the windows then rebuild their rows from it. Nothing is sent to
// the clients from here.
void ChatController::clearChat() {
    ChatManager::messages().clear();
    if (chatWindow_) chatWindow_->transcript()->reloadData();
    if (single_) single_->reloadData();
}

void ChatController::lock(bool on) {
    // Remembered even with no window open, for the ones created later.
    locked_ = on;
    if (chatWindow_) {
        chatWindow_->transcript()->lock(on);
        chatWindow_->panel()->lock(on);
    }
    if (single_) single_->lock(on);
}

void ChatController::updateButtonText(const QString& text) {
    if (chatWindow_) chatWindow_->panel()->updateButtonText(text);
}

bool ChatController::chatOpen() const { return chatWindow_ && chatWindow_->isVisible(); }

// The registration handler captures this and is not withdrawn in the destructor, so the dispatcher
// must not run it once the controller is gone.
void ChatController::registerClientCommands(ClientCommandDispatcher& dispatcher) {
    using K = ClientCommandDispatcher::ValueKind;
    using Command = ClientCommandDispatcher::Command;
    dispatcher.addCommand(QStringLiteral("RegisterToChat"), K::Text, [this](const Command& c) {
        // Bounded before anything else, because the name goes on to the participant list, the
        // colour table and all clients.
        const QString name = ChatManager::bounded(c.value.toString(), ChatManager::kMaxNameLength,
                                                  QStringLiteral("name"), QStringLiteral("a client"));
        ChatManager::registerToChat(name, c.connection);
        if (chatWindow_) chatWindow_->transcript()->updateClients();
        if (single_) single_->updateClients();
        // The result is dropped. The call stands before chatColors is read below, so that a colour
        // it enters for this name goes out with the table.
        ColorHelper::colorForChatName(name);
        if (!server_) return;
        // Everyone gets the complete list, not just the newcomer, so the clients already connected
        // learn of the new name too.
        server_->sendDictionaryToEveryone(
            PlistValue::dictionary({{"Command", PlistValue("ChatClients")}, {"Value", ChatManager::clientsProperty()}}));
        PlistValue colors = PlistValue::dictionary();
        const QMap<QString, int>& table = ColorHelper::sharedInstance().chatColors;
        for (auto it = table.constBegin(); it != table.constEnd(); ++it)
            colors.insert(it.key(), PlistValue::integer(it.value()));
        server_->sendDictionaryToEveryone(PlistValue::dictionary({{"Command", PlistValue("ChatColors")}, {"Value", colors}}));
    });
    dispatcher.addCommand(QStringLiteral("ChatMessageFromClient"), K::Dictionary, [](const Command& c) {
        // Only chat texts (a top-level "type" absent or 0) are taken; a
        // "type" that is not an integer counts as absent.
        const PlistValue* topType = c.message.find("type");
        if (topType && topType->isInteger() && topType->toInt() != 0) return;
        // An empty result means the value gave no usable message, and it is dropped without an
        // answer. A valid one is posted like a local message and so passes through all the steps
        // of chatMessage().
        const std::optional<QVariantMap> payload = ChatManager::payloadFromClient(c.value);
        if (payload) NotificationCenter::defaultCenter().post(QStringLiteral("ChatMessage"), *payload, c.connection);
    });
}

void ChatController::clientDisconnected(const QString& ip) {
    // An empty address is ignored here and does not reach the participant list.
    if (!ip.isEmpty()) ChatManager::removeFromChat(ip);
}

QMenu* ChatController::buildChatMenu(QMenuBar* bar) {
    chatMenu_ = bar->addMenu(QStringLiteral("Chat"));
    chatMenu_->setObjectName(QStringLiteral("chatMenu"));
    // These have to be the first seven actions of the menu, because updateChatMenu() finds them by
    // position. The first gets F1 and tag 7, the seventh F7 and tag 1, which agrees with the key
    // labels on the macro buttons (8 - tag).
    for (int i = 0; i < 7; ++i) {
        QAction* a = chatMenu_->addAction(QString());
        a->setShortcut(QKeySequence(Qt::Key_F1 + i));
        const int tag = 7 - i;
        a->setData(tag);
        connect(a, &QAction::triggered, this, [this, tag] { chatMenuCommand(tag); });
    }
    QAction* last = chatMenu_->addAction(QStringLiteral("Send Last Clicked Channel"));
    last->setShortcut(QKeySequence(Qt::Key_F8));
    last->setData(0);
    connect(last, &QAction::triggered, this, [this] { chatMenuCommand(0); });
    QAction* page = chatMenu_->addAction(QStringLiteral("Page"));
    // 10 and 11 lie outside the macro tags 1 to 7, so chatMenuCommand() can tell these commands
    // from macros.
    page->setData(10);
    connect(page, &QAction::triggered, this, [this] { chatMenuCommand(10); });
    QAction* clear = chatMenu_->addAction(QStringLiteral("Clear Chat"));
    clear->setData(11);
    connect(clear, &QAction::triggered, this, [this] { chatMenuCommand(11); });
    chatMenu_->addSeparator();
    chatMenu_->addAction(QStringLiteral("Chat Window"), this, [this] { showHideChat(); });
    chatMenu_->addAction(QStringLiteral("Compact Chat Window"), this, [this] { showSingleWindowChat(); });
    chatMenu_->addAction(QStringLiteral("Chat Settings..."), this, [this] { showChatSettings(); });
    // The seven macro items were added without text and get it here.
    updateChatMenu();
    return chatMenu_;
}

void ChatController::updateChatMenu() {
    // "ChatMessagesChanged" can arrive before the menu has been built.
    if (!chatMenu_) return;
    const QList<QAction*> items = chatMenu_->actions();
    if (items.size() < 8) return;
    UserDefaults& d = UserDefaults::standard();
    for (int i = 0; i < 7; ++i) {
        const QString key = QStringLiteral("CB %1").arg(7 - i);
        // Writes the default into the settings, replacing a value that is not a string. For i = 0
        // the key is "CB 7" and the text "Custom message 1", the same fallback
        // ChatButton::readUserData() shows for tag 7.
        if (!d.value(key).isString()) d.setValue(key, PlistValue::string(QStringLiteral("Custom message %1").arg(i + 1)));
        items[i]->setText(QStringLiteral("Send \"%1\"").arg(d.value(key).toString()));
    }
    d.synchronize();
}

// Handles the tags set in buildChatMenu(): 0 for the last clicked strip, 10 and 11 for page and
// clear, and the rest as macros.
void ChatController::chatMenuCommand(int tag) {
    const QString desk = UserSettingsManager::sharedInstance().chatUsername;
    NotificationCenter& nc = NotificationCenter::defaultCenter();
    switch (tag) {
    case 10:
        // Goes to everyone under the desk's own name, so chatMessage() takes it as coming from the
        // desk: it opens no paging window here and leaves the alarm off.
        nc.post(QStringLiteral("ChatMessage"), {{"message", QStringLiteral("%1 paging!").arg(desk)},
                                                {"sender", desk},
                                                {"type", 5},
                                                {"recipient", ChatManager::kAll}});
        break;
    case 11: clearChat(); break;
    case 0: {
        const QString last = ChannelStripManager::sharedInstance().previouslyClickedChannel();
        // With no strip clicked yet there is nothing to send. The menu sends to everyone, whereas
        // macro button 0 uses the recipient chosen in the panel.
        if (!last.isEmpty())
            nc.post(QStringLiteral("ChatMessage"),
                    {{"message", last}, {"sender", desk}, {"type", 0}, {"recipient", ChatManager::kAll}});
        break;
    }
    default: ChatManager::sendMacro(tag); break;
    }
}

}  // namespace ks
