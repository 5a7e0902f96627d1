// The desktop start-up against the JACK dummy server: device window,
// countdown, engine start, the once-a-second tick, clicks, the lock and quit.
// One main window controller per test process (the managers are single
// instances), driven through the steps in order.

#include "app/Alerts.h"
#include "app/KestruneWindow.h"
#include "app/MainHeaderView.h"
#include "app/MainWindowView.h"
#include "app/ViewController.h"
#include "audio/KSAudioEngine.h"
#include "clients/ClientManager.h"
#include "core/ChannelState.h"
#include "core/ChannelStripManager.h"
#include "core/EngineTimers.h"
#include "core/FileLogger.h"
#include "core/UserSettingsManager.h"
#include "snapshots/SnapshotManager.h"
#include "views/GroupButton.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/JackMidiCard.h"
#include "support/TestSupport.h"
#include "views/ChannelStrip.h"
#include "views/ChannelStripViewController.h"
#include "views/EAGLView.h"
#include "views/EditChanneStripViewController.h"
#include "views/LongClickButton.h"
#include "views/ToolSelector.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QApplication>
#include <QColor>
#include <QMouseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ks;

namespace {

class FakePerformerWindow : public PerformerWindowLink {
public:
    bool isClosed() const override { return false; }
    int channelIndex() const override { return index; }
    void setReceiverLine(const QString& text) override { line = text; }
    int index = 0;
    QString line = QStringLiteral("(unchanged)");
};

class MainWindowFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!kstest::jackServerRunning()) return;
        alerts = new RecordingAlerts;
        // An empty show kept from an earlier session, the stored devices and
        // automatic launch after 5 s.
        const QString show = QDir::homePath() + "/Untitled.ksf2";
        plist::writeFile(show, PlistValue::dictionary());
        UserDefaults& d = UserDefaults::standard();
        d.setValue("PreviousShowFile", PlistValue(show));
        d.setValue("InputDeviceUID", PlistValue("system"));
        d.setValue("OutputDeviceUID", PlistValue("system"));
        d.setValue("autoLaunch", PlistValue::integer(1));
        d.setValue("autoLaunchTime", PlistValue::integer(5));
        d.synchronize();
        ClientManager::sharedInstance().setAnnounces(false);
        // A free port: other test processes may hold the client port meanwhile.
        ClientManager::sharedInstance().setListenPort(0);
        UserSettingsManager::sharedInstance().listenToOSC = false;
        vc = new ViewController;
        vc->setCountdownInterval(30);
        vc->setLoadSource([] { return load; });
        vc->window()->resize(1100, 760);
        titleBeforeStart = vc->window()->windowTitle();
        vc->window()->show();
        if (!kstest::waitUntil([] { return vc->preferencesWindow() && vc->preferencesWindow()->isVisible(); })) return;
        PreferencesViewController* p = vc->preferencesWindow();
        countdownSeen = p->isCountingDown();
        deviceCount = p->inputDevices()->count();
        preselectedInput = p->inDeviceUID();
        p->grab().save(kstest::outputDir("app") + "/device_window.png");
        kstest::waitUntil([] { return vc->engineStarted(); }, 10000);
    }
    static void TearDownTestSuite() {
        delete vc;
        vc = nullptr;
        delete alerts;
        alerts = nullptr;
    }
    void SetUp() override {
        if (!kstest::jackServerRunning()) GTEST_SKIP() << "no JACK server (JACK_DEFAULT_SERVER)";
        }

    static ControllerList& strips() { return ChannelStripManager::sharedInstance().channelStripControllers(); }

    static inline ViewController* vc = nullptr;
    static inline RecordingAlerts* alerts = nullptr;
    static inline int load = 0;
    static inline QString titleBeforeStart;
    static inline bool countdownSeen = false;
    static inline int deviceCount = 0;
    static inline QString preselectedInput;
};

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
    EXPECT_EQ(vc->header()->rightLabel()->text(), QString("%1 channels / 48000.00 Hz").arg(channels));
    EXPECT_EQ(vc->header()->leftLabel()->text(), "0 clients connected");
    EXPECT_TRUE(vc->warningsTimer()->isActive());
    EXPECT_EQ(vc->warningsTimer()->interval(), 1000);
    // A second showing (after the window was minimised) opens nothing again.
    vc->window()->hide();
    vc->window()->show();
    kstest::spin(50);
    EXPECT_FALSE(vc->preferencesWindow() && vc->preferencesWindow()->isVisible());
}

