// The single-strip editor: what Save does with the engine, the link spread,
// playback of a strip whose history is switched off, and refusals.
#include <gtest/gtest.h>

#include <QTableWidget>

#include "platform/LongAudioRingBuffer.h"
#include "support/StripModelFixture.h"
#include "support/TestSupport.h"
#include "views/EditChannelStripViewController.h"
#include "views/EditorTestSupport.h"

using namespace ks;

namespace {

// Adds recorders for engine calls and alerts to the strip model fixture. As members they are
// rebuilt for each test, so one test never sees what another recorded.
class StripEditorTest : public kstest::StripModelTest {
protected:
    void TearDown() override {
        // The delay belongs to the shared PlaybackManager. Resetting it here keeps a test that
        // stops halfway through playback from leaving the next one in the past.
        PlaybackManager::sharedInstance().setDelayInSamples(0);
        StripModelTest::TearDown();
    }
    kstest::RecordingEngine engine;
    kstest::RecordingDialogs dialogs;
};

}  // namespace

// Each case makes one edit on the first of two fresh strips, saves, and compares the complete list
// of engine calls. A restart must stop listening before the channels are mapped and start again
// afterwards; the edited notice comes last in either case.
TEST_F(StripEditorTest, SaveRestartsTheEngineOnlyForARealInputChange) {
    struct Case {
        const char* what;
        std::function<void(EditChannelStripViewController&)> edit;
        bool restart;
    };
    // The input argument is a menu position, one above the input number, with 0 for no input.
    // Strip 0 has input 0, so position 1 is what it already has; position 2 is input 1, held by
    // the other strip and refused; position 12 is input 11, which is free.
    const Case cases[] = {
        {"name", [](auto& e) { e.textFieldCellDidChange("name", "Lead vocals left--Microphone"); },
         false},
        {"flag", [](auto& e) { e.flagEdited("scp"); }, false},
        {"pan and gain",
         [](auto& e) {
             e.textFieldCellDidChange("pan", "150");
             e.textFieldCellDidChange("gain", "-30");
         },
         false},
        {"link", [](auto& e) { e.linkEdited(4); }, false},
        {"receiver", [](auto& e) { e.wirelessEdited("Rx 9"); }, false},
        {"panel (the tile moves, the audio does not care)", [](auto& e) { e.panelChanged(1); },
         false},
        {"refused input", [](auto& e) { e.inputEdited(2); }, false},
        {"the input it has", [](auto& e) { e.inputEdited(1); }, false},
        {"new input", [](auto& e) { e.inputEdited(12); }, true},
        {"no input", [](auto& e) { e.inputEdited(0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loading an empty value drops the strips of the previous case, so the new pair gets
        // inputs 0 and 1 again.
        manager().initFromProperyArray(PlistValue());
        createStrips(2);  // inputs 0 and 1
        EditChannelStripViewController editor;
        editor.setCs(mainList().at(0));
        editor.show();
        // Cleared after the editor is shown, so calls made while setting up do not count. The
        // comparison comes after the save and therefore also covers calls made by the edit itself.
        engine.calls.clear();
        c.edit(editor);
        editor.saveAndClose();
        if (c.restart)
            EXPECT_EQ(engine.calls, (QStringList{"stopListening", "mapChannels", "startListening",
                                                 "ChannelStripsEdited"}));
        else
            EXPECT_EQ(engine.calls, QStringList{"ChannelStripsEdited"});
        EXPECT_FALSE(editor.isVisible());
    }
    // What the edits left in the record.
    manager().initFromProperyArray(PlistValue());
    createStrips(2);
    EditChannelStripViewController editor;
    // This editor is never saved: the checks below show that edits reach the model at once,
    // already cut or clamped.
    editor.setCs(mainList().at(0));
    editor.textFieldCellDidChange("name", "Lead vocals left--Microphone");
    editor.textFieldCellDidChange("pan", "150");
    editor.textFieldCellDidChange("gain", "-30");
    editor.panelChanged(1);
    // The parts on either side of "--" are shortened separately: "Lead vocals left" to ten
    // characters, "Microphone" to three.
    EXPECT_EQ(strip(0).model().name(), "Lead vocal--Mic");
    // Out-of-range numbers are clamped rather than refused: 150 becomes 100, and the gain of -30
    // becomes -18.
    EXPECT_EQ(strip(0).model().pan(), 100);
    EXPECT_EQ(strip(0).model().gain(), -18);
    EXPECT_EQ(strip(0).model().panel(), "B");
    editor.inputEdited(2);
    EXPECT_EQ(dialogs.alerts.last(), "Audio input is already in use");
    // After the refusal the strip keeps its old input 0.
    EXPECT_EQ(strip(0).model().audioInput(), 0);
}

// Strips 0 and 2 share a link group, 1 and 3 stay outside it, so the flag must reach strip 2 and
// skip strip 1 in between.
TEST_F(StripEditorTest, AutoSoloSpreadsOverTheLinkGroupAndSaveTellsTheMaster) {
    createStrips(4);
    for (int i = 0; i < 4; ++i) strip(i).model().setAutoSolo(false);
    strip(0).model().setLinkGroup("2");
    strip(2).model().setLinkGroup("2");
    // The master slot gets an address so that messages to it can be picked out of the captured
    // ones.
    clientSlots().client(RemoteClientManager::MasterClientSlot)->addIpAddress("10.0.0.9");
    strip(1).state().setChannelState(1);  // soloed, so automatic solos apply
    EditChannelStripViewController editor;
    editor.setCs(mainList().at(0));
    // flagEdited toggles: all flags were set to false above, so this turns the flag on.
    editor.flagEdited("autoSolo");
    EXPECT_TRUE(strip(0).model().autoSolo());
    EXPECT_TRUE(strip(2).model().autoSolo());
    EXPECT_FALSE(strip(1).model().autoSolo());
    EXPECT_FALSE(strip(3).model().autoSolo());
    // Emptied after the edit, so the message found below must have been sent by the save.
    sent.clear();
    editor.saveAndClose();
    EXPECT_TRUE(commandsTo("10.0.0.9").contains("AutoSoloedChannels"));
}

TEST_F(StripEditorTest, HistoryOffEndsPlaybackOfThatStripAndReleasesAfterSave) {
    createStrips(3);
    strip(0).model().setLinkGroup("5");
    strip(1).model().setLinkGroup("5");
    for (int i = 0; i < 3; ++i) strip(i).model().setAudioHistory(true);
    // Makes the history flags take effect; the ASSERT below confirms that strip 1 really has
    // stored audio before its playback is set up.
    manager().updateChannels();
    ASSERT_TRUE(strip(1).audioAvailable());
    // The past of strip 1 (linked to strip 0) is playing.
    PlaybackManager::sharedInstance().setPlayedCSID(strip(1).csID());
    PlaybackManager::sharedInstance().setDelayInSamples(48000);
    EditChannelStripViewController editor;
    editor.setCs(mainList().at(0));
    // The edit is made on strip 0 while strip 1 is being played, so playback can only end through
    // the link spread. The delay must drop to 0 at once, before the save.
    editor.flagEdited("audioHistory");
    EXPECT_FALSE(strip(1).model().audioHistory());
    EXPECT_EQ(PlaybackManager::sharedInstance().delayInSamples(), 0);
    EXPECT_TRUE(strip(2).model().audioHistory());
    editor.saveAndClose();
    // Both linked strips have given up their audio once the save is done, while strip 2, outside
    // the group, keeps its own.
    EXPECT_FALSE(strip(0).audioAvailable());
    EXPECT_FALSE(strip(1).audioAvailable());
    EXPECT_TRUE(strip(2).audioAvailable());
    // The edited strip's own flag reached its copies.
    EXPECT_FALSE(clientSlots().client(0)->controllerByID(strip(0).csID())->model().audioHistory());
}

TEST_F(StripEditorTest, BoundReceiverIsGreyedAndRefused) {
    createStrips(2);
    strip(1).model().setWirelessName("Rx 2");
    EditChannelStripViewController editor;
    editor.setCs(mainList().at(0));
    EXPECT_FALSE(editor.wirelessItemEnabled("Rx 2"));
    EXPECT_TRUE(editor.wirelessItemEnabled("No device"));
    // Calling the handler directly goes past the greyed menu item and shows that the handler
    // itself refuses a receiver held by another strip.
    editor.wirelessEdited("Rx 2");
    EXPECT_EQ(dialogs.alerts.last(),
              "Wireless device is already assigned to another channel strip.");
    EXPECT_TRUE(strip(0).model().wirelessName().isEmpty() ||
                strip(0).model().wirelessName() != "Rx 2");
    editor.playerEdited(7, 1);
    EXPECT_TRUE(logged("ROW wrong value!"));
    EXPECT_TRUE(editor.tableView()->isColumnHidden(12));
    editor.resize(1100, 130);
    editor.show();
    editor.grab().save(kstest::outputDir("views") + "/strip_editor.png");
}
