// The desktop start-up against the JACK dummy server: device window,
// countdown, engine start, the once-a-second tick, clicks, the lock and quit.
// Each test starts a desk of its own (the program's owner, with the main
// window controller) and takes it down after.

#include "app/Alerts.h"
#include "app/AppComposition.h"
#include "app/EngineBridge.h"
#include "app/ClientsViewController.h"
#include "app/KestruneWindow.h"
#include "app/MainHeaderView.h"
#include "app/MainWindowView.h"
#include "app/PlayerListViewController.h"
#include "app/PlayerViewController.h"
#include "app/ViewController.h"
#include "audio/KSAudioEngine.h"
#include "chat/ChatController.h"
#include "chat/ChatManager.h"
#include "chat/ChatTestSupport.h"
#include "support/TestProgram.h"
#include "chat/OSCManager.h"
#include "clients/ClientManager.h"
#include "clients/RemoteClient.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelState.h"
#include "core/ChannelStripManager.h"
#include "app/EngineTimers.h"
#include "core/FileLogger.h"
#include "platform/Clock.h"
#include "platform/JackClient.h"
#include "core/UserSettingsManager.h"
#include "performers/PlayerManager.h"
#include "snapshots/SnapshotManager.h"
#include "views/GroupButton.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/ClientPeer.h"
#include "support/DeskLaunch.h"
#include "support/JackMidiCard.h"
#include "support/JackNotices.h"
#include "support/LoopbackClient.h"
#include "support/TestSupport.h"
#include "views/ChannelStrip.h"
#include "views/ChannelStripViewController.h"
#include "views/EAGLView.h"
#include "views/EditChannelStripViewController.h"
#include "views/LongClickButton.h"
#include "views/ToolSelector.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessListViewController.h"
#include "wireless/WirelessManager.h"

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QCheckBox>
#include <QMouseEvent>
#include <QComboBox>
#include <QPointer>
#include <QDir>
#include <QFontMetricsF>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QLineEdit>
#include <QProcess>
#include <QTableWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

using namespace ks;

namespace {

// A performer window link with no widget behind it. It reports itself open, names the strip in its
// index field as the shown one and records the last receiver line it was given, so a test can read
// what updateWarnings wrote. Its starting text differs from any line the tests expect, which tells
// "not called" from "called with an empty line".
class FakePerformerWindow : public PerformerWindowLink {
public:
    bool isClosed() const override { return false; }
    int channelIndex() const override { return index; }
    void setReceiverLine(const QString& text) override { line = text; }
    int index = 0;
    QString line = QStringLiteral("(unchanged)");
};

// Builds a running desk in SetUp and takes it down in TearDown. The members are static because
// buildDesk and the lambdas without a capture, such as the load source, reach them directly. What
// can be seen only during start-up (title, countdown, device count, preselected input, the two
// flags read at creation) is stored here for the test bodies, since the engine already runs by the
// time they begin. Note that load is not reset between tests.
class MainWindowFlow : public ::testing::Test {
protected:
    // A desk of its own for each test: the test's program gives way to it.
    static void buildDesk() {
        kstest::dropProgram();
        // Made before the program and deleted after it, so an alert raised while starting up is
        // recorded and the object outlives everything that could raise one.
        alerts = new RecordingAlerts;
        // An empty show kept from an earlier session, the stored devices and
        // automatic launch after 5 s.
        const QString show = QDir::homePath() + "/Untitled.ksf2";
        plist::writeFile(show, PlistValue::dictionary());
        UserDefaults& d = UserDefaults::standard();
        kstest::storeUnattendedLaunch(d, show);
        // The launch choice and the show path must be stored before the composition below is
        // constructed, because the start-up under test is the unattended one that runs from them.
        d.synchronize();
        program = new AppComposition(kstest::deskOptions());
        vc = program->viewController();
        // Both flags are read straight after construction, while no window has been shown and no
        // device chosen. Read any later they would prove nothing, as starting the engine could
        // have switched them on.
        levelTickAtCreation = EngineTimers::sharedInstance().levelTickRunning();
        bridgeStartedAtCreation = EngineBridge::sharedInstance().isStarted();
        // Countdown interval and load source go in before the window is shown, since the first
        // showing is what brings up the device window and starts the countdown.
        vc->setCountdownInterval(30);
        // The lambda reads the static member at each call, so a test that assigns load sees the
        // new figure at the next updateWarnings without setting a source again.
        vc->setLoadSource([] { return load; });
        vc->window()->resize(1100, 760);
        titleBeforeStart = vc->window()->windowTitle();
        vc->window()->show();
        // Leaves early if the device window does not appear, because the lines below would use a
        // null or hidden window. The test body still runs after this return, and its own
        // expectations report that the start went wrong.
        if (!kstest::waitUntil([] { return vc->preferencesWindow() && vc->preferencesWindow()->isVisible(); })) return;
        PreferencesViewController* p = vc->preferencesWindow();
        // Taken while the device window is up and waiting; once the engine has started the window
        // has handed its choice over and these answers would no longer describe the start.
        countdownSeen = p->isCountingDown();
        deviceCount = p->inputDevices()->count();
        preselectedInput = p->inDeviceUID();
        p->grab().save(kstest::outputDir("app") + "/main_window_flow_device_window.png");
        // Waits with a longer limit than the 5000 used elsewhere, as the countdown has to run out
        // and the JACK client has to open before the engine counts as started.
        kstest::waitUntil([] { return vc->engineStarted(); }, 30000);
    }
    static void dropDesk() {
        // The program goes first because vc belongs to it and must not be used afterwards, hence
        // the null. After a skipped SetUp both pointers are still null, and deleting null does
        // nothing, so TearDown needs no check of its own.
        delete program;
        program = nullptr;
        vc = nullptr;
        delete alerts;
        alerts = nullptr;
    }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at this point, so no desk is built and the test body does
        // not run either; the test counts as skipped, not failed.
        if (!kstest::jackServerRunning()) GTEST_SKIP() << "no JACK server (JACK_DEFAULT_SERVER)";
        buildDesk();
    }
    void TearDown() override { dropDesk(); }

    // Hands out the manager's own list by reference, so size() and the indices used in the tests
    // follow strips being added, moved or reloaded. Positions can therefore change within a test;
    // the csID is what identifies a strip across a reorder.
    static ControllerList& strips() { return ChannelStripManager::sharedInstance().channelStripControllers(); }

    static inline AppComposition* program = nullptr;
    static inline bool levelTickAtCreation = false;
    static inline bool bridgeStartedAtCreation = false;
    static inline ViewController* vc = nullptr;
    static inline RecordingAlerts* alerts = nullptr;
    static inline int load = 0;
    static inline QString titleBeforeStart;
    static inline bool countdownSeen = false;
    static inline int deviceCount = 0;
    static inline QString preselectedInput;
};

// Compares what buildDesk stored during the start with the state the running desk has reached. The
// show file holds an empty dictionary, yet the desk ends up with one strip, which several later
// tests rely on when they use strips()[0] without creating any.
TEST_F(MainWindowFlow, FirstRunReachesTheMainWindowAfterTheCountdown) {
    EXPECT_EQ(titleBeforeStart, "Kestrune - Untitled");
    EXPECT_TRUE(countdownSeen);
    EXPECT_GE(deviceCount, 1);
    EXPECT_EQ(preselectedInput, "system");
    EXPECT_TRUE(alerts->texts().isEmpty()) << alerts->texts().join("\n").toStdString();
    EXPECT_TRUE(KSAudioEngine::sharedInstance().isListening());
    EXPECT_TRUE(EngineTimers::sharedInstance().audioTimersRunning());
    EXPECT_EQ(strips().size(), 1u);
    EXPECT_EQ(vc->window()->windowTitle(), "Kestrune - Untitled");
    // The device is the test server's "system" client: as many channels as it captures.
    const int channels = KSAudioEngine::sharedInstance().availableChannels();
    EXPECT_GE(channels, 1);
    // The expected text is built from the engine's channel count rather than a fixed number,
    // because that count depends on how the dummy server was started. With 2 capture channels it
    // reads "2 channels / 48000.00 Hz".
    EXPECT_EQ(vc->header()->rightLabel()->text(), QString("%1 channels / 48000.00 Hz").arg(channels));
    EXPECT_EQ(vc->header()->leftLabel()->text(), "0 clients connected");
    EXPECT_TRUE(vc->warningsTimer()->isActive());
    EXPECT_EQ(vc->warningsTimer()->interval(), 1000);
    // A second showing (after the window was minimised) opens nothing again.
    vc->window()->hide();
    vc->window()->show();
    // Lets pending events run before looking, so that a device window opened by a queued call
    // would have appeared by then. A null pointer and a hidden window both count as "not opened
    // again".
    kstest::spin(50);
    EXPECT_FALSE(vc->preferencesWindow() && vc->preferencesWindow()->isVisible());
}

