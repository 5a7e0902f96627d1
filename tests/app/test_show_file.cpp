// Show files through the composed program on the JACK dummy server (8
// outputs): Open, Save, Save As and the conversion of ksf files, with files
// written by python3's plistlib; the checks of every value read; and the
// click rules of the main window (unbound addresses, the lock, edit mode).

#include "app/Alerts.h"
#include "support/TestProgram.h"
#include "app/AppComposition.h"
#include "app/KestruneWindow.h"
#include "app/MainHeaderView.h"
#include "app/MainWindowView.h"
#include "app/ShowFile.h"
#include "app/ViewController.h"
#include "audio/KSAudioEngine.h"
#include "clients/ClientManager.h"
#include "clients/RemoteClient.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelState.h"
#include "core/ChannelStripManager.h"
#include "core/UserSettingsManager.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "snapshots/Snapshot.h"
#include "snapshots/SnapshotManager.h"
#include "support/DeskLaunch.h"
#include "support/JackMidiCard.h"
#include "support/TestSupport.h"
#include "views/EditChannelStripViewController.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QAction>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace ks;

namespace {

// ---------------------------------------------------------------------------
// The checks alone

TEST(ShowFileChecks, MonitorAndSlotPairsOnAnEightOutputDevice) {
    struct Case {
        int64_t value;
        bool monitor, slot;
    };
    // A monitor value is the zero-based left channel of a pair, so it must be even and its
    // neighbour must exist: 6 covers channels 6 and 7 of 0 to 7, while 8 runs past the end. A slot
    // value is the right channel of a pair, so it must be odd: 7 stands for that same last pair
    // and 9 is out of range. No value passes both checks, and -1 passes neither.
    for (const Case& c : {Case{-1, false, false}, Case{0, true, false}, Case{1, false, true}, Case{2, true, false},
                          Case{5, false, true}, Case{6, true, false}, Case{7, false, true}, Case{8, false, false},
                          Case{9, false, false}}) {
        EXPECT_EQ(showfile::monitorPairFits(c.value, 8), c.monitor) << c.value;
        EXPECT_EQ(showfile::slotPairFits(c.value, 8), c.slot) << c.value;
    }
}

// With no csID given the key is left out altogether, so a test can tell a missing csID from one of
// the wrong kind.
PlistValue strip(const char* name, std::optional<PlistValue> csID) {
    PlistValue d = PlistValue::dictionary({{"name", PlistValue(name)}});
    if (csID) d.insert("csID", *csID);
    return d;
}

// Six entries go in and five come out, since the bare string is no dictionary and is dropped. Of
// the rest, the second 7 is a repeat, "c" has no csID and "d" holds text, so these are the cases
// where the check has to supply a usable number without touching the ones already taken.
TEST(ShowFileChecks, RepeatedOrMissingCsIDsGetFreshOnes) {
    PlistValue list = PlistValue::array();
    list.append(strip("a", PlistValue::integer(7)));
    list.append(strip("b", PlistValue::integer(7)));
    list.append(strip("c", std::nullopt));
    list.append(strip("d", PlistValue("12")));
    list.append(PlistValue("not a strip"));
    list.append(strip("e", PlistValue::real(9.0)));
    const PlistValue show = showfile::checked(PlistValue::dictionary({{"chanList", list}}), 8);
    const PlistValue out = show.value("chanList");
    ASSERT_EQ(out.size(), 5);
    std::set<int64_t> ids;
    // Collecting the csIDs in a set makes repeats collapse, so a size of five proves that the five
    // are distinct. The values of the fresh ones are deliberately not fixed by the test.
    for (const PlistValue& s : out.items()) {
        ASSERT_TRUE(s.value("csID").isInteger()) << s.debugString().toStdString();
        ids.insert(s.value("csID").toInt());
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(out.at(0).value("csID").toInt(), 7);  // the first keeps its own
    // "e" was sixth in the input and is found at index 4 because the entry before it was dropped.
    // Its csID was the real number 9.0, which is whole and therefore becomes the integer 9 instead
    // of being replaced.
    EXPECT_EQ(out.at(4).value("csID").toInt(), 9);
    EXPECT_EQ(out.at(3).value("name").toString(), "d");
}

TEST(ShowFileChecks, ValuesOfTheWrongKindAreLeftOut) {
    PlistValue five = PlistValue::array();
    // Gives the five slots the outputs 2, 3, 9, -1 and -1: one of the wrong parity, one that fits,
    // one too high and two without an output.
    for (int i = 0; i < 5; ++i)
        five.append(PlistValue::dictionary({{"audioOutput", PlistValue::integer(i == 0 ? 2 : i == 1 ? 3 : i == 2 ? 9 : -1)}}));
    // The same entries cut to three. The length of the list alone makes the whole section
    // unusable, whatever its entries hold.
    PlistValue three = PlistValue::array({five.at(0), five.at(1), five.at(2)});
    // One fault for each key: text where an array or a number is needed, a real number that is not
    // whole, a client list of the wrong length and a dictionary where an array is needed.
    const PlistValue bad = showfile::checked(PlistValue::dictionary({{"chanList", PlistValue("x")},
                                                                     {"outputChannel", PlistValue("6")},
                                                                     {"selectedSnapshot", PlistValue::real(1.5)},
                                                                     {"clients", three},
                                                                     {"snapshots", PlistValue::dictionary()}}),
                                             8);
    // The strip list is the exception among the faulty keys: it is replaced by an empty array, so
    // the key is still there, while the others vanish from the result.
    EXPECT_EQ(bad.value("chanList"), PlistValue::array());
    for (const char* key : {"outputChannel", "selectedSnapshot", "clients", "snapshots"})
        EXPECT_FALSE(bad.contains(QString::fromLatin1(key))) << key;
    // 6.0 is whole, so it is taken and stored as an integer, unlike the 1.5 above. In a list of
    // the right length a bad output costs just that value: it turns into -1 and the slot itself
    // stays.
    const PlistValue good = showfile::checked(PlistValue::dictionary({{"clients", five}, {"outputChannel", PlistValue::real(6.0)}}), 8);
    EXPECT_EQ(good.value("outputChannel"), PlistValue::integer(6));
    const int64_t expected[5] = {-1, 3, -1, -1, -1};  // 2 is even, 9 beyond the device
    for (int i = 0; i < 5; ++i) EXPECT_EQ(good.value("clients").at(i).value("audioOutput").toInt(), expected[i]) << i;
    EXPECT_FALSE(showfile::read("/nonexistent/show.ksf2"));
}

// ---------------------------------------------------------------------------
// The composed program

class ShowFileFlow : public ::testing::Test {
protected:
    // A desk of its own for each test: the test's program gives way to it.
    static void buildDesk() {
        // The order matters here. The recorder has to exist before the program is composed, or the
        // alert about the broken show would not be caught, and the defaults have to name that show
        // before the program starts and looks for it.
        kstest::dropProgram();
        alerts = new RecordingAlerts;
        dir = new QTemporaryDir;
        // The previous show cannot be read: the program starts untitled and
        // never takes that file as its own.
        previous = dir->filePath("Broken show.ksf2");
        QFile f(previous);
        f.open(QIODevice::WriteOnly);
        f.write("this is not a property list");
        f.close();
        UserDefaults& d = UserDefaults::standard();
        kstest::storeUnattendedLaunch(d, previous);
        d.synchronize();
        program = new AppComposition(kstest::deskOptions());
        vc = program->viewController();
        vc->setCountdownInterval(30);
        vc->window()->resize(1100, 760);
        vc->window()->show();
        // Gives the engine up to 20 seconds. The outcome is not looked at here, because SetUp
        // asserts engineStarted() right after and fails the test there.
        kstest::waitUntil([] { return vc->engineStarted(); }, 20000);
        // A copy is kept because SetUp empties the recorder before the test body runs, and one
        // test still needs to see what was shown during the start.
        startupAlerts = alerts->texts();
    }
    // The program goes first, while the recorder and the folder it may still use exist; deleting
    // the QTemporaryDir then removes the files from disk. After a skipped SetUp the pointers are
    // still null, and deleting null does nothing, so TearDown needs no check of its own.
    static void dropDesk() {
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
        // Each test starts with nothing recorded and no answers queued. An answer left over from
        // an earlier step would be given to the wrong question.
        alerts->shown.clear();
        alerts->buttonAnswers.clear();
        alerts->pathAnswers.clear();
    }
    void TearDown() override { dropDesk(); }

    static ControllerList& strips() { return ChannelStripManager::sharedInstance().channelStripControllers(); }
    static RemoteClientManager& clientSlots() { return RemoteClientManager::sharedInstance(); }

    // Writes a JSON document as a property list with python3's plistlib.
    static QString pythonPlist(const QString& name, const QByteArray& json, const char* format = "xml") {
        const QString path = dir->filePath(name);
        QProcess p;
        // The script gets the target path and format as arguments and the JSON on its standard
        // input. Closing the write channel is what marks the end of that input; without it a
        // reader that waits for the end would hang until the timeout.
        p.start("python3", {kstest::supportScript("plist_from_json.py"), path, format});
        p.write(json);
        p.closeWriteChannel();
        // These are EXPECTs because a fatal assertion cannot be used in a function that returns a
        // value. The path is therefore returned even after a failed conversion, and the following
        // open shows the consequence.
        EXPECT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return path;
    }
    // Queues the path that the file panel will answer with and then runs the normal Open command.
    // The result says whether the audio engine is listening afterwards, not whether the file was
    // accepted: a refused file also gives true. Tests must look at the alerts, the path or the
    // strips to learn how the open went.
    static bool open(const QString& path) {
        alerts->pathAnswers << path;
        vc->openDocument();
        return KSAudioEngine::sharedInstance().isListening();
    }
    static QByteArray showJson(const QString& extra) {
        // The extra text lands directly after the snapshots array, inside the outer object, so it
        // has to be empty or begin with a comma. Without it the show has no outputChannel,
        // selectedSnapshot or clients key, which is how tests reach the defaults for these.
        return QString(R"({"chanList": [
            {"name": "Anna", "csID": 1001, "audioInput": 0, "linkGroup": "None", "panel": "A"},
            {"name": "Ben", "csID": 1002, "audioInput": 1, "linkGroup": "None", "panel": "B"}],
          "snapshots": [
            {"title": "One", "orderIndex": 0, "midiB1": 0, "midiB2": 0, "midiCommand": 0, "midiChannel": 0,
             "groupNames": ["G1","G2","G3","G4","G5","G6","G7","G8"], "channelSettings": [{"csID": 1001, "groupIndex": 1}]},
            {"title": "Two", "orderIndex": 1, "midiB1": 0, "midiB2": 0, "midiCommand": 0, "midiChannel": 0,
             "groupNames": ["H1","H2"], "channelSettings": []}]%1})")
            .arg(extra)
            .toUtf8();
    }

