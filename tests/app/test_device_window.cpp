/*
 * Drives a PreferencesViewController against an injected device list, a settings store in a
 * temporary directory and a delegate that records what is handed over. Tests put the stored show,
 * the device rates and the client flag in place first, then show the window, which is when it
 * preselects entries and may start its countdown. The list and the flag reach the window through
 * callbacks into the fixture, so a test can change them while the window is open. Outcomes are
 * read from the recorded calls, the collected alerts and the widgets themselves.
 */
#include "app/Alerts.h"
#include "app/PreferencesViewController.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using ks::AudioDeviceRecord;
using ks::PlistValue;
using ks::PreferencesViewController;

namespace {

// One record serves both delegate calls; client tells them apart, and a client start leaves in and
// file empty.
struct Handover {
    QString in, out, file;
    bool client = false;
};

class FakeDelegate : public ks::PreferencesViewControllerDelegate {
public:
    void devicesChanged(const QString& in, const QString& out, const QString& file) override {
        calls.append({in, out, file, false});
    }
    void startClient(const QString& out) override { calls.append({{}, out, {}, true}); }
    QList<Handover> calls;
};

class DeviceWindow : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without a usable
    // directory or store.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<ks::UserDefaults>(dir.path() + "/defaults.plist");
        // The two numbers after the name are inputs and outputs: usb_a (8, 0) is listed for input
        // only and net_out (0, 2) for output only. Tests change records by position, so the order
        // matters: 0 is system, 1 usb_a, 2 usb_b, 3 net_out.
        devices = {
            {"system", "system", 4, 4, 48000},
            {"usb_a", "USB Audio", 8, 0, 48000},
            {"usb_b", "USB Audio", 8, 2, 48000},
            {"net_out", "Network Out", 0, 2, 48000},
        };
    }

    // The fixture owns the window, so the returned pointer dies with window.reset() or the next
    // open(). Pass false when identifiers or signal connections must be in place before the window
    // is first shown.
    PreferencesViewController* open(bool show = true) {
        window = std::make_unique<PreferencesViewController>([this] { return devices; });
        window->setUserDefaults(defaults.get());
        window->setDelegate(&delegate);
        window->setCountdownInterval(15);
        // Read through a callback, so flipping clientMode has no visible effect until the window
        // asks again; tests trigger that with windowClosed().
        window->setClientModeSource([this] { return clientMode; });
        window->setQuitHandler([this] { ++quits; });
        if (show) window->show();
        return window.get();
    }

    // Creates a file that merely has to exist under the given name. EXPECT is used because gtest's
    // ASSERT macros need a function returning void.
    QString makeShowFile(const QString& name) {
        const QString path = dir.path() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<plist/>");
        return path;
    }

    // A previous show with both devices stored and automatic launch set.
    void storePrevious(const QString& file, const QString& in, const QString& out, int launch, int seconds) {
        // These are the keys the window reads when shown, so this has to run before show(). The
        // launch flag is stored as an integer, which is also the form the window writes back.
        defaults->setValue("PreviousShowFile", file);
        defaults->setValue("InputDeviceUID", in);
        defaults->setValue("OutputDeviceUID", out);
        defaults->setValue("autoLaunch", PlistValue::integer(launch));
        defaults->setValue("autoLaunchTime", PlistValue::integer(seconds));
    }

    // Joins title and identifier as "USB Audio=usb_a", so one list comparison covers names,
    // identifiers and order, even where two entries share a title.
    static QStringList titles(const QComboBox* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->itemText(i) + "=" + list->itemData(i).toString();
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<ks::UserDefaults> defaults;
    // Never passed to the window, yet the alerts the window raises end up here; tests read them
    // through shown and texts().
    ks::RecordingAlerts alerts;
    QList<AudioDeviceRecord> devices;
    FakeDelegate delegate;
    bool clientMode = false;
    int quits = 0;
    // Declared last and therefore destroyed first, while the store, delegate and device list it
    // refers to still exist.
    std::unique_ptr<PreferencesViewController> window;
};

}  // namespace

