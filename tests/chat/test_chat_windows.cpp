// The chat windows offscreen: the listing rule, the macro layouts, the
// function keys of the single-window view, the settings pane's limits and
// MIDI learn, and pictures of the chat and paging windows.
#include "ChatTestSupport.h"

#include "chat/ChatButtonViewController.h"
#include "chat/ChatController.h"
#include "chat/ChatNotifierViewController.h"
#include "chat/ChatSettingsViewController.h"
#include "chat/ChatTableViewController.h"
#include "chat/ChatViewController.h"
#include "chat/OSCManager.h"
#include "core/ChannelStripManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>

using namespace ks;
using chattest::ChatRecorder;

namespace {

class ChatWindows : public chattest::ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        UserSettingsManager::sharedInstance().chatUsername = "Desk";
    }
};

ChatMessage msg(const QString& text, const QString& sender, const QString& recipient, uint64_t type) {
    return ChatMessage{text, sender, recipient, QDateTime::currentDateTime(), type};
}

QString savePicture(QWidget* w, const QString& name) {
    const QString path = kstest::outputDir("chat") + "/" + name;
    w->grab().save(path);
    return path;
}

}  // namespace

TEST_F(ChatWindows, TranscriptListingRule) {
    chat::DisplaySettings all;
    chat::DisplaySettings none;
    none.userMes = none.snaps = none.alerts = false;
    struct Case {
        ChatMessage m;
        bool allOn, allOff;
    } cases[] = {
        {msg("hi", "Anna", "All", 0), true, false},
        {msg("hi", "Anna", "Desk", 0), true, false},
        {msg("hi", "Desk", "Ben", 0), true, false},       // from the desk to one participant
        {msg("hi", "Anna", "Ben", 0), false, false},      // between two others: stored, not listed
        {msg("page", "Anna", "All", 5), true, true},      // paging always
        {msg("SCP : Vox (chan 1)", "SCP : Vox (chan 1)", "All", 1), true, false},
        {msg("Cue 4", "Snapshot changed to", "All", 4), true, false},
        {msg("Alert reset", "Desk", "All", 6), true, false},
        {msg("Alert reseted", "Anna", "All", 6), true, false},
        {msg("other", "Anna", "All", 6), true, true},
        {ChatMessage{}, false, false},  // a blank entry of a fresh history
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChatTableViewController::showMessage(c.m, all, "Desk"), c.allOn) << c.m.message.toStdString();
        EXPECT_EQ(ChatTableViewController::showMessage(c.m, none, "Desk"), c.allOff) << c.m.message.toStdString();
    }
    // Cells.
    const ChatMessage scp = msg("SCP : Vox (chan 1)", "SCP : Vox (chan 1)", "All", 1);
    EXPECT_TRUE(ChatTableViewController::cellValue(scp, "source").endsWith("\nSCP alert"));
    EXPECT_TRUE(ChatTableViewController::cellValue(msg("Alert reset", "Desk", "All", 1), "source").endsWith("\nAlert reset"));
    EXPECT_TRUE(ChatTableViewController::cellValue(msg("x", "Anna", "Ben", 0), "source").endsWith("\nAnna\nBen"));
    EXPECT_EQ(ChatTableViewController::cellValue(ChatMessage{}, "time"), "");
    EXPECT_EQ(ChatTableViewController::rowHeight("", 300), 25);
    // Font sizes: 3 is the platform's default size, out of range 24.
    UserSettingsManager::sharedInstance().chatFontSize = 3;
    EXPECT_EQ(ChatTableViewController::fontSize(), 0);
    UserSettingsManager::sharedInstance().chatFontSize = 9;
    EXPECT_EQ(ChatTableViewController::fontSize(), 24);

    // The transcript follows the "alerts" switch; the history is unchanged.
    ChatManager::addMessage("SCP : Vox (chan 1)", "SCP : Vox (chan 1)", "All", 1);
    ChatManager::addMessage("Alert reset", "Desk", "All", 6);
    ChatManager::addMessage("hello", "Anna", "All", 0);
    ChatManager::addMessage("private", "Anna", "Ben", 0);
    ChatTableViewController t;
    EXPECT_EQ(t.rowCount(), 3);
    chat::DisplaySettings off;
    off.alerts = false;
    off.save();
    t.reloadData();
    EXPECT_EQ(t.rowCount(), 1);
    EXPECT_EQ(t.tableView()->rowCount(), 1);
    EXPECT_EQ(t.messageAtRow(0)->message, "hello");
    chat::DisplaySettings().save();
    t.reloadData();
    EXPECT_EQ(t.tableView()->rowCount(), 3);
    EXPECT_EQ(ChatManager::messages().size(), 12);
}

