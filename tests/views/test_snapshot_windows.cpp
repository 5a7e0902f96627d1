// The snapshot editor, its grid rows and the snapshot picker, offscreen, on a
// clean strip model whose client messages are captured.

#include "EditorTestSupport.h"
#include "ViewTestHelpers.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "platform/UserDefaults.h"
#include "snapshots/SnapshotManager.h"
#include "support/StripModelFixture.h"
#include "support/TestSupport.h"
#include "views/GridView.h"
#include "views/SnapshotSelectorViewController.h"
#include "views/SnapshotViewController.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace ks;
using kstest::StripModelTest;

namespace {

class SnapshotWindows : public StripModelTest {
protected:
    // Strips A, B, C in link group "1", D alone ("None"); three snapshots.
    void SetUp() override {
        StripModelTest::SetUp();
        UserDefaults::standard().remove(QStringLiteral("groupColors"));
        createStrips(4);
        const char* names[] = {"Alice", "Bob", "Carol", "Dan"};
        const char* links[] = {"1", "1", "1", "None"};
        for (int i = 0; i < 4; ++i) {
            strip(i).model().setName(names[i]);
            strip(i).model().setLinkGroup(links[i]);
        }
        for (int n = 0; n < 3; ++n) {
            auto s = SnapshotManager::addSnapshot(n);
            s->setTitle(QStringLiteral("Scene %1").arg(n + 1));
        }
        SnapshotManager::sharedInstance().setCurrentSnapshot(list()[0]);
        sent.clear();
    }
    void TearDown() override {
        UserSettingsManager::sharedInstance().editingSnapshots = false;
        StripModelTest::TearDown();
    }
    static std::vector<std::shared_ptr<Snapshot>>& list() { return SnapshotManager::sharedInstance().snapshots(); }
    int64_t id(int i) { return strip(i).model().csID(); }
    std::vector<ChannelSettings> rowsOf(const Snapshot& s, int g) {
        std::vector<ChannelSettings> out;
        for (const auto& r : s.channelSettings())
            if (r.groupIndex == g) out.push_back(r);
        return out;
    }
    bool holds(const Snapshot& s, int strip, int g) {
        for (const auto& r : s.channelSettings())
            if (r.csID == id(strip) && r.groupIndex == g) return true;
        return false;
    }
    // The centre of strip j's cell of group g, in row coordinates (origin lower left).
    static std::pair<double, double> cell(int j, int g) { return {50 + 15 * j + 7.5, 15 * (8 - g) + 7.5}; }
    // An editor shown with edit mode on and every row expanded.
    std::unique_ptr<SnapshotViewController> openEditor(bool edit = true) {
        auto editor = std::make_unique<SnapshotViewController>();
        editor->show();
        editor->activateWindow();
        if (edit) editor->editOnClicked(true);
        return editor;
    }
};

}  // namespace

