// The desk's windows used as an operator uses them, through the composed
// program against the JACK dummy server: dialogs closed by Esc and by the
// window's close button, the lock over the snapshot picker, the arrow keys
// after a tile click, the flip of the tile layout, stored window places on a
// smaller screen, the header's steady buttons, and a start whose previous
// show cannot be read.

#include "app/Alerts.h"
#include "app/AppComposition.h"
#include "app/ClientsViewController.h"
#include "app/DisplayPreferencesViewController.h"
#include "app/PlayerViewController.h"
#include "app/KestruneWindow.h"
#include "app/MainHeaderView.h"
#include "app/MainWindowView.h"
#include "app/UserPrefsViewController.h"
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
#include "views/ChannelStrip.h"
#include "views/ChannelStripViewController.h"
#include "views/SingleEAGLView.h"
#include "platform/LongAudioRingBuffer.h"
#include "views/LongClickButton.h"
#include "views/SnapshotSelectorViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

using namespace ks;

namespace {

QAction* menuAction(QMenuBar* bar, const QString& text) {
    for (QAction* top : bar->actions())
        if (QMenu* m = top->menu())
            for (QAction* a : m->actions())
                if (a->text() == text) return a;
    return nullptr;
}

// Mean colour change per pixel (0 to 765) over the rectangle.
double meanChange(const QImage& a, const QImage& b, const QRect& r) {
    double sum = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x, ++n) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return n ? sum / n : 0.0;
}

class DeskWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!kstest::jackServerRunning()) return;
        alerts = new RecordingAlerts;
        const QString show = QDir::homePath() + "/Untitled.ksf2";
        plist::writeFile(show, PlistValue::dictionary());
        UserDefaults& d = UserDefaults::standard();
        kstest::storeUnattendedLaunch(d, show);
        d.synchronize();
        program = new AppComposition(kstest::deskOptions());
        vc = program->viewController();
        vc->setCountdownInterval(30);
        vc->window()->resize(780, 560);
        vc->window()->show();
        kstest::waitUntil([] { return vc->engineStarted(); }, 20000);
    }
    static void TearDownTestSuite() {
        delete program;
        program = nullptr;
        vc = nullptr;
        delete alerts;
        alerts = nullptr;
    }
    void SetUp() override {
        if (!kstest::jackServerRunning()) GTEST_SKIP() << "no JACK server (JACK_DEFAULT_SERVER)";
        ASSERT_TRUE(vc && vc->engineStarted());
    }

    static ControllerList& strips() { return ChannelStripManager::sharedInstance().channelStripControllers(); }
    static void makeStrips(size_t n) {
        ChannelStripManager& csm = ChannelStripManager::sharedInstance();
        while (strips().size() < n) ASSERT_TRUE(csm.createChannelStrip());
        csm.updateChannels();
        vc->screenResize();
    }
    static QAction* action(const QString& text) { return menuAction(vc->window()->menuBar(), text); }

    static inline AppComposition* program = nullptr;
    static inline ViewController* vc = nullptr;
    // The Client Outputs dialog on screen (one closed earlier may still wait
    // for its deletion).
    static ClientsViewController* shownClientOutputs() {
        for (auto* d : vc->window()->findChildren<ClientsViewController*>())
            if (d->isVisible()) return d;
        return nullptr;
    }
    static inline RecordingAlerts* alerts = nullptr;
};

