/*
 * Moves the chat settings between the pane's widgets and two stores, the shared
 * UserSettingsManager fields and the keyed UserDefaults. Showing the pane runs loadValues, which
 * also begins listening for MIDI snapshots; hiding it runs leave, which calls takeValues unless
 * that has happened since the last load. Apply and Save and Close write at once through
 * saveSettings, while the macro texts and the OSC switch wait for takeValues. A learn button's
 * caption doubles as its state, and learning_ holds the macro number waiting for a MIDI message,
 * or -1.
 */
#include "chat/ChatSettingsViewController.h"

#include "chat/ChatManager.h"
#include "chat/ChatSupport.h"
#include "chat/OSCManager.h"
#include "clients/ClientManager.h"
#include "core/UserSettingsManager.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ks {

namespace {

// Cuts a field back once it holds more than max characters.
void limitField(QLineEdit* field, int max) {
    // The setText call emits textChanged again, and the recursion ends there because the cut text
    // no longer exceeds max. With max 12, a pasted text of 15 characters is cut to 12 and the
    // second pass does nothing.
    QObject::connect(field, &QLineEdit::textChanged, field, [field, max](const QString& text) {
        if (text.size() > max) field->setText(text.left(max));
    });
}

}  // namespace

// Builds the widgets once and leaves them unfilled; the stored values arrive with loadValues at
// each showing.
ChatSettingsViewController::ChatSettingsViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatSettings"));
    setWindowTitle(QStringLiteral("Chat"));

    auto* grid = new QGridLayout;
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Chat name")), row, 0);
    chatUsername_ = new QLineEdit(this);
    chatUsername_->setObjectName(QStringLiteral("chatUsername"));
    limitField(chatUsername_, UserSettingsManager::kChatUsernameMax);
    grid->addWidget(chatUsername_, row++, 1);

    for (int i = 0; i < kMacroRows; ++i) {
        // Rows run against the macro numbers: i = 0 is labelled F1 but edits macro 7, and i = 6 is
        // labelled F7 and edits macro 1. Labels and object names use i + 1, while the store keys
        // and the learn tag use the macro number.
        const int macro = kMacroRows - i;
        grid->addWidget(new QLabel(QStringLiteral("Macro F%1").arg(i + 1)), row, 0);
        auto* field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("chat%1").arg(i + 1));
        limitField(field, UserSettingsManager::kChatMacroTextMax);
        auto* learn = new QPushButton(kLearn, this);
        learn->setObjectName(QStringLiteral("learn%1").arg(i + 1));
        connect(learn, &QPushButton::clicked, this, [this, macro] { midiLearn(macro); });
        grid->addWidget(field, row, 1);
        grid->addWidget(learn, row++, 2);
        // Both lists grow in row order, so one row index finds the field and its button;
        // buttonForTag and the load and save loops depend on that.
        chat_.append(field);
        learn_.append(learn);
    }

    fontSize_ = new QComboBox(this);
    fontSize_->setObjectName(QStringLiteral("fontSize"));
    // The position in this list is the stored value, which chat::fontSizeForIndex turns into a
    // size (0 is 36, 3 is the system size). Reordering the entries would change what saved
    // settings mean.
    fontSize_->addItems({QStringLiteral("Large (36)"), QStringLiteral("Medium (24)"), QStringLiteral("Small (12)"),
                         QStringLiteral("System")});
    buttonSize_ = new QComboBox(this);
    buttonSize_->setObjectName(QStringLiteral("buttonSize"));
    buttonSize_->addItems({QStringLiteral("Large"), QStringLiteral("Medium"), QStringLiteral("Small")});
    grid->addWidget(new QLabel(QStringLiteral("Text size")), row, 0);
    grid->addWidget(fontSize_, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Button size")), row, 0);
    grid->addWidget(buttonSize_, row++, 1);

    auto box = [this](const QString& title, const QString& name) {
        auto* b = new QCheckBox(title, this);
        b->setObjectName(name);
        // Ticked from the start because loadValues leaves the four transcript switches alone when
        // no dictionary is stored, and DisplaySettings also defaults them to on.
        b->setChecked(true);
        return b;
    };
    userMes_ = box(QStringLiteral("Show messages"), QStringLiteral("userMes"));
    snaps_ = box(QStringLiteral("Show snapshot changes"), QStringLiteral("snaps"));
    alerts_ = box(QStringLiteral("Show alerts"), QStringLiteral("alerts"));
    onTop_ = box(QStringLiteral("Chat window on top"), QStringLiteral("onTop"));
    chatFlash_ = box(QStringLiteral("Flash the header on new messages"), QStringLiteral("chatFlash"));
    listenToOSC_ = box(QStringLiteral("Listen to OSC chat messages (port 53005)"), QStringLiteral("listenToOSC"));

    auto* applyButton = new QPushButton(QStringLiteral("Apply"), this);
    auto* closeButton = new QPushButton(QStringLiteral("Save and Close"), this);
    connect(applyButton, &QPushButton::clicked, this, &ChatSettingsViewController::apply);
    connect(closeButton, &QPushButton::clicked, this, &ChatSettingsViewController::saveAndClose);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(applyButton);
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    for (QCheckBox* b : {userMes_, snaps_, alerts_, onTop_, chatFlash_, listenToOSC_}) layout->addWidget(b);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

// The observer's lambda captures this, so it must be gone before the pane is.
ChatSettingsViewController::~ChatSettingsViewController() { NotificationCenter::defaultCenter().removeObservers(this); }

QPushButton* ChatSettingsViewController::buttonForTag(int tag) const {
    // Reverses the row numbering of the constructor: tag 7 gives row 0 and tag 1 gives row 6. Tag
    // 0 gives row 7 and tag 8 gives row -1, both out of range, so the result is null.
    const int row = kMacroRows - tag;
    return row >= 0 && row < learn_.size() ? learn_[row] : nullptr;
}

void ChatSettingsViewController::loadValues() {
    // Arms leave again, so the coming hide takes the values over once more.
    taken_ = false;
    UserSettingsManager& s = UserSettingsManager::sharedInstance();
    UserDefaults& d = UserDefaults::standard();
    // An index outside the list is ignored and the combo keeps its current entry; passing it on
    // could leave the combo with nothing selected.
    if (s.chatFontSize >= 0 && s.chatFontSize < fontSize_->count()) fontSize_->setCurrentIndex(s.chatFontSize);
    if (s.chatButtonSize >= 0 && s.chatButtonSize < buttonSize_->count()) buttonSize_->setCurrentIndex(s.chatButtonSize);
    listenToOSC_->setChecked(s.listenToOSC);
    for (int i = 0; i < kMacroRows; ++i) {
        const int macro = kMacroRows - i;
        chat_[i]->setText(d.value(QStringLiteral("CB %1").arg(macro)).toString());
        // The caption depends on whether a trigger is stored, and midiLearn later reads it back to
        // decide what a press does.
        learn_[i]->setText(d.contains(QStringLiteral("CB MIDI %1").arg(macro)) ? kClear : kLearn);
    }
    // The captions have just been reset, so a learn still waiting is dropped with them.
    learning_ = -1;
    const PlistValue stored = d.value(QStringLiteral("chatSettings"));
    if (stored.isDictionary()) {
        const chat::DisplaySettings ds = chat::DisplaySettings::load();
        userMes_->setChecked(ds.userMes);
        snaps_->setChecked(ds.snaps);
        alerts_->setChecked(ds.alerts);
        onTop_->setChecked(ds.onTop);
    }
    chatFlash_->setChecked(s.chatFlash);
    chatUsername_->setText(s.chatUsername);
    // Loading can happen repeatedly without the pane going away; the flag keeps a single
    // registration until takeValues removes it.
    if (!observing_) {
        observing_ = true;
        NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("snapshotReceived"), [this](const Notification& n) { snapshotReceived(n.userInfo); }, this);
    }
}