TEST_F(DeviceWindow, ListsInjectedDevicesAndPreselectsByIdentifier) {
    auto* w = open(false);
    w->setInDeviceUID("usb_b");
    w->setOutDeviceUID("net_out");
    w->show();
    // net_out has no inputs and usb_a has no outputs, so each is missing from one list; the rest
    // keep the order of the injected records.
    EXPECT_EQ(titles(w->inputDevices()), QStringList({"system=system", "USB Audio=usb_a", "USB Audio=usb_b"}));
    EXPECT_EQ(titles(w->outputDevices()), QStringList({"system=system", "USB Audio=usb_b", "Network Out=net_out"}));
    EXPECT_EQ(w->inputDevices()->currentData().toString(), "usb_b");
    EXPECT_EQ(w->outputDevices()->currentData().toString(), "net_out");
    // Nothing was stored, so there is no previous show to offer and no countdown to start.
    EXPECT_FALSE(w->previousButton()->isEnabled());
    EXPECT_EQ(w->confirmButton()->text(), "Confirm");
    EXPECT_FALSE(w->isCountingDown());

    // Two interfaces of one model: the identifier of the chosen entry decides.
    devices[2].sampleRate = 48000;
    w->confirmClicked();
    ASSERT_EQ(delegate.calls.size(), 1);
    EXPECT_EQ(delegate.calls[0].in, "usb_b");
    EXPECT_EQ(delegate.calls[0].out, "net_out");
    EXPECT_TRUE(delegate.calls[0].file.isEmpty());
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_FALSE(w->isVisible());
    // Nothing is handed over twice.
    w->confirmClicked();
    w->previousClicked();
    EXPECT_EQ(delegate.calls.size(), 1);
}

// "gone" matches no entry and the output identifier is never set, so both lists stay at index 0,
// the system device.
TEST_F(DeviceWindow, UnknownIdentifiersKeepTheFirstEntry) {
    auto* w = open(false);
    w->setInDeviceUID("gone");
    w->show();
    EXPECT_EQ(w->inputDevices()->currentIndex(), 0);
    EXPECT_EQ(w->outputDevices()->currentIndex(), 0);
}

TEST_F(DeviceWindow, CountsDownAndLaunchesWithThePreviousShow) {
    const QString file = makeShowFile("show.ksf2");
    // No identifier is set on the window here: the preselected devices checked below can only come
    // from the store.
    storePrevious(file, "usb_a", "net_out", 1, 5);
    auto* w = open(false);
    QList<int> ticks;
    // Connected before show(), because showing the window starts the countdown.
    QObject::connect(w, &PreferencesViewController::countdownTicked, [&](int left) {
        ticks << left;
        // Pins the order of the last step: the tick for zero is emitted before the delegate is
        // called.
        if (left == 0) {
            EXPECT_TRUE(delegate.calls.isEmpty());
        }
    });
    w->show();
    EXPECT_TRUE(w->isCountingDown());
    EXPECT_TRUE(w->previousButton()->isEnabled());
    EXPECT_EQ(w->launchTime()->text(), "5");
    EXPECT_TRUE(w->launchButton()->isChecked());
    EXPECT_EQ(w->inputDevices()->currentData().toString(), "usb_a");
    EXPECT_EQ(w->outputDevices()->currentData().toString(), "net_out");

    ASSERT_TRUE(kstest::waitUntil([&] { return !delegate.calls.isEmpty(); }));
    // The starting value 5 is shown but not ticked, so five steps give 4 down to 0.
    EXPECT_EQ(ticks, QList<int>({4, 3, 2, 1, 0}));
    EXPECT_EQ(w->statusLabel()->text(), "Launching automatically in 0 seconds...");
    ASSERT_EQ(delegate.calls.size(), 1);
    EXPECT_EQ(delegate.calls[0].in, "usb_a");
    EXPECT_EQ(delegate.calls[0].out, "net_out");
    EXPECT_EQ(delegate.calls[0].file, file);
    EXPECT_FALSE(w->isCountingDown());
    EXPECT_FALSE(w->isVisible());
    // Keeps the event loop running after the launch, so a timer left active would show up as a
    // second call.
    kstest::spin(60);
    EXPECT_EQ(delegate.calls.size(), 1);
}

TEST_F(DeviceWindow, CountdownEndingWithoutTheDevicesAlertsAndStays) {
    // Both stored identifiers name the same record, so removing that one record takes away input
    // and output together.
    storePrevious(makeShowFile("show.ksf2"), "system", "system", 1, 5);
    auto* w = open();
    // The countdown has to be running before the device goes: a stored device that is absent at
    // show time prevents it from starting at all.
    ASSERT_TRUE(w->isCountingDown());
    devices.removeFirst();  // the interface is unplugged meanwhile
    ASSERT_TRUE(kstest::waitUntil([&] { return !w->isCountingDown(); }));
    EXPECT_EQ(alerts.texts(), QStringList({"Audio devices not yet available (system - system)!"}));
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_TRUE(w->isVisible());
}