// However the routing dialog is closed, the engine plays each slot's pair:
// the published routing carries the monitor pair and slot 1's 3-4.
TEST_F(DeskWindows, ClientOutputsApplyTheRoutingHoweverTheDialogCloses) {
    KSAudioEngine& engine = KSAudioEngine::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    const int outputs = engine.outputChannels();
    ASSERT_GE(outputs, 4);
    QAction* open = action("Client Outputs...");
    ASSERT_NE(open, nullptr);

    struct Way {
        const char* name;
        std::function<void(ClientsViewController*)> close;
    };
    const Way ways[] = {
        {"Esc", [](ClientsViewController* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"window close button", [](ClientsViewController* d) { d->windowHandle()->close(); }},
        {"Close button", [](ClientsViewController* d) { QTest::mouseClick(d->closeButton(), Qt::LeftButton); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        rcm.client(1)->setAudioOutput(-1);
        engine.mapOutputChannels(rcm.updateOutputChannelMap());
        const int monitor = engine.outputChannel();
        ASSERT_EQ(monitor, 0) << "the monitor pair is expected on 1-2";

        open->trigger();
        auto* d = shownClientOutputs();
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        // Slot 1 ("Client 2"), then 3-4 with two steps down from "None".
        QTest::mouseClick(d->segmentedControl()->button(1), Qt::LeftButton);
        ASSERT_EQ(d->outputControl()->currentIndex(), 0);
        d->outputControl()->setFocus();
        QTest::keyClick(d->outputControl(), Qt::Key_Down);
        QTest::keyClick(d->outputControl(), Qt::Key_Down);
        ASSERT_EQ(d->outputControl()->currentText(), "3-4");
        QPointer<ClientsViewController> guard(d);
        way.close(d);
        ASSERT_TRUE(kstest::waitUntil([&] { return guard.isNull() || !guard->isVisible(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull());

        std::vector<int> expected(size_t(outputs), -1);
        expected[0] = 0;
        expected[1] = 1;
        expected[2] = 2;
        expected[3] = 3;
        EXPECT_EQ(engine.state().outputRouting, expected);
        EXPECT_EQ(rcm.client(1)->audioOutput(), 3);
    }
    rcm.client(1)->setAudioOutput(-1);
    engine.mapOutputChannels(rcm.updateOutputChannelMap());
}

// Locked, the snapshot picker is gone and a click on it recalls nothing; it
// comes back on unlock.
TEST_F(DeskWindows, TheLockHidesTheSnapshotPickerUntilUnlocked) {
    SnapshotManager& sm = SnapshotManager::sharedInstance();
    while (sm.snapshots().size() < 3) SnapshotManager::addSnapshot(int32_t(sm.snapshots().size()));
    sm.setCurrentSnapshot(sm.snapshots()[0]);
    QAction* pickerItem = action("Snapshots");
    QAction* lockItem = action("Lock");
    ASSERT_NE(pickerItem, nullptr);
    ASSERT_NE(lockItem, nullptr);
    pickerItem->trigger();
    SnapshotSelectorViewController* picker = vc->snapselector();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    QTableWidget* table = picker->tableView();
    ASSERT_EQ(table->rowCount(), int(sm.snapshots().size()));

    lockItem->trigger();
    EXPECT_TRUE(vc->view()->isLocked());
    EXPECT_FALSE(picker->isVisible());
    // A click on row 2 of the picker and the menu's picker item: nothing recalled.
    const QRect row2 = table->visualItemRect(table->item(2, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row2.center());
    pickerItem->trigger();
    kstest::spin(50);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(sm.currentSnapshot(), sm.snapshots()[0].get());

    action("Unlock")->trigger();
    EXPECT_FALSE(vc->view()->isLocked());
    ASSERT_TRUE(kstest::waitUntil([&] { return picker->isVisible(); }));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(2, 0)).center());
    EXPECT_EQ(sm.currentSnapshot(), sm.snapshots()[2].get());
    picker->close();
    sm.setCurrentSnapshot(sm.snapshots()[0]);
}

// A tile click, then Right and Left: the solo moves along the strips and the
// panel does not scroll.
TEST_F(DeskWindows, ArrowKeysAfterATileClickMoveTheSolo) {
    makeStrips(3);
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    settings.soloOn = true;
    settings.selectedTool = 0;
    settings.editMode = false;
    for (auto& s : strips()) s->state().setChannelState(ChannelStateOff);
    vc->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(vc->window()));
    QScrollArea* area = vc->view()->scrollArea();
    const int scrolledBefore = area->horizontalScrollBar()->value();

    auto* tile = dynamic_cast<ChannelStrip*>(strips()[0]->view());
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(64, 64));
    ASSERT_EQ(strips()[0]->state().channelState(), ChannelStateActive);

    QWindow* window = vc->window()->windowHandle();
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(strips()[1]->state().channelState(), ChannelStateActive);
    EXPECT_EQ(strips()[0]->state().channelState(), ChannelStateOff);
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(strips()[2]->state().channelState(), ChannelStateActive);
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_EQ(strips()[1]->state().channelState(), ChannelStateActive);
    EXPECT_EQ(strips()[2]->state().channelState(), ChannelStateOff);
    EXPECT_EQ(area->horizontalScrollBar()->value(), scrolledBefore);
    vc->soloClearClicked();
}

// "Flip tile layout", saved, turns the tiles already on screen at once: the
// title band goes from the bottom of a tile to its top.
TEST_F(DeskWindows, FlippingTheTileLayoutRedrawsTheTilesOnScreen) {
    makeStrips(1);
    strips()[0]->model().setName("Vocal");
    strips()[0]->update();
    auto* tile = dynamic_cast<ChannelStrip*>(strips()[0]->view());
    ASSERT_NE(tile, nullptr);
    tile->setBatteryPower(80);
    ASSERT_FALSE(UserSettingsManager::sharedInstance().flipChannelStrip);
    const QImage before = tile->grab().toImage().convertToFormat(QImage::Format_RGB32);

    SettingsTabViewController* prefs = vc->showSettingsWindow();
    DisplayPreferencesViewController* display = prefs->display();
    prefs->tabs()->setCurrentWidget(display);
    display->flipChannelStripLabels->click();
    ASSERT_TRUE(display->flipChannelStripLabels->isChecked());
    QPushButton* saveAndClose = nullptr;
    for (QPushButton* b : display->findChildren<QPushButton*>())
        if (b->text() == "Save and Close") saveAndClose = b;
    ASSERT_NE(saveAndClose, nullptr);
    QTest::mouseClick(saveAndClose, Qt::LeftButton);
    EXPECT_TRUE(UserSettingsManager::sharedInstance().flipChannelStrip);
    EXPECT_TRUE(kstest::waitUntil([&] { return !prefs->isVisible(); }));

    const QImage after = tile->grab().toImage().convertToFormat(QImage::Format_RGB32);
    after.save(kstest::outputDir("app") + "/desk_windows_flipped_tile.png");
    before.save(kstest::outputDir("app") + "/desk_windows_unflipped_tile.png");
    const int h = after.height();
    // The bottom band held the title and the top band the battery row; after
    // the flip both change throughout, not only where the battery fill moved.
    EXPECT_GT(meanChange(before, after, QRect(0, 0, after.width(), 24)), 40.0);
    EXPECT_GT(meanChange(before, after, QRect(0, h - 24, after.width(), 24)), 40.0);

    // And back.
    prefs = vc->showSettingsWindow();
    prefs->tabs()->setCurrentWidget(display);
    display->flipChannelStripLabels->click();
    QTest::mouseClick(saveAndClose, Qt::LeftButton);
    EXPECT_FALSE(UserSettingsManager::sharedInstance().flipChannelStrip);
    // The title band is back at the bottom (the battery returns with the next tick).
    EXPECT_LT(meanChange(before, tile->grab().toImage().convertToFormat(QImage::Format_RGB32),
                         QRect(0, h - 24, after.width(), 24)),
              5.0);
}

// Places stored on a 1920 x 1080 screen: on this smaller one every window
// comes back inside the available area, its buttons in reach.
TEST_F(DeskWindows, RestoredWindowPlacesStayOnTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(area.width(), 1920);

    // The strip setup table stores "x y width height".
    UserDefaults::standard().setValue("channelWindowAutoSave7", PlistValue(QString("700 540 1180 520")));
    action("Channel Strips...")->trigger();
    auto* table = vc->window()->findChild<ChannelStripViewController*>();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(table));
    EXPECT_TRUE(area.contains(table->frameGeometry())) << table->frameGeometry().x() << "," << table->frameGeometry().y()
                                                       << " " << table->frameGeometry().width() << "x"
                                                       << table->frameGeometry().height();
    for (QPushButton* b : table->findChildren<QPushButton*>()) {
        if (!b->isVisible()) continue;
        const QRect onScreen(b->mapToGlobal(QPoint(0, 0)), b->size());
        EXPECT_TRUE(area.contains(onScreen)) << b->text().toStdString();
    }
    table->grab().save(kstest::outputDir("app") + "/desk_windows_setup_table_on_small_screen.png");
    QTest::mouseClick(table->findChild<QPushButton*>("closeButton") ? table->findChild<QPushButton*>("closeButton")
                                                                     : table->findChildren<QPushButton*>().last(),
                      Qt::LeftButton);

    // The snapshot picker stores a geometry of its own form.
    {
        QWidget far;
        far.setGeometry(1500, 900, 260, 300);
        UserDefaults::standard().setValue(SnapshotSelectorViewController::kFrameName, PlistValue::data(far.saveGeometry()));
    }
    action("Snapshots")->trigger();
    SnapshotSelectorViewController* picker = vc->snapselector();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    EXPECT_TRUE(area.contains(picker->frameGeometry()));
    picker->close();
}

// The header's buttons keep their places whatever the clients label says.
TEST_F(DeskWindows, HeaderButtonsStayPutWhenTheClientsLabelChanges) {
    MainHeaderView* h = vc->header();
    h->setLeftText("0 clients connected");
    QApplication::processEvents();
    const int panelX = h->panelButton()->x();
    const int soloX = h->soloClearButton()->x();
    const int groupsX = h->groupView()->x();
    for (const QString& text : {QString("Connected to: Client 1"), QString("Connected to: "),
                                QString("Connected to: Stage left tablet, Monitor world, FOH iPad, Backstage")}) {
        h->setLeftText(text);
        QApplication::processEvents();
        h->layout()->activate();
        EXPECT_EQ(h->panelButton()->x(), panelX) << text.toStdString();
        EXPECT_EQ(h->soloClearButton()->x(), soloX) << text.toStdString();
        EXPECT_EQ(h->groupView()->x(), groupsX) << text.toStdString();
    }
    // A text too long for the column is cut; the whole of it is the tooltip.
    EXPECT_NE(h->leftLabel()->text(), "Connected to: Stage left tablet, Monitor world, FOH iPad, Backstage");
    EXPECT_EQ(h->leftLabel()->toolTip(), "Connected to: Stage left tablet, Monitor world, FOH iPad, Backstage");
    vc->window()->grab().save(kstest::outputDir("app") + "/desk_windows_header_long_clients.png");
    h->setLeftText("0 clients connected");
}

// Export while the performer window plays the past, through the desktop's
// own save panel: afterwards the window still says what it plays, with the
// red chart and "Back to live" that go with it. The panel opens in the
// user's music (or documents) folder and offers WAV audio.
TEST_F(DeskWindows, ExportDuringPlaybackKeepsThePerformerWindowConsistent) {
    makeStrips(1);
    ChannelStripController& strip = *strips()[0];
    strip.model().setAudioHistory(true);
    ASSERT_TRUE(strip.allocateAudioBuffer(2));
    ASSERT_TRUE(kstest::waitUntil([&] { return strip.longBuffer() && strip.longBuffer()->isReady(); }));
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    settings.editMode = false;
    settings.selectedTool = 1;  // a tile click opens the performer window
    auto* tile = dynamic_cast<ChannelStrip*>(strip.view());
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(64, 64));
    settings.selectedTool = 0;
    PlayerViewController* w = vc->performerWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_FALSE(w->exportButton()->isHidden());

    SingleEAGLView* chart = w->scrollView()->ekg();
    QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(chart->width() * 3 / 4, chart->height() / 2));
    ASSERT_TRUE(PlaybackManager::isPlaying());
    ASSERT_TRUE(w->battery()->text().startsWith("PLAYING BACK"));
    ASSERT_TRUE(w->backToLiveButton()->isEnabled());

    // The desktop's save panel, answered after a while as a person would:
    // the suggested name in the folder it opens in.
    Alerts::setCurrent(nullptr);
    QString filter, startFolder;
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* panel = qobject_cast<QFileDialog*>(top);
            if (!panel || !panel->isVisible() || panel->property("answered").toBool()) continue;
            panel->setProperty("answered", true);
            filter = panel->selectedNameFilter();
            startFolder = panel->directory().absolutePath();
            QTimer::singleShot(1200, panel, [panel] { static_cast<QDialog*>(panel)->accept(); });
        }
    });
    answer.start();
    QTest::mouseClick(w->exportButton(), Qt::LeftButton);
    answer.stop();
    Alerts::setCurrent(alerts);
    const QStringList written = QDir(startFolder).entryList({"*.wav"}, QDir::Files);
    ASSERT_EQ(written.size(), 1) << startFolder.toStdString();
    EXPECT_EQ(filter, "WAV audio (*.wav)");
    QStringList starts;
    for (auto location : {QStandardPaths::MusicLocation, QStandardPaths::DocumentsLocation})
        starts << QDir(QStandardPaths::writableLocation(location)).absolutePath();
    starts << QDir::homePath();
    EXPECT_TRUE(starts.contains(startFolder)) << startFolder.toStdString();

    // The state after the export, a tick and a few flashes later.
    vc->updateWarnings();
    kstest::spin(1200);
    EXPECT_TRUE(PlaybackManager::isPlaying());
    EXPECT_TRUE(w->battery()->text().startsWith("PLAYING BACK")) << w->battery()->text().toStdString();
    EXPECT_TRUE(w->backToLiveButton()->isEnabled());
    EXPECT_NE(chart->backgroundColor(), QColor(Qt::black));
    w->grab().save(kstest::outputDir("app") + "/desk_windows_performer_after_export.png");

    // The next export opens in the folder of this one.
    alerts->savePanels.clear();
    alerts->pathAnswers.clear();
    QTest::mouseClick(w->exportButton(), Qt::LeftButton);
    ASSERT_EQ(alerts->savePanels.size(), 1);
    EXPECT_EQ(QFileInfo(alerts->savePanels[0].suggestedPath).absolutePath(), startFolder);
    // The same strip's name; the date and minute in it may have moved on.
    const auto withoutTime = [](const QString& name) { return name.left(name.size() - int(sizeof("DDMMYY_HHmm.wav")) + 1); };
    EXPECT_EQ(withoutTime(QFileInfo(alerts->savePanels[0].suggestedPath).fileName()), withoutTime(written[0]));
    QFile::remove(QDir(startFolder).filePath(written[0]));
    QFile::remove(QDir(startFolder).filePath(written[0] + ".jpg"));
    EXPECT_EQ(alerts->savePanels[0].filter, "WAV audio (*.wav)");

    QTest::mouseClick(w->backToLiveButton(), Qt::LeftButton);
    EXPECT_FALSE(PlaybackManager::isPlaying());
    EXPECT_FALSE(w->backToLiveButton()->isEnabled());
    EXPECT_FALSE(w->battery()->text().startsWith("PLAYING BACK"));
    w->close();
}

