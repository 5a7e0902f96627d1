// Windows that stay true while the model changes under them, through the
// composed program: File > Open with the snapshot editor, the snapshot picker,
// the strip setup table and the single-strip editor open; Remove and Load in
// the performer list while a performer is being edited; the strip windows
// closed by Esc and by the window's close button; a second edit-mode click on
// a strip whose editor is open.

#include "app/Alerts.h"
#include "support/TestProgram.h"
#include "app/AppComposition.h"
#include "app/KestruneWindow.h"
#include "app/PlayerListViewController.h"
#include "app/PlayerViewController.h"
#include "app/ViewController.h"
#include "audio/KSAudioEngine.h"
#include "clients/ClientManager.h"
#include "clients/RemoteClient.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/UserSettingsManager.h"
#include "performers/PlayerManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "snapshots/SnapshotManager.h"
#include "support/DeskLaunch.h"
#include "support/JackMidiCard.h"
#include "support/TestSupport.h"
#include "views/ChannelStrip.h"
#include "views/ChannelStripViewController.h"
#include "views/EditChannelStripViewController.h"
#include "views/GridView.h"
#include "views/SnapshotSelectorViewController.h"
#include "views/SnapshotViewController.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace ks;

namespace {

// The desk sits in static members, though it is rebuilt for each test, because the static helpers
// and captureless lambdas reach it through them. SetUp() builds it and opens the old show;
// TearDown() closes leftover windows and then drops it.
class WindowsFollowTheShow : public ::testing::Test {
protected:
    // A desk of its own for each test: the test's program gives way to it.
    static void buildDesk() {
        kstest::dropProgram();
        // The alerts are installed before the program is composed, so anything it asks during
        // launch meets the recording object. The directory has to exist before writePlist(), which
        // builds its paths from it.
        alerts = new RecordingAlerts;
        dir = new QTemporaryDir;
        // The shows differ in length on purpose: strip indexes 3 and 4 exist in the old one and
        // not in the new one. Both have three snapshots, the number open() looks for, and they
        // select different ones, 0 and 1.
        oldShow = writePlist("Old show.ksf2", showJson({"Ann", "Ben", "Cid", "Dan", "Eve"}, {"Old 1", "Old 2", "Old 3"}, 0));
        newShow = writePlist("New show.ksf2", showJson({"Kick", "Snare", "Bass"}, {"New 1", "New 2", "New 3"}, 1));
        UserDefaults& d = UserDefaults::standard();
        // The stored settings are put in order before the AppComposition is constructed, so that
        // nothing an earlier test left under "players" is there when the program starts.
        kstest::storeUnattendedLaunch(d, oldShow);
        d.remove("players");
        d.synchronize();
        program = new AppComposition(kstest::deskOptions());
        vc = program->viewController();
        vc->setCountdownInterval(30);
        vc->window()->resize(1100, 760);
        vc->window()->show();
        // The result of this wait is not looked at here; SetUp() asserts engineStarted() right
        // after buildDesk() returns.
        kstest::waitUntil([] { return vc->engineStarted(); }, 20000);
    }
    static void dropDesk() {
        // The program goes first, while the recording alerts and the show files still exist;
        // deleting the QTemporaryDir then removes the files. The null pointers tell a later
        // TearDown() that there is no desk.
        delete program;
        program = nullptr;
        vc = nullptr;
        delete alerts;
        alerts = nullptr;
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!kstest::jackServerRunning()) GTEST_SKIP() << "no JACK server (JACK_DEFAULT_SERVER)";
        buildDesk();
        ASSERT_TRUE(vc && vc->engineStarted());
        // Launching may have recorded alerts or left answers queued. Clearing them means that the
        // next answer taken is the one a test has queued itself.
        alerts->shown.clear();
        alerts->buttonAnswers.clear();
        alerts->pathAnswers.clear();
        UserSettingsManager::sharedInstance().editMode = false;
        // Every test starts from the old show.
        ASSERT_TRUE(open(oldShow));
        ASSERT_EQ(strips().size(), 5u);
    }
    void TearDown() override {
        // TearDown() also runs after a skip in SetUp(), which returns before buildDesk(), so vc is
        // still null then.
        if (!vc) return;
        UserSettingsManager::sharedInstance().editMode = false;
        // A failed assertion can leave windows open. They are closed while the program behind them
        // still exists; the main window is left to dropDesk().
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != vc->window() && w->isVisible()) w->close();
        dropDesk();
    }

    // This is the live list, not a copy: after File > Open the same index names a strip of the new
    // show.
    static ControllerList& strips() { return ChannelStripManager::sharedInstance().channelStripControllers(); }

    // Written by python3's plistlib, an independent writer.
    static QString writePlist(const QString& name, const QByteArray& json) {
        // The script gets the target path as an argument and the JSON on its standard input;
        // closing the write channel marks the end of that input. The checks are EXPECTs because an
        // ASSERT cannot be used in a function that returns a value, so the path comes back even if
        // writing failed.
        const QString path = dir->filePath(name);
        QProcess p;
        p.start("python3", {kstest::supportScript("plist_from_json.py"), path, "xml"});
        p.write(json);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return path;
    }
    static QByteArray showJson(const QStringList& names, const QStringList& snapshots, int selected) {
        QStringList chan, snaps;
        // The ids depend on the length of the show: five strips get 3050 to 3054, three strips get
        // 3030 to 3032. No id occurs in both shows, so a window cannot find its old strip again by
        // id after the other show is opened. The audio input equals the strip's index.
        for (int i = 0; i < names.size(); ++i)
            chan << QString(R"({"name": "%1", "csID": %2, "audioInput": %3, "linkGroup": "None", "panel": "A"})")
                        .arg(names[i])
                        .arg(3000 + i + 10 * names.size())
                        .arg(i);
        for (int i = 0; i < snapshots.size(); ++i)
            snaps << QString(R"({"title": "%1", "orderIndex": %2, "midiB1": 0, "midiB2": 0, "midiCommand": 0,
                 "midiChannel": 0, "groupNames": ["G1","G2","G3","G4","G5","G6","G7","G8"], "channelSettings": []})")
                         .arg(snapshots[i])
                         .arg(i);
        // The two-string arg() fills %1 and %2 in one pass, which leaves %3 as the lowest marker
        // for the selected index.
        return QString(R"({"chanList": [%1], "snapshots": [%2], "selectedSnapshot": %3})")
            .arg(chan.join(','), snaps.join(','))
            .arg(selected)
            .toUtf8();
    }
    static QByteArray performersJson(const QStringList& names) {
        QStringList l;
        for (const QString& n : names)
            l << QString(R"({"Name": "%1", "RoleName": "", "Comments": "", "Version": 1, "Compressed": true,
                 "Scaled": false})")
                     .arg(n);
        return ("[" + l.join(',') + "]").toUtf8();
    }
    // File > Open, as the menu runs it.
    static bool open(const QString& path) {
        // The path is queued before the call because openDocument() asks for its file through the
        // alerts. The result tells whether three snapshots are loaded and the engine is listening
        // as soon as the call returns; since both shows have three, tests check names or titles to
        // see which one is open.
        alerts->pathAnswers << path;
        vc->openDocument();
        return SnapshotManager::sharedInstance().snapshots().size() == 3 && KSAudioEngine::sharedInstance().isListening();
    }
    static QPushButton* button(QWidget* w, const QString& text) {
        // The search goes through children at any depth and takes the first exact match, so
        // passing a single row instead of the whole window narrows it to that row's "+". Without a
        // match the result is null.
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    static QStringList names(const ControllerList& list) {
        QStringList out;
        for (const auto& c : list) out << c->model().name();
        return out;
    }
    static QStringList playerNames() {
        QStringList out;
        for (const auto& p : PlayerManager::sharedInstance().players()) out << p->name();
        return out;
    }
    static std::vector<EditChannelStripViewController*> openEditors() {
        std::vector<EditChannelStripViewController*> out;
        for (auto* e : vc->window()->findChildren<EditChannelStripViewController*>())
            if (e->isVisible()) out.push_back(e);
        return out;
    }
    // An edit-mode click on the strip, as the desk sends it.
    static void editModeClick(int64_t csID) {
        // Edit mode is on just while the notification is posted, so the click opens an editor and
        // the rest of the test runs with the mode off.
        UserSettingsManager::sharedInstance().editMode = true;
        NotificationCenter::defaultCenter().post("CSClicked", {{"index", QVariant::fromValue<qlonglong>(csID)},
                                                               {"sender", "master"}});
        UserSettingsManager::sharedInstance().editMode = false;
    }
    static void closeByWindowButton(QWidget* w) {
        // What the window manager's close button does.
        ASSERT_NE(w->windowHandle(), nullptr);
        // Closing the QWindow, not the widget, takes the route of a close request from outside the
        // program. The assertion above needs a widget that has already been shown, and its failure
        // leaves only this helper, not the calling test.
        w->windowHandle()->close();
        QApplication::processEvents();
    }
    static bool tileInPanel(const ChannelStripController& c, int panel) {
        // The answer comes from the widget tree and not from the model, so it shows whether the
        // tile was really moved. Panel 0 is "A" and 1 is "B"; a missing tile, panel or parent
        // gives false.
        QWidget* view = ChannelStripManager::sharedInstance().panelView(panel);
        StripTile* tile = c.view();
        return tile && view && tile->widget()->parentWidget() && view->isAncestorOf(tile->widget());
    }

    static inline AppComposition* program = nullptr;
    static inline ViewController* vc = nullptr;
    static inline RecordingAlerts* alerts = nullptr;
    static inline QTemporaryDir* dir = nullptr;
    static inline QString oldShow;
    static inline QString newShow;
};