// Calls updateWarnings directly instead of waiting for the one-second timer, so each change to the
// load or the receiver can be checked at once.
TEST_F(MainWindowFlow, TickColoursTheLoadAndWritesTheReceiverLine) {
    struct Case {
        int load;
        QColor colour;
    };
    // The two loads sit on either side of the limit: 90 still reads in white and 91 is the first
    // value in red.
    for (const Case& c : {Case{90, Qt::white}, Case{91, Qt::red}}) {
        load = c.load;
        vc->updateWarnings();
        EXPECT_EQ(vc->header()->loadLabelColor(), c.colour) << c.load;
        EXPECT_EQ(vc->header()->loadLabel()->text(), QString("Audio Processing Usage %1 %").arg(c.load));
    }

    FakePerformerWindow performer;
    vc->setPlayerViewController(&performer);
    const QString demo = WirelessManager::demoReceiverName();
    // The manager keeps ownership; this plain pointer is good for as long as the device stays in
    // its map. The test changes the receiver's fields through it and lets the tick read them.
    WirelessDevice* rx = WirelessManager::sharedInstance().devices().at(demo).get();
    strips()[0]->model().setWirelessName(demo);
    struct Line {
        int freq, battery, minutes;
        QString text;
    };
    const QString n = "Receiver " + demo;
    // The frequency is held in kHz and shown in MHz with three decimals, so 606000 becomes
    // "606.000 MHz"; -1 leaves the FREQ part out, and the two blanks before it remain. For the
    // battery, -1 means unknown and reads "? %", while -2 reads "0%". The minutes stay at -1 here,
    // so no time replaces the percentage.
    for (const Line& l : {Line{606000, 70, -1, n + " BAT: 70%  FREQ: 606.000 MHz"}, Line{-1, -1, -1, n + " BAT: ? %  "},
                          Line{-1, -2, -1, n + " BAT: 0%  "}}) {
        rx->freq = l.freq;
        rx->battery = l.battery;
        rx->batteryMinutes = l.minutes;
        rx->lastSeen = Clock::now();  // just heard from: a busy machine may not have polled it lately
        vc->updateWarnings();
        EXPECT_EQ(performer.line, l.text);
    }
    strips()[0]->model().setWirelessName("Not a receiver");
    vc->updateWarnings();
    EXPECT_EQ(performer.line, "No wireless receiver assigned");
    // The desk has one strip, so index 7 names none. The tick must leave the line alone in that
    // case instead of reading past the list or writing the "no receiver" text.
    performer.index = 7;  // beyond the strip list: left as it was
    performer.line = "kept";
    vc->updateWarnings();
    EXPECT_EQ(performer.line, "kept");
    // The fake window lives on this function's stack while the warnings timer keeps running, so
    // the controller has to let go of the pointer before the function returns. The other tests
    // that set a fake window end in the same way.
    vc->setPlayerViewController(nullptr);
}

// Every family's extreme battery values, and a receiver gone quiet, read the
// same on the tile, in the performer window's receiver line and in what a
// remote client receives.
TEST_F(MainWindowFlow, ABatteryReadsTheSameOnTheTileTheReceiverLineAndTheClients) {
    ASSERT_GE(strips().size(), 1u);
    auto* tile = dynamic_cast<ChannelStrip*>(strips()[0]->view());
    ASSERT_NE(tile, nullptr);
    // The lists sent to clients are keyed by this id and not by the strip's position, so entryOf
    // searches for it.
    const int64_t id = strips()[0]->model().csID();
    const QString name = "EXTREME RX";
    auto made = std::make_unique<WirelessDevice>();
    made->name = name;
    made->ip = "127.0.0.99";
    made->channel = "1";
    // Ownership moves to the manager, which returns the plain pointer the loop below writes
    // through. The pointer is not used after removeDevice at the end.
    WirelessDevice* rx = WirelessManager::sharedInstance().addDevice(std::move(made));
    ASSERT_NE(rx, nullptr);
    strips()[0]->model().setWirelessName(name);
    FakePerformerWindow performer;
    vc->setPlayerViewController(&performer);

    // Two clients bound to two slots: the lists (encoded once for both)
    // reach each of them.
    kstest::ClientPeer client(ClientManager::sharedInstance().serverPort(), "127.0.0.31");
    // Each peer connects from its own loopback address, which lets two clients on one machine be
    // told apart and bound to different slots.
    kstest::ClientPeer second(ClientManager::sharedInstance().serverPort(), "127.0.0.32");
    ASSERT_TRUE(client.waitFor("ClientNames"));
    ASSERT_TRUE(second.waitFor("ClientNames"));
    // The frame count is taken before sending, and the wait looks only at frames after it. The
    // relay of the client's own ClientID message marks the binding as finished, so lists sent
    // later are meant for a bound client.
    size_t from = client.count();
    const QByteArray bind = client.send(PlistValue::dictionary({{"Command", "ClientID"}, {"Value", PlistValue::integer(0)}}));
    ASSERT_TRUE(client.waitForBody(bind, from));
    size_t secondFrom = second.count();
    const QByteArray bindSecond =
        second.send(PlistValue::dictionary({{"Command", "ClientID"}, {"Value", PlistValue::integer(1)}}));
    ASSERT_TRUE(second.waitForBody(bindSecond, secondFrom));
    // The strip's entry of the last list of this kind after `from`.
    auto entryOf = [&](kstest::ClientPeer& peer, const char* kind, size_t since) -> std::optional<PlistValue> {
        // A list's value holds key and value in turn, so the inner loop goes two items at a time
        // and reads the value at k + 1; the bound keeps an odd last item from being read past the
        // end. Later frames overwrite earlier finds. If no list after the mark mentions the strip,
        // the result stays empty, which the waits below use as "not yet".
        std::optional<PlistValue> out;
        const auto& all = peer.frames();
        for (size_t i = since; i < all.size(); ++i) {
            if (all[i].command() != kind) continue;
            const auto items = all[i].value().items();
            for (size_t k = 0; k + 1 < static_cast<size_t>(items.size()); k += 2)
                if (items[k].toInt() == id) out = items[k + 1];
        }
        return out;
    };
    auto clientEntry = [&](const char* kind, size_t since) { return entryOf(client, kind, since); };

    struct Case {
        const char* family;
        unsigned type;
        int battery, minutes;
        double age;         // seconds since the receiver was last heard
        const char* shown;  // the receiver line's battery form; the tile shows the same figure
        const char* tile;   // "" : no battery on the tile
        int client;
    };
    // Raw values beyond the scale are brought to its ends: 200, 120 and 255 read 100%, while -55,
    // -7 and -2 read 0%. Unknown (-1) stays apart from empty, as "?" on the tile and -1 for
    // clients. A battery time takes the place of the percentage on the desk, so 125 minutes read
    // 2:05, but clients still get the 80. A receiver gone quiet sends -2 whatever its last reading
    // was.
    const Case cases[] = {
        {"3532, battery byte 10", 15, 200, -1, 0, "BAT: 100%", "100%", 100},
        {"3532, battery byte 21", 15, -1, -1, 0, "BAT: ? %", "?", -1},
        {"Sony, battery bits 31", 6, -55, -1, 0, "BAT: 0%", "0%", 0},
        {"Sony, with a battery time", 6, 80, 125, 0, "BAT: 2:05", "2:05", 80},
        {"EM above 100", 5, 120, -1, 0, "BAT: 100%", "100%", 100},
        {"9000, empty transmitter", 12, -2, -1, 0, "BAT: 0%", "0%", 0},
        {"Sound Devices, out of range high", 16, 255, -1, 0, "BAT: 100%", "100%", 100},
        {"Sound Devices, out of range low", 16, -7, -1, 0, "BAT: 0%", "0%", 0},
        {"MRK960 at the limit", 4, 100, -1, 0, "BAT: 100%", "100%", 100},
        {"quiet for 10 s", 12, 50, 90, 10, "can't be found", "", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        rx->deviceType = c.type;
        rx->battery = c.battery;
        rx->batteryMinutes = c.minutes;
        // Puts the last contact back by the case's age. At 10 seconds the receiver counts as
        // quiet, and its battery of 50 and its 90 minutes must both vanish from all three places.
        rx->lastSeen = Clock::now() - c.age;
        // Both marks are taken just before the tick, so an entry left from the previous case
        // cannot satisfy this one. The program's own timer may tick as well, which does no harm
        // because it reads the same receiver values.
        from = client.count();
        secondFrom = second.count();
        vc->updateWarnings();
        EXPECT_EQ(performer.line, QString("Receiver %1 %2  ").arg(name, c.shown));
        EXPECT_EQ(tile->batteryShown(), *c.tile != 0);
        if (*c.tile) EXPECT_EQ(tile->batteryText(), c.tile);
        // Waits for the battery time list and then reads BatteryData without a wait of its own,
        // which relies on the tick sending BatteryData first. The second client is waited for by
        // AntennaData in the same way, which has to come after both battery lists.
        ASSERT_TRUE(kstest::waitUntil([&] { return clientEntry("BatteryTimeData", from).has_value(); }));
        const auto bat = clientEntry("BatteryData", from);
        ASSERT_TRUE(bat.has_value());
        EXPECT_EQ(bat->toInt(), c.client);
        // The time text is expected for a fresh receiver with positive minutes: 125 / 60 is 2 and
        // the remainder is 5, giving "2:05". The quiet case has 90 minutes but an age of 10, so
        // its text is empty.
        EXPECT_EQ(clientEntry("BatteryTimeData", from)->toString(), c.minutes > 0 && c.age == 0 ? "2:05" : "");
        ASSERT_TRUE(kstest::waitUntil([&] { return entryOf(second, "AntennaData", secondFrom).has_value(); }));
        const auto secondBat = entryOf(second, "BatteryData", secondFrom);
        ASSERT_TRUE(secondBat.has_value());
        EXPECT_EQ(secondBat->toInt(), c.client);
        EXPECT_EQ(entryOf(second, "BatteryTimeData", secondFrom), clientEntry("BatteryTimeData", from));
    }
    tile->grab().save(kstest::outputDir("app") + "/battery_quiet_tile.png");
    // The loop ended on the quiet case, so the receiver is made fresh again for a picture of an
    // empty battery rather than of a missing one.
    rx->lastSeen = Clock::now();
    rx->battery = -55;
    rx->batteryMinutes = -1;
    vc->updateWarnings();
    tile->grab().save(kstest::outputDir("app") + "/battery_sony_empty_tile.png");

    // The strip lets go of the receiver before the manager deletes it, and the controller lets go
    // of the fake window before it leaves scope.
    strips()[0]->model().setWirelessName("");
    WirelessManager::sharedInstance().removeDevice(name);
    vc->setPlayerViewController(nullptr);
    client.disconnect();
}

// Drives the desk through the same notifications a tile posts, then looks at strip states, at the
// group buttons and at a picture of the window. The steps build on each other: each click starts
// from the state the one before it left.
TEST_F(MainWindowFlow, ClicksSoloOnTheDeskAndTheScreenshotShowsTheStrips) {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    while (strips().size() < 4) ASSERT_TRUE(csm.createChannelStrip());
    csm.updateChannels();
    // Lays the tiles out again for the new number of strips, so that the picture taken further
    // down shows all of them in place.
    vc->screenResize();
    const int64_t a = strips()[0]->model().csID();
    const int64_t b = strips()[1]->model().csID();

    auto click = [](int64_t id) {
        // The notification carries the strip's csID as a 64-bit value under "index", in spite of
        // the key's name, and names the desk as sender with "master".
        NotificationCenter::defaultCenter().post("CSClicked", {{"index", QVariant::fromValue<qlonglong>(id)},
                                                               {"sender", "master"}});
    };
    click(a);
    EXPECT_EQ(strips()[0]->state().channelState(), ChannelStateActive);
    click(b);  // solo mode: the other active strip goes off
    EXPECT_EQ(strips()[0]->state().channelState(), ChannelStateOff);
    EXPECT_EQ(strips()[1]->state().channelState(), ChannelStateActive);
    // Strip a is off at this point, put out by the click on b, so this shows that a long click
    // reaches hard solo from off without a normal solo in between.
    NotificationCenter::defaultCenter().post("CSLongClicked", {{"index", QVariant::fromValue<qlonglong>(a)},
                                                               {"sender", "master"}});
    EXPECT_EQ(strips()[0]->state().channelState(), ChannelStateHardSolo);

    // Groups in use by the current snapshot show their buttons in the header.
    Snapshot* snap = SnapshotManager::sharedInstance().currentSnapshot();
    ASSERT_NE(snap, nullptr);
    // Each pair is a strip id and a group number, so groups 1 and 2 have a member and group 3 has
    // none. Applying the snapshot is what shows or hides the buttons, hence the check further down
    // that button 3 is not visible.
    snap->setChannelSettings({{a, 1}, {b, 2}});
    csm.applySnapshot(snap);
    kstest::spin(100);
    for (int g : {1, 2}) {
        auto* button = dynamic_cast<GroupButton*>(csm.groupButton(g));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible()) << g;
        EXPECT_GT(button->width(), 20) << g;
        EXPECT_GT(button->height(), 20) << g;
    }
    EXPECT_FALSE(csm.groupButton(3)->widget()->isVisible());
    vc->window()->grab().save(kstest::outputDir("app") + "/main_window_flow_desk_solo.png");
    // Clears hard solo as well as normal solo; strip a was left in hard solo by the long click
    // above.
    vc->soloHardClearClicked();
    EXPECT_EQ(strips()[0]->state().channelState(), ChannelStateOff);
}