    // Static because buildDesk and dropDesk are static and the capture-free lambda in buildDesk
    // reads vc. The program owns the view controller, so vc is just cleared when the program is
    // deleted.
    static inline AppComposition* program = nullptr;
    static inline ViewController* vc = nullptr;
    static inline RecordingAlerts* alerts = nullptr;
    static inline QTemporaryDir* dir = nullptr;
    static inline QString previous;
    static inline QStringList startupAlerts;
};

TEST_F(ShowFileFlow, AnUnreadablePreviousShowIsRefusedAndNeverOverwritten) {
    ASSERT_EQ(startupAlerts.size(), 1) << startupAlerts.join("\n").toStdString();
    EXPECT_TRUE(startupAlerts[0].startsWith("The show file \"Broken show.ksf2\" could not be opened"));
    EXPECT_EQ(vc->window()->windowTitle(), "Kestrune - Untitled");
    EXPECT_TRUE(vc->currentPath().isEmpty());
    // Save now asks for a path; cancelling the panel changes nothing.
    vc->save();
    EXPECT_TRUE(vc->currentPath().isEmpty());
    // The file is read back as raw bytes, since any rewrite, even a correct property list, would
    // count as overwriting it.
    QFile f(previous);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("this is not a property list"));
}

TEST_F(ShowFileFlow, PythonWrittenShowOpensAndRoundTrips) {
    // The output values below depend on this count: 6 is the last monitor pair and 7 the last slot
    // pair of an eight-channel device.
    ASSERT_EQ(KSAudioEngine::sharedInstance().outputChannels(), 8);
    for (const char* format : {"xml", "binary"}) {
        // The name has a letter outside ASCII on purpose, so the path has to survive the trip
        // through python3, the window title and the stored defaults. The show is opened once from
        // XML and once from the binary format and has to give the same result.
        const QString path = pythonPlist(QString("Sh\u00f6w %1.ksf2").arg(format),
                                         showJson(R"(, "outputChannel": 6, "selectedSnapshot": 1,
              "clients": [{"name": "Drums", "audioOutput": 3, "controllers": [{"name": "Ben", "csID": 1002, "audioInput": 1}]},
                          {"name": "Bass", "audioOutput": 2, "controllers": []},
                          {"name": "Keys", "audioOutput": -1, "controllers": []},
                          {"name": "Vox", "audioOutput": 7, "controllers": []},
                          {"name": "Master", "audioOutput": -1, "controllers": []}])"),
                                         format);
        ASSERT_TRUE(open(path));
        EXPECT_TRUE(alerts->texts().isEmpty()) << alerts->texts().join("\n").toStdString();
        EXPECT_EQ(vc->window()->windowTitle(), QString("Kestrune - Sh\u00f6w %1").arg(format));
        EXPECT_EQ(vc->currentPath(), path);
        EXPECT_EQ(UserDefaults::standard().value("PreviousShowFile").toString(), path);
        ASSERT_EQ(strips().size(), 2u);
        EXPECT_EQ(strips()[0]->model().name(), "Anna");
        EXPECT_EQ(strips()[1]->csID(), 1002);
        EXPECT_EQ(KSAudioEngine::sharedInstance().outputChannel(), 6);
        EXPECT_EQ(clientSlots().client(0)->clientName(), "Drums");
        EXPECT_EQ(clientSlots().client(0)->audioOutput(), 3);
        EXPECT_EQ(clientSlots().client(1)->audioOutput(), -1);  // an even right channel is no pair
        EXPECT_EQ(clientSlots().client(3)->audioOutput(), 7);
        ASSERT_EQ(clientSlots().client(0)->channelStripControllers().size(), 1u);
        EXPECT_EQ(SnapshotManager::indexOfSelectedSnapshot(), 1);
        // The second snapshot's two group names were made the full set.
        EXPECT_EQ(SnapshotManager::sharedInstance().snapshots()[1]->groupNames().size(), Snapshot::defaultGroupNames().size());
    }

    // Save As, then Open of that file gives the same show.
    const PlistValue before = vc->settingsDictionary();
    const QString copy = dir->filePath("copy.ksf2");
    alerts->pathAnswers << copy;
    vc->saveAs();
    EXPECT_EQ(vc->window()->windowTitle(), "Kestrune - copy");
    // Changes the program after saving, so that the comparison can succeed only if Open really
    // reads the copy back. Without this step an Open that did nothing would pass as well.
    strips()[0]->model().setName("Changed");
    ASSERT_TRUE(open(copy));
    const PlistValue after = vc->settingsDictionary();
    for (const char* key : {"chanList", "outputChannel", "clients", "selectedSnapshot", "snapshots"})
        EXPECT_EQ(after.value(key), before.value(key)) << key;
    // python3's plistlib reads what the program wrote.
    QProcess p;
    // Reads the file with a second, independent implementation. The expected line is the first
    // strip's name, the output 6 and the count of five client slots.
    p.start("python3", {"-c", "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                              "print(d['chanList'][0]['name'], d['outputChannel'], len(d['clients']))",
                        copy});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.readAllStandardOutput().trimmed(), "Anna 6 5");
}