TEST_F(SnapshotWindows, LinkGroupCellTogglesFollowTheClickedStrip) {
    auto editor = openEditor();
    GridView* row = editor->rowFor(list()[0].get());
    ASSERT_TRUE(row);
    row->expCol();
    ASSERT_FALSE(row->collapsed());
    EXPECT_EQ(row->height(), 140);
    Snapshot& s = *list()[0];

    // A click in Alice's cell of group 3 brings in Bob and Carol; a second one takes all three out.
    auto [x, y] = cell(0, 3);
    row->clickAt(x, y);
    EXPECT_EQ(rowsOf(s, 3).size(), 3u);
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(row->cellIsDark(1000 * j + 3)) << j;
    EXPECT_FALSE(row->cellIsDark(3003));
    row->clickAt(x, y);
    EXPECT_TRUE(rowsOf(s, 3).empty());
    for (int j = 0; j < 3; ++j) EXPECT_FALSE(row->cellIsDark(1000 * j + 3)) << j;

    // The decision rests on the clicked strip alone.
    struct Case {
        std::vector<int> before;
        int clicked;
        std::vector<int> after;
    } cases[] = {
        {{1}, 0, {0, 1, 2}},  // only Bob was in: Alice and Carol join, Bob keeps one row
        {{0}, 2, {0, 1, 2}},  // only Alice was in, Carol clicked: Bob and Carol join
        {{0, 1}, 0, {}},      // Alice was in: the whole link group leaves
        {{}, 3, {3}},         // Dan has no link group: Dan alone
    };
    for (const Case& c : cases) {
        s.channelSettings().clear();
        for (int b : c.before) s.channelSettings().push_back({id(b), 5});
        row->collapse();
        row->expand();
        auto [cx, cy] = cell(c.clicked, 5);
        row->clickAt(cx, cy);
        std::vector<int> got;
        for (int j = 0; j < 4; ++j)
            if (holds(s, j, 5)) got.push_back(j);
        EXPECT_EQ(got, c.after) << "clicked " << c.clicked;
        EXPECT_EQ(rowsOf(s, 5).size(), c.after.size()) << "one row per strip";
    }

    // Clicks left of the cells, in the header line, right of the last column
    // and with edit mode off change nothing.
    s.channelSettings().clear();
    row->clickAt(40, 50);
    row->clickAt(60, 130);
    row->clickAt(50 + 15 * 4 + 5, 50);
    editor->editOnClicked(false);
    row->clickAt(x, y);
    EXPECT_TRUE(s.channelSettings().empty());

    // Membership in several groups shows in several lines.
    editor->editOnClicked(true);
    s.channelSettings() = {{id(3), 1}, {id(3), 8}, {987654, 2}};
    row->collapse();
    row->expand();
    EXPECT_TRUE(row->cellIsDark(3001));
    EXPECT_TRUE(row->cellIsDark(3008));
    EXPECT_FALSE(row->cellIsDark(3002));
}