// A strip whose csID is negative (as a show from another desk may carry)
// cannot be played on the monitor: a click on its chart leaves the window
// live, so the label, the chart and "Back to live" never disagree - also
// after an export and the once-a-second tick.
TEST_F(DeskWindows, AStripThatCannotBePlayedBackKeepsThePerformerWindowLive) {
    makeStrips(2);
    // The show, as another desk wrote it, opened with File > Open.
    PlistValue show = vc->settingsDictionary();
    PlistValue chanList = PlistValue::array();
    for (int i = 0; i < show.value("chanList").size(); ++i) {
        PlistValue entry = show.value("chanList").at(i);
        if (i == 1) {
            entry.insert("csID", PlistValue::integer(-4242));
            entry.insert("audioHistory", PlistValue::boolean(true));
        }
        chanList.append(entry);
    }
    show.insert("chanList", chanList);
    QTemporaryDir dir;
    const QString file = dir.filePath("Other desk.ksf2");
    ASSERT_TRUE(plist::writeFile(file, show));
    alerts->pathAnswers = {file};
    vc->openDocument();
    ASSERT_GE(strips().size(), 2u);
    ChannelStripController& strip = *strips()[1];
    ASSERT_EQ(strip.csID(), -4242);
    ASSERT_TRUE(kstest::waitUntil([&] { return strip.longBuffer() && strip.longBuffer()->isReady(); }));
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    settings.editMode = false;
    settings.selectedTool = 1;
    auto* tile = dynamic_cast<ChannelStrip*>(strip.view());
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(64, 64));
    settings.selectedTool = 0;
    PlayerViewController* w = vc->performerWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_EQ(w->channelIndex(), 1);

    SingleEAGLView* chart = w->scrollView()->ekg();
    QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(chart->width() * 3 / 4, chart->height() / 2));
    alerts->pathAnswers.clear();  // the export panel is cancelled
    QTest::mouseClick(w->exportButton(), Qt::LeftButton);
    vc->updateWarnings();
    EXPECT_FALSE(PlaybackManager::isPlaying());
    EXPECT_FALSE(w->backToLiveButton()->isEnabled());
    EXPECT_EQ(chart->backgroundColor(), QColor(Qt::black));
    EXPECT_EQ(w->battery()->text(), "No wireless receiver assigned");
    w->close();
}