TEST(MacroLayout, PanelTable) {
    struct Case {
        int w, h, size;
        int count, row;
    } cases[] = {
        {300, 400, 0, 8, 100},  // four rows of 100
        {300, 200, 0, 6, 66},   // three rows of 66, buttons 6 and 7 hidden
        {300, 60, 2, 6, 20},    // 15 is not above 20: three rows of 20
        {300, 50, 0, 0, 0},     // lower than one preferred row: none shown
        {300, 0, 1, 0, 0},      // no height at all
        {300, 120, 3, 8, 30},   // size 3 is clamped to 2 (rows of 20, not 0): no division by zero
        {300, 30, 3, 2, 30},    // the same below four rows: one row fills the height
        {300, 120, -4, 4, 60},  // negative sizes clamp to 0
        {-10, -10, 0, 0, 0},    // negative geometry
    };
    for (const Case& c : cases) {
        const MacroPanelLayout l = macroPanelLayout(c.w, c.h, c.size);
        EXPECT_EQ(l.visibleCount, c.count) << c.h << " " << c.size;
        EXPECT_EQ(l.rowHeight, c.row) << c.h << " " << c.size;
        ASSERT_EQ(l.frames.size(), 8);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(l.frames[i].isEmpty(), i >= c.count) << i;
    }
    // Buttons 0 and 1 share the bottom row, 0 on the right.
    const MacroPanelLayout l = macroPanelLayout(300, 400, 0);
    EXPECT_EQ(l.frames[0], QRect(150, 300, 150, 100));
    EXPECT_EQ(l.frames[1], QRect(0, 300, 150, 100));
    EXPECT_EQ(l.frames[7], QRect(0, 0, 150, 100));
}

