// File > New, the feedback dialog, the lock overlay, panel scrolling and the
// performer window's pinch, live resize and text fields, through the composed
// program on the JACK dummy server with a loopback client.

#include "app/Alerts.h"
#include "app/AppComposition.h"
#include "app/FeedbackDialog.h"
#include "app/KestruneWindow.h"
#include "app/LockView.h"
#include "app/MainWindowView.h"
#include "app/PlayerListViewController.h"
#include "app/PlayerViewController.h"
#include "app/ViewController.h"
#include "audio/KSAudioEngine.h"
#include "audio/LongBufferManager.h"
#include "clients/ClientManager.h"
#include "clients/RemoteClient.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/FileLogger.h"
#include "core/UserSettingsManager.h"
#include "performers/PlayerManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "snapshots/Snapshot.h"
#include "snapshots/SnapshotManager.h"
#include "support/ClientPeer.h"
#include "support/DeskLaunch.h"
#include "support/JackMidiCard.h"
#include "support/TestSupport.h"
#include "views/ChannelStrip.h"
#include "views/ChannelStripViewController.h"
#include "views/EditChannelStripViewController.h"
#include "views/SingleEAGLView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QNativeGestureEvent>
#include <QPlainTextEdit>
#include <QPointingDevice>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

using namespace ks;

namespace {

// Starts the whole program once and lets the tests share it: the suite setup stores the device
// choice, confirms the device window and waits for the engine, and without a JACK server it builds
// nothing and the tests are skipped. The tests work through menu items, key and gesture events and
// direct calls, then read the outcome from the managers, the log lines, the saved files and the
// client connection. Strips, performers and settings carry over from one test to the next, so
// tests that need a known show begin with newDocument() and put back the modes they changed.
class ShowCommandsFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning before anything is allocated leaves the pointers null, which the deletes in
        // TearDownTestSuite accept.
        if (!kstest::jackServerRunning()) return;
        // The recorder is made before the program, so alerts raised during the start are caught as
        // well.
        alerts = new RecordingAlerts;
        dir = new QTemporaryDir;
        UserDefaults& d = UserDefaults::standard();
        // Both device choices must be in the defaults before AppComposition is built, since the
        // program starts from them.
        d.setValue("InputDeviceUID", PlistValue("system"));
        d.setValue("OutputDeviceUID", PlistValue("system"));
        d.synchronize();
        program = new AppComposition(kstest::deskOptions());
        vc = program->viewController();
        vc->window()->resize(1100, 760);
        vc->window()->show();
        // The operator confirms the devices in the device window.
        if (!kstest::waitUntil([] { return vc->preferencesWindow() && vc->preferencesWindow()->isVisible(); })) return;
        vc->preferencesWindow()->confirmClicked();
        // The result is not looked at here; if the engine is not up after 20 seconds, the
        // assertion in SetUp fails each test with a clear reason.
        kstest::waitUntil([] { return vc->engineStarted(); }, 20000);
    }
    static void TearDownTestSuite() {
        // The program goes first because it can still raise alerts while it closes. vc belongs to
        // it and is cleared along with it.
        delete program;
        program = nullptr;
        vc = nullptr;
        delete alerts;
        alerts = nullptr;
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        // This check has to come before vc is used, which is null when no server runs.
        if (!kstest::jackServerRunning()) GTEST_SKIP() << "no JACK server (JACK_DEFAULT_SERVER)";
        ASSERT_TRUE(vc && vc->engineStarted());
        alerts->shown.clear();
        // Answers that an earlier test queued but did not use would otherwise be given to a dialog
        // of this test.
        alerts->buttonAnswers.clear();
        alerts->pathAnswers.clear();
        logLines.clear();
        // The sink writes to a static list and captures nothing, so it does not depend on the
        // fixture object of one test.
        setSystemLogSink([](const QString& line) { logLines << line; });
    }
    void TearDown() override { setSystemLogSink({}); }

    // Gives the live list, not a copy: after newDocument() the same call shows the new strips, and
    // a reference to an old strip must not be used any more.
    static ControllerList& strips() { return ChannelStripManager::sharedInstance().channelStripControllers(); }

    // Turns JSON into an XML property list through a Python script, so the show file that gets
    // opened was not written by the program under test. The file lies in the suite's temporary
    // folder.
    static QString pythonPlist(const QString& name, const QByteArray& json) {
        const QString path = dir->filePath(name);
        QProcess p;
        p.start("python3", {kstest::supportScript("plist_from_json.py"), path, "xml"});
        p.write(json);
        // Closing the input tells the script that the JSON is complete; a script that reads to the
        // end would otherwise wait until the timeout.
        p.closeWriteChannel();
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return path;
    }
    // Searches the direct entries of each top-level menu, not their submenus, and compares the
    // whole text, dots included. It gives null when nothing matches, so callers assert on the
    // result before triggering it.
    static QAction* menuItem(const QString& text) {
        for (QAction* menu : vc->window()->menuBar()->actions())
            if (menu->menu())
                for (QAction* a : menu->menu()->actions())
                    if (a->text() == text) return a;
        return nullptr;
    }
    // Counts the log lines that contain the text anywhere, so a prefix on the line does no harm. A
    // line with the text twice counts once.
    static int logCount(const QString& line) {
        int n = 0;
        for (const QString& l : logLines) n += l.contains(line) ? 1 : 0;
        return n;
    }

    static inline AppComposition* program = nullptr;
    static inline ViewController* vc = nullptr;
    static inline RecordingAlerts* alerts = nullptr;
    static inline QTemporaryDir* dir = nullptr;
    static inline QStringList logLines;
};