// Fills the shared settings and stores the transcript switches, then tells connected clients. The
// macro texts and the OSC switch are left out.
void ChatSettingsViewController::saveSettings() {
    UserSettingsManager& s = UserSettingsManager::sharedInstance();
    s.chatFlash = chatFlash_->isChecked();
    s.chatUsername = chatUsername_->text().left(UserSettingsManager::kChatUsernameMax);
    chat::DisplaySettings ds;
    ds.userMes = userMes_->isChecked();
    ds.snaps = snaps_->isChecked();
    ds.alerts = alerts_->isChecked();
    ds.onTop = onTop_->isChecked();
    ds.save();
    // The first entry whose ip is kMaster takes the desk's new name, and this comes before the
    // client list is sent out below.
    for (ChatClient& c : ChatManager::sharedInstance().chatClients()) {
        if (c.ip == ChatManager::kMaster) {
            c.chatName = s.chatUsername;
            break;
        }
    }
    // A combo with no selection reports -1, which is stored as 0.
    s.chatFontSize = qMax(0, fontSize_->currentIndex());
    s.chatButtonSize = qMax(0, buttonSize_->currentIndex());
    // Without a client server there is nobody to tell, and the settings are kept all the same.
    if (ClientManager* server = ChatManager::sharedInstance().clientServer())
        server->sendDictionaryToEveryone(
            PlistValue::dictionary({{"Command", PlistValue("ChatClients")}, {"Value", ChatManager::clientsProperty()}}));
}

