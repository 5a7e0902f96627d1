// The strip setup table and applying its edits: checkbox and link rules, the
// text rules, add / add many / remove, output pairs and their check, the close
// sequence with the engine's call order, and row drops.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QMimeData>
#include <QStyleOptionViewItem>
#include <QTableView>

#include "platform/LongAudioRingBuffer.h"
#include "audio/LongBufferManager.h"
#include "platform/KeyedArchive.h"
#include "support/StripModelFixture.h"
#include "support/TestSupport.h"
#include "views/ChannelStripViewController.h"
#include "views/EditorTestSupport.h"

using namespace ks;

namespace {

// Each test builds strips through the base fixture, drives a ChannelStripViewController the way
// the user would, and reads the outcome from the strip models, the client slots, the recorded
// sends and the two recorders below. The recorders are members, so they exist before a test body
// creates a controller and they outlive it.
class SetupTableTest : public kstest::StripModelTest {
protected:
    // The playback manager is a process-wide singleton, so a delay left by one test would
    // otherwise reach the next.
    void TearDown() override {
        PlaybackManager::sharedInstance().setDelayInSamples(0);
        StripModelTest::TearDown();
    }
    static std::vector<int64_t> order(const ControllerList& l) {
        std::vector<int64_t> out;
        for (const auto& c : l) out.push_back(c->csID());
        return out;
    }
    // Logs engine calls by name in order and holds the state the tests set or read. Its monitor
    // channel counts from 0 while a client slot's audioOutput counts from 1, so pair 5-6 is 4 here
    // and would be 5 in a slot.
    kstest::RecordingEngine engine;
    // Answers from fieldAnswers and buttonAnswers and collects the alert texts. The alerts pile up
    // over a test, so later checks read last() or the size.
    kstest::RecordingDialogs dialogs;
};

}  // namespace

TEST_F(SetupTableTest, CheckboxOnAnUnselectedRowChangesTheSelectedRowsOnly) {
    createStrips(4);
    for (int i = 0; i < 4; ++i) strip(i).model().setScpEnabled(false);
    ChannelStripViewController table;
    table.selectRows({0, 1});
    table.checkboxClicked("scp", 2);
    EXPECT_TRUE(strip(0).model().scpEnabled());
    EXPECT_TRUE(strip(1).model().scpEnabled());
    EXPECT_FALSE(strip(2).model().scpEnabled());
    EXPECT_EQ(table.selectedRows(), (std::vector<int>{0, 1}));
    // A click on a selected row negates that row's own value for all selected rows.
    table.checkboxClicked("scp", 1);
    EXPECT_FALSE(strip(0).model().scpEnabled());
    EXPECT_FALSE(strip(1).model().scpEnabled());
}

TEST_F(SetupTableTest, LinkSpread) {
    createStrips(3);
    for (int i = 0; i < 3; ++i) {
        strip(i).model().setAutoSolo(false);
        strip(i).model().setAudioHistory(false);
    }
    strip(0).model().setLinkGroup("3");
    strip(1).model().setLinkGroup("3");
    ChannelStripViewController table;
    table.selectRows({0});
    table.checkboxClicked("autoSolo", 0);
    EXPECT_TRUE(strip(0).model().autoSolo());
    EXPECT_TRUE(strip(1).model().autoSolo());
    EXPECT_FALSE(strip(2).model().autoSolo());

    // Audio history: linked strips and every copy in the client slots follow.
    table.checkboxClicked("audioHistory", 0);
    EXPECT_TRUE(strip(1).model().audioHistory());
    RemoteClient* slot0 = clientSlots().client(0);
    EXPECT_TRUE(slot0->controllerByID(strip(0).csID())->model().audioHistory());
    EXPECT_TRUE(slot0->controllerByID(strip(1).csID())->model().audioHistory());
    // Two strips now have a history. Ten give 0.58GB in the memory label test, about 0.058 each,
    // so two come to 0.116, shown as 0.12.
    EXPECT_EQ(table.memoryText(), "Audio memory usage 0.12GB");

    // In a client layout the copies' own link groups decide.
    table.segmentedChanged(1);
    // Segment n shows client slot n - 1. The list depends on the segment, so it is fetched after
    // the switch.
    ControllerList& copies = table.controllers();
    // The copies link 0 with 2 while the main strips link 0 with 1. Following the main groups by
    // mistake would turn on copy 1 and miss copy 2.
    copies[0]->model().setLinkGroup("3");
    copies[1]->model().setLinkGroup("None");
    copies[2]->model().setLinkGroup("3");
    copies[0]->model().setAutoSolo(false);
    copies[1]->model().setAutoSolo(false);
    copies[2]->model().setAutoSolo(false);
    table.selectRows({0});
    table.checkboxClicked("autoSolo", 0);
    EXPECT_TRUE(copies[0]->model().autoSolo());
    EXPECT_FALSE(copies[1]->model().autoSolo());
    EXPECT_TRUE(copies[2]->model().autoSolo());
}