TEST_F(ShowFileFlow, OutputChannelAndSelectedSnapshotTables) {
    struct Out {
        QString value;
        int expected;
        QString alert;
    };
    const QString tail = " are not available in current hardware (8 channels available)!. Output is now set to channels 1-2.";
    // The alert names the file's value and the one after it, so 7 is reported as 7-8. Numbers that
    // do not fit the device fall back to output 0 with an alert. Text is no number at all: the
    // check has already dropped the key by then, so the output is 0 and nothing is shown.
    for (const Out& o : {Out{"6", 6, ""}, Out{"7", 0, "Output channels in file (7-8)" + tail},
                         Out{"8", 0, "Output channels in file (8-9)" + tail}, Out{"\"six\"", 0, ""}}) {
        alerts->shown.clear();
        ASSERT_TRUE(open(pythonPlist("out.ksf2", showJson(", \"outputChannel\": " + o.value))));
        EXPECT_EQ(KSAudioEngine::sharedInstance().outputChannel(), o.expected) << o.value.toStdString();
        EXPECT_EQ(alerts->texts().join("|"), o.alert) << o.value.toStdString();
    }
    struct Sel {
        QString json;
        int expected;
    };
    // With two snapshots the valid indexes are 0 and 1, and everything else ends at 0. The first
    // case leaves 1 selected, so the -1 after it proves that a bad value resets the selection
    // instead of keeping the old one. A boolean is not taken as the number 1.
    for (const Sel& s : {Sel{", \"selectedSnapshot\": 1", 1}, Sel{", \"selectedSnapshot\": -1", 0},
                         Sel{", \"selectedSnapshot\": 2", 0}, Sel{"", 0}, Sel{", \"selectedSnapshot\": true", 0}}) {
        ASSERT_TRUE(open(pythonPlist("sel.ksf2", showJson(s.json))));
        EXPECT_EQ(SnapshotManager::indexOfSelectedSnapshot(), s.expected) << s.json.toStdString();
    }
}