// The solo state of a strip in the engine's published state (-1: not there).
int engineChannelState(int64_t csID) {
    for (const auto& e : KSAudioEngine::sharedInstance().state().strips)
        if (e.csID == csID) return e.channelState;
    // No channel state is negative, so a wait for a certain state simply goes on while the strip
    // has not been published yet.
    return -1;
}

TEST_F(MainWindowFlow, TheProgramRunsTheLevelTickAndFollowsTheModelFromTheStart) {
    // Both before any device was chosen (and so in client mode too).
    EXPECT_TRUE(levelTickAtCreation);
    EXPECT_TRUE(bridgeStartedAtCreation);
    EXPECT_TRUE(EngineTimers::sharedInstance().levelTickRunning());
}

// Checks each change twice: in the model straight after the notification, and in the engine's
// published state with a wait, because the engine takes the change over later and from there it
// reaches the audio.
TEST_F(MainWindowFlow, EngineFollowsDeskGroupClicksAndLongClicks) {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    while (strips().size() < 2) ASSERT_TRUE(csm.createChannelStrip());
    csm.updateChannels();
    csm.soloHardClear();
    Snapshot* snap = SnapshotManager::sharedInstance().currentSnapshot();
    ASSERT_NE(snap, nullptr);
    const int64_t member = strips()[1]->csID();
    snap->setChannelSettings({{member, 3}});
    csm.applySnapshot(snap);
    // Waiting for "off" also proves that the strip is in the engine's state at all, since a strip
    // that is not there gives -1. Without this the first step could run before the engine knows
    // the strip.
    ASSERT_TRUE(kstest::waitUntil([&] { return engineChannelState(member) == ChannelStateOff; }, 5000));

    struct Step {
        const char* notification;
        uint32_t state;
    };
    // The order matters. The first click switches the group's strip on, the second switches it off
    // again, and the long click then starts from off.
    for (const Step& step : {Step{"GroupClicked", ChannelStateActive}, Step{"GroupClicked", ChannelStateOff},
                             Step{"GroupLongClicked", ChannelStateGroupHardSolo}}) {
        SCOPED_TRACE(step.notification);
        // For group notifications "index" is the group number, here 3, and not a strip id.
        NotificationCenter::defaultCenter().post(step.notification, {{"index", 3}}, vc);
        EXPECT_EQ(strips()[1]->state().channelState(), step.state);
        EXPECT_TRUE(kstest::waitUntil([&] { return engineChannelState(member) == int(step.state); }, 5000))
            << engineChannelState(member);
    }
    csm.soloHardClear();
    EXPECT_TRUE(kstest::waitUntil([&] { return engineChannelState(member) == ChannelStateOff; }, 5000));

    // A snapshot recall (selected strips not kept) turns an active strip off.
    UserSettingsManager::sharedInstance().persistSelectedChannels = false;
    // Set on the strip's state directly, without a click. The engine is waited for before the
    // recall, so that the "off" checked afterwards cannot be an old value from before the strip
    // was active.
    strips()[0]->state().setChannelState(ChannelStateActive);
    const int64_t first = strips()[0]->csID();
    ASSERT_TRUE(kstest::waitUntil([&] { return engineChannelState(first) == ChannelStateActive; }, 5000));
    NotificationCenter::defaultCenter().post("snapshotSelected", {{"index", 0}}, vc);
    EXPECT_EQ(strips()[0]->state().channelState(), ChannelStateOff);
    EXPECT_TRUE(kstest::waitUntil([&] { return engineChannelState(first) == ChannelStateOff; }, 5000));
}

// Loads a show twice with different monitor pairs and checks that the engine, the slots and the
// output map all take the pair over. A pair is named by its first output channel counted from 0,
// so 2 stands for outputs 3 and 4.
TEST_F(MainWindowFlow, ShowLoadKeepsItsMonitorPairForTheSlots) {
    KSAudioEngine& engine = KSAudioEngine::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    ASSERT_GE(engine.outputChannels(), 6);
    // The device's output count reached the slots at engine start.
    EXPECT_EQ(rcm.outputChannelCount(), engine.outputChannels());
    // The desk's present strips are passed back with each load, so the monitor pair is the only
    // thing the two shows change.
    const PlistValue chanList = ChannelStripManager::sharedInstance().propertyArray();
    // Pair 2 comes first because 0 might already be the running value and would then prove little;
    // ending on 0 also shows that the pair can be moved back.
    for (int pair : {2, 0}) {
        SCOPED_TRACE(pair);
        ASSERT_TRUE(vc->updateWithSettings(
            PlistValue::dictionary({{"outputChannel", PlistValue::integer(pair)}, {"chanList", chanList}})));
        EXPECT_EQ(engine.outputChannel(), pair);
        EXPECT_EQ(rcm.monitorOutputChannel(), pair);
        const std::vector<int> map = rcm.updateOutputChannelMap();
        // The monitor pair takes the first two places of the map, with any pairs of the slots
        // after it. Pair 2 gives 2, 3 and pair 0 gives 0, 1.
        ASSERT_GE(map.size(), 2u);
        EXPECT_EQ(map[0], pair);
        EXPECT_EQ(map[1], pair + 1);
    }
}