// Quitting with the routing dialog open ends it as its Close button does:
// the engine gets the chosen pairs before it stops, and the stored show
// carries them. (Last: the program is on its way out afterwards.)
TEST_F(DeskWindows, QuitWithTheRoutingDialogOpenAppliesItsChoices) {
    KSAudioEngine& engine = KSAudioEngine::sharedInstance();
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    ASSERT_GE(engine.outputChannels(), 4);
    rcm.client(2)->setAudioOutput(-1);
    engine.mapOutputChannels(rcm.updateOutputChannelMap());
    action("Client Outputs...")->trigger();
    auto* d = shownClientOutputs();
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->segmentedControl()->button(2), Qt::LeftButton);
    d->outputControl()->setFocus();
    QTest::keyClick(d->outputControl(), Qt::Key_Down);
    QTest::keyClick(d->outputControl(), Qt::Key_Down);
    ASSERT_EQ(d->outputControl()->currentText(), "3-4");

    std::vector<int> routingAtStop;
    QObject::connect(&engine, &KSAudioEngine::listeningChanged, [&](bool on) {
        if (!on && routingAtStop.empty()) routingAtStop = engine.state().outputRouting;
    });
    alerts->buttonAnswers = {0};  // "Quit"
    vc->viewWillDisappear();
    ASSERT_GE(routingAtStop.size(), 4u);
    EXPECT_EQ(routingAtStop[2], 2);
    EXPECT_EQ(routingAtStop[3], 3);
    EXPECT_EQ(UserDefaults::standard().value("Settings").value("clients").at(2).value("audioOutput").toInt(-9), 3);
}