TEST_F(WindowsFollowTheShow, SnapshotEditorKeepsWorkingAfterFileOpenReplacesTheList) {
    SnapshotViewController* editor = vc->showSnapshotEditor();
    ASSERT_NE(editor, nullptr);
    editor->editSwitch(0)->click();
    ASSERT_TRUE(editor->editOn());
    ASSERT_EQ(editor->rows().size(), 3u);
    // The selected row has a border of 3. Selecting one before the open means that the list is
    // replaced under a live selection.
    editor->rows()[1]->indexButton()->click();
    ASSERT_EQ(editor->rows()[1]->borderWidth(), 3);

    ASSERT_TRUE(open(newShow));
    // The rows are the new show's, edit mode as it was.
    ASSERT_EQ(editor->rows().size(), 3u);
    EXPECT_EQ(editor->rows()[0]->snapshotData()->title(), "New 1");
    EXPECT_TRUE(editor->editOn());
    // No row has been clicked since the open, so these buttons meet the editor just as the
    // replacement left it. Only "Add" changes the count, from 3 to 4, and afterwards each row must
    // hold the very snapshot the list has at its index.
    for (const QString& action : {"Move Up", "Move Down", "Add"}) {
        SCOPED_TRACE(action.toStdString());
        QPushButton* b = button(editor, action);
        ASSERT_NE(b, nullptr);
        b->click();
    }
    const auto& list = SnapshotManager::sharedInstance().snapshots();
    ASSERT_EQ(list.size(), 4u);
    ASSERT_EQ(editor->rows().size(), 4u);
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(editor->rows()[i]->snapshotData(), list[i]);
    // Moves act on the row selected in the new list.
    editor->rows()[2]->indexButton()->click();
    // The row at index 2 goes to index 1. That it is "New 3" also shows that the clicks in the
    // loop left this snapshot in third place.
    button(editor, "Move Up")->click();
    EXPECT_EQ(editor->rows()[1]->snapshotData()->title(), "New 3");

    // The group name shown under the mouse goes when the mouse leaves.
    GridView* row = editor->rows()[0];
    QPushButton* expand = button(row, "+");
    ASSERT_NE(expand, nullptr);
    expand->click();
    QApplication::processEvents();
    // The point is the middle of a cell: half a cell in from the left edge of the cells, and one
    // and a half cells up from the bottom, which is the second line from below. The events are
    // processed first so that height() is that of the expanded row.
    const QPoint cell(GridView::kCellsLeft + GridView::kCellSize / 2, row->height() - GridView::kCellSize * 3 / 2);
    QMouseEvent move(QEvent::MouseMove, QPointF(cell), row->mapToGlobal(QPointF(cell)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(row, &move);
    ASSERT_TRUE(row->hoverLabel()->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->hoverLabel()->isVisible());
    editor->grab().save(kstest::outputDir("app") + "/snapshot_editor_after_open.png");
    button(editor, "Close")->click();
}

TEST_F(WindowsFollowTheShow, SnapshotPickerFollowsFileOpenAndRecallsTheRowClicked) {
    vc->showHideSnapshots();
    SnapshotSelectorViewController* picker = vc->snapselector();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->isVisible());
    QTableWidget* table = picker->tableView();
    ASSERT_EQ(table->rowCount(), 3);
    // The label counts from one, so row 0 reads "1:" before the title.
    EXPECT_EQ(table->item(0, 0)->text(), "1: Old 1");

    ASSERT_TRUE(open(newShow));
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 0)->text(), "1: New 1");
    // The show's own snapshot is marked once the load is through.
    EXPECT_TRUE(kstest::waitUntil([&] { return table->currentRow() == 1; }, 5000));

    QStringList chat;
    const auto id = NotificationCenter::defaultCenter().addObserver(
        "ChatMessage", [&](const Notification& n) { chat << n.userInfo.value("message").toString(); });
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // table itself. Row 1 is current by now, which makes the click on row 2 a real change.
    const QRect r = table->visualRect(table->model()->index(2, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    // The observer writes to the local chat list, so it is removed before an assertion below can
    // leave the test. The list must then hold exactly one message: a recall announced twice would
    // fail.
    NotificationCenter::defaultCenter().removeObserver(id);
    ASSERT_NE(SnapshotManager::sharedInstance().currentSnapshot(), nullptr);
    EXPECT_EQ(SnapshotManager::sharedInstance().currentSnapshot()->title(), "New 3");
    EXPECT_EQ(chat, QStringList{"New 3"});
    picker->close();
}

TEST_F(WindowsFollowTheShow, StripTableAndStripEditorFollowFileOpen) {
    vc->showSettings();
    auto* table = vc->window()->findChild<ChannelStripViewController*>();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->tableView()->verticalHeader()->count(), 5);
    // Row 4 is the last of five and has no counterpart among the three strips of the new show, so
    // a selection kept by index would point past the end.
    table->selectRows({4});
    ASSERT_EQ(table->selectedRow(), 4);
    const std::weak_ptr<ChannelStripController> oldStrip = strips()[1];
    editModeClick(strips()[1]->csID());
    ASSERT_EQ(openEditors().size(), 1u);

    ASSERT_TRUE(open(newShow));
    // The table shows the new show's rows, and nothing stays selected that
    // an edit could land on.
    EXPECT_EQ(table->tableView()->verticalHeader()->count(), 3);
    EXPECT_EQ(table->tableView()->model()->index(0, 0).data().toString(), "Kick");
    EXPECT_EQ(table->selectedRow(), -1);
    // With no row selected this edit has to change nothing. Each strip was written with its own
    // index as audio input, so strip 2 still reads 2.
    table->inputEdited(0);
    EXPECT_EQ(names(strips()), (QStringList{"Kick", "Snare", "Bass"}));
    EXPECT_EQ(strips()[2]->model().audioInput(), 2);
    // The editor's strip is gone with the old show: the editor closed.
    EXPECT_TRUE(kstest::waitUntil([] { return openEditors().empty(); }, 5000));

    // Receiver and performer names fit their columns (or show a tooltip).
    QTableView* view = table->tableView();
    const QFontMetrics fm(view->font());
    // Each text needs its own width plus 20 pixels. The wireless column is measured against all
    // items the table offers, the player column against "No player" alone.
    for (const char* id : {"wireless", "player"}) {
        for (const QString& t : id == QString("wireless") ? table->wirelessItems() : QStringList{"No player"})
            EXPECT_GE(view->columnWidth(ChannelStripViewController::columnIndex(id)), fm.horizontalAdvance(t) + 20)
                << id << " " << t.toStdString();
    }
    EXPECT_EQ(view->model()->index(0, ChannelStripViewController::columnIndex("wireless")).data(Qt::ToolTipRole),
              "No device");
    table->grab().save(kstest::outputDir("app") + "/strip_table_after_open.png");
    ASSERT_TRUE(table->closeClicked());
}