TEST_F(SnapshotWindows, GroupNamesFieldsNoneTriggersAndHover) {
    Snapshot& s = *list()[0];
    s.groupNames()[3] = QStringLiteral("None");
    auto editor = openEditor();
    GridView* row = editor->rowFor(&s);
    row->expCol();
    // Group 3 named "None" has no field; its cells are there and clickable.
    ASSERT_EQ(row->groupViews().size(), 7u);
    for (size_t i = 0; i < row->groupViews().size(); ++i) EXPECT_NE(row->groupOfField(int(i)), 3);
    auto [x, y] = cell(3, 3);
    row->clickAt(x, y);
    EXPECT_TRUE(holds(s, 3, 3));
    row->hoverAt(x, y);
    EXPECT_TRUE(row->hoverLabel()->isVisible());
    EXPECT_EQ(row->hoverLabel()->text(), "None");
    row->hoverAt(x, 130);  // the header line
    EXPECT_FALSE(row->hoverLabel()->isVisible());
    row->hoverAt(20, 50);  // the name column
    EXPECT_FALSE(row->hoverLabel()->isVisible());

    // A seventh character is cut; Return moves on to the next group's field, not after group 8.
    QLineEdit* g2 = row->groupViews()[1];
    ASSERT_EQ(row->groupOfField(1), 2);
    g2->setFocus();
    g2->setText(QString());
    QTest::keyClicks(g2, "Brasses");
    EXPECT_EQ(g2->text(), "Brasse");
    QTest::keyClick(g2, Qt::Key_Return);
    EXPECT_EQ(s.groupNames()[2], "Brasse");
    EXPECT_EQ(s.groupNames().size(), 9);
    QLineEdit* g4 = row->groupViews()[2];
    ASSERT_TRUE(kstest::waitUntil([&] { return editor->focusWidget() == g4; }, 5000));
    QLineEdit* g8 = row->groupViews().back();
    g8->setFocus();
    QTest::keyClick(g8, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(editor->focusWidget(), g8);

    // Trigger fields: a leading number, or 0.
    QLineEdit* b1 = row->triggerField(GridView::kB1Tag);
    b1->setText("42abc");
    QTest::keyClick(b1, Qt::Key_Return);
    EXPECT_EQ(s.midiB1(), 42);
    QLineEdit* ch = row->triggerField(GridView::kChannelTag);
    ch->setText("abc");
    QTest::keyClick(ch, Qt::Key_Return);
    EXPECT_EQ(s.midiChannel(), 0);

    // An untitled snapshot shows an empty title field; a group name list of the wrong size is brought to nine.
    list()[1]->setTitle(QString());
    list()[1]->setGroupNames({QStringLiteral("x")});
    GridView* row2 = editor->rowFor(list()[1].get());
    row2->collapse();
    EXPECT_EQ(row2->titleField()->text(), "");
    row2->expand();
    EXPECT_EQ(list()[1]->groupNames().size(), 9);
}

TEST_F(SnapshotWindows, AddDeleteMoveAndClose) {
    kstest::RecordingDialogs dialogs;
    auto editor = openEditor(false);
    ASSERT_EQ(editor->rows().size(), 3u);
    // Outside edit mode add, delete, move and learn do nothing.
    editor->addClicked();
    EXPECT_EQ(list().size(), 3u);
    editor->rows()[0]->learn();
    EXPECT_FALSE(editor->learningSnapshot());
    EXPECT_FALSE(editor->rows()[0]->learnButton()->isEnabled());

    editor->editOnClicked(true);
    EXPECT_TRUE(UserSettingsManager::sharedInstance().editingSnapshots);
    // No row selected: appended with order 3 at the bottom.
    editor->addClicked();
    ASSERT_EQ(editor->rows().size(), 4u);
    EXPECT_EQ(editor->rows().back()->snapshotData()->orderIndex(), 3);
    // Row of order 1 selected: the new one becomes the second row, with the names of the old second.
    list()[1]->groupNames()[1] = QStringLiteral("Horns");
    editor->rows()[1]->indexClicked();
    editor->addClicked();
    ASSERT_EQ(editor->rows().size(), 5u);
    auto second = editor->rows()[1]->snapshotData();
    EXPECT_EQ(second->orderIndex(), 1);
    EXPECT_EQ(second->groupNames()[1], "Horns");
    EXPECT_TRUE(second->channelSettings().empty());
    EXPECT_EQ(editor->rows()[1]->indexButton()->text(), QString::number(editor->indexOf(second.get())));
    for (size_t i = 1; i < editor->rows().size(); ++i)
        EXPECT_LT(editor->rows()[i - 1]->y(), editor->rows()[i]->y());

    // Selecting one row deselects the others; move down swaps order positions.
    GridView* scene1 = editor->rowFor(list()[0].get());
    scene1->indexClicked();
    EXPECT_EQ(editor->rows()[2]->borderWidth(), 1);
    editor->moveDownClicked();
    EXPECT_EQ(editor->rows()[1], scene1);
    EXPECT_EQ(scene1->snapshotData()->orderIndex(), 1);
    editor->moveUpClicked();
    editor->moveUpClicked();  // on the top row: nothing more
    EXPECT_EQ(editor->rows()[0], scene1);
    EXPECT_EQ(scene1->snapshotData()->orderIndex(), 0);

    // Deleting the current snapshot while it learns leaves no pointer to it.
    std::weak_ptr<Snapshot> gone = scene1->snapshotData();
    scene1->learn();
    EXPECT_EQ(editor->learningSnapshot(), gone.lock());
    editor->deleteClicked();
    EXPECT_EQ(editor->rows().size(), 4u);
    EXPECT_FALSE(editor->learningSnapshot());
    EXPECT_EQ(SnapshotManager::sharedInstance().currentSnapshot(), nullptr);
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(SnapshotManager::indexOfSelectedSnapshot(), -1);

    // Every row selected: the alert, nothing removed.
    for (GridView* r : editor->rows()) r->setBorderWidth(3);
    editor->deleteClicked();
    EXPECT_EQ(dialogs.alerts, QStringList{"Can't delete all snapshots!"});
    EXPECT_EQ(list().size(), 4u);
    for (GridView* r : editor->rows()) r->setBorderWidth(1);

    // Close: colours stored, "SnapshotsUpdated" (nobody made a snapshot current here), colours sent.
    viewtest::Recorder posted;
    editor->setWellColor(2, QColor(10, 20, 30));
    editor->closeClicked();
    EXPECT_EQ(posted.count("SnapshotsUpdated"), 1);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_FALSE(UserSettingsManager::sharedInstance().editingSnapshots);
    EXPECT_TRUE(logged("EDIT OFF"));
    EXPECT_EQ(commandsTo(""), QStringList{"GroupColors"});
    const PlistValue stored = UserDefaults::standard().value("groupColors");
    ASSERT_EQ(stored.size(), 9);
    EXPECT_NEAR(stored.at(2).value(u"green").toReal(), 20 / 255.0, 1e-3);

    // With a current snapshot the close also sends it and the names; an untitled one goes as "".
    SnapshotManager::sharedInstance().setCurrentSnapshot(list()[0]);
    list()[0]->setTitle(QString());
    sent.clear();
    editor->show();
    editor->resetColorsClicked();
    EXPECT_FALSE(UserDefaults::standard().contains("groupColors"));
    editor->closeClicked();
    // The strips applied the current snapshot first (group names and assignments).
    const QStringList commands = commandsTo("");
    ASSERT_GE(commands.size(), 3);
    EXPECT_EQ(commands.mid(commands.size() - 3), (QStringList{"GroupColors", "Snapshot", "SnapshotNames"}));
    EXPECT_TRUE(commands.contains("GroupNames"));
    EXPECT_EQ(lastValue("", "SnapshotNames").at(0).at(0).toString(), "");
    EXPECT_EQ(UserDefaults::standard().value("groupColors").at(1).value(u"red").toReal(),
              ColorHelper::dicForColor(ColorHelper::colorForGroup(1)).value(u"red").toReal());
}

TEST_F(SnapshotWindows, MidiLearnFillsOneTriggerAndTheLastRowThatAsked) {
    auto editor = openEditor();
    GridView* a = editor->rows()[0];
    GridView* b = editor->rows()[1];
    a->learn();
    EXPECT_EQ(a->learnButton()->text(), "Learning...");
    b->learn();
    EXPECT_EQ(a->learnButton()->text(), "MIDI Learn");
    NotificationCenter::defaultCenter().post("snapshotReceived",
                                             {{"command", 176}, {"channel", 2}, {"byte1", 16}, {"byte2", 3}});
    const Snapshot& sb = *b->snapshotData();
    EXPECT_EQ(sb.midiCommand(), 176);
    EXPECT_EQ(sb.midiChannel(), 2);
    EXPECT_EQ(sb.midiB1(), 16);
    EXPECT_EQ(sb.midiB2(), 3);
    EXPECT_EQ(b->triggerField(GridView::kChannelTag)->text(), "2");
    EXPECT_EQ(b->learnButton()->text(), "MIDI Learn");
    EXPECT_EQ(a->snapshotData()->midiChannel(), 16);
    // One message fills one trigger.
    NotificationCenter::defaultCenter().post("snapshotReceived",
                                             {{"command", 144}, {"channel", 1}, {"byte1", 1}, {"byte2", 1}});
    EXPECT_EQ(sb.midiCommand(), 176);
}

TEST_F(SnapshotWindows, EditorScreenshotAndScrollingTogether) {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(manager().createChannelStrip());
    EXPECT_EQ(GridView::requiredWid(), 15 * 54 + 100);
    auto editor = openEditor();
    editor->resize(1000, 520);
    editor->rows()[0]->expCol();
    editor->rows()[1]->indexClicked();
    auto [x, y] = cell(0, 2);
    editor->rows()[0]->clickAt(x, y);
    auto [x2, y2] = cell(3, 7);
    editor->rows()[0]->clickAt(x2, y2);
    QCoreApplication::processEvents();
    ASSERT_TRUE(editor->grab().save(kstest::outputDir("views") + "/snapshot_editor.png"));
    editor->resize(600, 520);
    QCoreApplication::processEvents();
    editor->rowsScroll()->horizontalScrollBar()->setValue(120);
    EXPECT_EQ(editor->headerScroll()->horizontalScrollBar()->value(), 120);
    editor->headerScroll()->horizontalScrollBar()->setValue(40);
    EXPECT_EQ(editor->rowsScroll()->horizontalScrollBar()->value(), 40);
}

TEST_F(SnapshotWindows, PickerRecallsAndFollowsTheList) {
    SnapshotSelectorViewController picker;
    picker.show();
    EXPECT_EQ(picker.windowTitle(), "3 snapshots");
    QTableWidget* t = picker.tableView();
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->item(0, 0)->text(), "1: Scene 1");
    EXPECT_EQ(t->currentRow(), 0);

    // Choosing row 3 with the mouse: current, "snapshotSelected" then the chat message.
    sent.clear();
    viewtest::Recorder posted;
    const QRect r = t->visualItemRect(t->item(2, 0));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(SnapshotManager::sharedInstance().currentSnapshot(), list()[2].get());
    ASSERT_EQ(posted.names(), (QStringList{"snapshotSelected", "ChatMessage"}));
    EXPECT_EQ(posted.posted[0].info.value("index").toInt(), 2);
    const QVariantMap chat = posted.posted[1].info;
    EXPECT_EQ(chat.value("message").toString(), "Scene 3");
    EXPECT_EQ(chat.value("sender").toString(), "Snapshot changed to");
    EXPECT_EQ(chat.value("recipient").toString(), "All");
    EXPECT_EQ(chat.value("type").toInt(), 4);
    ASSERT_FALSE(commandsTo("").isEmpty());
    EXPECT_EQ(commandsTo("").front(), "Snapshot");
    EXPECT_EQ(lastValue("", "Snapshot").value(u"title").toString(), "Scene 3");
    EXPECT_TRUE(commandsTo("").contains("GroupNames"));

    // Choosing the row that is already current recalls it again.
    posted.posted.clear();
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(posted.count("snapshotSelected"), 1);

    // Selecting from code posts nothing; a space does not jump.
    posted.posted.clear();
    picker.selectRowFromCode(0);
    EXPECT_EQ(t->currentRow(), 0);
    QTest::keyClick(t, Qt::Key_Space);
    EXPECT_TRUE(posted.posted.empty());

    // "SnapshotsUpdated": reload, new title, the current row marked; untitled rows read "n: ".
    list()[1]->setTitle(QString());
    SnapshotManager::addSnapshot(3);
    NotificationCenter::defaultCenter().post("SnapshotsUpdated");
    EXPECT_EQ(picker.windowTitle(), "4 snapshots");
    EXPECT_EQ(t->item(1, 0)->text(), "2: ");
    EXPECT_EQ(t->currentRow(), 2);
    ASSERT_TRUE(picker.grab().save(kstest::outputDir("views") + "/snapshot_picker.png"));

    // A current snapshot that left the list leaves no selection.
    list().erase(list().begin() + 2);
    picker.reload();
    EXPECT_TRUE(t->selectionModel()->selectedRows().isEmpty());
}

TEST_F(SnapshotWindows, ClosingWithoutTheCloseActionStoresAndSendsNothing) {
    auto editor = openEditor();
    list()[2]->setTitle(QStringLiteral("Edited"));
    editor->setWellColor(1, QColor(1, 2, 3));
    viewtest::Recorder posted;
    editor->close();
    EXPECT_EQ(posted.count("SnapshotsUpdated"), 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(UserDefaults::standard().contains("groupColors"));
    EXPECT_FALSE(UserSettingsManager::sharedInstance().editingSnapshots);
    EXPECT_EQ(list()[2]->title(), "Edited");
    // Reopened: new rows, edit mode off.
    editor->show();
    EXPECT_FALSE(editor->editOn());
    EXPECT_EQ(editor->rows().size(), 3u);
    EXPECT_FALSE(editor->well(1)->isEnabled());
}