// ---------------------------------------------------------------------------
// A start nobody watches, with a previous show that cannot be read: the start
// goes on (engine, client server) while the alert waits on screen.

struct PreviousShow {
    const char* name;
    // Writes the show file; returns the start of the alert it gives.
    std::function<QString(const QString& path)> write;
};
void PrintTo(const PreviousShow& show, std::ostream* os) { *os << show.name; }

class UnattendedStart : public ::testing::TestWithParam<PreviousShow> {
protected:
    void SetUp() override {
        if (!kstest::jackServerRunning()) GTEST_SKIP() << "no JACK server (JACK_DEFAULT_SERVER)";
    }
};

INSTANTIATE_TEST_SUITE_P(
    Shows, UnattendedStart,
    ::testing::Values(
        PreviousShow{"Unreadable",
                     [](const QString& path) {
                         QFile f(path);
                         f.open(QIODevice::WriteOnly);
                         f.write("this is not a property list");
                         return QString("The show file \"Broken show.ksf2\" could not be opened");
                     }},
        PreviousShow{"TooManyStrips",
                     [](const QString& path) {
                         PlistValue strips = PlistValue::array();
                         for (int i = 0; i < 129; ++i)
                             strips.append(PlistValue::dictionary({{"name", PlistValue(QString("S%1").arg(i))}}));
                         plist::writeFile(path, PlistValue::dictionary({{"chanList", strips}}));
                         return QString("The file holds 129 channel strips; at most 128 are supported.");
                     }}),
    [](const ::testing::TestParamInfo<PreviousShow>& info) { return std::string(info.param.name); });