TEST_F(WindowsFollowTheShow, PerformerViewerFollowsItsStripThroughFileOpen) {
    // Strip 3 is "Dan" in the old show, while the new one ends at index 2. The window therefore
    // cannot stay on its index and has to fall back to 0.
    vc->editPlayer(-1, 3);
    PlayerViewController* w = vc->performerWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->channelIndex(), 3);
    EXPECT_TRUE(w->windowTitle().startsWith("Dan")) << w->windowTitle().toStdString();
    ASSERT_TRUE(open(newShow));
    // Its strip left with the old show: the window shows the first strip of the new one.
    EXPECT_EQ(w->channelIndex(), 0);
    EXPECT_TRUE(w->windowTitle().startsWith("Kick")) << w->windowTitle().toStdString();
    w->close();
}

TEST_F(WindowsFollowTheShow, StripWindowsClosedByEscOrTheWindowButtonApplyTheirEdits) {
    int edited = 0;
    const auto id = NotificationCenter::defaultCenter().addObserver("ChannelStripsEdited",
                                                                    [&](const Notification&) { ++edited; });
    for (const bool byEsc : {true, false}) {
        SCOPED_TRACE(byEsc ? "Esc" : "window close button");
        // The first pass leaves both strips on panel B, so the second starts from a freshly opened
        // show. The references below are taken after this call because opening a show replaces the
        // controllers.
        ASSERT_TRUE(open(oldShow));
        ChannelStripController& first = *strips()[0];
        ChannelStripController& second = *strips()[1];
        ASSERT_TRUE(tileInPanel(first, 0));

        // The setup table: strip 1 moved to panel B.
        vc->showSettings();
        auto* table = vc->window()->findChild<ChannelStripViewController*>();
        ASSERT_NE(table, nullptr);
        table->selectRows({0});
        table->panelChanged("B");
        // Esc is sent to the inner table view, so the key has to make its way from there to the
        // window that acts on it.
        auto closeTable = [&] {
            if (byEsc)
                QTest::keyClick(table->tableView(), Qt::Key_Escape);
            else
                closeByWindowButton(table);
        };
        // A client slot on the monitor pair: the window stays, nothing applied.
        RemoteClient* slot = RemoteClientManager::sharedInstance().client(0);
        // One above the engine's output channel counts as the master's own pair, so the close is
        // refused with the alert checked below. The tile staying in panel 0 shows that the pending
        // move to B was held back too.
        slot->setAudioOutput(KSAudioEngine::sharedInstance().outputChannel() + 1);
        edited = 0;
        closeTable();
        EXPECT_EQ(edited, 0);
        EXPECT_TRUE(table->isVisible());
        EXPECT_EQ(alerts->lastText(), "One output channel pair can only be assigned to one client or master at a time!");
        EXPECT_TRUE(tileInPanel(first, 0));
        // A value of -1 takes the slot off the pair, and the same close now goes through. The
        // count must be exactly 1: applying the edits once for the key and again for the closing
        // window would give 2.
        slot->setAudioOutput(-1);
        closeTable();
        EXPECT_EQ(edited, 1);
        EXPECT_TRUE(tileInPanel(first, 1));
        EXPECT_FALSE(tileInPanel(first, 0));
        // The edits are in place when the close returns, but the window object goes away later,
        // hence the wait.
        EXPECT_TRUE(kstest::waitUntil([] { return !vc->window()->findChild<ChannelStripViewController*>(); }, 5000));

        // The single-strip editor: strip 2 moved to panel B.
        editModeClick(second.csID());
        ASSERT_EQ(openEditors().size(), 1u);
        EditChannelStripViewController* editor = openEditors().front();
        // This editor takes the panel as an index, where the table above takes the letter: 1 is
        // "B".
        editor->panelChanged(1);
        edited = 0;
        if (byEsc)
            QTest::keyClick(editor->tableView(), Qt::Key_Escape);
        else
            closeByWindowButton(editor);
        EXPECT_EQ(edited, 1);
        EXPECT_TRUE(tileInPanel(second, 1));
        EXPECT_TRUE(kstest::waitUntil([] { return openEditors().empty(); }, 5000));
        EXPECT_TRUE(KSAudioEngine::sharedInstance().isListening());
    }
    // The observer holds a reference to the local counter, so it must not outlive this test.
    NotificationCenter::defaultCenter().removeObserver(id);
}