TEST_F(ShowCommandsFlow, NewReplacesTheShowWithAnUntitledOneAndTheClientsFollow) {
    // A saved show whose strips have no inputs: the level history notes it.
    const QString path = pythonPlist("Two strips.ksf2", R"({"chanList": [
            {"name": "Anna", "csID": 1001, "audioInput": -1, "linkGroup": "None", "panel": "A"},
            {"name": "Ben", "csID": 1002, "audioInput": -1, "linkGroup": "None", "panel": "B"}],
          "outputChannel": 2,
          "snapshots": [
            {"title": "One", "orderIndex": 0, "midiB1": 0, "midiB2": 0, "midiCommand": 0, "midiChannel": 0,
             "groupNames": ["G1","G2","G3","G4","G5","G6","G7","G8"], "channelSettings": [{"csID": 1001, "groupIndex": 1}]},
            {"title": "Two", "orderIndex": 1, "midiB1": 0, "midiB2": 0, "midiCommand": 0, "midiChannel": 0,
             "groupNames": ["H1","H2"], "channelSettings": []}]})");
    // Queued before openDocument(), which takes it as the answer of the file panel.
    alerts->pathAnswers << path;
    vc->openDocument();
    ASSERT_EQ(strips().size(), 2u);
    EXPECT_EQ(vc->window()->windowTitle(), "Kestrune - Two strips");
    EXPECT_TRUE(LongBufferManager::sharedInstance().noInputs());
    // One note for the whole show, although both strips lack an input.
    EXPECT_EQ(logCount("No channel strip has an audio input"), 1);

    // A tablet bound to slot 1 listens.
    kstest::ClientPeer client(ClientManager::sharedInstance().serverPort(), "127.0.0.31");
    ASSERT_TRUE(client.waitFor("ClientNames"));
    // The count is taken before sending, so the wait below accepts only messages that arrive after
    // this point. Taken after the send, it could already include a quick reply, and the wait would
    // miss it.
    size_t from = client.count();
    client.send(PlistValue::dictionary({{"Command", "ClientID"}, {"Value", PlistValue::integer(0)}}));
    ASSERT_TRUE(client.waitFor("ClientID", from));

    // Taken again so that a strip list sent when the client was bound is not mistaken for the one
    // that New causes.
    from = client.count();
    QAction* item = menuItem("New");
    ASSERT_NE(item, nullptr);
    item->trigger();

    // One strip on the first input, one snapshot, untitled, no file.
    ASSERT_EQ(strips().size(), 1u);
    const ChannelStripModel& m = strips()[0]->model();
    EXPECT_EQ(m.audioInput(), 0);
    EXPECT_EQ(m.name(), "Ch 1");
    // The new strip gets an ID of its own. If it took over 1001, the comparison with the client's
    // copy below could pass on an old strip.
    EXPECT_NE(m.csID(), 1001);
    EXPECT_NE(m.csID(), 1002);
    EXPECT_EQ(vc->window()->windowTitle(), "Kestrune - Untitled");
    EXPECT_TRUE(vc->currentPath().isEmpty());
    EXPECT_EQ(UserDefaults::standard().stringValue("PreviousShowFile"), path);  // offered again at the next start
    SnapshotManager& sm = SnapshotManager::sharedInstance();
    ASSERT_EQ(sm.snapshots().size(), 1u);
    EXPECT_EQ(sm.currentSnapshot(), sm.snapshots()[0].get());
    // The loaded show named its groups G1 to G8, so the default names show that the snapshot is
    // new and not a leftover.
    EXPECT_EQ(sm.currentSnapshot()->groupNames(), Snapshot::defaultGroupNames());
    EXPECT_TRUE(sm.currentSnapshot()->channelSettings().empty());
    // The show file had set channel 2, so New has to put this back to 0.
    EXPECT_EQ(KSAudioEngine::sharedInstance().outputChannel(), 0);
    EXPECT_FALSE(LongBufferManager::sharedInstance().noInputs());
    EXPECT_EQ(logCount("Channel strips have audio inputs again"), 1);

    // The engine runs again on the new strip list.
    EXPECT_TRUE(KSAudioEngine::sharedInstance().isListening());
    // The engine's own state may take up the new list a little later than the strip manager, hence
    // the wait.
    ASSERT_TRUE(kstest::waitUntil([] { return KSAudioEngine::sharedInstance().state().strips.size() == 1; }, 5000));
    // The client slot holds a copy of the new strip, and the tablet hears of it.
    RemoteClient* slot = RemoteClientManager::sharedInstance().client(0);
    ASSERT_EQ(slot->channelStripControllers().size(), 1u);
    // Equal IDs tie the slot's copy to the master strip, though they are separate controllers.
    EXPECT_EQ(slot->channelStripControllers()[0]->model().csID(), m.csID());
    ASSERT_TRUE(client.waitFor("Channels", from));
    // Taking the value without a check is fine here, because the wait above has already seen such
    // a message.
    const PlistValue channels = client.last("Channels").value();
    ASSERT_EQ(channels.size(), 1);
    EXPECT_EQ(channels.at(0).value("name").toString(), "Ch 1");
    EXPECT_EQ(channels.at(0).value("csID").toInt(), m.csID());
    vc->window()->grab().save(kstest::outputDir("app") + "/show_commands_new_show.png");

    // Save asks where; a cancelled panel leaves the show untitled.
    vc->save();
    // The only queued path was used up by openDocument(), so the save panel gets no answer, which
    // counts as cancelling.
    EXPECT_TRUE(vc->currentPath().isEmpty());
    EXPECT_EQ(vc->window()->windowTitle(), "Kestrune - Untitled");
}