TEST_F(ShowFileFlow, ClientsSectionsOfTheWrongLengthAreRebuiltAndLegacyEntriesRead) {
    // One entry instead of five makes the section unusable, so the copies in the slots come from
    // the strip list: both strips, in the same order, and not the empty list that the entry "Only"
    // carried.
    ASSERT_TRUE(open(pythonPlist("short.ksf2", showJson(R"(, "clients": [{"name": "Only", "controllers": []}])"))));
    for (int s = 0; s < 4; ++s) {
        const ControllerList& copies = clientSlots().client(s)->channelStripControllers();
        ASSERT_EQ(copies.size(), 2u) << s;
        EXPECT_EQ(copies[0]->csID(), 1001) << s;
        EXPECT_EQ(copies[1]->csID(), 1002) << s;
    }
    // Legacy slot entries: the copies as a bare list, the name by slot.
    ASSERT_TRUE(open(pythonPlist("legacy.ksf2", showJson(R"(, "clients": [[{"name": "Ben", "csID": 1002}], [], [], [], []])"))));
    // Five bare lists do have the right length, so this section is used and not rebuilt. That
    // shows in slot 0, which holds Ben alone, where a rebuild would have given it Anna too. A bare
    // list has no room for a name, so slot index 0 gives "Client 1".
    EXPECT_EQ(clientSlots().client(0)->clientName(), "Client 1");
    ASSERT_EQ(clientSlots().client(0)->channelStripControllers().size(), 1u);
    EXPECT_EQ(clientSlots().client(0)->channelStripControllers()[0]->csID(), 1002);
}