TEST_F(WindowsFollowTheShow, ASecondEditModeClickBringsTheOpenEditorForward) {
    const int64_t id = strips()[2]->csID();
    editModeClick(id);
    ASSERT_EQ(openEditors().size(), 1u);
    EditChannelStripViewController* editor = openEditors().front();
    // The editor is still open for this id, so the count stays at 1 and the pointer stays the
    // same; a second editor on one strip could save over the first.
    editModeClick(id);
    EXPECT_EQ(openEditors().size(), 1u);
    EXPECT_EQ(openEditors().front(), editor);
    // Another strip gets its own editor.
    editModeClick(strips()[3]->csID());
    EXPECT_EQ(openEditors().size(), 2u);
    // Its popups show their items whole.
    for (QComboBox* box : editor->tableView()->findChildren<QComboBox*>())
        EXPECT_GE(box->width(), box->sizeHint().width()) << box->currentText().toStdString();
    editor->grab().save(kstest::outputDir("app") + "/strip_editor_popups.png");
    // openEditors() returns a vector of its own, so closing an editor does not disturb the loop.
    for (EditChannelStripViewController* e : openEditors()) e->saveAndClose();
}

TEST_F(WindowsFollowTheShow, PerformerEditorKeepsItsRecordThroughRemoveLoadAndStripEdits) {
    const QString first = writePlist("first.pla", performersJson({"Ann", "Ben", "Cid"}));
    const QString second = writePlist("second.pla", performersJson({"Dan", "Eve"}));
    PlayerListViewController* list = vc->showPerformerList();
    ASSERT_NE(list, nullptr);
    auto load = [&](const QString& path, int answer) {
        // Both answers are queued before the click because the file dialog and the question are
        // answered while the click is being handled.
        alerts->pathAnswers << path;
        alerts->buttonAnswers << answer;  // 0: "Yes, delete", 1: "No"
        button(list, "Load...")->click();
    };
    auto selectRow = [&](int r) {
        // Clearing first leaves row r as the only selected row, whatever was selected before.
        list->tableView()->selectionModel()->clear();
        list->tableView()->selectRow(r);
    };
    load(first, 0);
    ASSERT_EQ(playerNames(), (QStringList{"Ann", "Ben", "Cid"}));

    // Ben is edited; Ann is removed meanwhile; Save writes Ben's record.
    selectRow(1);
    button(list, "Edit")->click();
    PlayerViewController* w = list->playerWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->nameField()->text(), "Ben");
    w->nameField()->setText("Benjamin");
    selectRow(0);
    // Removing Ann moves Ben from index 1 to 0. A Save that went by the old index would write
    // "Benjamin" over Cid, so the list checked below proves that the window follows the record.
    button(list, "Remove")->click();
    EXPECT_EQ(w->nameField()->text(), "Benjamin");
    button(w, "Save")->click();
    EXPECT_EQ(playerNames(), (QStringList{"Benjamin", "Cid"}));

    // Cid is edited; a Load with "Yes, delete" empties the list; Save keeps
    // what was typed as a new performer and overwrites nobody.
    selectRow(1);
    button(list, "Edit")->click();
    w = list->playerWindow();
    ASSERT_NE(w, nullptr);
    w->nameField()->setText("Cidney");
    // Cid was at index 1, where Eve is after the load. Cid's record is gone, so Save has to append
    // "Cidney" as the third performer and leave Eve as she is.
    load(second, 0);
    EXPECT_EQ(w->nameField()->text(), "Cidney");
    button(w, "Save")->click();
    EXPECT_EQ(playerNames(), (QStringList{"Dan", "Eve", "Cidney"}));
    EXPECT_EQ(list->tableView()->rowCount(), 3);

    // Strips edited elsewhere while Dan is being typed: the text stays and Save writes Dan.
    selectRow(0);
    button(list, "Edit")->click();
    w = list->playerWindow();
    ASSERT_NE(w, nullptr);
    w->nameField()->setText("Daniel");
    w->commentsView()->setPlainText("Lead vocal");
    // Edit on the same performer again brings this window forward, text and all.
    button(list, "Edit")->click();
    EXPECT_EQ(list->playerWindow(), w);
    EXPECT_EQ(w->nameField()->text(), "Daniel");
    // Closing the table posts the notification even though nothing was changed in it. Dan's record
    // still has the old name at that moment, so a window that reloaded its fields would lose
    // "Daniel" and the comment.
    vc->showSettings();
    auto* table = vc->window()->findChild<ChannelStripViewController*>();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->closeClicked());  // posts "ChannelStripsEdited"
    EXPECT_EQ(w->nameField()->text(), "Daniel");
    button(w, "Save")->click();
    EXPECT_EQ(playerNames(), (QStringList{"Daniel", "Eve", "Cidney"}));
    EXPECT_EQ(PlayerManager::sharedInstance().players()[0]->comments(), "Lead vocal");
    button(list, "Close")->click();
}

}  // namespace