TEST_F(ShowCommandsFlow, EditorsNoteWhetherAnyStripHasAnInput) {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    vc->newDocument();
    ASSERT_EQ(strips().size(), 1u);
    ASSERT_FALSE(LongBufferManager::sharedInstance().noInputs());

    // The single-strip editor takes the only input away.
    const int64_t id = strips()[0]->model().csID();
    // Edit mode is on just for the click, which makes it open the editor. The notification is
    // handled before post() returns, so the mode can be switched off right after it.
    UserSettingsManager::sharedInstance().editMode = true;
    // Under "index" goes the strip's 64-bit ID, not its position in the list.
    NotificationCenter::defaultCenter().post("CSClicked", {{"index", QVariant::fromValue<qlonglong>(id)},
                                                           {"sender", "master"}});
    UserSettingsManager::sharedInstance().editMode = false;
    auto* editor = vc->window()->findChild<EditChannelStripViewController*>();
    ASSERT_NE(editor, nullptr);
    editor->inputEdited(0);  // "None"
    editor->saveAndClose();
    // Entry 0 of the input list is stored as -1. As this is the only strip, the whole show is now
    // without inputs.
    EXPECT_EQ(strips()[0]->model().audioInput(), -1);
    EXPECT_TRUE(LongBufferManager::sharedInstance().noInputs());

    // The strip setup window: a new strip takes an input.
    vc->showSettings();
    auto* table = vc->window()->findChild<ChannelStripViewController*>();
    ASSERT_NE(table, nullptr);
    // The first strip still has no input, so the change of the flag below can come only from this
    // new strip.
    ASSERT_TRUE(csm.createChannelStrip());
    EXPECT_TRUE(table->closeClicked());
    EXPECT_FALSE(LongBufferManager::sharedInstance().noInputs());
    EXPECT_TRUE(KSAudioEngine::sharedInstance().isListening());
}