TEST_F(ShowFileFlow, AFailedOpenOrWriteKeepsTheCurrentFile) {
    const QString good = pythonPlist("Good.ksf2", showJson(""));
    ASSERT_TRUE(open(good));
    const QString broken = dir->filePath("broken.ksf2");
    // Two ways to fail: bytes that do not parse, and a well-formed property list whose root is an
    // array where a show needs a dictionary. Both must end in the same alert.
    for (const QByteArray& bytes : {QByteArray("garbage"), QByteArray(plist::toXml(PlistValue::array()))}) {
        QFile f(broken);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        alerts->shown.clear();
        ASSERT_TRUE(open(broken));
        ASSERT_EQ(alerts->shown.size(), 1);
        EXPECT_TRUE(alerts->lastText().startsWith("The show file \"broken.ksf2\" could not be opened"));
        EXPECT_EQ(vc->currentPath(), good);
        EXPECT_EQ(vc->window()->windowTitle(), "Kestrune - Good");
        EXPECT_EQ(strips().size(), 2u);
    }
    // More strips than the list holds: refused, the current file stays.
    PlistValue many = PlistValue::array();
    // One more than the limit of 128. The csIDs run from 1 to 129 without repeats, so the count is
    // the only thing to object to.
    for (int i = 0; i < 129; ++i) many.append(PlistValue::dictionary({{"name", PlistValue("x")}, {"csID", PlistValue::integer(i + 1)}}));
    const QString big = dir->filePath("big.ksf2");
    ASSERT_TRUE(plist::writeFile(big, PlistValue::dictionary({{"chanList", many}})));
    alerts->shown.clear();
    ASSERT_TRUE(open(big));
    EXPECT_EQ(alerts->texts(), QStringList{"The file holds 129 channel strips; at most 128 are supported."});
    EXPECT_EQ(vc->currentPath(), good);
    EXPECT_EQ(strips().size(), 2u);

    // A write into a folder that does not exist says so and changes nothing.
    alerts->shown.clear();
    alerts->pathAnswers << dir->filePath("no/such/folder/new.ksf2");
    vc->saveAs();
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_TRUE(alerts->lastText().startsWith("The show could not be saved to")) << alerts->lastText().toStdString();
    EXPECT_EQ(vc->currentPath(), good);
    EXPECT_EQ(vc->window()->windowTitle(), "Kestrune - Good");
}