TEST_F(MainWindowFlow, ClientsGetSlotNamesReceiverFrequenciesAndEmptyStreams) {
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    // Named before the client connects, because the check is on the greeting. Its ClientNames list
    // is in slot order, so slot 1's name is at position 1.
    rcm.client(1)->setClientName("FOH");
    kstest::LoopbackClient client(ClientManager::sharedInstance().serverPort());
    const auto greeting = client.waitForMessage("ClientNames");
    ASSERT_TRUE(greeting.has_value());
    EXPECT_EQ(greeting->value(u"Value").at(1).toString(), "FOH");

    const QString demo = WirelessManager::demoReceiverName();
    WirelessDevice* rx = WirelessManager::sharedInstance().devices().at(demo).get();
    rx->freq = 606500;
    strips()[0]->model().setWirelessName(demo);
    RemoteClient* slot = rcm.client(0);
    // Gives the slot the desk's strips together with their receiver names. The slot's wireless
    // list then carries the frequency as the plain number 606500, not as the MHz text shown on the
    // desk.
    slot->updateWithControllers(ChannelStripManager::sharedInstance().channelStripControllers());
    const PlistValue info = slot->wirelessInfo();
    const PlistValue* entry = info.find(PlistValue::integer(0));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value(u"Name").toString(), demo);
    EXPECT_EQ(entry->value(u"Frequency").toInt(), 606500);

    // A stream starts from an empty queue.
    const float stale[64] = {};
    // Puts 64 samples of silence, 256 bytes, into the slot's left queue. The assert matters: if
    // nothing had gone in, the empty queue checked after the start would prove nothing.
    ASSERT_TRUE(slot->queues()->streamLeft.produce(stale, sizeof stale));
    // The address has to be bound to the slot first, since the stream is started by address alone.
    // The end of the test undoes both in reverse order.
    rcm.addClient("10.9.8.7", 0);
    rcm.startStreamTo("10.9.8.7");
    EXPECT_EQ(slot->queues()->streamLeft.fillCount(), 0u);
    rcm.stopStreamTo("10.9.8.7");
    rcm.removeClient("10.9.8.7");
    strips()[0]->model().setWirelessName({});
}

TEST_F(MainWindowFlow, QuietOrAbsentReceiversShowNoBattery) {
    const QString demo = WirelessManager::demoReceiverName();
    WirelessDevice* rx = WirelessManager::sharedInstance().devices().at(demo).get();
    auto* tile = dynamic_cast<ChannelStrip*>(strips()[0]->view());
    ASSERT_NE(tile, nullptr);
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    struct Case {
        const char* what;
        QString receiver;
        double secondsSinceSeen;
        bool warningsOff;
        bool batteryShown;
    };
    // The gaps of 0.5 and 6 seconds lie on either side of the time after which a receiver counts
    // as quiet. "Answering again" checks that the battery comes back after a quiet spell, and the
    // last two cases check that switching warnings off neither hides a good reading nor brings up
    // a missing one.
    for (const Case& c : {Case{"answering", demo, 0.5, false, true}, Case{"quiet 6 s", demo, 6.0, false, false},
                          Case{"answering again", demo, 0.5, false, true}, Case{"No device", "No device", 0, false, false},
                          Case{"answering, warnings off", demo, 0.5, true, true},
                          Case{"No device, warnings off", "No device", 0, true, false}}) {
        SCOPED_TRACE(c.what);
        settings.disableAllWarnings = c.warningsOff;
        strips()[0]->model().setWirelessName(c.receiver);
        rx->battery = 70;
        rx->batteryMinutes = -1;
        rx->lastSeen = Clock::now() - c.secondsSinceSeen;
        vc->updateWarnings();
        EXPECT_EQ(tile->batteryShown(), c.batteryShown);
        if (c.batteryShown) {
            EXPECT_EQ(tile->batteryText(), "70%");
        } else {
            // A receiver that cannot be read must not look like one with an empty battery, which
            // would send somebody off to change it. The antenna text has to be empty for the same
            // reason.
            EXPECT_NE(tile->batteryText(), "0%");
            EXPECT_TRUE(tile->antennaText(0).isEmpty());
        }
    }
    // The settings object is shared by the whole program, so the changed flag is put back along
    // with the strip's receiver.
    settings.disableAllWarnings = false;
    strips()[0]->model().setWirelessName({});
    tile->grab().save(kstest::outputDir("app") + "/main_window_flow_missing_receiver_tile.png");
}

TEST_F(MainWindowFlow, AMenuItemOpensTheReceiverAddressList) {
    QAction* item = nullptr;
    // Looks for the entry by its visible text through every menu of the bar, as the operator
    // would. An action without a menu has nothing to search and is passed over. The result is then
    // compared with the action the controller itself holds.
    for (QAction* menu : vc->window()->menuBar()->actions())
        if (menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (a->text() == "Receiver Addresses...") item = a;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item, vc->receiverListAction());
    item->trigger();
    ASSERT_NE(vc->receiverList(), nullptr);
    EXPECT_TRUE(kstest::waitUntil([] { return vc->receiverList()->isVisible(); }, 5000));
    vc->receiverList()->grab().save(kstest::outputDir("app") + "/main_window_flow_receiver_list.png");
    vc->receiverList()->close();
}

TEST_F(MainWindowFlow, TheDeviceWindowComesBackWithItsAdvancedSheet) {
    // The window that started the engine handed its choice over; asking for
    // the device window again (as a failed device open does) brings a fresh
    // one that takes a new choice and does not count down on its own.
    QPointer<PreferencesViewController> first = vc->preferencesWindow();
    // Held through a QPointer, which turns null by itself when the window is deleted. That allows
    // the check below that the old window is really gone without touching freed memory.
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->handedOver());
    PreferencesViewController* again = vc->showPreferences();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first.data());
    EXPECT_TRUE(kstest::waitUntil([&] { return again->isVisible(); }, 5000));
    EXPECT_FALSE(again->handedOver());
    EXPECT_FALSE(again->isCountingDown());
    // A window given to deleteLater normally goes when control returns to the event loop. This
    // call carries out the waiting deletions at once, so the null check on the next line is
    // meaningful.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    QPushButton* advanced = nullptr;
    for (QPushButton* b : again->findChildren<QPushButton*>())
        if (b->text().startsWith("Advanced")) advanced = b;
    ASSERT_NE(advanced, nullptr);
    EXPECT_TRUE(advanced->isVisible());
    QTest::mouseClick(advanced, Qt::LeftButton);
    ASSERT_TRUE(kstest::waitUntil([] { return vc->advancedSheet() && vc->advancedSheet()->isVisible(); }, 5000));
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    auto* client = vc->advancedSheet()->findChild<QCheckBox*>("actAsClient");
    auto* chat = vc->advancedSheet()->findChild<QCheckBox*>("chatAsClient");
    auto* identifier = vc->advancedSheet()->findChild<QLineEdit*>("chatIdentifier");
    ASSERT_NE(client, nullptr);
    ASSERT_NE(chat, nullptr);
    ASSERT_NE(identifier, nullptr);
    EXPECT_FALSE(client->isChecked());
    EXPECT_FALSE(chat->isChecked());
    EXPECT_EQ(identifier->text(), "kestrune_chat");
    // The operator ticks both boxes and names the chat; nothing is taken over before Done.
    QTest::mouseClick(client, Qt::LeftButton, {}, QPoint(8, client->height() / 2));
    // A check box reacts to clicks on its box and its text, and when it is stretched wide its
    // centre can lie beyond both. The click therefore goes near the left edge, 8 pixels in, where
    // the box is.
    QTest::mouseClick(chat, Qt::LeftButton, {}, QPoint(8, chat->height() / 2));
    // With the old identifier selected, the first typed key replaces it; otherwise the new text
    // would be added to "kestrune_chat".
    identifier->selectAll();
    QTest::keyClicks(identifier, "front_of_house");
    EXPECT_TRUE(client->isChecked());
    EXPECT_TRUE(chat->isChecked());
    EXPECT_FALSE(settings.actAsClient);
    EXPECT_EQ(settings.chatMode, 0);
    vc->advancedSheet()->grab().save(kstest::outputDir("app") + "/main_window_flow_advanced_sheet.png");
    again->grab().save(kstest::outputDir("app") + "/main_window_flow_device_window_again.png");
    QPushButton* done = nullptr;
    for (QPushButton* b : vc->advancedSheet()->findChildren<QPushButton*>())
        if (b->text() == "Done") done = b;
    ASSERT_NE(done, nullptr);
    QTest::mouseClick(done, Qt::LeftButton);
    // The controller's pointer goes null when the sheet has closed, which may take a turn of the
    // event loop, so it is waited for before the settings are read.
    ASSERT_TRUE(kstest::waitUntil([] { return !vc->advancedSheet(); }, 5000));
    EXPECT_TRUE(settings.actAsClient);
    EXPECT_EQ(settings.chatMode, 1);
    EXPECT_EQ(settings.chatIdentifier, "front_of_house");
    EXPECT_EQ(again->confirmButton()->text(), "Start client");
    // Stored: the identifier and chat mode as set, client mode always off.
    const PlistValue stored = UserDefaults::standard().value("UserSettings");
    EXPECT_EQ(stored.value("chatIdentifier").toString(), "front_of_house");
    EXPECT_EQ(stored.value("chatMode").toInt(), 1);
    EXPECT_FALSE(stored.value("actAsClient").toBool());

    // Opened again it shows the running values; Esc keeps them as they are.
    QTest::mouseClick(advanced, Qt::LeftButton);
    ASSERT_TRUE(kstest::waitUntil([] { return vc->advancedSheet() && vc->advancedSheet()->isVisible(); }, 5000));
    // Each opening makes a new sheet, and the widgets of the earlier one went with it, so both
    // pointers have to be looked up again before use.
    client = vc->advancedSheet()->findChild<QCheckBox*>("actAsClient");
    chat = vc->advancedSheet()->findChild<QCheckBox*>("chatAsClient");
    EXPECT_TRUE(client->isChecked());
    EXPECT_TRUE(chat->isChecked());
    EXPECT_EQ(vc->advancedSheet()->findChild<QLineEdit*>("chatIdentifier")->text(), "front_of_house");
    // This change is left in the sheet on purpose. Esc must throw it away, so actAsClient is still
    // true afterwards.
    client->setChecked(false);
    QTest::keyClick(vc->advancedSheet(), Qt::Key_Escape);
    ASSERT_TRUE(kstest::waitUntil([] { return !vc->advancedSheet(); }, 5000));
    EXPECT_TRUE(settings.actAsClient);

    // Back to a desk of its own.
    QTest::mouseClick(advanced, Qt::LeftButton);
    ASSERT_TRUE(kstest::waitUntil([] { return vc->advancedSheet() && vc->advancedSheet()->isVisible(); }, 5000));
    // Sets the widgets and accepts the sheet directly, since the clicks and keys were covered
    // above. The confirm button's text goes back to "Confirm" once client mode is off.
    vc->advancedSheet()->findChild<QCheckBox*>("actAsClient")->setChecked(false);
    vc->advancedSheet()->findChild<QCheckBox*>("chatAsClient")->setChecked(false);
    vc->advancedSheet()->findChild<QLineEdit*>("chatIdentifier")->setText("kestrune_chat");
    vc->advancedSheet()->accept();
    ASSERT_TRUE(kstest::waitUntil([] { return !vc->advancedSheet(); }, 5000));
    EXPECT_FALSE(settings.actAsClient);
    EXPECT_EQ(settings.chatMode, 0);
    EXPECT_EQ(again->confirmButton()->text(), "Confirm");
    again->hide();
}