void ChatSettingsViewController::apply() {
    saveSettings();
    // Posted after saving because observers such as the chat split window read the stored values
    // again when it arrives.
    NotificationCenter::defaultCenter().post(QStringLiteral("SettingsChanged"));
}

void ChatSettingsViewController::saveAndClose() {
    apply();
    // With no handler set, the enclosing top-level window is closed instead. The hide that follows
    // brings leave and so takeValues.
    if (closeHandler_)
        closeHandler_();
    else if (QWidget* w = window())
        w->close();
}

void ChatSettingsViewController::leave() {
    if (!taken_) takeValues();
}

void ChatSettingsViewController::takeValues() {
    // Set before anything else, so a leave that follows has no effect until loadValues clears the
    // flag.
    taken_ = true;
    // From here on incoming MIDI messages no longer reach the pane, so nothing is learned while it
    // is off screen.
    if (observing_) {
        NotificationCenter::defaultCenter().removeObservers(this);
        observing_ = false;
    }
    UserSettingsManager& s = UserSettingsManager::sharedInstance();
    s.chatFontSize = qMax(0, fontSize_->currentIndex());
    s.chatButtonSize = qMax(0, buttonSize_->currentIndex());
    s.listenToOSC = listenToOSC_->isChecked();
    UserDefaults& d = UserDefaults::standard();
    for (int i = 0; i < kMacroRows; ++i) {
        const QString text = chat_[i]->text().left(UserSettingsManager::kChatMacroTextMax);
        if (!text.isEmpty()) d.setValue(QStringLiteral("CB %1").arg(kMacroRows - i), PlistValue::string(text));
    }
    // Sent once the macro texts are in the store, so observers that read them again find the new
    // ones.
    NotificationCenter::defaultCenter().post(QStringLiteral("ChatMessagesChanged"));
    // Restarted only when the switch and the listener differ: a listener
    // already running goes on undisturbed.
    OSCManager& osc = osc_ ? *osc_ : OSCManager::sharedInstance();
    if (s.listenToOSC && !osc.isActive())
        osc.start();
    else if (!s.listenToOSC && osc.isActive())
        osc.stop();
    // The pane's own saveSettings copies the remaining widgets into the shared object, so it has
    // to run before that object's saveSettings.
    saveSettings();
    s.saveSettings();
}

// A press moves the button according to its caption: MIDI Clear forgets the trigger, MIDI Learn
// starts waiting, and Learning... cancels the wait. An unknown tag does nothing.
void ChatSettingsViewController::midiLearn(int tag) {
    QPushButton* button = buttonForTag(tag);
    if (!button) return;
    systemLog(QStringLiteral("Learning %1").arg(tag));
    // One macro learns at a time. If macro 7 is waiting and 5 is pressed, button 7 returns to MIDI
    // Learn before button 5 is handled, even when that press only clears a trigger.
    if (learning_ > 0 && learning_ != tag) {
        if (QPushButton* other = buttonForTag(learning_)) other->setText(kLearn);
        learning_ = -1;
    }
    if (button->text() == kClear) {
        UserDefaults::standard().remove(QStringLiteral("CB MIDI %1").arg(tag));
        UserDefaults::standard().synchronize();
        button->setText(kLearn);
    } else if (button->text() == kLearn) {
        button->setText(kLearning);
        learning_ = tag;
    } else {
        button->setText(kLearn);
        learning_ = -1;
    }
}

void ChatSettingsViewController::snapshotReceived(const QVariantMap& info) {
    // Snapshots arrive for as long as the pane observes them, but they count only while a macro is
    // waiting.
    if (learning_ <= 0) return;
    UserSettingsManager::sharedInstance().macroLastUpdated = Clock::now();
    // A key absent from info yields an invalid variant, which reads as 0, so the stored array
    // keeps its four entries.
    auto number = [&](const char* key) { return PlistValue::integer(info.value(QString::fromLatin1(key)).toLongLong()); };
    UserDefaults& d = UserDefaults::standard();
    d.setValue(QStringLiteral("CB MIDI %1").arg(learning_),
               PlistValue::array({number("channel"), number("command"), number("byte1"), number("byte2")}));
    d.synchronize();
    // The first message ends the learning, and the new caption makes the next press remove the
    // trigger.
    if (QPushButton* b = buttonForTag(learning_)) b->setText(kClear);
    learning_ = -1;
}

void ChatSettingsViewController::showEvent(QShowEvent*) { loadValues(); }

void ChatSettingsViewController::hideEvent(QHideEvent*) { leave(); }

}  // namespace ks