TEST_F(ShowFileFlow, KsfConversionAsksWritesBesideItAndNeverOverwritesUnasked) {
    // The first strip sets the old keys in full, the second lacks a name and a device, and the
    // third has a group number beyond the range. None of them has a csID or an audio input, so the
    // conversion must provide both.
    const QString ksf = pythonPlist("Old show.ksf", R"({"chanList": [
        {"channelName": "Vox", "channelPan": 20, "rfDisabled": true, "detectionDisabled": false, "deviceName": "RX 1", "groupIndex": 2},
        {"channelPan": -5, "groupIndex": 0},
        {"channelName": "Gtr", "groupIndex": 9}],
      "groupList": [{"groupName": "Band"}, {"groupName": "Choir"}]})");
    // The converted show goes into the same folder with a 2 added to the whole name, here "Old
    // show.ksf2".
    const QString target = ksf + "2";
    const QString question = QString::fromUtf8(ViewController::kConvertQuestion) + "\n\n" +
                             QString::fromUtf8(ViewController::kConvertInfo);

    // Cancel: nothing changes, nothing is written.
    const QString titleBefore = vc->window()->windowTitle();
    const size_t stripsBefore = strips().size();
    // Button answers are positions in the alert's button list. With "Convert" and "Cancel" the 1
    // means Cancel.
    alerts->buttonAnswers << 1;
    ASSERT_TRUE(open(ksf));
    ASSERT_EQ(alerts->texts(), QStringList{question});
    EXPECT_EQ(alerts->shown[0].buttons, (QStringList{"Convert", "Cancel"}));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(vc->window()->windowTitle(), titleBefore);
    EXPECT_EQ(strips().size(), stripsBefore);

    // Convert.
    alerts->shown.clear();
    // No answer is queued this time, and the recorder then answers with the first button, Convert.
    ASSERT_TRUE(open(ksf));
    ASSERT_EQ(alerts->texts().size(), 2) << alerts->texts().join("\n").toStdString();
    EXPECT_EQ(alerts->texts()[1], QString("New file created with filename %1. Please check all your settings.").arg(target));
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(vc->window()->windowTitle(), "Kestrune - Old show");
    EXPECT_EQ(vc->currentPath(), target);
    EXPECT_EQ(UserDefaults::standard().value("PreviousShowFile").toString(), target);
    ASSERT_EQ(strips().size(), 3u);
    const ChannelStripModel& vox = strips()[0]->model();
    EXPECT_EQ(vox.name(), "Vox");
    EXPECT_EQ(vox.pan(), 20);
    // The old file stores the opposite sense: rfDisabled true becomes a switched-off warning, and
    // detectionDisabled false becomes scpEnabled true.
    EXPECT_FALSE(vox.rfWarnEnabled());
    EXPECT_TRUE(vox.scpEnabled());
    EXPECT_EQ(vox.wirelessName(), "RX 1");
    // A strip without a name gets a single space, not an empty string, and one without a device
    // gets the text "No device".
    EXPECT_EQ(strips()[1]->model().name(), " ");
    EXPECT_EQ(strips()[1]->model().wirelessName(), "No device");
    // The input follows from the position in the list, so the third strip gets input 2.
    EXPECT_EQ(strips()[2]->model().audioInput(), 2);
    const Snapshot* snap = SnapshotManager::sharedInstance().currentSnapshot();
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->groupNames().size(), Snapshot::defaultGroupNames().size());
    // The two names from the file take the first places and the list still has the full length, as
    // with short lists in a ksf2.
    EXPECT_EQ(snap->groupNames().mid(0, 2), (QStringList{"Band", "Choir"}));
    ASSERT_EQ(snap->channelSettings().size(), 1u);  // 0 and 9 are no group
    // The setting must carry the csID that the conversion gave to Vox; with another number the
    // group would not find its strip.
    EXPECT_EQ(snap->channelSettings()[0].csID, vox.csID());
    EXPECT_EQ(snap->channelSettings()[0].groupIndex, 2);
    // The written "clients" section carries the converted values.
    const std::optional<PlistValue> written = plist::readFile(target);
    ASSERT_TRUE(written);
    // Looks at the file and not at the running program, because a show whose slots were filled
    // only after writing would look right on screen and still be wrong on disk.
    const PlistValue copies = written->value("clients").at(0).value("controllers");
    ASSERT_EQ(copies.size(), 3);
    EXPECT_EQ(copies.at(0).value("name").toString(), "Vox");
    EXPECT_EQ(copies.at(0).value("wirelessName").toString(), "RX 1");

    // Converting again: the existing ksf2 is replaced only when asked.
    const QByteArray kept = [&] { QFile f(target); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    alerts->shown.clear();
    alerts->buttonAnswers << 0 << 1;  // Convert, then do not replace
    ASSERT_TRUE(open(ksf));
    ASSERT_EQ(alerts->texts().size(), 2);
    EXPECT_EQ(alerts->texts()[1], QString("The file %1 already exists. Do you want to replace it?").arg(target));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), kept);

    // A ksf that cannot be read creates nothing.
    const QString unreadable = dir->filePath("bad.ksf");
    QFile b(unreadable);
    b.open(QIODevice::WriteOnly);
    b.write("nope");
    b.close();
    alerts->shown.clear();
    ASSERT_TRUE(open(unreadable));
    // The conversion question comes before the file is read, so a bad ksf gives two alerts: the
    // question, answered with Convert by default, and then the refusal.
    ASSERT_EQ(alerts->texts().size(), 2);
    EXPECT_TRUE(alerts->texts()[1].startsWith("The ksf file \"bad.ksf\" could not be read"));
    EXPECT_FALSE(QFileInfo::exists(unreadable + "2"));
    EXPECT_EQ(vc->currentPath(), target);
    EXPECT_EQ(strips().size(), 3u);
}

// Posts the kind of notification that a click produces. The sender decides whose strips are meant:
// "master" for the desk, an address for a client, and with no sender the key is left out instead
// of being sent empty. The tests check states right after the call, so they rely on the handlers
// running before post returns.
void post(const char* name, int64_t id, const std::optional<QString>& sender) {
    QVariantMap info{{"index", QVariant::fromValue<qlonglong>(id)}};
    if (sender) info.insert("sender", *sender);
    NotificationCenter::defaultCenter().post(name, info);
}

