// The desktop start-up against the JACK dummy server: device window,
// countdown, engine start, the once-a-second tick, clicks, the lock and quit.
// One main window controller per test process (the managers are single
// instances), driven through the steps in order.

#include "app/Alerts.h"
#include "app/ClientsViewController.h"
#include "app/KestruneWindow.h"
#include "app/MainHeaderView.h"
#include "app/MainWindowView.h"
#include "app/ViewController.h"
#include "audio/KSAudioEngine.h"
#include "clients/ClientManager.h"
#include "clients/RemoteClient.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelState.h"
#include "core/ChannelStripManager.h"
#include "core/EngineTimers.h"
#include "core/FileLogger.h"
#include "core/UserSettingsManager.h"
#include "snapshots/SnapshotManager.h"
#include "views/GroupButton.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/ClientPeer.h"
#include "support/JackMidiCard.h"
#include "support/TestSupport.h"
#include "views/ChannelStrip.h"
#include "views/LongClickButton.h"
#include "views/ToolSelector.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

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

// A constant on one JACK output port, connected to the engine's input that
// listens to a device capture port: the strip on that input hears it.
class ToneSource {
public:
    explicit ToneSource(float value) : value_(value) {
        client_ = jack_client_open("ks-test-clients-tone", JackNoStartServer, nullptr);
        if (!client_) return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &ToneSource::process, this);
        jack_activate(client_);
    }
    ~ToneSource() {
        if (client_) jack_client_close(client_);
    }
    // Connects to the input of the named engine client fed by that device
    // capture port (other test processes may run engines on the same server).
    bool connectToEngineInputOf(const std::string& capturePort, const std::string& engineClient) {
        if (!client_ || !port_) return false;
        jack_port_t* cap = jack_port_by_name(client_, capturePort.c_str());
        if (!cap) return false;
        const char** conns = jack_port_get_all_connections(client_, cap);
        bool any = false;
        for (int i = 0; conns && conns[i]; ++i) {
            const std::string port = conns[i];
            const std::string owner = port.substr(0, port.find(':'));
            if (owner != engineClient) continue;
            any = jack_connect(client_, jack_port_name(port_), conns[i]) == 0 || any;
        }
        if (conns) jack_free(conns);
        return any;
    }

private:
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<ToneSource*>(arg);
        auto* out = static_cast<float*>(jack_port_get_buffer(self->port_, n));
        std::fill_n(out, n, self->value_);
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    float value_;
};

// Largest magnitude of the raw samples of a stream message.
float peakOf(const kstest::ClientPeer::Frame& f) {
    const QByteArray d = f.message.value(u"LeftValue").toData();
    float peak = 0;
    for (qsizetype i = 0; i + 4 <= d.size(); i += 4) {
        float v;
        std::memcpy(&v, d.constData() + i, 4);
        peak = std::max(peak, std::abs(v));
    }
    return peak;
}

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
    QStringList got;
    for (const auto& f : a.framesSince(from)) got << f.command();
    ASSERT_GE(got.size(), 16);
    EXPECT_EQ(got.first(), "InitialDataReady");
    EXPECT_EQ(got.mid(got.size() - 3).join(","), "ClientNames,InitialDataReady,ClientID");
    EXPECT_TRUE(got.contains("Snapshot"));  // the desk has a current snapshot
    EXPECT_EQ(vc->header()->leftLabel()->text(), "Connected to: Client 1");
    EXPECT_TRUE(slot->streamTo().contains("127.0.0.21"));

    // Nothing soloed on the slot: its stream is silent.
    from = a.count();
    ASSERT_TRUE(a.waitFor("StreamData", from, 10000));
    EXPECT_LT(peakOf(a.last("StreamData")), 1e-6f);

    // A click from A: A's copy solos, A gets its five states, then both get the relay.
    const size_t bFrom = b.count();
    from = a.count();
    const QByteArray click = a.send("ChannelClicked", PlistValue::integer(id));
    ASSERT_TRUE(a.waitForBody(click, from));
    ASSERT_TRUE(b.waitForBody(click, bFrom));
    got.clear();
    for (const auto& f : a.framesSince(from)) got << f.command();
    EXPECT_EQ(got.join(","), "SoloedChannels,ActiveChannels,GroupStates,AutoSoloedChannels,WirelessInfo,ChannelClicked");
    EXPECT_EQ(a.last("ActiveChannels").value().size(), 1);
    EXPECT_EQ(a.last("ActiveChannels").value().items().front().toInt(), id);
    got.clear();
    for (const auto& f : b.framesSince(bFrom)) got << f.command();
    EXPECT_EQ(got.join(","), "ChannelClicked");
    EXPECT_EQ(slot->controllerByID(id)->state().channelState(), ChannelStateActive);
    EXPECT_NE(strips()[0]->state().channelState(), ChannelStateActive);  // the desk's tile stays

    // The soloed strip is in A's stream.
    from = a.count();
    ASSERT_TRUE(kstest::waitUntil(
        [&] {
            const auto& all = a.frames();
            for (size_t i = from; i < all.size(); ++i)
                if (all[i].command() == "StreamData" && peakOf(all[i]) > 0.05f) return true;
            return false;
        },
        10000));
    EXPECT_FALSE(b.commands(true).contains("StreamData"));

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

TEST_F(MainWindowFlow, ClientOutputRoutingDialogMapsThePairsOnClose) {
    KSAudioEngine& engine = KSAudioEngine::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    const int outputs = engine.outputChannels();
    ASSERT_GE(outputs, 4);
    const int monitorBefore = engine.outputChannel();
    ClientsViewController* d = vc->showClientOutputs();
    ASSERT_NE(d, nullptr);
    QComboBox* pairs = d->outputControl();
    ASSERT_EQ(pairs->count(), 1 + outputs / 2);
    EXPECT_EQ(pairs->itemText(0), "None");
    EXPECT_EQ(pairs->itemText(2), "3-4");
    EXPECT_EQ(d->selectedSegment(), ClientsViewController::kMonitorSegment);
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
    EXPECT_EQ(rcm.client(1)->audioOutput(), 3);
    EXPECT_EQ(rcm.client(3)->audioOutput(), -1);
    EXPECT_EQ(engine.outputChannel(), monitorBefore);
    d->segmentedChanged(1);
    d->grab().save(kstest::outputDir("app") + "/client_outputs.png");
    d->closeClicked();
    EXPECT_EQ(rcm.clientOutputsInStream(), (std::array<int32_t, 5>{-1, 2, -1, -1, -1}));
    EXPECT_EQ(rcm.updateOutputChannelMap(), (std::vector<int>{monitorBefore, monitorBefore + 1, 2, 3}));
    // Put slot 1 back without a pair.
    rcm.client(1)->setAudioOutput(-1);
    engine.mapOutputChannels(rcm.updateOutputChannelMap());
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