TEST_F(ShowCommandsFlow, FeedbackIsSavedOnThisComputerWithTheVersionAndTheLogsEnd) {
    // A long log: only its last lines go into the note.
    {
        // The inner scope closes the file before FileLogger writes again. Buffered lines could
        // otherwise reach the file after the line that must be last.
        QFile log(FileLogger::logFile());
        ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Append));
        for (int i = 0; i < 5000; ++i) log.write(QStringLiteral("17-12-2026 20:00:00:line %1 of the log\n").arg(i).toUtf8());
    }
    FileLogger::write("the last line before the note");

    QAction* item = menuItem("Send Feedback...");
    ASSERT_NE(item, nullptr);
    item->trigger();
    FeedbackDialog* dialog = vc->feedbackDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(kstest::waitUntil([&] { return dialog->isVisible(); }, 5000));
    EXPECT_FALSE(dialog->saveButton()->isEnabled());  // nothing written yet
    dialog->textView()->setFocus();
    QTest::keyClicks(dialog->textView(), "The RF of strip 3 dropped");
    // Return has to start a new line in the text and must not press a button of the dialog; the
    // saved text is checked for this break.
    QTest::keyClick(dialog->textView(), Qt::Key_Return);
    QTest::keyClicks(dialog->textView(), "during the second act.");
    EXPECT_TRUE(dialog->saveButton()->isEnabled());
    dialog->grab().save(kstest::outputDir("app") + "/show_commands_feedback.png");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);

    // Saved whole in the user's data folder, and the operator is told where.
    ASSERT_TRUE(kstest::waitUntil([&] { return !vc->feedbackDialog(); }, 5000));
    ASSERT_EQ(alerts->shown.size(), 1);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/feedback";
    const QStringList files = QDir(folder).entryList({"feedback-*.txt"}, QDir::Files);
    // Exactly one file is expected, so the folder must hold no notes when the test begins. The
    // removal further down also keeps this true for the next run.
    ASSERT_EQ(files.size(), 1) << folder.toStdString();
    const QString saved = folder + "/" + files[0];
    EXPECT_TRUE(alerts->lastText().contains(saved)) << alerts->lastText().toStdString();
    EXPECT_TRUE(alerts->lastText().contains("Nothing was sent"));
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains("The RF of strip 3 dropped\nduring the second act.\n"));
    EXPECT_TRUE(text.contains("Version: 0.1 (1)"));
    EXPECT_TRUE(text.contains(":the last line before the note\n"));
    EXPECT_TRUE(text.contains("line 4999 of the log"));
    EXPECT_FALSE(text.contains("line 4000 of the log"));  // only the last lines
    // This listing has no name filter and includes hidden files, so a temporary file left beside
    // the note would raise the count to 2.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no partial file left

    // Esc: nothing is written.
    vc->showFeedbackDialog();
    dialog = vc->feedbackDialog();
    QTest::keyClicks(dialog->textView(), "never mind");
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(kstest::waitUntil([&] { return !vc->feedbackDialog(); }, 5000));
    // The one file is the first note; the cancelled text added none.
    EXPECT_EQ(QDir(folder).entryList({"feedback-*.txt"}, QDir::Files).size(), 1);

    // A folder that cannot be made: the operator is told, the note stays in the dialog.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        // A plain file at the folder's path makes creating the folder fail. It is closed at the
        // end of the scope but stays on disk.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    alerts->shown.clear();
    dialog = vc->showFeedbackDialog();
    QTest::keyClicks(dialog->textView(), "kept");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    // No wait is needed: the failure is reported within the click, and the dialog stays open.
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_TRUE(alerts->lastText().startsWith("The feedback could not be saved")) << alerts->lastText().toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->textView()->toPlainText(), "kept");
    EXPECT_TRUE(dialog->savedPath().isEmpty());
    dialog->close();
    // The blocking file has to go, or later notes could not create their folder.
    QFile::remove(folder);
}