TEST_F(ShowFileFlow, ClicksFromUnboundAddressesWhileLockedOrOnUnknownStripsDoNothing) {
    ASSERT_TRUE(open(pythonPlist("clicks.ksf2", showJson(""))));
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    // Set by hand because the settings are one shared object, and the meaning of a click depends
    // on solo mode and on the selected tool.
    settings.soloOn = true;
    settings.selectedTool = 0;
    ChannelStripController& anna = *strips()[0];
    post("CSClicked", 1001, QString("master"));
    ASSERT_EQ(anna.state().channelState(), ChannelStateActive);

    // An address no slot holds: not a click and not a long click on the desk.
    post("CSClicked", 1002, QString("10.9.9.9"));
    post("CSLongClicked", 1001, QString("10.9.9.9"));
    EXPECT_EQ(anna.state().channelState(), ChannelStateActive);
    EXPECT_EQ(strips()[1]->state().channelState(), ChannelStateOff);
    // A bound address acts on its own slot only.
    clientSlots().client(2)->addIpAddress("10.0.0.3");
    post("CSClicked", 1002, QString("10.0.0.3"));
    EXPECT_EQ(strips()[1]->state().channelState(), ChannelStateOff);
    ChannelStripController* copy = ViewController::controllerWithCSID(1002, clientSlots().client(2)->channelStripControllers());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->state().channelState(), ChannelStateActive);
    clientSlots().client(2)->removeIpAddress("10.0.0.3");

    // Locked: the desk's clicks (tiles and arrow keys) do nothing.
    vc->lock(true);
    post("CSClicked", 1002, QString("master"));
    post("CSLongClicked", 1001, QString("master"));
    EXPECT_EQ(anna.state().channelState(), ChannelStateActive);
    EXPECT_EQ(strips()[1]->state().channelState(), ChannelStateOff);
    vc->lock(false);
    post("CSClicked", 1002, QString("master"));
    // Solo mode is on, so the click on Ben that now gets through also switches Anna off. This
    // shows that the lock held back the whole action and not just part of it.
    EXPECT_EQ(anna.state().channelState(), ChannelStateOff);
    EXPECT_EQ(strips()[1]->state().channelState(), ChannelStateActive);
    // A MIDI pad's long click (no sender) still acts on the desk.
    post("CSLongClicked", 1001, std::nullopt);
    EXPECT_EQ(anna.state().channelState(), ChannelStateHardSolo);
    vc->soloHardClearClicked();

    // Edit mode: an unknown csID opens no editor; a known one does.
    settings.editMode = true;
    // Counts the editors below the window. Comparing with the count beforehand keeps the check
    // independent of any that were there already.
    auto editors = [] { return vc->window()->findChildren<EditChannelStripViewController*>().size(); };
    const qsizetype before = editors();
    post("CSClicked", 424242, QString("master"));
    EXPECT_EQ(editors(), before);
    post("CSClicked", 1001, QString("master"));
    EXPECT_EQ(editors(), before + 1);
    settings.editMode = false;
    // The editor opened above is removed by hand. findChildren returns a list of its own, so
    // deleting the widgets does not disturb the loop.
    for (auto* e : vc->window()->findChildren<EditChannelStripViewController*>()) delete e;
}

TEST_F(ShowFileFlow, SoloModeClickTableWithLinkGroupsHardSolosAndTools) {
    // A and B share link group "2", C and D are linked to nothing.
    ASSERT_TRUE(open(pythonPlist("links.ksf2", R"({"chanList": [
        {"name": "A", "csID": 1, "linkGroup": "2"}, {"name": "B", "csID": 2, "linkGroup": "2"},
        {"name": "C", "csID": 3, "linkGroup": "None"}, {"name": "D", "csID": 4, "linkGroup": "None"}]})")));
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    settings.selectedTool = 0;
    // Mind the two ways of counting: state takes a position from 0, click takes a csID from 1. So
    // click(4) acts on the strip that state(3) reports, which is D.
    auto state = [](int i) { return strips()[size_t(i)]->state().channelState(); };
    auto click = [](int64_t id) { post("CSClicked", id, QString("master")); };
    RemoteClient* master = clientSlots().client(RemoteClientManager::MasterClientSlot);

    // Solo mode on: a click on a link partner keeps the group; another strip clears it.
    settings.soloOn = true;
    click(4);
    ASSERT_EQ(state(3), ChannelStateActive);
    click(1);
    EXPECT_EQ(state(0), ChannelStateActive);
    EXPECT_EQ(state(1), ChannelStateActive);  // the link partner is spared
    EXPECT_EQ(state(3), ChannelStateOff);
    post("CSLongClicked", 3, QString("master"));
    ASSERT_EQ(state(2), ChannelStateHardSolo);
    // groupStates is changed in a copy and handed back through the setter. One group is active and
    // one hard, so the next click has to tell them apart, just as it does between the linked pair
    // and the hard solo on C.
    std::vector<int> groups = master->groupStates();
    groups[0] = GroupStateActive;
    groups[1] = GroupStateHard;
    master->setGroupStates(groups);
    click(4);
    EXPECT_EQ(state(0), ChannelStateOff);
    EXPECT_EQ(state(1), ChannelStateOff);
    EXPECT_EQ(state(2), ChannelStateHardSolo);  // hard solos stay
    EXPECT_EQ(state(3), ChannelStateActive);
    EXPECT_EQ(master->groupStates()[0], GroupStateOff);
    EXPECT_EQ(master->groupStates()[1], GroupStateHard);
    EXPECT_EQ(ChannelStripManager::sharedInstance().previouslyClickedChannel(), "D(1)");

    // Solo mode off: other strips and the groups stay.
    settings.soloOn = false;
    // The click before switched group 0 off, so the prepared states are put back first. Otherwise
    // there would be nothing left to show that a click outside solo mode spares the groups.
    master->setGroupStates(groups);
    click(1);
    EXPECT_EQ(state(3), ChannelStateActive);
    EXPECT_EQ(master->groupStates()[0], GroupStateActive);
    settings.soloOn = true;
    // Clears D, still active from before, because the check for tool 1 below expects it to be off
    // and would otherwise fail for the wrong reason.
    vc->soloHardClearClicked();

    // Tool 1: the desk's click changes no solo, a bound client's click still does.
    settings.selectedTool = 1;
    click(4);
    EXPECT_EQ(state(3), ChannelStateOff);
    clientSlots().client(1)->addIpAddress("10.0.0.2");
    // The tool belongs to the desk. The client's click reaches the copy of D in slot 1, and the
    // desk's own D stays off.
    post("CSClicked", 4, QString("10.0.0.2"));
    EXPECT_EQ(ViewController::controllerWithCSID(4, clientSlots().client(1)->channelStripControllers())->state().channelState(),
              ChannelStateActive);
    EXPECT_EQ(state(3), ChannelStateOff);
    clientSlots().client(1)->removeIpAddress("10.0.0.2");
    // Tool 2: the performer window follows and the strip is soloed.
    settings.selectedTool = 2;
    click(4);
    EXPECT_EQ(state(3), ChannelStateActive);
    settings.selectedTool = 0;
    vc->soloHardClearClicked();
}

