// MIDI triggers through the composed program: a MIDI device on the test JACK
// server fires chat macros and recalls snapshots in the main window; the
// snapshot picker and editor open from the program's menu.

#include "app/AppComposition.h"
#include "app/KestruneWindow.h"
#include "app/ViewController.h"
#include "chat/ChatManager.h"
#include "core/ChannelStripManager.h"
#include "core/MidiInput.h"
#include "core/UserSettingsManager.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "snapshots/SnapshotManager.h"
#include "support/JackMidiCard.h"
#include "support/TestSupport.h"
#include "views/SnapshotSelectorViewController.h"
#include "views/SnapshotViewController.h"

#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ks;

namespace {

struct Posted {
    QString message;
    QString sender;
    int type;
};

class SnapshotTriggers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!kstest::jackServerRunning()) return;
        AppOptions options;
        options.oscListener = false;
        program = new AppComposition(options);
    }
    static void TearDownTestSuite() {
        delete program;
        program = nullptr;
    }
    void SetUp() override {
        if (!kstest::jackServerRunning()) GTEST_SKIP() << "no JACK server (JACK_DEFAULT_SERVER)";
        id_ = NotificationCenter::defaultCenter().addObserver(QStringLiteral("ChatMessage"), [this](const Notification& n) {
            chat.push_back({n.userInfo.value("message").toString(), n.userInfo.value("sender").toString(),
                            n.userInfo.value("type").toInt()});
        });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(id_);
        UserSettingsManager::sharedInstance().editingSnapshots = false;
        UserSettingsManager::sharedInstance().macroLastUpdated = 0;
        Clock::setManualTime(std::nullopt);
    }
    static ViewController* vc() { return program->viewController(); }
    static QAction* menuAction(const QString& menu, const QString& item) {
        for (QAction* m : vc()->window()->menuBar()->actions())
            if (m->text() == menu && m->menu())
                for (QAction* a : m->menu()->actions())
                    if (a->text() == item) return a;
        return nullptr;
    }

    static inline AppComposition* program = nullptr;
    std::vector<Posted> chat;
    NotificationCenter::ObserverId id_{};
};

}  // namespace