// Separates three results that depend on different conditions. Previous needs an existing file
// with the newer extension; preselection also needs the stored device to be present; the countdown
// needs all that and a time in range.
TEST_F(DeviceWindow, PreviousShowAndCountdownConditions) {
    struct Case {
        const char* name;
        const char* file;  // created unless it starts with "missing"
        const char* in;
        int seconds;
        bool previousEnabled;
        bool counting;
        const char* preselectedIn;
    };
    // The time limits show in the rows: 5 starts the countdown, while 4 and 150 do not, though the
    // show is still offered and its device preselected.
    const Case cases[] = {
        {"qualifies", "a.ksf2", "usb_b", 5, true, true, "usb_b"},
        {"stored device absent", "b.ksf2", "unplugged", 5, true, false, "system"},
        {"older extension", "c.ksf", "usb_b", 5, false, false, "system"},
        {"path gone", "missing.ksf2", "usb_b", 5, false, false, "system"},
        {"countdown too long", "d.ksf2", "usb_b", 150, true, false, "usb_b"},
        {"countdown too short", "e.ksf2", "usb_b", 4, true, false, "usb_b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file =
            QString(c.file).startsWith("missing") ? dir.path() + "/" + c.file : makeShowFile(c.file);
        storePrevious(file, c.in, "system", 1, c.seconds);
        auto* w = open(false);
        // Gives both lists a known starting choice, so usb_b appearing afterwards proves that the
        // stored identifier replaced it.
        w->setInDeviceUID("system");
        w->setOutDeviceUID("system");
        w->show();
        EXPECT_EQ(w->previousButton()->isEnabled(), c.previousEnabled);
        EXPECT_EQ(w->isCountingDown(), c.counting);
        EXPECT_EQ(w->inputDevices()->currentData().toString(), c.preselectedIn);
        // The stored number is displayed as it is, even when out of range: 150 shows as "150".
        EXPECT_EQ(w->launchTime()->text(), QString::number(c.seconds));
        // Ends a running countdown before the next case, so the check after the loop finds no
        // launch.
        window.reset();
    }
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(DeviceWindow, RateCheckAlertsWithTheExactText) {
    struct Case {
        double inRate, outRate;
        bool accepted;
        const char* alert;
    };
    // The second row has equal rates and is still refused: 44100 on both sides fails because the
    // rate itself must be a supported one.
    const Case cases[] = {
        {44100, 48000, false,
         "Sample rates of the input and output devices needs to be equal. 48kHz or 96kHz are currently supported. "
         "Now 44100.00 Hz for USB Audio and 48000.00 Hz for Network Out"},
        {44100, 44100, false,
         "Sample rates of the input and output devices needs to be equal. 48kHz or 96kHz are currently supported. "
         "Now 44100.00 Hz for USB Audio and 44100.00 Hz for Network Out"},
        {96000, 96000, true, nullptr},
        {48000, 48000, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inRate);
        devices[1].sampleRate = c.inRate;
        devices[3].sampleRate = c.outRate;
        // All cases share one fixture, so the records of the case before must go or the counts
        // below would add up.
        alerts.shown.clear();
        delegate.calls.clear();
        auto* w = open(false);
        w->setInDeviceUID("usb_a");
        w->setOutDeviceUID("net_out");
        w->show();
        w->confirmClicked();
        if (c.accepted) {
            EXPECT_TRUE(alerts.shown.isEmpty());
            ASSERT_EQ(delegate.calls.size(), 1);
            EXPECT_EQ(delegate.calls[0].in, "usb_a");
            EXPECT_FALSE(w->isVisible());
        } else {
            EXPECT_EQ(alerts.texts(), QStringList({c.alert}));
            EXPECT_TRUE(delegate.calls.isEmpty());
            EXPECT_TRUE(w->isVisible());
        }
        window.reset();
    }
}

// Confirming looks the chosen identifier up in the current list, not the one shown. With usb_a
// gone the input reads as 0.00 Hz and "(none)", which fails the rate check.
TEST_F(DeviceWindow, ADeviceThatWentAwayIsRefused) {
    auto* w = open(false);
    w->setInDeviceUID("usb_a");
    w->show();
    devices.removeAt(1);
    w->confirmClicked();
    EXPECT_EQ(alerts.texts(),
              QStringList({"Sample rates of the input and output devices needs to be equal. 48kHz or 96kHz are "
                           "currently supported. Now 0.00 Hz for (none) and 48000.00 Hz for system"}));
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(DeviceWindow, ClientModeStartsAClientWithTheOutputOnly) {
    clientMode = true;
    makeShowFile("x.ksf2");
    // This show would qualify as a previous one, so the disabled button below is due to client
    // mode alone. Automatic launch is 0 to keep a countdown out of the way.
    storePrevious(dir.path() + "/x.ksf2", "usb_a", "net_out", 0, 5);
    devices[3].sampleRate = 44100;  // not checked in client mode
    auto* w = open();
    EXPECT_EQ(w->confirmButton()->text(), "Start client");
    EXPECT_FALSE(w->inputDevices()->isEnabled());
    EXPECT_FALSE(w->previousButton()->isEnabled());
    EXPECT_TRUE(w->outputDevices()->isEnabled());
    // The advanced sheet switches client mode off again.
    clientMode = false;
    w->windowClosed();
    EXPECT_EQ(w->confirmButton()->text(), "Confirm");
    EXPECT_TRUE(w->inputDevices()->isEnabled());
    EXPECT_TRUE(w->previousButton()->isEnabled());
    clientMode = true;
    w->windowClosed();
    w->confirmClicked();
    ASSERT_EQ(delegate.calls.size(), 1);
    EXPECT_TRUE(delegate.calls[0].client);
    EXPECT_EQ(delegate.calls[0].out, "net_out");
    EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(DeviceWindow, LaunchSettingsAreStoredAndStopTheCountdown) {
    storePrevious(makeShowFile("s.ksf2"), "system", "system", 1, 30);
    auto* w = open();
    ASSERT_TRUE(w->isCountingDown());

    struct Case {
        const char* typed;
        const char* field;
        int64_t stored;
    };
    // Out-of-range or unreadable input corrects the field but is not stored: "3" becomes 5 and
    // "250" becomes 100, while the store keeps the 42 of the first row. Row order therefore
    // matters. "100" is the upper limit itself and is stored.
    const Case cases[] = {{"42", "42", 42}, {"3", "5", 42}, {"250", "100", 42}, {"x", "5", 42}, {"100", "100", 100}};
    for (const Case& c : cases) {
        w->launchTime()->setText(c.typed);
        // Called by hand, since QLineEdit's setText emits neither textEdited nor editingFinished.
        w->secondsChanged();
        EXPECT_EQ(w->launchTime()->text(), c.field) << c.typed;
        EXPECT_EQ(defaults->intValue("autoLaunchTime"), c.stored) << c.typed;
        EXPECT_FALSE(w->isCountingDown());
    }

    // The rows above left 100 in the store and the countdown stopped, so the second half starts
    // over with a new window and 30 seconds.
    window.reset();
    storePrevious(makeShowFile("s.ksf2"), "system", "system", 1, 30);
    w = open();
    ASSERT_TRUE(w->isCountingDown());
    w->launchChanged(false);
    EXPECT_FALSE(w->isCountingDown());
    EXPECT_EQ(defaults->value("autoLaunch"), PlistValue::integer(0));
    // The store was written through.
    ks::UserDefaults reread(defaults->path());
    // The fallback of -1 tells a stored 0 from a key that never reached the file.
    EXPECT_EQ(reread.intValue("autoLaunch", -1), 0);
    EXPECT_EQ(reread.intValue("autoLaunchTime"), 30);
}

TEST_F(DeviceWindow, CancelStopsTheCountdownAndKeepsTheWindow) {
    storePrevious(makeShowFile("s.ksf2"), "system", "system", 1, 30);
    auto* w = open();
    ASSERT_TRUE(w->isCountingDown());
    w->cancelButton()->click();
    EXPECT_FALSE(w->isCountingDown());
    EXPECT_TRUE(w->isVisible());
    // A QDialog would normally hide on close() and on reject(); this window must stay, since only
    // its Quit button reaches the quit handler.
    w->close();  // the window manager's close: same as Cancel
    EXPECT_TRUE(w->isVisible());
    w->reject();  // Escape
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_EQ(quits, 0);
    w->quitButton()->click();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(DeviceWindow, SetUpRunsOnceAcrossShowings) {
    storePrevious(makeShowFile("s.ksf2"), "system", "system", 1, 30);
    auto* w = open();
    w->cancelClicked();
    w->hide();
    w->show();  // shown again (after being minimised, for example)
    EXPECT_FALSE(w->isCountingDown());
    // Three is system, usb_a and usb_b once each; a second fill on showing again would add to the
    // list or restart the countdown.
    EXPECT_EQ(w->inputDevices()->count(), 3);
}

TEST_F(DeviceWindow, Screenshot) {
    storePrevious(makeShowFile("Spring Musical.ksf2"), "usb_a", "system", 1, 10);
    auto* w = open();
    // Lets the countdown move from 10 to 7 or less, then cancels it so that no launch can hide the
    // window before it is grabbed.
    ASSERT_TRUE(kstest::waitUntil([&] { return w->timeLeft() <= 7; }));
    w->cancelClicked();
    w->adjustSize();
    const QString path = kstest::outputDir("app") + "/device_window_choices.png";
    ASSERT_TRUE(w->grab().save(path));
}