TEST_F(MainWindowFlow, TickColoursTheLoadAndWritesTheReceiverLine) {
    struct Case {
        int load;
        QColor colour;
    };
    for (const Case& c : {Case{90, Qt::white}, Case{91, Qt::red}}) {
        load = c.load;
        vc->updateWarnings();
        EXPECT_EQ(vc->header()->loadLabelColor(), c.colour) << c.load;
        EXPECT_EQ(vc->header()->loadLabel()->text(), QString("Audio Processing Usage %1 %").arg(c.load));
    }

    FakePerformerWindow performer;
    vc->setPlayerViewController(&performer);
    const QString demo = WirelessManager::demoReceiverName();
    WirelessDevice* rx = WirelessManager::sharedInstance().devices().at(demo).get();
    strips()[0]->model().setWirelessName(demo);
    struct Line {
        int freq, battery, minutes;
        QString text;
    };
    const QString n = "Receiver " + demo;
    for (const Line& l : {Line{606000, 70, -1, n + " BAT: 70%  FREQ: 606.000 MHz"}, Line{-1, -1, -1, n + " BAT: ? %  "},
                          Line{-1, -2, -1, n + " can't be found  "}}) {
        rx->freq = l.freq;
        rx->battery = l.battery;
        rx->batteryMinutes = l.minutes;
        vc->updateWarnings();
        EXPECT_EQ(performer.line, l.text);
    }
    strips()[0]->model().setWirelessName("Not a receiver");
    vc->updateWarnings();
    EXPECT_EQ(performer.line, "No wireless receiver assigned");
    performer.index = 7;  // beyond the strip list: left as it was
    performer.line = "kept";
    vc->updateWarnings();
    EXPECT_EQ(performer.line, "kept");
    vc->setPlayerViewController(nullptr);
}

TEST_F(MainWindowFlow, ClicksSoloOnTheDeskAndTheScreenshotShowsTheStrips) {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    while (strips().size() < 4) ASSERT_TRUE(csm.createChannelStrip());
    csm.updateChannels();
    vc->screenResize();
    const int64_t a = strips()[0]->model().csID();
    const int64_t b = strips()[1]->model().csID();

    auto click = [](int64_t id) {
        NotificationCenter::defaultCenter().post("CSClicked", {{"index", QVariant::fromValue<qlonglong>(id)},
                                                               {"sender", "master"}});
    };
    click(a);
    EXPECT_EQ(strips()[0]->state().channelState(), ChannelStateActive);
    click(b);  // solo mode: the other active strip goes off
    EXPECT_EQ(strips()[0]->state().channelState(), ChannelStateOff);
    EXPECT_EQ(strips()[1]->state().channelState(), ChannelStateActive);
    NotificationCenter::defaultCenter().post("CSLongClicked", {{"index", QVariant::fromValue<qlonglong>(a)},
                                                               {"sender", "master"}});
    EXPECT_EQ(strips()[0]->state().channelState(), ChannelStateHardSolo);

    // Groups in use by the current snapshot show their buttons in the header.
    Snapshot* snap = SnapshotManager::sharedInstance().currentSnapshot();
    ASSERT_NE(snap, nullptr);
    snap->setChannelSettings({{a, 1}, {b, 2}});
    csm.applySnapshot(snap);
    kstest::spin(100);
    for (int g : {1, 2}) {
        GroupButton* button = csm.groupButton(g);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible()) << g;
        EXPECT_GT(button->width(), 20) << g;
        EXPECT_GT(button->height(), 20) << g;
    }
    EXPECT_FALSE(csm.groupButton(3)->isVisible());
    vc->window()->grab().save(kstest::outputDir("app") + "/main_window.png");
    vc->soloHardClearClicked();
    EXPECT_EQ(strips()[0]->state().channelState(), ChannelStateOff);
}