TEST_F(SnapshotTriggers, MidiFiresMacrosThenRecallsTheFirstMatchingSnapshot) {
    // Three snapshots; the second and third share the trigger (16, 3, 176, 0).
    auto& sm = SnapshotManager::sharedInstance();
    SnapshotManager::updateFromPropertyArray(PlistValue::array());
    for (int n = 0; n < 3; ++n) SnapshotManager::addSnapshot(n)->setTitle(QStringLiteral("Scene %1").arg(n + 1));
    for (int i : {1, 2}) {
        sm.snapshots()[i]->setMidiB1(16);
        sm.snapshots()[i]->setMidiB2(3);
        sm.snapshots()[i]->setMidiCommand(176);
        sm.snapshots()[i]->setMidiChannel(0);
    }
    sm.snapshots()[1]->setTitle(QString());  // untitled: announced as ""
    sm.setCurrentSnapshot(sm.snapshots()[0]);
    // Macro 3 learned for the same message, macro 5 for another one.
    UserDefaults& d = UserDefaults::standard();
    d.setValue("CB 3", PlistValue("Macro three"));
    d.setValue("CB MIDI 3", PlistValue::array({PlistValue::integer(0), PlistValue::integer(176), PlistValue::integer(16),
                                               PlistValue::integer(3)}));
    d.setValue("CB 5", PlistValue("Macro five"));
    d.setValue("CB MIDI 5", PlistValue::array({PlistValue::integer(1), PlistValue::integer(176), PlistValue::integer(16),
                                               PlistValue::integer(3)}));
    d.setValue("CB MIDI 6", PlistValue("not an array"));

    // The picker opens from the menu and is kept by the main window.
    QAction* open = menuAction("Snapshots", "Snapshots");
    ASSERT_TRUE(open);
    open->trigger();
    SnapshotSelectorViewController* picker = vc()->snapselector();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->tableView()->currentRow(), 0);

    kstest::JackMidiTestLock lock;
    kstest::JackMidiCard card;
    ASSERT_TRUE(card.open(QStringLiteral("ks-snap-card-%1").arg(::getpid())));
    MidiInput* midi = ChannelStripManager::sharedInstance().midiInput();
    ASSERT_TRUE(midi);
    ASSERT_TRUE(kstest::waitUntil([&] { return card.connectedTo(midi->device().portName()); }, 10000));

    // Sends a control change on channel 0 (16, 3) until it arrives (a cycle
    // lost to an overrun is sent again); returns how many times it arrived.
    auto deliver = [&] {
        int arrived = 0;
        auto c = QObject::connect(&midi->device(), &JackMidiInput::commandReceived, [&] { ++arrived; });
        for (int attempt = 0; attempt < 5 && arrived == 0; ++attempt) {
            card.send({0xB0, 16, 3});
            kstest::waitUntil([&] { return arrived > 0; }, 1000);
        }
        kstest::spin(100);
        QObject::disconnect(c);
        return arrived;
    };

    // Macro first, then the first matching snapshot; the picker follows.
    chat.clear();
    int times = deliver();
    ASSERT_GT(times, 0);
    ASSERT_EQ(chat.size(), 2u * size_t(times));
    EXPECT_EQ(chat[0].message, "Macro three");
    EXPECT_EQ(chat[0].type, 0);
    EXPECT_EQ(chat[1].message, "");
    EXPECT_EQ(chat[1].sender, "Snapshot changed to");
    EXPECT_EQ(chat[1].type, 4);
    EXPECT_EQ(sm.currentSnapshot(), sm.snapshots()[1].get());
    EXPECT_EQ(picker->tableView()->currentRow(), 1);
    EXPECT_EQ(ChatManager::messages().last().messageType, 4u);

    // Within 0.1 s of a macro learn: no macro, but the snapshot is still recalled.
    sm.setCurrentSnapshot(sm.snapshots()[0]);
    chat.clear();
    // The clock stands still 0.05 s after the learn while the message travels.
    const double t = Clock::now();
    Clock::setManualTime(t);
    UserSettingsManager::sharedInstance().macroLastUpdated = t - 0.05;
    times = deliver();
    Clock::setManualTime(std::nullopt);
    ASSERT_GT(times, 0);
    ASSERT_EQ(chat.size(), size_t(times));
    EXPECT_EQ(chat[0].type, 4);
    EXPECT_EQ(sm.currentSnapshot(), sm.snapshots()[1].get());
    UserSettingsManager::sharedInstance().macroLastUpdated = 0;

    // With the editor open in edit mode nothing reacts.
    QAction* edit = menuAction("Snapshots", "Edit Snapshots...");
    ASSERT_TRUE(edit);
    edit->trigger();
    SnapshotViewController* editor = vc()->snapshotEditor();
    ASSERT_TRUE(editor);
    editor->editOnClicked(true);
    sm.setCurrentSnapshot(sm.snapshots()[0]);
    chat.clear();
    ASSERT_GT(deliver(), 0);
    EXPECT_TRUE(chat.empty());
    EXPECT_EQ(sm.currentSnapshot(), sm.snapshots()[0].get());
    editor->closeClicked();
    EXPECT_FALSE(UserSettingsManager::sharedInstance().editingSnapshots);

    // Deleting the current snapshot in the editor and closing it: the main
    // window makes the first one current, and the open picker follows.
    editor = vc()->showSnapshotEditor();
    editor->editOnClicked(true);
    sm.setCurrentSnapshot(sm.snapshots()[1]);
    std::weak_ptr<Snapshot> deleted = sm.snapshots()[1];
    editor->rowFor(deleted.lock().get())->indexClicked();
    editor->deleteClicked();
    EXPECT_TRUE(deleted.expired());
    EXPECT_EQ(sm.currentSnapshot(), nullptr);
    editor->closeClicked();
    EXPECT_EQ(sm.currentSnapshot(), sm.snapshots()[0].get());
    EXPECT_EQ(picker->windowTitle(), "2 snapshots");
    EXPECT_EQ(picker->tableView()->rowCount(), 2);
    EXPECT_EQ(picker->tableView()->currentRow(), 0);
    picker->close();
}