TEST_F(SetupTableTest, NameCuttingAndClamps) {
    // cutName keeps 10 characters before a "--" and 3 after it: "Lead vocals left" becomes "Lead
    // vocal" and "Microphone" becomes "Mic". A name without the separator is cut to 10. With two
    // separators this text comes back unchanged; splitting "a--b--c" at the first one would have
    // given "a--b--".
    struct NameCase {
        const char* in;
        const char* out;
    };
    const NameCase names[] = {
        {"Lead vocals left--Microphone", "Lead vocal--Mic"},
        {"ABCDEFGHIJKL", "ABCDEFGHIJ"},
        {"ABCDEFGHIJ", "ABCDEFGHIJ"},
        {"a--b--c", "a--b--c"},
        {"Vox--Hand", "Vox--Han"},
        {"", ""},
    };
    for (const NameCase& c : names)
        EXPECT_EQ(ChannelStripViewController::cutName(c.in), c.out) << c.in;

    createStrips(3);
    ChannelStripViewController table;
    struct ClampCase {
        const char* column;
        const char* text;
        int expected;
    };
    // Pan is held to -100..100 and gain to -18..28, so 40 becomes 28 and -30 becomes -18. Text
    // that isn't a number counts as 0.
    const ClampCase clamps[] = {{"pan", "150", 100}, {"pan", "-300", -100}, {"pan", "12", 12},
                                {"gain", "40", 28},  {"gain", "-30", -18},  {"gain", "abc", 0}};
    for (const ClampCase& c : clamps) {
        table.selectRows({0});
        table.textFieldCellDidChange(c.column, c.text);
        const int v = QString(c.column) == "pan" ? strip(0).model().pan() : strip(0).model().gain();
        EXPECT_EQ(v, c.expected) << c.column << " " << c.text;
        // The selection moves down for typing a column row by row.
        EXPECT_EQ(table.selectedRows(), std::vector<int>{1});
    }
    table.selectRows({0, 2});
    for (const auto& [text, expected] :
         std::vector<std::pair<QString, int>>{{"40", 28}, {"-30", -18}, {"5", 5}}) {
        // The gain field works in two steps: the text is set first, then setGains() clamps it and
        // writes it to the selected rows. Unlike a cell edit, it leaves the selection where it
        // was.
        table.setGainFieldText(text);
        table.setGains();
        EXPECT_EQ(strip(0).model().gain(), expected);
        EXPECT_EQ(strip(2).model().gain(), expected);
        EXPECT_EQ(table.selectedRows(), (std::vector<int>{0, 2}));
    }

    // No selected row: a text edit changes nothing.
    table.selectRows({});
    const QString before = strip(0).model().name();
    table.textFieldCellDidChange("name", "Changed");
    table.textFieldCellDidChange("pan", "50");
    EXPECT_EQ(strip(0).model().name(), before);
    EXPECT_NE(strip(0).model().pan(), 50);
    table.inputEdited(5);
    EXPECT_TRUE(dialogs.alerts.isEmpty());
}