// Checks the layout of the eight group buttons at three window widths, with two names long enough
// to need fitting. What a button displays (shownLabel) may differ from its full name (groupName),
// and both are checked.
TEST_F(MainWindowFlow, GroupButtonsTakeTheHeaderWidthAndTheirLabelsFit) {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    Snapshot* snap = SnapshotManager::sharedInstance().currentSnapshot();
    ASSERT_NE(snap, nullptr);
    QStringList names = Snapshot::defaultGroupNames();
    names[1] = "Band members";
    names[2] = "Backing vocals and choir";
    snap->setGroupNames(names);
    std::vector<ChannelSettings> rows;
    // The same strip is entered in all eight groups, because a group needs a member for its button
    // to be shown. The names are indexed by group number, so names[1] belongs to group 1.
    for (int g = 1; g <= 8; ++g) rows.push_back({strips()[0]->csID(), g});
    snap->setChannelSettings(rows);
    csm.applySnapshot(snap);

    QWidget* groupView = vc->header()->groupView();
    // Goes from wide to narrow and then to the 1100 the fixture started with, so that both
    // shrinking and growing are laid out again.
    for (int width : {1600, 1024, 1100}) {
        SCOPED_TRACE(width);
        vc->window()->resize(width, 760);
        // The window cannot be made smaller than its content allows. If it refuses a width, the
        // message gives the width it has and its minimum, which points at the widget that became
        // too wide.
        ASSERT_TRUE(kstest::waitUntil([&] { return vc->window()->width() == width; }, 5000))
            << vc->window()->width() << ", at least " << vc->window()->minimumSizeHint().width();
        // The eight buttons share the group view's width, edge to edge.
        ASSERT_TRUE(kstest::waitUntil([&] {
            return csm.groupButton(8)->widget()->geometry().right() >= groupView->width() - 3;
        }, 5000)) << csm.groupButton(8)->widget()->geometry().right() << " " << groupView->width();
        int total = 0;
        for (int g = 1; g <= 8; ++g) total += csm.groupButton(g)->widget()->width();
        // The tolerance of 8 leaves one pixel per button for rounding when the width does not
        // divide evenly by eight.
        EXPECT_NEAR(total, groupView->width(), 8);
        for (int g = 1; g <= 2; ++g) {
            auto* b = dynamic_cast<GroupButton*>(csm.groupButton(g));
            ASSERT_NE(b, nullptr);
            // Measures the displayed text in the button's own label font, so the comparison with
            // the button's width holds whatever font size the button picked.
            const qreal shown = QFontMetricsF(b->myButton()->labelFont()).horizontalAdvance(b->shownLabel());
            EXPECT_LE(shown, b->myButton()->width()) << b->shownLabel().toStdString();
            EXPECT_EQ(b->groupName(), names[g].toUpper());
        }
        // At 1600 there is room, so the name must appear in full; this rules out a button that
        // passes the width check by always shortening.
        if (width == 1600) EXPECT_EQ(dynamic_cast<GroupButton*>(csm.groupButton(1))->shownLabel(), "BAND MEMBERS");
        if (width == 1024) vc->window()->grab().save(kstest::outputDir("app") + "/main_window_flow_1024_wide.png");
    }
    snap->setGroupNames(Snapshot::defaultGroupNames());
    snap->setChannelSettings({});
    csm.applySnapshot(snap);
}

// Takes the strips through overlay dragging, the single-strip editor and the setup window. Each of
// these changes the strip list or a strip, and after each the engine has to be listening again.
TEST_F(MainWindowFlow, StripEditorsAndOverlaysThroughTheProgram) {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    while (strips().size() < 3) ASSERT_TRUE(csm.createChannelStrip());
    csm.updateChannels();
    // The overlay of the shown panel lies over its tiles and gets the levels.
    QWidget* panel = csm.panelView(csm.panelIndex());
    ASSERT_NE(panel, nullptr);
    // Searches the panel's direct children only, so that an overlay deeper down, inside one of the
    // tiles, would not be taken for the panel's own.
    EAGLView* overlay = panel->findChild<EAGLView*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(kstest::waitUntil([&] { return overlay->levelCount() == csm.levelCount(csm.panelIndex()); }, 5000));

    // Edit mode: dragging strip 0 past strip 2 on the overlay reorders the
    // list with the engine stopped around it; it runs again afterwards.
    UserSettingsManager::sharedInstance().editMode = true;
    // Taking a picture makes the overlay paint itself. After that, in edit mode, it has to accept
    // the mouse instead of letting clicks through to the tiles.
    overlay->grab();
    EXPECT_FALSE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    const int64_t dragged = strips()[0]->model().csID();
    auto mouse = [&](QEvent::Type type, QPointF pos) {
        // A mouse event's list of held buttons describes the state after the event, so the left
        // button is included for the press and missing for the release. sendEvent delivers at
        // once, and the overlay has dealt with the event when the call returns.
        QMouseEvent ev(type, pos, overlay->mapToGlobal(pos), Qt::LeftButton,
                       type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(overlay, &ev);
    };
    mouse(QEvent::MouseButtonPress, QPointF(64, 64));
    // Tiles are 128 wide here, so x = 2 * 128 + 100 = 356 lies in the third column, past its
    // middle. The strip therefore lands behind strip 2 and ends at index 2.
    mouse(QEvent::MouseButtonRelease, QPointF(2 * 128 + 100, 64));
    EXPECT_EQ(strips()[2]->model().csID(), dragged);
    EXPECT_TRUE(KSAudioEngine::sharedInstance().isListening());

    // A click on a strip opens the single-strip editor for it.
    const int64_t id = strips()[1]->model().csID();
    // In edit mode this notification opens the editor, where outside it the same one solos the
    // strip. The editor exists when post returns, so edit mode can be switched off before it is
    // looked up.
    NotificationCenter::defaultCenter().post("CSClicked", {{"index", QVariant::fromValue<qlonglong>(id)},
                                                           {"sender", "master"}});
    UserSettingsManager::sharedInstance().editMode = false;
    auto* editor = vc->window()->findChild<EditChannelStripViewController*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->cs(), strips()[1].get());
    editor->textFieldCellDidChange("name", "Guitar");
    editor->saveAndClose();
    EXPECT_EQ(strips()[1]->model().name(), "Guitar");
    EXPECT_TRUE(KSAudioEngine::sharedInstance().isListening());
    // The editor is closed first and deleted later, so it is waited for; a leftover one would also
    // be found by the next search.
    EXPECT_TRUE(kstest::waitUntil([&] { return !vc->window()->findChild<EditChannelStripViewController*>(); }, 5000));

    // The strip setup window: closing it applies the edits and the engine runs again.
    vc->showSettings();
    auto* table = vc->window()->findChild<ChannelStripViewController*>();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->isVisible());
    EXPECT_EQ(table->tableView()->model()->rowCount(), int(strips().size()));
    const int64_t first = strips()[0]->model().csID();
    // Starts a drag of row 0. The table remembers the rows itself, as acceptDrop takes just the
    // target, and the returned drag data belongs to the caller, which deletes it.
    delete table->writeRows({0});
    // The target 2 means "before row 2", counted while row 0 is still in its place. Taking row 0
    // out moves the rest up by one, so the strip ends at index 1.
    EXPECT_TRUE(table->acceptDrop(2));
    EXPECT_EQ(strips()[1]->model().csID(), first);
    EXPECT_TRUE(table->closeClicked());
    EXPECT_TRUE(KSAudioEngine::sharedInstance().isListening());
    EXPECT_TRUE(kstest::waitUntil([&] { return !vc->window()->findChild<ChannelStripViewController*>(); }, 5000));
    // The engine's published list has to match the desk's in length, which shows that the
    // reordered strips were handed over when the window closed.
    EXPECT_EQ(KSAudioEngine::sharedInstance().state().strips.size(), strips().size());
}