TEST_F(ShowCommandsFlow, TheLockGrowsOverTheWindowAndUnlockingIsImmediate) {
    MainWindowView* v = vc->view();
    LockView* lockView = v->lockView();
    // A performer window is open: it locks with the main window.
    PlayerViewController* performer = vc->openPerformerWindow(-1, 0);
    ASSERT_NE(performer, nullptr);
    ASSERT_TRUE(kstest::waitUntil([&] { return performer->isVisible(); }, 5000));
    // Each window has its own overlay, found here by type among the children of the performer
    // window.
    LockView* performerLock = performer->findChild<LockView*>();
    ASSERT_NE(performerLock, nullptr);
    QAction* item = menuItem("Lock");
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_TRUE(v->isLocked());
    EXPECT_TRUE(lockView->isVisible());
    EXPECT_TRUE(lockView->animating());
    // Directly after the trigger the overlay already has the full width but not the full height:
    // it grows downwards from the top edge.
    EXPECT_LT(lockView->height(), v->height());
    EXPECT_EQ(lockView->width(), v->width());
    // Part way: the overlay covers the top of the window.
    ASSERT_TRUE(kstest::waitUntil([&] { return lockView->height() > v->height() / 4; }, 5000));
    vc->window()->grab().save(kstest::outputDir("app") + "/show_commands_lock_growing.png");
    EXPECT_TRUE(performerLock->isVisible());
    ASSERT_TRUE(kstest::waitUntil([&] { return !lockView->animating(); }, 10000));
    // Once the animation ends, the overlay must cover the view exactly, with no strip left open at
    // an edge.
    EXPECT_EQ(lockView->geometry(), v->rect());
    ASSERT_TRUE(kstest::waitUntil([&] { return !performerLock->animating(); }, 10000));
    EXPECT_EQ(performerLock->geometry(), performer->rect());
    performer->grab().save(kstest::outputDir("app") + "/show_commands_performer_locked.png");
    // A resize while locked: the overlay follows.
    vc->window()->resize(1180, 780);
    ASSERT_TRUE(kstest::waitUntil([&] { return lockView->geometry() == v->rect(); }, 5000));
    vc->window()->grab().save(kstest::outputDir("app") + "/show_commands_locked.png");

    // The same menu item works as a switch, so a second trigger unlocks.
    item->trigger();
    EXPECT_FALSE(v->isLocked());
    EXPECT_FALSE(lockView->isVisible());
    // Checked without any wait: unlocking has no animation, and the height is back at 0 so that
    // the next lock can grow from the top again.
    EXPECT_EQ(lockView->height(), 0);
    EXPECT_FALSE(performerLock->isVisible());
    performer->close();
    // Back to the size set at the start, because the later tests share this window.
    vc->window()->resize(1100, 760);
}