TEST_F(SetupTableTest, InputsReceiversAndOutputPairs) {
    createStrips(2);
    ChannelStripViewController table;
    table.selectRows({0});
    // Popup item 0 is "None" and item n is input n, while the model counts from 0 and uses -1 for
    // none. Adding 1 therefore picks the strip's current input, which is refused as in use
    // although this very strip holds it.
    table.inputEdited(strip(0).model().audioInput() + 1);  // the input it has
    EXPECT_EQ(dialogs.alerts, QStringList{"Audio input is already in use"});
    table.inputEdited(0);
    EXPECT_EQ(strip(0).model().audioInput(), -1);
    table.inputEdited(10);
    EXPECT_EQ(strip(0).model().audioInput(), 9);
    EXPECT_TRUE(logged("Input now -1") && logged("Input now 9"));

    table.wirelessEdited("Rx 1");
    EXPECT_EQ(strip(0).model().wirelessName(), "Rx 1");
    EXPECT_FALSE(table.wirelessItemEnabled("Rx 1"));
    EXPECT_TRUE(table.wirelessItemEnabled("No device"));
    table.selectRows({1});
    table.wirelessEdited("Rx 1");
    EXPECT_EQ(dialogs.alerts.last(),
              "Wireless device is already assigned to another channel strip.");
    EXPECT_NE(strip(1).model().wirelessName(), "Rx 1");

    // Output pairs of a device with eight outputs (the recording engine's).
    EXPECT_EQ(table.outputItems(), (QStringList{"None", "1-2", "3-4", "5-6", "7-8"}));
    table.outputChanged(0);
    EXPECT_EQ(dialogs.alerts.last(), "Master has to be assigned to output channels!");
    EXPECT_EQ(engine.monitor, 0);
    // Item n stands for the pair that starts at channel 2n - 1, counted from 1. The engine counts
    // from 0, so item 3, pair 5-6, gives 4.
    table.outputChanged(3);
    EXPECT_EQ(engine.monitor, 4);
    // Segment 2 sends the choice to client slot 1, which may go without a pair (-1). A slot counts
    // from 1, so item 2, pair 3-4, is stored as 3.
    table.segmentedChanged(2);
    table.outputChanged(0);
    EXPECT_EQ(clientSlots().client(1)->audioOutput(), -1);
    table.outputChanged(2);
    EXPECT_EQ(clientSlots().client(1)->audioOutput(), 3);

    engine.outputs = 5;
    ChannelStripViewController five;
    EXPECT_EQ(five.outputItems(), (QStringList{"None", "1-2", "3-4"}));
}

TEST_F(SetupTableTest, AddManyWithZero127And128) {
    createStrips(1);
    ChannelStripViewController table;
    dialogs.fieldAnswers = {"0"};
    // Zero passes the limit check, so the engine is stopped and started again although no strip is
    // added.
    table.addMany();
    EXPECT_EQ(manager().count(), 1);
    EXPECT_EQ(engine.calls, (QStringList{"stopListening", "startListening"}));
    EXPECT_TRUE(logged("Stopped") && logged("Sleeped"));

    engine.calls.clear();
    dialogs.fieldAnswers = {"128"};
    table.addMany();
    EXPECT_EQ(dialogs.alerts, QStringList{"Can't add more than 127 channels at a time!"});
    EXPECT_TRUE(engine.calls.isEmpty());
    EXPECT_EQ(manager().count(), 1);

    dialogs.fieldAnswers = {"127"};
    // 127 is the largest request allowed, and 1 + 127 = 128 just fills the list. The single alert
    // is still the one from the refused 128.
    table.addMany();
    EXPECT_EQ(manager().count(), 128);
    EXPECT_EQ(dialogs.alerts.size(), 1);
    EXPECT_EQ(table.tableView()->model()->rowCount(), 128);

    dialogs.fieldAnswers = {"1"};
    // The request is within the limit, but no strip is left. The engine has to be listening again
    // afterwards, or a failed add would leave the audio stopped.
    table.addMany();
    EXPECT_EQ(dialogs.alerts.last(),
              "Can't create all channel strips. You are either out of channel strips or there are "
              "no audio inputs "
              "available on your input device.");
    EXPECT_EQ(manager().count(), 128);
    EXPECT_TRUE(engine.listening);

    // Cancel ends it before anything happens.
    engine.calls.clear();
    dialogs.buttonAnswers = {1};
    table.addMany();
    EXPECT_TRUE(engine.calls.isEmpty());

    // Add (one strip) mutes around the change and refuses at 128.
    table.addClicked();
    EXPECT_EQ(engine.calls, (QStringList{"mute", "unmute"}));
    EXPECT_TRUE(dialogs.alerts.last().startsWith("Can't create a new channel strip."));
}

TEST_F(SetupTableTest, RemoveAllIsRefused) {
    createStrips(3);
    ChannelStripViewController table;
    table.selectRows({0, 1, 2});
    // With all three rows selected the removal is refused, yet the engine is still stopped and
    // started around the attempt.
    table.removeClicked();
    EXPECT_EQ(dialogs.alerts, QStringList{"You can't remove all the channel strips!"});
    EXPECT_EQ(manager().count(), 3);
    EXPECT_EQ(engine.calls, (QStringList{"stopListening", "startListening"}));
    table.selectRows({1});
    const int64_t kept = strip(2).csID();
    table.removeClicked();
    EXPECT_EQ(manager().count(), 2);
    EXPECT_EQ(strip(1).csID(), kept);
}