TEST_F(ShowFileFlow, PreferencesFileExportImportAndMenuItems) {
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    UserDefaults& d = UserDefaults::standard();
    // Sets one value that goes to the chat section and one that goes to the general section, so
    // the exported file can be checked for both.
    d.setValue("CB 1", PlistValue("Check mic"));
    settings.bufferLength = 256;
    const QString kpf = dir->filePath("desk.kpf");
    alerts->pathAnswers << kpf;
    vc->exportPreferences();
    QProcess p;
    p.start("python3", {"-c", "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                              "print(sorted(d), d['chat']['CB 1'], d['general']['bufferLen'])",
                        kpf});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.readAllStandardOutput().trimmed(), "['chat', 'color', 'general'] Check mic 256");

    // Importing: only the stores' known keys, kinds and ranges are taken.
    const QString other = pythonPlist("other.kpf", R"({"general": {"bufferLen": 1024, "actAsClient": true},
        "chat": {"CB 1": "From the other desk", "PreviousShowFile": "/etc/passwd"}})");
    alerts->pathAnswers << other;
    vc->importPreferences();
    EXPECT_TRUE(alerts->texts().isEmpty()) << alerts->texts().join("\n").toStdString();
    EXPECT_EQ(settings.bufferLength, 1024);  // the fifth entry of the one list
    EXPECT_FALSE(settings.actAsClient);
    EXPECT_EQ(d.value("CB 1").toString(), "From the other desk");
    EXPECT_NE(d.value("PreviousShowFile").toString(), "/etc/passwd");
    // 100 is a number but not one of the offered buffer lengths, so the 1024 from the last import
    // stays.
    alerts->pathAnswers << pythonPlist("odd.kpf", R"({"general": {"bufferLen": 100}})");
    vc->importPreferences();
    EXPECT_EQ(settings.bufferLength, 1024);
    // Junk bytes and a property list with an array as its root: neither yields the dictionary of
    // sections that an import needs, and both give the same alert.
    for (const QByteArray& bytes : {QByteArray("junk"), plist::toXml(PlistValue::array())}) {
        QFile f(dir->filePath("junk.kpf"));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        alerts->shown.clear();
        alerts->pathAnswers << dir->filePath("junk.kpf");
        vc->importPreferences();
        EXPECT_EQ(alerts->texts(), QStringList{"Problem importing settings!"});
    }
    settings.bufferLength = 128;

    // Edit mode and the lock from the menu.
    const QString status = vc->header()->rightLabel()->text();
    vc->editModeAction()->trigger();
    EXPECT_TRUE(settings.editMode);
    EXPECT_EQ(vc->header()->rightLabel()->text(), "EDIT MODE ON");
    vc->editModeAction()->trigger();
    EXPECT_FALSE(settings.editMode);
    EXPECT_EQ(vc->header()->rightLabel()->text(), status);
    // Clearing the preferences, cancelled: everything stays.
    alerts->shown.clear();
    // Position 1 is Cancel here. The defaults and the listening engine checked below show that
    // neither half of the command, clearing or quitting, took place.
    alerts->buttonAnswers << 1;
    vc->clearUserDefaultsAndQuit();
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown[0].text, QString::fromUtf8(ViewController::kClearPreferencesQuestion));
    EXPECT_EQ(alerts->shown[0].buttons, (QStringList{"Quit", "Cancel"}));
    EXPECT_EQ(d.value("CB 1").toString(), "From the other desk");
    EXPECT_TRUE(KSAudioEngine::sharedInstance().isListening());

    vc->lockAction()->trigger();
    EXPECT_TRUE(vc->view()->isLocked());
    // The menu text names what the next trigger will do, so it reads "Unlock" while the view is
    // locked.
    EXPECT_EQ(vc->lockAction()->text(), "Unlock");
    vc->lockAction()->trigger();
    EXPECT_FALSE(vc->view()->isLocked());
    EXPECT_EQ(vc->lockAction()->text(), "Lock");
}

}  // namespace
