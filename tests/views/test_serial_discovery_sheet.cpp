// The serial receiver discovery sheet, offscreen: with both families on, the
// 3532 scan takes every port first, the Sound Devices scan then takes the
// ports the 3532 scan let go; the log, the progress bar, the screenshot and
// the close 3 s after both scans; and the Close button.
#include "core/UserSettingsManager.h"
#include "support/SerialTestSupport.h"
#include "support/TestSupport.h"
#include "wireless/S3532ViewController.h"
#include "wireless/WirelessDevice.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

using ks::S3532ViewController;
using ks::UserSettingsManager;

namespace {
// The two launch flags sit in a process-wide singleton. Clearing them in a destructor also covers
// an ASSERT that returns early, so the next test's sheet does not start a scan it never asked for.
struct SettingsGuard {
    ~SettingsGuard() {
        UserSettingsManager::sharedInstance().s3532Launch = false;
        UserSettingsManager::sharedInstance().soundDevicesLaunch = false;
    }
};
}  // namespace

TEST(SerialDiscoverySheet, BothFamiliesShareThePortsAndTheSheetClosesAfterBoth) {
    kstest::SerialEnvironment env;
    SettingsGuard guard;
    ks::SerialReceiverTiming::s3532TickMs = 100;  // room for socat and the fakes on a loaded machine
    // This port has no device behind it and is listed to show that it is passed over: the expected
    // log below has no line for it.
    env.setPorts({{"rfcomm0", "/nonexistent/rfcomm0"}});
    kstest::PtyPair& busLine = env.addPty("ttyUSB0");
    kstest::PtyPair& sdLine = env.addPty("ttyACM0");
    ASSERT_TRUE(busLine.ok() && sdLine.ok());
    kstest::Fake3532Bus bus(busLine.fakeEnd());
    kstest::FakeSoundDevices sd(sdLine.fakeEnd());
    // Both receivers hang on the one bus line, under IDs 3 and 8. Frequencies are given in kHz, so
    // 606500 shows up later as "606500 kHz" in the log and as "606.500 MHz" in device names.
    bus.setReceiver(3, {606500});
    bus.setReceiver(8, {640300});
    sd.configure([](kstest::FakeSoundDevices& f) { f.channels = 1; });
    UserSettingsManager::sharedInstance().s3532Launch = true;
    UserSettingsManager::sharedInstance().soundDevicesLaunch = true;

    S3532ViewController sheet;
    sheet.show();
    // Waiting in two steps gives the slow scans up to 30 s, while the closing message must then
    // follow within 10 s.
    ASSERT_TRUE(kstest::waitUntil([&] { return sheet.logText().contains("Receiver found in ttyACM0"); }, 30000));
    ASSERT_TRUE(kstest::waitUntil([&] { return sheet.logText().contains("Closing in 3 seconds"); }, 10000));
    // The timer starts only once the polling wait has noticed the closing message, so part of the
    // 3 s may already be gone. That is why the lower bound further down is 2500 ms and not 3000.
    QElapsedTimer sinceClosing;
    sinceClosing.start();
    EXPECT_EQ(sheet.progressIndicator()->value(), 100);
    const QString shot = kstest::outputDir("wireless") + "/serial_discovery_sheet.png";
    ASSERT_TRUE(sheet.grab().save(shot));

    const QStringList lines = sheet.logText().split('\n', Qt::SkipEmptyParts);
    // The whole log is compared, order included. ttyACM0 is found twice: the 3532 scan opens it,
    // gets no answer and closes it, and only then can the Sound Devices scan find it again.
    // ttyUSB0 stays with the 3532 side, so the second scan reports it as in use.
    const QStringList want{"Found serial port ttyUSB0",
                           "Found serial port ttyACM0",
                           "Found a receiver with frequency 606500 kHz in serial port ttyUSB0 (ID 3)",
                           "Found a receiver with frequency 640300 kHz in serial port ttyUSB0 (ID 8)",
                           "Closing unneeded port ttyACM0",
                           "Serial port ttyUSB0 is in use",
                           "Found serial port ttyACM0",
                           "Receiver found in ttyACM0",
                           "Closing in 3 seconds"};
    EXPECT_EQ(lines, want);
    // This counts ports, not receivers: two receivers answered, but both on ttyUSB0, so the size
    // is 1.
    EXPECT_EQ(ks::S3532Manager::sharedInstance().serialDevices().size(), 1u);
    EXPECT_EQ(ks::SoundDevicesManager::sharedInstance().serialDevices().size(), 1u);
    // The device may be registered a little after the log line, so its name is waited for.
    EXPECT_TRUE(kstest::waitUntil([&] { return env.manager().device("606.500 MHz (1)") != nullptr; }, 10000));
    EXPECT_NE(env.manager().device("003 (606.500 MHz) @ ttyUSB0"), nullptr);

    ASSERT_TRUE(kstest::waitUntil([&] { return !sheet.isVisible(); }, 15000));
    EXPECT_GE(sinceClosing.elapsed(), 2500);
    // Closing the sheet leaves the receivers polled.
    const size_t polls = bus.polls().size();
    // More than five further polls are required, so one or two already under way when the sheet
    // closed cannot satisfy the check.
    EXPECT_TRUE(kstest::waitUntil([&] { return bus.polls().size() > polls + 5; }, 10000));
}

TEST(SerialDiscoverySheet, NoPortThenCloseButton) {
    kstest::SerialEnvironment env;
    SettingsGuard guard;
    // Neither entry counts as a serial port, which leads to the "NO serial port found" line.
    env.setPorts({{"rfcomm0", "/nonexistent/rfcomm0"}, {"Bluetooth-Modem", "/nonexistent/bt"}});
    UserSettingsManager::sharedInstance().s3532Launch = true;
    // With a 60 s delay the sheet cannot close by itself during the test, so only the button can
    // hide it. The log text still says 3 seconds, as it does not follow this value.
    ks::SerialReceiverTiming::sheetCloseMs = 60000;

    S3532ViewController sheet;
    sheet.show();
    ASSERT_TRUE(kstest::waitUntil([&] { return sheet.logText().contains("Closing in 3 seconds"); }, 10000));
    EXPECT_EQ(sheet.logText(), "NO serial port found\nClosing in 3 seconds\n");
    sheet.closeButton()->click();
    EXPECT_FALSE(sheet.isVisible());
    // A closed sheet is nobody's delegate any more.
    EXPECT_EQ(ks::S3532Manager::sharedInstance().delegate(), nullptr);
}

TEST(SerialDiscoverySheet, LogFollowsItsEndUnlessScrolledUp) {
    kstest::SerialEnvironment env;
    SettingsGuard guard;  // neither family on: showing the sheet scans nothing
    S3532ViewController sheet;
    sheet.show();
    QScrollBar* bar = sheet.textView()->verticalScrollBar();
    // 200 lines overflow the view. Without overflow the maximum would be 0 and the check that the
    // bar stands at its end would prove nothing, hence the ASSERT on the range.
    for (int i = 0; i < 200; ++i) sheet.appendMessage(QStringLiteral("line %1").arg(i));
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Position 3 is far from the end, so the next message must leave the view where it is.
    // Returning the bar to its maximum is enough to make the log follow again.
    bar->setValue(3);
    sheet.appendMessage("one more");
    EXPECT_EQ(bar->value(), 3);
    bar->setValue(bar->maximum());
    sheet.appendMessage("and another");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(sheet.logText().endsWith("and another\n"));
    // Progress is passed as a fraction and shown in percent: 0.5 becomes 50.
    sheet.progress(0.5f);
    EXPECT_EQ(sheet.progressIndicator()->value(), 50);
}