TEST_F(SetupTableTest, OutputPairClashTableAndTheCloseSequence) {
    // The monitor counts from 0 and the slots from 1, so the check has to bring them to one scale:
    // monitor 0 and slot value 1 are both pair 1-2 and clash. In a slot -1 means no pair, and two
    // slots with -1 don't clash.
    struct Case {
        int monitor;
        int slot0;
        int slot1;
        bool ok;
    };
    const Case cases[] = {
        {0, 1, -1, false},  // monitor 1-2 and slot 0 on 1-2
        {4, 1, 3, true},    // slots on 1-2 and 3-4, monitor on 5-6
        {0, -1, -1, true},  // two slots without a pair
        {0, 3, 3, false},   // two slots on 3-4
        {-1, 1, -1, true},  // a negative monitor channel never clashes
    };
    createStrips(2);
    for (const Case& c : cases) {
        engine.monitor = c.monitor;
        clientSlots().client(0)->setAudioOutput(c.slot0);
        clientSlots().client(1)->setAudioOutput(c.slot1);
        ChannelStripViewController table;
        EXPECT_EQ(table.checkOutputs(), c.ok) << c.monitor << " " << c.slot0 << " " << c.slot1;
    }

    engine.monitor = 0;
    clientSlots().client(0)->setAudioOutput(1);
    clientSlots().client(1)->setAudioOutput(-1);
    ChannelStripViewController table;
    table.show();
    engine.calls.clear();
    EXPECT_FALSE(table.closeClicked());
    EXPECT_EQ(dialogs.alerts.last(),
              "One output channel pair can only be assigned to one client or master at a time!");
    EXPECT_TRUE(engine.calls.isEmpty());
    EXPECT_TRUE(table.isVisible());

    // Close with a clean layout: playback ends, the history switched on exists.
    clientSlots().client(0)->setAudioOutput(3);
    clientSlots().client(0)->addIpAddress("10.0.0.5");
    strip(1).model().setAudioHistory(true);
    // Strip 1 becomes the played strip and gets a delay, so the close has something to end: the
    // delay must be 0 afterwards.
    PlaybackManager::sharedInstance().setPlayedCSID(strip(1).csID());
    PlaybackManager::sharedInstance().setDelayInSamples(9000);
    sent.clear();
    EXPECT_TRUE(table.closeClicked());
    // The order matters: the engine is stopped before either channel map changes and is started
    // last, when the maps and the strip edits are in place.
    EXPECT_EQ(engine.calls, (QStringList{"stopListening", "mapOutputChannels", "mapChannels",
                                         "ChannelStripsEdited", "startListening"}));
    // Channels counted from 0: the master's pair gives 0 and 1, slot 0's pair 3-4 gives 2 and 3,
    // and slot 1 without a pair adds nothing.
    EXPECT_EQ(engine.outputMap, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(PlaybackManager::sharedInstance().delayInSamples(), 0);
    EXPECT_TRUE(strip(1).audioAvailable());
    EXPECT_FALSE(strip(0).audioAvailable());
    EXPECT_FALSE(table.isVisible());
    const QStringList toClient = commandsTo("10.0.0.5");
    ASSERT_GE(toClient.size(), 2);
    EXPECT_EQ(toClient.front(), "WirelessInfo");
    EXPECT_TRUE(toClient.contains("Channels"));
    EXPECT_TRUE(commandsTo(QString()).contains("ClosedEditing"));
}

TEST_F(SetupTableTest, DropTable) {
    // r is the gap above row r in the order before the move, and expected lists the old row number
    // at each new position. The insert position is r less the dragged rows above it: rows 2 and 3
    // dropped at 6 go in at 6 - 2 = 4. A drop row that is itself dragged is refused. Row 5 at 6 is
    // accepted although nothing moves, and an r past the end counts as the end.
    struct Case {
        const char* what;
        std::vector<int> rows;
        int r;
        bool accepted;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"rows 2, 3 above row 6", {2, 3}, 6, true, {0, 1, 4, 5, 2, 3, 6, 7, 8, 9}},
        {"row 5 onto itself", {5}, 5, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"rows 2-4 above row 3", {2, 3, 4}, 3, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"row 5 above row 6", {5}, 6, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"below the last row", {1}, 10, true, {0, 2, 3, 4, 5, 6, 7, 8, 9, 1}},
        {"past the last row", {1}, 15, true, {0, 2, 3, 4, 5, 6, 7, 8, 9, 1}},
        {"row 8 to the top", {8}, 0, true, {8, 0, 1, 2, 3, 4, 5, 6, 7, 9}},
        {"rows on both sides of the drop row", {1, 7}, 4, true, {0, 2, 3, 1, 7, 4, 5, 6, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager().initFromProperyArray(PlistValue());
        createStrips(10);
        const std::vector<int64_t> original = order(mainList());
        int8_t frame[128] = {};
        // Channel i gets level 20 + i, which marks each strip's history: after a move the value
        // shows which old row the history came from.
        for (int i = 0; i < 10; ++i) frame[i] = int8_t(20 + i);
        LongBufferManager::sharedInstance().levelRingBuffer().produceOne(frame, 128);
        ChannelStripViewController table;
        engine.calls.clear();
        // The caller owns the returned data. writeRows also notes the dragged rows in the table,
        // and acceptDrop, which is given just a row, works from that note.
        std::unique_ptr<QMimeData> data(table.writeRows(c.rows));
        EXPECT_TRUE(data->hasFormat("MyDataType"));
        EXPECT_FALSE(data->data("MyDataType").isEmpty());
        EXPECT_EQ(table.acceptDrop(c.r), c.accepted);
        std::vector<int64_t> expected;
        for (int i : c.expected) expected.push_back(original[size_t(i)]);
        EXPECT_EQ(order(mainList()), expected);
        // Refused drops stop and start the engine as well, so the check doesn't depend on
        // c.accepted.
        EXPECT_EQ(engine.calls, (QStringList{"stopListening", "startListening"}));
        const CharRingBuffer& h = LongBufferManager::sharedInstance().levelRingBuffer();
        // The level histories lie by strip position, so a reorder has to move them along with the
        // strips, and a refused drop must leave both as they were.
        for (int pos = 0; pos < 10; ++pos)
            EXPECT_EQ(h.value(pos, h.bufferStart()), 20 + c.expected[size_t(pos)]);
        if (c.accepted) {
            // The new positions of the dragged rows, which the selection must follow: rows 2 and 3
            // dropped at 6 end up at 4 and 5.
            std::vector<int> moved;
            for (int pos = 0; pos < 10; ++pos)
                if (std::find(c.rows.begin(), c.rows.end(), c.expected[size_t(pos)]) !=
                    c.rows.end())
                    moved.push_back(pos);
            EXPECT_EQ(table.selectedRows(), moved);
        }
    }

    // A client layout's reorder leaves the main histories alone.
    manager().initFromProperyArray(PlistValue());
    createStrips(4);
    int8_t frame[128] = {1, 2, 3, 4};
    LongBufferManager::sharedInstance().levelRingBuffer().produceOne(frame, 128);
    clientSlots().client(0)->updateWithControllers(mainList());
    ChannelStripViewController table;
    table.segmentedChanged(1);
    ASSERT_EQ(table.controllers().size(), 4u);
    const std::vector<int64_t> mainBefore = order(mainList());
    const std::vector<int64_t> copiesBefore =
        order(clientSlots().client(0)->channelStripControllers());
    // The data can be deleted before the drop, since acceptDrop uses the row numbers kept by the
    // table.
    delete table.writeRows({0});
    EXPECT_TRUE(table.acceptDrop(4));
    EXPECT_EQ(order(mainList()), mainBefore);
    EXPECT_EQ(order(clientSlots().client(0)->channelStripControllers()).back(),
              copiesBefore.front());
    const CharRingBuffer& h = LongBufferManager::sharedInstance().levelRingBuffer();
    EXPECT_EQ(h.value(0, h.bufferStart()), 1);
}

TEST_F(SetupTableTest, MemoryLabelClientNameAndScreenshot) {
    createStrips(10);
    for (int i = 0; i < 10; ++i) strip(i).model().setAudioHistory(true);
    strip(1).model().setLinkGroup("2");
    strip(2).model().setLinkGroup("2");
    strip(3).model().setPanel("B");
    ChannelStripViewController table;
    table.updateMemoryLabel();
    EXPECT_EQ(table.memoryText(), "Audio memory usage 0.58GB");
    EXPECT_TRUE(table.isColumnHidden("channelEnabled"));
    EXPECT_FALSE(table.isColumnHidden("wireless"));

    table.resize(1250, 420);
    table.show();
    table.selectRows({1, 2});
    table.grab().save(kstest::outputDir("views") + "/strip_setup_table.png");
    EXPECT_TRUE(commandsTo(QString()).contains("OpenedEditing"));

    table.segmentedChanged(2);
    EXPECT_FALSE(table.isColumnHidden("channelEnabled"));
    EXPECT_TRUE(table.isColumnHidden("wireless"));
    // Twenty letters go in and the field keeps the first 16, A to P. The slot's name is checked
    // once editing has ended.
    table.clientNameChanged("ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(table.clientNameText(), "ABCDEFGHIJKLMNOP");
    table.clientNameEditingEnded();
    EXPECT_EQ(clientSlots().client(1)->clientName(), "ABCDEFGHIJKLMNOP");
    table.grab().save(kstest::outputDir("views") + "/strip_setup_table_client.png");

    // Copy layout rebuilds the shown slot's copies from the main list.
    table.controllers()[0]->model().setPan(77);
    // Answer 0 lets the copy go ahead, where 1 cancelled the add-many dialog. The 77 set above
    // must then be overwritten by the main strip's pan.
    dialogs.buttonAnswers = {0};
    table.copyLayout();
    EXPECT_EQ(table.controllers()[0]->model().pan(), strip(0).model().pan());
}

TEST_F(SetupTableTest, TheTableCellsAndItsDragAndDropReachTheRules) {
    createStrips(4);
    for (int i = 0; i < 4; ++i) strip(i).model().setRfWarnEnabled(false);
    ChannelStripViewController table;
    table.show();
    QTableView* view = table.tableView();
    QAbstractItemModel* model = view->model();
    auto at = [&](int row, const char* column) {
        return model->index(row, ChannelStripViewController::columnIndex(column));
    };

    // A checkbox cell.
    table.selectRows({1, 2});
    model->setData(at(1, "rf"), Qt::Checked, Qt::CheckStateRole);
    EXPECT_TRUE(strip(1).model().rfWarnEnabled());
    EXPECT_TRUE(strip(2).model().rfWarnEnabled());
    EXPECT_EQ(model->data(at(2, "rf"), Qt::CheckStateRole).toInt(), Qt::Checked);

    // A popup cell through the table's delegate: input 12 for the selected row.
    table.selectRows({3});
    QStyleOptionViewItem option;
    QAbstractItemDelegate* delegate = view->itemDelegate();
    // The editor is a child of the viewport but owned here. Being declared after the table it is
    // destroyed first, which detaches it from the viewport and avoids a second delete.
    std::unique_ptr<QWidget> editor(
        delegate->createEditor(view->viewport(), option, at(3, "inputChannel")));
    auto* box = qobject_cast<QComboBox*>(editor.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 17);  // "None" and 16 inputs
    delegate->setEditorData(box, at(3, "inputChannel"));
    EXPECT_EQ(box->currentText(), QString::number(strip(3).model().audioInput() + 1));
    // Item 12 is input 12, stored as 11 because the model counts from 0; the cell then shows 12
    // again.
    box->setCurrentIndex(12);
    delegate->setModelData(box, model, at(3, "inputChannel"));
    EXPECT_EQ(strip(3).model().audioInput(), 11);
    EXPECT_EQ(model->data(at(3, "inputChannel"), Qt::DisplayRole).toString(), "12");

    // A text cell.
    table.selectRows({0});
    model->setData(at(0, "name"), "Lead vocals left--Microphone");
    EXPECT_EQ(strip(0).model().name(), "Lead vocal--Mic");

    // Drag rows 0 and 1 and drop them below the last row; a drop onto a row is refused.
    const std::vector<int64_t> before = order(mainList());
    std::unique_ptr<QMimeData> data(model->mimeData({at(0, "name"), at(1, "name"), at(1, "pan")}));
    ASSERT_TRUE(data->hasFormat("MyDataType"));
    EXPECT_EQ(table.sourceIndex(), (std::vector<int>{0, 1}));
    // A row of -1 with a valid parent index is how Qt says "onto this item". A gap between rows
    // comes with an invalid parent and the number of the row below the gap, as in the next call.
    EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::CopyAction, -1, -1, at(2, "name")));
    model->dropMimeData(data.get(), Qt::CopyAction, 4, 0, QModelIndex());
    EXPECT_EQ(order(mainList()),
              (std::vector<int64_t>{before[2], before[3], before[0], before[1]}));
    EXPECT_EQ(table.selectedRows(), (std::vector<int>{2, 3}));
}