TEST_P(UnattendedStart, APreviousShowThatIsNotTakenDoesNotHoldTheStart) {
    QTemporaryDir dir;
    const QString previous = dir.filePath("Broken show.ksf2");
    const QString expectedAlert = GetParam().write(previous);
    UserDefaults& d = UserDefaults::standard();
    kstest::storeUnattendedLaunch(d, previous);
    {
        // The main window's place on a 1920 x 1080 screen, lower right.
        QWidget far;
        far.setGeometry(1700, 1000, 1180, 720);
        d.setValue(KestruneWindow::kAutosaveName, PlistValue::data(far.saveGeometry()));
    }
    d.synchronize();

    // The program's own message boxes. Whenever one is up, note what runs
    // behind it, then a while later close it as someone at the desk would.
    struct Seen {
        QString text;
        bool clientServerListening = false;
        bool engineListening = false;
    };
    QList<Seen> seen;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            if (box->property("seen").toBool()) continue;
            box->setProperty("seen", true);
            seen.append({box->text(), ClientManager::sharedInstance().isListening(),
                         KSAudioEngine::sharedInstance().isListening()});
            QPointer<QMessageBox> guard(box);
            QTimer::singleShot(1500, [guard] {
                if (!guard) return;
                const auto buttons = guard->buttons();
                if (!buttons.isEmpty())
                    buttons.first()->click();
                else
                    guard->close();
            });
        }
    });
    watcher.start();

    AppComposition program(kstest::deskOptions());
    ViewController* vc = program.viewController();
    vc->setCountdownInterval(30);
    vc->window()->show();
    ASSERT_TRUE(kstest::waitUntil([&] { return !seen.isEmpty() && vc->engineStarted(); }, 20000));
    watcher.stop();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].text.startsWith(expectedAlert)) << seen[0].text.toStdString();
    EXPECT_TRUE(seen[0].clientServerListening);
    EXPECT_TRUE(seen[0].engineListening);
    // A tablet can connect while the alert is still up.
    QTcpSocket tablet;
    tablet.connectToHost(QHostAddress::LocalHost, ClientManager::sharedInstance().serverPort());
    EXPECT_TRUE(tablet.waitForConnected(5000));
    EXPECT_EQ(vc->window()->windowTitle(), "Kestrune - Untitled");
    EXPECT_TRUE(vc->currentPath().isEmpty());
    EXPECT_EQ(ChannelStripManager::sharedInstance().channelStripControllers().size(), 1u);
    // The main window needs about 1024 px across: on a narrower screen it
    // starts at the left edge, the rest of it within the screen's height.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = vc->window()->frameGeometry();
    EXPECT_TRUE(area.contains(frame.topLeft())) << frame.x() << "," << frame.y();
    EXPECT_LE(frame.bottom(), area.bottom()) << frame.height();
    if (frame.width() > area.width()) EXPECT_EQ(frame.x(), area.x());
    // Closed again: the program ends cleanly.
    kstest::waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return false;
        return true;
    });
}

}  // namespace