TEST_F(MainWindowFlow, StripEditorsAndOverlaysThroughTheProgram) {
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    while (strips().size() < 3) ASSERT_TRUE(csm.createChannelStrip());
    csm.updateChannels();
    // The overlay of the shown panel lies over its tiles and gets the levels.
    QWidget* panel = csm.panelView(csm.panelIndex());
    ASSERT_NE(panel, nullptr);
    EAGLView* overlay = panel->findChild<EAGLView*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(kstest::waitUntil([&] { return overlay->levelCount() == csm.levelCount(csm.panelIndex()); }, 5000));

    // Edit mode: dragging strip 0 past strip 2 on the overlay reorders the
    // list with the engine stopped around it; it runs again afterwards.
    UserSettingsManager::sharedInstance().editMode = true;
    overlay->grab();
    EXPECT_FALSE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    const int64_t dragged = strips()[0]->model().csID();
    auto mouse = [&](QEvent::Type type, QPointF pos) {
        QMouseEvent ev(type, pos, overlay->mapToGlobal(pos), Qt::LeftButton,
                       type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(overlay, &ev);
    };
    mouse(QEvent::MouseButtonPress, QPointF(64, 64));
    mouse(QEvent::MouseButtonRelease, QPointF(2 * 128 + 100, 64));
    EXPECT_EQ(strips()[2]->model().csID(), dragged);
    EXPECT_TRUE(KSAudioEngine::sharedInstance().isListening());

    // A click on a strip opens the single-strip editor for it.
    const int64_t id = strips()[1]->model().csID();
    NotificationCenter::defaultCenter().post("CSClicked", {{"index", QVariant::fromValue<qlonglong>(id)},
                                                           {"sender", "master"}});
    UserSettingsManager::sharedInstance().editMode = false;
    auto* editor = vc->window()->findChild<EditChanneStripViewController*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->cs(), strips()[1].get());
    editor->textFieldCellDidChange("name", "Guitar");
    editor->saveAndClose();
    EXPECT_EQ(strips()[1]->model().name(), "Guitar");
    EXPECT_TRUE(KSAudioEngine::sharedInstance().isListening());
    EXPECT_TRUE(kstest::waitUntil([&] { return !vc->window()->findChild<EditChanneStripViewController*>(); }, 5000));

    // The strip setup window: closing it applies the edits and the engine runs again.
    vc->showSettings();
    auto* table = vc->window()->findChild<ChannelStripViewController*>();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->isVisible());
    EXPECT_EQ(table->tableView()->model()->rowCount(), int(strips().size()));
    const int64_t first = strips()[0]->model().csID();
    delete table->writeRows({0});
    EXPECT_TRUE(table->acceptDrop(2));
    EXPECT_EQ(strips()[1]->model().csID(), first);
    EXPECT_TRUE(table->closeClicked());
    EXPECT_TRUE(KSAudioEngine::sharedInstance().isListening());
    EXPECT_TRUE(kstest::waitUntil([&] { return !vc->window()->findChild<ChannelStripViewController*>(); }, 5000));
    EXPECT_EQ(KSAudioEngine::sharedInstance().state().strips.size(), strips().size());
}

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
    ChannelStrip* tile = strips()[2]->view();
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(64, 64));
    kstest::spin(50);
    EXPECT_EQ(strips()[2]->state().channelState(), ChannelStateOff);

    vc->lock(false);
    EXPECT_FALSE(UserSettingsManager::sharedInstance().isLocked);
    EXPECT_TRUE(h->resetButton()->isEnabled());
    EXPECT_TRUE(h->toolSelector()->isActive());
}

TEST_F(MainWindowFlow, QuitStoresTheShowAndWritesTheLog) {
    alerts->buttonAnswers = {1};  // "Cancel": nothing happens
    vc->quitWithConfirmation();
    EXPECT_EQ(alerts->lastText(), ViewController::kQuitQuestion);
    EXPECT_TRUE(UserDefaults::standard().value("Settings").isNull());
    vc->viewWillDisappear();
    vc->viewWillDisappear();  // runs once
    const PlistValue stored = UserDefaults::standard().value("Settings");
    ASSERT_TRUE(stored.isDictionary());
    EXPECT_EQ(stored.value("chanList").size(), int(strips().size()));
    EXPECT_EQ(stored.value("inputDeviceUID").toString(), "system");
    EXPECT_EQ(stored.value("clients").size(), 5);
    QFile log(FileLogger::logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.first().endsWith(":Kestrune launched")) << lines.first().toStdString();
    EXPECT_EQ(lines.filter("Kestrune quit").size(), 1);
    EXPECT_TRUE(lines.last().endsWith(":Kestrune quit")) << lines.last().toStdString();
}

}  // namespace