TEST_F(ShowCommandsFlow, ScrollingThePanelRestsTheOverviewsForHalfASecond) {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    while (strips().size() < 60) ASSERT_TRUE(csm.createChannelStrip());
    // Sixty strips make the panel taller than its window, otherwise there would be nothing to
    // scroll. They stay until a later test calls newDocument().
    csm.updateChannels();
    vc->screenResize();
    auto* area = vc->window()->findChild<QScrollArea*>("scrollView");
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    // Laying out the strips may itself count as scrolling, so the test waits until the panel has a
    // range and is at rest. Only then does the flag below come from the wheel.
    ASSERT_TRUE(kstest::waitUntil([&] { return bar->maximum() > 0 && !csm.isScrolling(); }, 5000));
    // The operator scrolls with the wheel.
    QWheelEvent wheel(QPointF(200, 200), area->viewport()->mapToGlobal(QPointF(200, 200)), QPoint(), QPoint(0, -240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Sent directly and not posted, so the position and the flag can be read on the next lines. An
    // angle of -240 is two wheel notches of 120 downwards.
    QApplication::sendEvent(area->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(csm.isScrolling());
    // No further event is sent: the flag has to clear by itself.
    ASSERT_TRUE(kstest::waitUntil([&] { return !csm.isScrolling(); }, 5000));
}

// ---------------------------------------------------------------------------
// The performer window

void pinch(QWidget* target, double value) {
    // Sends one zoom gesture to the middle of the widget, as a trackpad would. The event is
    // delivered before the call returns, so the zoom can be checked at once; a positive value
    // zooms in and a negative one zooms out.
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QNativeGestureEvent e(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at,
                          at, target->mapToGlobal(at), value, QPointF());
    QApplication::sendEvent(target, &e);
}

TEST_F(ShowCommandsFlow, PerformerWindowPinchesAndSettlesAfterALiveResize) {
    vc->newDocument();
    // Stored before the window opens, because the window takes its first zoom from this value.
    UserDefaults::standard().setValue("horizontalZoom", PlistValue::real(2.0));
    PlayerViewController* w = vc->openPerformerWindow(-1, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(kstest::waitUntil([&] { return w->isVisible(); }, 5000));
    QSlider* slider = w->zoomSlider();
    EXPECT_FLOAT_EQ(w->zoom(), 2.0f);
    QWidget* chart = w->scrollView()->viewport();

    // Each pinch event moves the zoom by 0.03; the chart follows, the stored zoom does not.
    pinch(chart, 0.12);
    pinch(chart, 0.05);
    // Only the direction of a pinch counts, not its strength: 0.12 and 0.05 add 0.03 each, so 2.0
    // becomes 2.06. The -0.3 below takes off a single step and gives 2.03.
    EXPECT_FLOAT_EQ(w->zoom(), 2.06f);
    ASSERT_TRUE(kstest::waitUntil([&] {
        // The chart is as wide as the visible part times the zoom: with 800 pixels in view, 2.06
        // gives 1648. Two pixels are allowed for rounding.
        return std::abs(w->scrollView()->ekg()->width() - 2.06 * w->scrollView()->viewport()->width()) < 2.0;
    }, 5000)) << w->scrollView()->ekg()->width() << " " << w->scrollView()->viewport()->width();
    pinch(chart, -0.3);
    EXPECT_FLOAT_EQ(w->zoom(), 2.03f);
    EXPECT_DOUBLE_EQ(UserDefaults::standard().realValue("horizontalZoom", 0), 2.0);
    // Never beyond 1 to 8.
    for (int i = 0; i < 300; ++i) pinch(chart, 1.0);
    // 300 steps of 0.03 make 9, more than the distance from 2.03 to 8 and also more than the way
    // back from 8 to 1, so both runs end at a limit.
    EXPECT_FLOAT_EQ(w->zoom(), 8.0f);
    for (int i = 0; i < 300; ++i) pinch(chart, -1.0);
    EXPECT_FLOAT_EQ(w->zoom(), 1.0f);
    EXPECT_EQ(slider->value(), slider->minimum());
    // The slider's own action still stores it.
    slider->setValue(300);
    // The slider counts in hundredths: 300 is zoom 3.0. Unlike a pinch, moving it writes the
    // stored value.
    EXPECT_DOUBLE_EQ(UserDefaults::standard().realValue("horizontalZoom", 0), 3.0);

    // A live resize: a burst of resize events, then a quiet spell.
    QScrollBar* h = w->scrollView()->horizontalScrollBar();
    // Starting at the oldest end means that the final position at the maximum can only come from
    // the resize.
    h->setValue(0);
    // Opening the window may have logged a resize of its own, which would upset the counts below.
    logLines.clear();
    // (No events run in between, so the burst cannot fall apart on a busy machine.)
    for (int i = 1; i <= 6; ++i) {
        // The sizes grow from 920 by 570 to 1020 by 620, so each step is a real change and causes
        // an event.
        w->resize(900 + 20 * i, 560 + 10 * i);
        EXPECT_TRUE(w->resizing());
    }
    // Six resizes share one start, and no end may be logged while the burst lasts.
    EXPECT_EQ(logCount("Resize started"), 1);
    EXPECT_EQ(logCount("Resize ended"), 0);
    // The wait runs the event loop again, which lets the quiet spell pass and the end be noticed.
    ASSERT_TRUE(kstest::waitUntil([&] { return !w->resizing(); }, 5000));
    EXPECT_EQ(logCount("Resize started"), 1);
    EXPECT_EQ(logCount("Resize ended"), 1);
    // Laid out at the slider's zoom for the new size and scrolled to its newest end.
    EXPECT_NEAR(w->scrollView()->ekg()->width(), 3.0 * w->scrollView()->viewport()->width(), 2.0);
    // Without a real range the next check would prove nothing, since 0 would equal 0.
    EXPECT_GT(h->maximum(), 0);
    EXPECT_EQ(h->value(), h->maximum());
    // The time labels follow: the newest end is in view.
    ASSERT_TRUE(kstest::waitUntil([&] { return w->rightLabel()->text() == "Now"; }, 5000));
    // Looked at again because updating the labels must not move the view away from the newest end.
    EXPECT_EQ(h->value(), h->maximum());
    w->grab().save(kstest::outputDir("app") + "/show_commands_performer_resized.png");
    w->close();
}

TEST_F(ShowCommandsFlow, ReturnAndTabGoIntoTheFieldsAndNamesShowOnOneLine) {
    vc->newDocument();
    auto& players = PlayerManager::sharedInstance().players();
    // The reference stays tied to the manager's list, so the performer that okClicked() adds below
    // can be seen through it.
    players.clear();
    PlayerListViewController* list = vc->showPerformerList();
    ASSERT_NE(list, nullptr);
    PlayerViewController* w = list->showPlayer(-1);  // a new performer
    ASSERT_TRUE(kstest::waitUntil([&] { return w->isVisible(); }, 5000));
    QLineEdit* name = w->nameField();
    QLineEdit* role = w->roleField();
    name->setFocus();
    QTest::keyClicks(name, "Ann");
    // In an ordinary line edit Return would go to the dialog's default button and Tab would move
    // the focus. Here both have to end up in the text as characters.
    QTest::keyClick(name, Qt::Key_Return);
    QTest::keyClicks(name, "Lee");
    QTest::keyClick(name, Qt::Key_Tab);
    QTest::keyClicks(name, "Jr");
    EXPECT_EQ(name->text(), "Ann\nLee\tJr");
    role->setFocus();
    QTest::keyClicks(role, "Juliet");
    // The Enter key of the number pad has to behave like Return.
    QTest::keyClick(role, Qt::Key_Enter);
    QTest::keyClicks(role, "Capulet");
    EXPECT_EQ(role->text(), "Juliet\nCapulet");
    // Return did not press Save: the window is still open.
    EXPECT_TRUE(w->isVisible());
    // Typing alone changes nothing in the manager; the performer is added only by okClicked().
    EXPECT_TRUE(players.empty());
    w->grab().save(kstest::outputDir("app") + "/show_commands_performer_fields.png");
    w->okClicked();
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0]->name(), "Ann\nLee\tJr");  // kept as typed
    EXPECT_EQ(players[0]->roleName(), "Juliet\nCapulet");

    // The list shows the performer on one line.
    ASSERT_TRUE(kstest::waitUntil([&] { return list->tableView()->rowCount() == 1; }, 5000));
    // The stored name keeps its breaks, so the list has to replace them for display, or the row
    // would show more than one line.
    EXPECT_FALSE(list->tableView()->item(0, 0)->text().contains('\n'));
    EXPECT_FALSE(list->tableView()->item(0, 0)->text().contains('\t'));
    list->grab().save(kstest::outputDir("app") + "/show_commands_performer_list.png");
    // A tile that shows the performer's name draws it on one line.
    strips()[0]->model().setPlayerName(players[0]->displayName());
    UserSettingsManager::sharedInstance().titleShows = 2;
    // Changing the setting does not redraw the tile, so update() follows each change before the
    // title is read.
    strips()[0]->update();
    auto* tile = dynamic_cast<ChannelStrip*>(strips()[0]->view());
    ASSERT_NE(tile, nullptr);
    // The line break and the tab each become one space: "Ann\nLee\tJr" is drawn as "Ann Lee Jr".
    // With titleShows at 1 the role is shown in the same way.
    EXPECT_EQ(tile->title(), "Ann Lee Jr");
    UserSettingsManager::sharedInstance().titleShows = 1;
    strips()[0]->update();
    EXPECT_EQ(tile->title(), "Juliet Capulet");
    vc->window()->grab().save(kstest::outputDir("app") + "/show_commands_one_line_title.png");
    // The setting is shared by the whole program, so it goes back to 0 and the tile is updated
    // once more.
    UserSettingsManager::sharedInstance().titleShows = 0;
    strips()[0]->update();
    list->close();
}

}  // namespace