TEST(MacroLayout, SingleWindowGrid) {
    // Six buttons carry the tags 2 to 7; counts are clamped to 0..8.
    QVector<MacroGridButton> g = macroGridLayout(400, 300, 6);
    ASSERT_EQ(g.size(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g[i].tag, 2 + i);
    EXPECT_EQ(g[0].frame, QRect(0, 300 - 90, 190, 90));  // C = 190, R = 100
    EXPECT_EQ(g[1].frame.x(), 200);
    EXPECT_TRUE(macroGridLayout(400, 300, 0).isEmpty());
    EXPECT_TRUE(macroGridLayout(400, 300, -3).isEmpty());
    g = macroGridLayout(400, 300, 12);
    ASSERT_EQ(g.size(), 8);
    EXPECT_EQ(g.front().tag, 0);
    EXPECT_EQ(g.back().tag, 7);
    for (const MacroGridButton& b : macroGridLayout(10, 5, 8)) EXPECT_GE(b.frame.height(), 0);
}

TEST_F(ChatWindows, MacroPanelButtonsAndLabels) {
    UserDefaults::standard().setValue("CB 2", PlistValue("Places please"));
    ChatButtonViewController panel;
    panel.resize(300, 420);
    panel.show();
    ASSERT_EQ(panel.chatButtons().size(), 8);
    EXPECT_EQ(panel.chatButtons()[0]->text(), "(No channel selected)");
    EXPECT_EQ(panel.chatButtons()[2]->text(), "Places please");
    EXPECT_EQ(panel.chatButtons()[3]->text(), "Custom message 5");
    EXPECT_EQ(panel.chatButtons()[3]->functionButton()->text(), "F5");
    EXPECT_EQ(panel.chatButtons()[0]->functionButton()->text(), "F8");
    // A click posts the label's text to the selected recipient ("All" without a popup).
    ChatRecorder rec;
    QTest::mouseClick(panel.chatButtons()[2], Qt::LeftButton);
    ASSERT_EQ(rec.posted.size(), 1u);
    EXPECT_EQ(rec.posted[0].value("message").toString(), "Places please");
    EXPECT_EQ(rec.posted[0].value("recipient").toString(), "All");
    // After the settings pane closes, button 0 shows the last clicked strip.
    NotificationCenter::defaultCenter().post("ChatMessagesChanged");
    EXPECT_EQ(panel.chatButtons()[0]->text(), "(No channel clicked)");
    // Locked: hidden under the overlay.
    panel.lock(true);
    EXPECT_FALSE(panel.chatButtons()[2]->isVisible());
    panel.lock(false);
    EXPECT_TRUE(panel.chatButtons()[2]->isVisible());
}

TEST_F(ChatWindows, FunctionKeysOfTheSingleWindowView) {
    UserDefaults::standard().setValue("CB 7", PlistValue("Seven"));
    UserDefaults::standard().setValue("CB 3", PlistValue("Three"));
    ChatRecorder rec;
    {
        ChatViewController v;
        v.show();
        v.activateWindow();
        QTest::keyClick(&v, Qt::Key_F1);
        QTest::keyClick(&v, Qt::Key_F5);
        QTest::keyClick(&v, Qt::Key_F8);
        ASSERT_EQ(rec.posted.size(), 3u);
        EXPECT_EQ(rec.posted[0].value("message").toString(), "Seven");
        EXPECT_EQ(rec.posted[1].value("message").toString(), "Three");
        EXPECT_EQ(rec.posted[2].value("message").toString(), "(No channel selected)");  // position 0, the strip
        EXPECT_EQ(rec.posted[2].value("recipient").toString(), "All");  // no segment selected
    }
    rec.posted.clear();
    UserSettingsManager::sharedInstance().chatMacroCount = 6;
    ChatViewController v;
    v.show();
    QStringList tags;
    for (ChatButton* b : v.chatButtons()) tags << QString::number(b->myTag());
    EXPECT_EQ(tags.join(","), "2,3,4,5,6,7");
    QTest::keyClick(&v, Qt::Key_F7);
    QTest::keyClick(&v, Qt::Key_F8);
    EXPECT_TRUE(rec.posted.empty());
    QTest::keyClick(&v, Qt::Key_F1);
    ASSERT_EQ(rec.posted.size(), 1u);
    // Segments: "All" and one per participant with a connection, never more labels than segments.
    ChatManager::registerToChat("Desk", nullptr);
    v.updateClients();
    EXPECT_EQ(v.segmentLabels(), QStringList{"All"});
    // Every type but text and snapshots is an alert for this view; the blank entries are text.
    ChatManager::addMessage("x", "Anna", "Ben", 0);
    v.reloadData();
    EXPECT_EQ(v.rowCount(), 9);
    v.resize(520, 760);
    kstest::spin(20);
    EXPECT_FALSE(QImage(savePicture(&v, "single_chat_window.png")).isNull());
}

TEST_F(ChatWindows, SettingsPaneLimitsAndStoredValues) {
    UserDefaults::standard().setValue("CB 4", PlistValue("Old text"));
    ChatSettingsViewController pane;
    OSCManager osc(0);
    pane.setOscManager(&osc);
    pane.show();
    EXPECT_EQ(pane.chatUsername()->text(), "Desk");
    EXPECT_EQ(pane.macroField(3)->text(), "Old text");  // row 3 edits macro 4
    QTest::keyClicks(pane.chatUsername(), "X");
    pane.chatUsername()->setText("ABCDEFGHIJKLM");  // 13
    EXPECT_EQ(pane.chatUsername()->text(), "ABCDEFGHIJKL");
    pane.macroField(0)->setText(QString(25, 'm'));
    EXPECT_EQ(pane.macroField(0)->text(), QString(24, 'm'));
    pane.macroField(3)->clear();  // cleared: the stored text stays
    pane.listenToOSC()->setChecked(false);
    pane.alerts()->setChecked(false);
    pane.hide();
    UserDefaults& d = UserDefaults::standard();
    EXPECT_EQ(d.value("CB 7").toString(), QString(24, 'm'));
    EXPECT_EQ(d.value("CB 4").toString(), "Old text");
    EXPECT_EQ(UserSettingsManager::sharedInstance().chatUsername, "ABCDEFGHIJKL");
    EXPECT_FALSE(UserSettingsManager::sharedInstance().listenToOSC);
    EXPECT_EQ(d.value("chatSettings").value("alerts").toInt(-1), 0);
    EXPECT_EQ(d.value("chatSettings").value("userMes").toInt(-1), 1);
    EXPECT_FALSE(osc.isActive());
    // Shown again with listenToOSC on: closing starts the listener.
    pane.show();
    pane.listenToOSC()->setChecked(true);
    pane.hide();
    EXPECT_TRUE(osc.isActive());
    // Saved again with the switch as it was: the running listener is left alone.
    const qsizetype starts = logs.filter("Starting the OSC chat listener").size();
    pane.show();
    pane.hide();
    EXPECT_TRUE(osc.isActive());
    EXPECT_EQ(logs.filter("Starting the OSC chat listener").size(), starts);
    EXPECT_TRUE(logs.filter("already being listened on").isEmpty());
}

TEST_F(ChatWindows, MidiLearnStoresTheTrigger) {
    ChatSettingsViewController pane;
    OSCManager osc(0);
    pane.setOscManager(&osc);
    pane.show();
    QPushButton* learn3 = pane.learnButton(4);  // row 4 learns macro 3
    QPushButton* learn5 = pane.learnButton(2);
    QPushButton* learn2 = pane.learnButton(5);
    EXPECT_EQ(learn3->text(), "MIDI Learn");
    QTest::mouseClick(learn3, Qt::LeftButton);
    EXPECT_EQ(learn3->text(), "Learning...");
    EXPECT_TRUE(logged("Learning 3"));
    // A note-on on channel 3 (status 0x92), key 60, velocity 100, from the MIDI input.
    ChannelStripManager::sharedInstance().handleMIDICommand(0x92, 60, 100);
    const PlistValue stored = UserDefaults::standard().value("CB MIDI 3");
    EXPECT_EQ(stored, PlistValue::array({PlistValue::integer(2), PlistValue::integer(144), PlistValue::integer(60),
                                         PlistValue::integer(100)}));
    EXPECT_EQ(learn3->text(), "MIDI Clear");
    EXPECT_GT(UserSettingsManager::sharedInstance().macroLastUpdated, 0);
    // MIDI Clear of macro 5 while macro 2 is learning: 5's trigger goes, 2 stops learning.
    UserDefaults::standard().setValue("CB MIDI 5", PlistValue::array({PlistValue::integer(0)}));
    pane.hide();
    pane.show();
    EXPECT_EQ(learn5->text(), "MIDI Clear");
    QTest::mouseClick(learn2, Qt::LeftButton);
    EXPECT_EQ(learn2->text(), "Learning...");
    QTest::mouseClick(learn5, Qt::LeftButton);
    EXPECT_FALSE(UserDefaults::standard().contains("CB MIDI 5"));
    EXPECT_EQ(learn5->text(), "MIDI Learn");
    EXPECT_EQ(learn2->text(), "MIDI Learn");
    EXPECT_EQ(pane.learningMacro(), -1);
    // Not learning: a MIDI message changes nothing.
    ChannelStripManager::sharedInstance().handleMIDICommand(0x90, 1, 1);
    EXPECT_FALSE(UserDefaults::standard().contains("CB MIDI 2"));
}

TEST_F(ChatWindows, ChatAndPagingWindowPictures) {
    ChatController chat(nullptr);
    chat.setHeaderHooks([] {}, [](bool) {});
    chat.joinChat();
    ChatManager::registerToChat("Anna", nullptr);
    UserDefaults::standard().setValue("CB 1", PlistValue("Break 5 min"));
    UserSettingsManager::sharedInstance().chatFontSize = 1;
    ChatSplitViewController* w = chat.showHideChat();
    ASSERT_NE(w, nullptr);
    w->resize(900, 520);
    auto post = [](const QString& text, const QString& sender, const QString& recipient, int type) {
        NotificationCenter::defaultCenter().post(
            "ChatMessage", {{"message", text}, {"sender", sender}, {"recipient", recipient}, {"type", type}});
    };
    post("Mics 3 and 4 swapped for act two", "Anna", "All", 0);
    post("Copy that", "Desk", "All", 0);
    post("SCP : Lead vox (chan 3)", "SCP : Lead vox (chan 3)", "All", 1);
    post("Act 2 scene 1", "Snapshot changed to", "All", 4);
    post("Alert reset", "Desk", "All", 6);
    post("Private between two others", "Anna", "Ben", 0);
    EXPECT_EQ(w->transcript()->tableView()->rowCount(), 5);
    kstest::spin(50);
    const QString chatPath = savePicture(w, "chat_window.png");
    EXPECT_FALSE(QImage(chatPath).isNull());
    // Hiding the macro panel and showing it again returns the divider.
    const int before = w->splitView()->sizes().value(0);
    w->transcript()->sendClicked(w->transcript()->expandButton());
    EXPECT_EQ(w->splitView()->sizes().value(1), 0);
    w->transcript()->sendClicked(w->transcript()->expandButton());
    EXPECT_EQ(w->splitView()->sizes().value(0), before);
    // Send with an empty field sends an empty text; Flash sends "<desk> paging!".
    ChatRecorder rec;
    w->transcript()->sendClicked(w->transcript()->sendButton());
    w->transcript()->sendClicked(w->transcript()->flashButton());
    ASSERT_EQ(rec.posted.size(), 2u);
    EXPECT_EQ(rec.posted[0].value("message").toString(), "");
    EXPECT_EQ(rec.posted[1].value("message").toString(), "Desk paging!");
    EXPECT_EQ(rec.posted[1].value("type").toInt(), 5);
    // The Return key with an empty field sends nothing; with text it sends.
    QTest::keyClick(w->transcript()->textField(), Qt::Key_Return);
    EXPECT_EQ(rec.posted.size(), 2u);
    QTest::keyClicks(w->transcript()->textField(), "On my way");
    QTest::keyClick(w->transcript()->textField(), Qt::Key_Return);
    ASSERT_EQ(rec.posted.size(), 3u);
    EXPECT_EQ(rec.posted[2].value("message").toString(), "On my way");
    EXPECT_TRUE(w->transcript()->textField()->text().isEmpty());
    // Locked, nothing is sent.
    chat.lock(true);
    w->transcript()->sendClicked(w->transcript()->sendButton());
    EXPECT_EQ(rec.posted.size(), 3u);
    chat.lock(false);
    // The popup: "All", then each other name once.
    ChatManager::registerToChat("Anna", nullptr);
    ChatManager::registerToChat("Desk", nullptr);
    w->transcript()->updateClients();
    QStringList items;
    for (int i = 0; i < w->transcript()->chatTarget()->count(); ++i) items << w->transcript()->chatTarget()->itemText(i);
    EXPECT_EQ(items, (QStringList{"All", "Anna"}));

    // A paging message from a participant opens the paging window.
    post("Stage left, now please", "Anna", "Desk", 5);
    ChatNotifierViewController* p = chat.pagingWindow();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->isVisible());
    p->resize(520, 260);
    EXPECT_EQ(p->backgroundColor(), QColor(Qt::green));
    p->flash();  // counter 0: the sender's colour
    EXPECT_EQ(p->backgroundColor(), ColorHelper::colorForChatName("Anna"));
    p->flash();  // counter 1: red
    EXPECT_EQ(p->backgroundColor(), QColor(Qt::red));
    kstest::spin(20);
    const QString pagePath = savePicture(p, "paging_window.png");
    EXPECT_FALSE(QImage(pagePath).isNull());
    // A text too tall for the window logs "TOO BIG".
    p->textLabel()->setText(QString("word ").repeated(400));
    p->screenResize();
    EXPECT_TRUE(logged("TOO BIG"));
    chat.dismissChatNotifier();
    EXPECT_FALSE(p->isVisible());
}
