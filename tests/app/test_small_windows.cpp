/*
 * Checks the load meter, the about box, the recording alerts and the launch of the audio setup
 * utility, each in short tests that build just the object under test. The meter pulls its figures
 * through a callback, so a test changes what the bars show by writing to a captured variable.
 * Alerts go to whatever Alerts::current() returns, and a RecordingAlerts takes that place for as
 * long as it lives.
 */
#include "app/AboutViewController.h"
#include "app/Alerts.h"
#include "app/AppInfo.h"
#include "app/AudioSetupLauncher.h"
#include "app/PerformanceViewController.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using ks::LoadFigures;
using ks::PerformanceViewController;

TEST(LoadMeter, RefreshesOnlyWhileShown) {
    // The NaN has to come out as an empty bar: scp() reads 0 until the figures change.
    LoadFigures figures{0.25f, 1.3f, std::nanf("")};
    PerformanceViewController meter([&] { return figures; });
    EXPECT_FALSE(meter.isRefreshing());
    meter.show();
    EXPECT_TRUE(meter.isRefreshing());
    EXPECT_EQ(meter.audio()->value(), 250);
    EXPECT_EQ(meter.stream()->value(), meter.stream()->maximum());  // 1.3 shows a full bar
    EXPECT_EQ(meter.scp()->value(), 0);
    figures = {0.5f, 0.0f, 0.75f};
    // The callback reads figures by reference, so the new numbers reach the bars at a later
    // refresh; audio() goes from 250 to 500 then.
    ASSERT_TRUE(kstest::waitUntil([&] { return meter.audio()->value() == 500; }, 20000));
    EXPECT_EQ(meter.scp()->value(), 750);
    meter.hide();
    EXPECT_FALSE(meter.isRefreshing());
    meter.show();
    EXPECT_TRUE(meter.isRefreshing());
}

TEST(LoadMeter, BarValues) {
    const std::pair<float, int> cases[] = {{0.f, 0},       {0.5f, 500},  {1.f, 1000},
                                           {1.3f, 1000},   {-0.2f, 0},   {INFINITY, 1000}};
    for (const auto& [f, v] : cases) EXPECT_EQ(PerformanceViewController::barValue(f), v) << f;
}

TEST(LoadMeter, Screenshot) {
    PerformanceViewController meter([] { return LoadFigures{0.34f, 0.08f, 0.61f}; });
    meter.show();
    meter.adjustSize();
    ASSERT_TRUE(meter.grab().save(kstest::outputDir("app") + "/load_meter.png"));
}

TEST(AboutBox, ShowsTheVersionAndCloses) {
    ks::AboutViewController about;
    EXPECT_EQ(about.versionLabel()->text(), QString("Version %1 (%2)").arg(ks::kAppShortVersion, ks::kAppBuild));
    EXPECT_EQ(ks::AboutViewController::versionText("1.2", "34"), "Version 1.2 (34)");
    about.show();
    about.closeClicked();
    EXPECT_FALSE(about.isVisible());
}

TEST(Alerts, RecordingAlertsAnswerFromTheirQueuesAndUninstall) {
    {
        ks::RecordingAlerts outer;
        {
            ks::RecordingAlerts inner;
            inner.buttonAnswers = {1};
            inner.pathAnswers = {"/tmp/x.ksf2"};
            EXPECT_EQ(&ks::Alerts::current(), &inner);
            EXPECT_EQ(ks::Alerts::current().alert(nullptr, "Quit?", {"Quit", "Cancel"}), 1);
            // The first alert used up the one queued answer. An empty queue answers 0, and an
            // alert given no buttons is recorded with "OK".
            EXPECT_EQ(ks::Alerts::current().alert(nullptr, "Again"), 0);
            EXPECT_EQ(ks::Alerts::current().openFile(nullptr, "Open", "/tmp", {"ksf2"}), "/tmp/x.ksf2");
            EXPECT_TRUE(ks::Alerts::current().saveFile(nullptr, "Save", "/tmp/a", {"ksf2"}).isEmpty());
            EXPECT_EQ(inner.texts(), QStringList({"Quit?", "Again"}));
            EXPECT_EQ(inner.shown[1].buttons, QStringList({"OK"}));
        }
        EXPECT_EQ(&ks::Alerts::current(), &outer);
    }
    EXPECT_NE(dynamic_cast<ks::MessageBoxAlerts*>(&ks::Alerts::current()), nullptr);
}

TEST(AudioSetup, NoPatchbayProgramGivesAnAlert) {
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    // An empty directory as PATH leaves no program to find. The old value returns before the alert
    // is checked, so later tests see it again.
    qputenv("PATH", empty.path().toLocal8Bit());
    ks::RecordingAlerts alerts;
    EXPECT_FALSE(ks::launchAudioSetupUtility(nullptr));
    qputenv("PATH", path);
    EXPECT_EQ(alerts.texts(), QStringList({ks::kNoAudioSetupText}));
}