// Checks that the lock stops input from the header and the tiles, and then that it does not hide
// trouble: the alarm icon and a tile's warning have to stay visible while everything is locked.
TEST_F(MainWindowFlow, LockDisablesTheButtonsAndTheTiles) {
    MainHeaderView* h = vc->header();
    vc->lock(true);
    EXPECT_TRUE(UserSettingsManager::sharedInstance().isLocked);
    for (QWidget* w : {static_cast<QWidget*>(h->resetButton()), static_cast<QWidget*>(h->panelButton()),
                       static_cast<QWidget*>(h->soloClearButton()), static_cast<QWidget*>(h->chatButton())})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_FALSE(h->toolSelector()->isActive());
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    while (strips().size() < 3) ASSERT_TRUE(csm.createChannelStrip());
    csm.updateChannels();
    vc->screenResize();
    auto* tile = dynamic_cast<ChannelStrip*>(strips()[2]->view());
    ASSERT_NE(tile, nullptr);
    // The click goes to the middle of the third tile, which exists by now and would react if the
    // desk were not locked. The spin after it gives a delayed click handler time to act before the
    // state is checked.
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(64, 64));
    kstest::spin(50);
    EXPECT_EQ(strips()[2]->state().channelState(), ChannelStateOff);

    // Locked, what is wrong stays visible: the alarm keeps its red picture
    // (not the disabled grey) and a tile's warning shows through the overlay.
    h->setResetAlarm(true);
    const QIcon alarm = h->resetButton()->icon();
    // Qt makes a grey version of an icon for disabled buttons unless one is supplied. Equal
    // pictures for both modes show that the red one was supplied for the disabled mode too.
    EXPECT_EQ(alarm.pixmap(QSize(48, 48), QIcon::Disabled).toImage(), alarm.pixmap(QSize(48, 48), QIcon::Normal).toImage());
    // The picture is taken of the whole window so that it includes the overlay, hence the tile's
    // place is converted to window coordinates.
    const QRect tileRect(tile->mapTo(vc->window(), QPoint(0, 0)), tile->size());
    // Both pictures are taken in the same way and turned into the same pixel format, so the
    // warning is the only intended difference between them.
    auto shotWith = [&](int warningCode) {
        tile->setChannelState(uint64_t(warningCode));
        return vc->window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage quiet = shotWith(0);
    const QImage warning = shotWith(3);  // RF
    warning.save(kstest::outputDir("app") + "/main_window_flow_locked_warning.png");
    double diff = 0;
    int n = 0;
    // Compares every second pixel in both directions, a quarter of the tile, with n counting the
    // samples. If the tile had no area, n would stay 0 and the check would fail on 0.0 instead of
    // dividing by zero.
    for (int y = tileRect.top(); y <= tileRect.bottom(); y += 2) {
        for (int x = tileRect.left(); x <= tileRect.right(); x += 2, ++n) {
            const QRgb a = quiet.pixel(x, y), b = warning.pixel(x, y);
            diff += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    }
    EXPECT_GT(n ? diff / n : 0.0, 10.0);  // mean colour change per pixel, 0 to 765
    tile->setChannelState(0);
    h->setResetAlarm(false);

    vc->lock(false);
    EXPECT_FALSE(UserSettingsManager::sharedInstance().isLocked);
    EXPECT_TRUE(h->resetButton()->isEnabled());
    EXPECT_TRUE(h->toolSelector()->isActive());
}

// The desk, a test client and an OSC sender share one chat through the
// running program.
TEST_F(MainWindowFlow, DeskClientsAndOscSendersShareOneChat) {
    const QString desk = UserSettingsManager::sharedInstance().chatUsername;
    // The local operator joined when the engine started.
    const QList<ChatClient>& parts = ChatManager::sharedInstance().chatClients();
    // The list is a reference to the manager's own, and the desk's operator is its first entry,
    // with "master" in place of an address.
    ASSERT_FALSE(parts.isEmpty());
    EXPECT_EQ(parts[0].chatName, desk);
    EXPECT_EQ(parts[0].ip, "master");
    // The listener as the first showing starts it with listenToOSC on (the
    // fixture starts with it off); tests listen on a free port.
    UserSettingsManager::sharedInstance().listenToOSC = true;
    vc->chat()->startListener();
    OSCManager& osc = OSCManager::sharedInstance();
    ASSERT_TRUE(osc.isActive());

    chattest::TestClient stage(ClientManager::sharedInstance().serverPort(), "127.0.0.7");
    ASSERT_TRUE(stage.waitConnected());
    // Registering makes the client a participant. The colour list it gets back is the sign that
    // the desk has dealt with it, after which the count is 2: the desk and Stage.
    stage.send(chattest::command("RegisterToChat", PlistValue("Stage")));
    ASSERT_TRUE(kstest::waitUntil([&] { return stage.count("ChatColors") >= 1; }));
    EXPECT_EQ(ChatManager::sharedInstance().chatClients().size(), 2);

    // An OSC sender posts to everyone: stored, the chat alarm goes on, relayed to the client.
    QProcess send;
    // The address path names the sender, Lx, and the recipient, All. The types "si" announce a
    // string and an integer, and the desk joins the arguments into one text, "cue, 12".
    send.start("oscsend", {QString("osc.udp://127.0.0.1:%1").arg(osc.listeningPort()), "/kschat/Lx/All", "si", "cue", "12"});
    ASSERT_TRUE(send.waitForFinished(20000));
    // Searches all chat messages the client has received for this text, so the order of other
    // traffic does not matter.
    auto relayed = [&](const QString& text) {
        for (const PlistValue& v : stage.values("ChatMessageFromServer"))
            if (v.value("message").toString() == text) return true;
        return false;
    };
    ASSERT_TRUE(kstest::waitUntil([&] { return relayed("cue, 12"); }));
    EXPECT_EQ(ChatManager::messages().last().sender, "Lx");
    EXPECT_TRUE(vc->header()->chatAlarm());

    // The chat button opens the chat window and ends the alarm; the transcript lists the message.
    vc->header()->chatButton()->click();
    ChatSplitViewController* w = vc->chat()->chatWindow();
    // The controller may return no window, so the pointer is checked before it is used. Opening
    // the window counts as having read the messages, which is why the alarm must be off right
    // after.
    ASSERT_TRUE(w && w->isVisible());
    EXPECT_FALSE(vc->header()->chatAlarm());
    QTableWidget* table = w->transcript()->tableView();
    ASSERT_GE(table->rowCount(), 1);
    EXPECT_EQ(table->item(table->rowCount() - 1, 2)->text(), "cue, 12");
    // The desk answers the client from the chat window.
    w->transcript()->chatTarget()->setCurrentText("Stage");
    // Target and text are set first, because sendClicked takes both from the widgets. The check is
    // that the text arrives at the client and not merely in the transcript.
    w->transcript()->textField()->setText("copy");
    w->transcript()->sendClicked(w->transcript()->sendButton());
    ASSERT_TRUE(kstest::waitUntil([&] { return relayed("copy"); }));
    w->grab().save(kstest::outputDir("app") + "/chat_window_in_program.png");

    // The client pages the desk: the paging window opens.
    stage.send(chattest::command("ChatMessageFromClient", PlistValue::dictionary({{"message", PlistValue("Need you on stage")},
                                                                                 {"sender", PlistValue("Stage")},
                                                                                 {"recipient", PlistValue(desk)},
                                                                                 {"type", PlistValue::integer(5)}})));
    // The message is addressed to the desk's own chat name with type 5, and for that type the desk
    // opens the paging window instead of just listing the text.
    ASSERT_TRUE(kstest::waitUntil([&] { return vc->chat()->pagingWindow() && vc->chat()->pagingWindow()->isVisible(); }));
    EXPECT_EQ(vc->chat()->pagingWindow()->message(), "Need you on stage");
    vc->chat()->dismissChatNotifier();
    vc->showHideChat();  // closes the chat window
    EXPECT_FALSE(w->isVisible());

    // The client leaves: its participant goes.
    stage.socket.disconnectFromHost();
    // Dropping the connection is enough; the client sends no sign-off. The desk notices the closed
    // socket and takes the participant out, leaving its own operator.
    ASSERT_TRUE(kstest::waitUntil([&] { return ChatManager::sharedInstance().chatClients().size() == 1; }));
    osc.stop();
}

// A constant on one JACK output port, connected to the engine's input that
// listens to a device capture port: the strip on that input hears it.
class ToneSource {
public:
    explicit ToneSource(float value) : value_(value) {
        // JackNoStartServer makes the call fail when no server is running instead of starting one.
        // The client is then null, the constructor stops, and connectToEngineInputOf returns
        // false, which the test asserts on.
        client_ = jack_client_open("ks-test-clients-tone", JackNoStartServer, nullptr);
        if (!client_) return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        // The port and the callback are in place before jack_activate, because from then on JACK
        // may call process at any moment and process reads port_.
        jack_set_process_callback(client_, &ks::jackCycleWithoutCancel<&ToneSource::process>, this);
        kstest::watchNotices(client_, &notices_);
        jack_activate(client_);
    }
    ~ToneSource() {
        ks::closeJackClient(client_, notices_);
    }
    // Connects to the input of the named engine client fed by that device
    // capture port (other test processes may run engines on the same server).
    bool connectToEngineInputOf(const std::string& capturePort, const std::string& engineClient) {
        if (!client_ || !port_) return false;
        jack_port_t* cap = jack_port_by_name(client_, capturePort.c_str());
        if (!cap) return false;
        // JACK returns a null-terminated array that the caller has to free with jack_free, or null
        // when nothing is connected; the loop and the release below both allow for null.
        const char** conns = jack_port_get_all_connections(client_, cap);
        bool any = false;
        for (int i = 0; conns && conns[i]; ++i) {
            const std::string port = conns[i];
            // A full port name is "client:port", so the part before the colon is the owner;
            // "system:capture_1" gives "system".
            const std::string owner = port.substr(0, port.find(':'));
            if (owner != engineClient) continue;
            // The connect call stands on the left of || so that it runs for each matching port.
            // With any in front, the first success would skip the remaining connections.
            any = jack_connect(client_, jack_port_name(port_), conns[i]) == 0 || any;
        }
        if (conns) jack_free(conns);
        return any;
    }

private:
    static int process(jack_nframes_t n, void* arg) {
        // Called on JACK's own thread once per cycle, so it does nothing that could block: it
        // fills the buffer with a value that does not change after construction.
        auto* self = static_cast<ToneSource*>(arg);
        auto* out = static_cast<float*>(jack_port_get_buffer(self->port_, n));
        std::fill_n(out, n, self->value_);
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    ks::JackNoticeThread notices_;
    float value_;
};

// Largest magnitude of the raw samples of a stream message.
float peakOf(const kstest::ClientPeer::Frame& f) {
    const QByteArray d = f.message.value(u"LeftValue").toData();
    float peak = 0;
    // Steps through the bytes as 4-byte floats and leaves out an incomplete tail. memcpy is used
    // because the byte array gives no promise about alignment. A message without LeftValue yields
    // no bytes and a peak of 0.
    for (qsizetype i = 0; i + 4 <= d.size(); i += 4) {
        float v;
        std::memcpy(&v, d.constData() + i, 4);
        peak = std::max(peak, std::abs(v));
    }
    return peak;
}

// Follows one client from binding to disconnecting while a second one listens, to show which
// messages go to everyone and which stay with the sender. The tone makes the sound checkable:
// silence before the solo, signal after it.
TEST_F(MainWindowFlow, RemoteClientBindsSolosOnItsOwnCopyAndHearsItsMix) {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    while (strips().size() < 2) ASSERT_TRUE(csm.createChannelStrip());
    csm.updateChannels();
    RemoteClient* slot = RemoteClientManager::sharedInstance().client(0);
    ASSERT_GE(slot->channelStripControllers().size(), 2u);
    const int64_t id = strips()[0]->model().csID();
    const int input = strips()[0]->model().audioInput();
    ASSERT_GE(input, 0);
    ToneSource tone(0.5f);
    // The strip counts its input from 0 and JACK names capture ports from 1, so input 0 hears
    // system:capture_1. The engine is named because the port may feed other clients as well.
    ASSERT_TRUE(tone.connectToEngineInputOf("system:capture_" + std::to_string(input + 1),
                                            KSAudioEngine::sharedInstance().jackClientName().toStdString()));

    const quint16 port = ClientManager::sharedInstance().serverPort();
    kstest::ClientPeer a(port, "127.0.0.21"), b(port, "127.0.0.22");
    ASSERT_TRUE(a.waitFor("ClientNames"));
    ASSERT_TRUE(b.waitFor("ClientNames"));

    // Binding: the initial data, then the relay of the client's own ClientID.
    size_t from = a.count();
    const QByteArray clientID = a.send(PlistValue::dictionary(
        {{"Command", "ClientID"}, {"Value", PlistValue::integer(0)}, {"WantsToStream", PlistValue::boolean(true)}}));
    ASSERT_TRUE(a.waitForBody(clientID, from));
    // The once-a-second warning lists and the level and stream messages come
    // at their own times; the order checked is that of everything else.
    auto periodic = [](const QString& c) {
        static const QStringList kinds = {"ChannelWarnings", "BatteryData", "BatteryTimeData", "AntennaData",
                                          "SCPOnChannel"};
        return kinds.contains(c) || c.startsWith("LevelData") || c.startsWith("QualityLevelData") ||
               c.startsWith("RfLevelData") || c.startsWith("StreamData") || c.startsWith("AACStreamData");
    };
    QStringList got;
    for (const auto& f : a.framesSince(from))
        if (!periodic(f.command())) got << f.command();
    ASSERT_GE(got.size(), 16);
    EXPECT_EQ(got.first(), "InitialDataReady");
    // The desk's own ClientID relay comes last, so once it has arrived the initial data is
    // complete and the list can be checked from front to back.
    EXPECT_EQ(got.mid(got.size() - 3).join(","), "ClientNames,InitialDataReady,ClientID");
    EXPECT_TRUE(got.contains("Snapshot"));  // the desk has a current snapshot
    EXPECT_EQ(vc->header()->leftLabel()->text(), "Connected to: Client 1");
    EXPECT_TRUE(slot->streamTo().contains("127.0.0.21"));

    // Nothing soloed on the slot: its stream is silent.
    from = a.count();
    // Waits for a stream message newer than the mark, so that the peak is not measured on one from
    // before.
    ASSERT_TRUE(a.waitFor("StreamData", from, 10000));
    EXPECT_LT(peakOf(a.last("StreamData")), 1e-6f);

    // A click from A: A's copy solos, A gets its five states, then both get the relay.
    const size_t bFrom = b.count();
    from = a.count();
    const QByteArray click = a.send("ChannelClicked", PlistValue::integer(id));
    ASSERT_TRUE(a.waitForBody(click, from));
    // The sender gets its own click back too. On its side the five state messages come before the
    // relay, so waiting for the relay means they are all there.
    ASSERT_TRUE(b.waitForBody(click, bFrom));
    got.clear();
    for (const auto& f : a.framesSince(from))
        if (!periodic(f.command())) got << f.command();
    EXPECT_EQ(got.join(","), "SoloedChannels,ActiveChannels,GroupStates,AutoSoloedChannels,WirelessInfo,ChannelClicked");
    EXPECT_EQ(a.last("ActiveChannels").value().size(), 1);
    EXPECT_EQ(a.last("ActiveChannels").value().items().front().toInt(), id);
    got.clear();
    for (const auto& f : b.framesSince(bFrom))
        if (!periodic(f.command())) got << f.command();
    EXPECT_EQ(got.join(","), "ChannelClicked");
    EXPECT_EQ(slot->controllerByID(id)->state().channelState(), ChannelStateActive);
    EXPECT_NE(strips()[0]->state().channelState(), ChannelStateActive);  // the desk's tile stays

    // The soloed strip is in A's stream.
    from = a.count();
    // The limit of 0.05 is far below the tone's 0.5 and far above the silence checked earlier. It
    // tells whether the strip is in the mix, without depending on the exact gain. Several messages
    // may pass before the solo takes effect, hence the search.
    ASSERT_TRUE(kstest::waitUntil(
        [&] {
            const auto& all = a.frames();
            for (size_t i = from; i < all.size(); ++i)
                if (all[i].command() == "StreamData" && peakOf(all[i]) > 0.05f) return true;
            return false;
        },
        10000));
    EXPECT_FALSE(b.commands(true).contains("StreamData"));

    // Switched to stereo while streaming: the messages carry both channels
    // from then on.
    from = a.count();
    a.send("StreamingChannels", PlistValue::integer(2));
    ASSERT_TRUE(kstest::waitUntil(
        [&] {
            const auto& all = a.frames();
            // Stereo is recognised by the presence of RightValue, which a mono message does not
            // carry. Mono messages already on their way may still arrive first.
            for (size_t i = from; i < all.size(); ++i)
                if (all[i].command() == "StreamData" && all[i].message.contains(u"RightValue")) return true;
            return false;
        },
        10000));

    // Stopping ends the stream to that address.
    from = a.count();
    const QByteArray stop = a.send("StopStream");
    ASSERT_TRUE(a.waitForBody(stop, from));
    EXPECT_TRUE(slot->streamTo().isEmpty());
    EXPECT_EQ(vc->header()->middleLabel()->text(), "Streaming: OFF");
    a.send("HardClear");
    a.disconnect();
    b.disconnect();
    ASSERT_TRUE(kstest::waitUntil([&] { return slot->isFree(); }));
    EXPECT_EQ(vc->header()->leftLabel()->text(), "Connected to: ");
}

// Walks the routing dialog through several slots and then checks the map made on closing. Three
// ways of counting meet here: pop-up items, a slot's output counted from 1, and the engine's
// channels counted from 0.
TEST_F(MainWindowFlow, ClientOutputRoutingDialogMapsThePairsOnClose) {
    KSAudioEngine& engine = KSAudioEngine::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    const int outputs = engine.outputChannels();
    ASSERT_GE(outputs, 4);
    const int monitorBefore = engine.outputChannel();
    ClientsViewController* d = vc->showClientOutputs();
    ASSERT_NE(d, nullptr);
    QComboBox* pairs = d->outputControl();
    // One item for "None" and one per stereo pair: 4 outputs give 3 items, "None", "1-2" and
    // "3-4".
    ASSERT_EQ(pairs->count(), 1 + outputs / 2);
    EXPECT_EQ(pairs->itemText(0), "None");
    EXPECT_EQ(pairs->itemText(2), "3-4");
    EXPECT_EQ(d->selectedSegment(), ClientsViewController::kMonitorSegment);
    // The engine's monitor channel counts from 0 in steps of two, so channel 0 is item 1 ("1-2")
    // and channel 2 is item 2 ("3-4").
    EXPECT_EQ(pairs->currentIndex(), monitorBefore / 2 + 1);

    struct Step {
        int segment;
        int item;           // -1: only select the segment
        int shownAfter;     // the item the pop-up then shows
    };
    const Step steps[] = {
        {1, 2, 2},   // slot 1 on 3-4
        {0, -1, 0},  // slot 0 has none
        {1, -1, 2},  // reopening slot 1 shows 3-4 again
        {3, 1, 1},   // slot 3 on 1-2
        {3, 0, 0},   // and back to none
        {ClientsViewController::kMonitorSegment, 0, 0},  // "None" leaves the monitor as it is
    };
    for (const Step& s : steps) {
        d->segmentedChanged(s.segment);
        if (s.item >= 0) d->outputChanged(s.item);
        EXPECT_EQ(pairs->currentIndex(), s.shownAfter) << s.segment;
    }
    // Item 2 is the pair 3-4, and the slot keeps its first channel counted from 1, so 3. A slot
    // without a pair holds -1.
    EXPECT_EQ(rcm.client(1)->audioOutput(), 3);
    EXPECT_EQ(rcm.client(3)->audioOutput(), -1);
    EXPECT_EQ(engine.outputChannel(), monitorBefore);
    d->segmentedChanged(1);
    d->grab().save(kstest::outputDir("app") + "/client_outputs.png");
    d->closeClicked();
    // These are positions in the engine's output stream, not device channels. The monitor pair
    // takes places 0 and 1, so slot 1, the only slot with a pair, starts at 2. The map on the next
    // line then says which device channels those places go to: 2 and 3, counted from 0, for the
    // pair 3-4.
    EXPECT_EQ(rcm.clientOutputsInStream(), (std::array<int32_t, 5>{-1, 2, -1, -1, -1}));
    EXPECT_EQ(rcm.updateOutputChannelMap(), (std::vector<int>{monitorBefore, monitorBefore + 1, 2, 3}));
    // Put slot 1 back without a pair.
    rcm.client(1)->setAudioOutput(-1);
    // Changing the slot alone does not reach the engine; the new map has to be handed over as
    // well.
    engine.mapOutputChannels(rcm.updateOutputChannelMap());
}

// A performer list loaded through its window, one picture's header claiming
// 9000 x 9000 pixels (243 MB decoded): the strip bound to that performer shows no picture
// and the log says why; the other performer's picture is shown.
TEST_F(MainWindowFlow, PerformerPicturesBeyondTheBoundsAreNotDecoded) {
    // A BMP header and nothing else: 14 bytes of file header and 40 of picture header make 54.
    // Claiming a huge size takes no pixel data, so a refusal has to come from the header's
    // figures.
    QByteArray claim(54, '\0');
    // Writes a 32-bit number with the lowest byte first, as BMP wants it.
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) claim[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    claim[0] = 'B';
    claim[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    // Width and height. With the 24 bits per pixel set below, decoding would take 9000 * 9000 * 3
    // = 243,000,000 bytes.
    put32(18, 9000);
    put32(22, 9000);
    claim[26] = 1;
    claim[28] = 24;
    QImage small(40, 20, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer pngBuffer(&png);
    pngBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(small.save(&pngBuffer, "PNG"));
    const QString file = QDir::homePath() + "/bounded-pictures.pla";
    ASSERT_TRUE(plist::writeFile(
        file, PlistValue::array({PlistValue::dictionary({{"Name", PlistValue("Ann")}, {"RoleName", PlistValue("Juliet")},
                                                         {"Image", PlistValue::data(claim)}}),
                                 PlistValue::dictionary({{"Name", PlistValue("Ben")}, {"RoleName", PlistValue("Romeo")},
                                                         {"Image", PlistValue::data(png)}})})));

    QStringList logs;
    // The sink writes into a local list, so it is taken off again further down, before the list
    // goes out of scope; a later log line would otherwise write to freed memory.
    ks::setSystemLogSink([&](const QString& l) { logs << l; });
    PlayerListViewController* list = vc->showPerformerList();
    ASSERT_NE(list, nullptr);
    // Both answers are queued before the click, because loading asks for the file and the
    // confirmation while click() is still running.
    alerts->pathAnswers << file;
    alerts->buttonAnswers << 0;  // "Yes, delete" the performers there were
    QPushButton* load = nullptr;
    for (QPushButton* b : list->findChildren<QPushButton*>())
        if (b->text() == "Load...") load = b;
    ASSERT_NE(load, nullptr);
    load->click();
    ASSERT_EQ(PlayerManager::sharedInstance().players().size(), 2u);
    list->closeClicked();

    // A show whose two strips are bound to the two performers.
    const PlistValue before = ChannelStripManager::sharedInstance().propertyArray();
    // The performers are matched by their full title, built from name and role as "Ann as Juliet".
    // The strip names are the first three letters, and the ids run on from the growing list: 7000,
    // then 7001.
    PlistValue chanList = PlistValue::array();
    for (const char* performer : {"Ann as Juliet", "Ben as Romeo"}) {
        PlistValue strip = PlistValue::dictionary({{"name", PlistValue(QString(performer).left(3))},
                                                   {"csID", PlistValue::integer(7000 + chanList.size())},
                                                   {"playerName", PlistValue(performer)}});
        chanList.append(strip);
    }
    ASSERT_TRUE(vc->updateWithSettings(PlistValue::dictionary({{"chanList", chanList}})));
    ks::setSystemLogSink({});
    ASSERT_EQ(strips().size(), 2u);
    auto* refused = dynamic_cast<ChannelStrip*>(strips()[0]->view());
    auto* shown = dynamic_cast<ChannelStrip*>(strips()[1]->view());
    ASSERT_TRUE(refused && shown);
    EXPECT_FALSE(refused->hasPicture());
    EXPECT_TRUE(shown->hasPicture());
    EXPECT_TRUE(logs.contains("Performer picture of 9000 x 9000 not shown")) << logs.join("\n").toStdString();
    shown->grab().save(kstest::outputDir("app") + "/main_window_flow_performer_picture_tile.png");

    // The shared performer list is emptied and the former strips are loaded back, so the desk no
    // longer refers to the two performers when it is taken down.
    PlayerManager::sharedInstance().players().clear();
    ASSERT_TRUE(vc->updateWithSettings(PlistValue::dictionary({{"chanList", before}})));
}

TEST_F(MainWindowFlow, QuitStoresTheShowAndWritesTheLog) {
    // Answer 1 picks "Cancel". After it the question must have been asked, but nothing may have
    // been stored, which the null "Settings" value shows.
    alerts->buttonAnswers = {1};  // "Cancel": nothing happens
    vc->quitWithConfirmation();
    EXPECT_EQ(alerts->lastText(), ViewController::kQuitQuestion);
    EXPECT_TRUE(UserDefaults::standard().value("Settings").isNull());
    vc->viewWillDisappear();
    vc->viewWillDisappear();  // runs once
    // Before anything is torn down, the engine has stopped and closed its JACK client.
    EXPECT_FALSE(KSAudioEngine::sharedInstance().isListening());
    EXPECT_FALSE(KSAudioEngine::sharedInstance().devicesOpen());
    const PlistValue stored = UserDefaults::standard().value("Settings");
    ASSERT_TRUE(stored.isDictionary());
    // The stored show has to hold what was running: each strip, the input device the launch used,
    // and an entry for each of the five client slots, bound or not.
    EXPECT_EQ(stored.value("chanList").size(), int(strips().size()));
    EXPECT_EQ(stored.value("inputDeviceUID").toString(), "system");
    EXPECT_EQ(stored.value("clients").size(), 5);
    QFile log(FileLogger::logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Each line starts with a time, so the checks look at the end of the line. Launch has to be
    // the first entry and quit the last, and the single "Kestrune quit" shows that the second
    // viewWillDisappear did nothing.
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.first().endsWith(":Kestrune launched")) << lines.first().toStdString();
    EXPECT_EQ(lines.filter("Kestrune quit").size(), 1);
    EXPECT_TRUE(lines.last().endsWith(":Kestrune quit")) << lines.last().toStdString();
}

}  // namespace
