// The general preferences panel: the threshold range checks with their
// alerts, the partial save up to the first bad value, the one buffer-length
// list, the service word limit, and a screenshot of the panel.

#include "app/Alerts.h"
#include "app/DisplayPreferencesViewController.h"
#include "app/UserPrefsViewController.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "platform/PlistValue.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace ks;

namespace {

// Drives the real settings window the way an operator does: values go into the widgets, then
// save(), a tab change or closing the window takes them over. Results are read from the return
// value of save(), from the shared UserSettingsManager, from the stored UserDefaults and from the
// alert recorder. Each test gets a new window over freshly applied default settings. The settings
// object and the stored defaults outlive the window, so a test that checks what was stored has to
// clear or write that entry itself.
class GeneralPreferences : public ::testing::Test {
protected:
    void SetUp() override {
        UserSettingsManager::sharedInstance().applyDefaults();
        window = std::make_unique<SettingsTabViewController>();
        window->resize(560, 760);
        window->show();
        panel = window->general();
        // A panel that did not load stops the test here, because the tests go straight to its line
        // edits and boxes.
        ASSERT_TRUE(panel->loaded());
    }
    void TearDown() override { window.reset(); }

    RecordingAlerts alerts;
    std::unique_ptr<SettingsTabViewController> window;
    // Not owned: it comes from the window and must not be used once TearDown has reset that.
    UserPrefsViewController* panel = nullptr;
};

TEST_F(GeneralPreferences, ThresholdBoundaries) {
    struct Case {
        // A pointer to member lets one table drive four different line edits.
        QLineEdit* UserPrefsViewController::*field;
        int value;
        QString alert;  // empty: accepted
    };
    const QString rf = "RF alert must be between 20 % and 80 %";
    const QString bat = "Battery threshold must be between 1 % and 99 %";
    const QString time = "Battery time threshold must be between 1 and 780 minutes";
    const QString sig = "No signal threshold must be between -180 dBFS and -60 dBFS";
    using P = UserPrefsViewController;
    // Both sides of each limit are tried, such as RF 19 and 20, then 80 and 81. The signal
    // threshold has one extra accepted value: 0 passes although it lies above -60, while -59 is
    // refused.
    for (const Case& c : {Case{&P::rfThreshold, 20, ""}, Case{&P::rfThreshold, 80, ""}, Case{&P::rfThreshold, 19, rf},
                          Case{&P::rfThreshold, 81, rf}, Case{&P::batThreshold, 1, ""}, Case{&P::batThreshold, 99, ""},
                          Case{&P::batThreshold, 0, bat}, Case{&P::batThreshold, 100, bat},
                          Case{&P::batTimeThreshold, 1, ""}, Case{&P::batTimeThreshold, 780, ""},
                          Case{&P::batTimeThreshold, 0, time}, Case{&P::batTimeThreshold, 781, time},
                          Case{&P::noSignal, 0, ""}, Case{&P::noSignal, -60, ""}, Case{&P::noSignal, -180, ""},
                          Case{&P::noSignal, -59, sig}, Case{&P::noSignal, -181, sig}}) {
        // Without the refill, the 81 left in the RF field would stop the save of the battery cases
        // that follow.
        panel->fill();
        alerts.shown.clear();
        (panel->*c.field)->setText(QString::number(c.value));
        EXPECT_EQ(panel->save(), c.alert.isEmpty()) << c.value;
        // Joining the texts also checks their number: two alerts would give "a|b" and match no
        // single text.
        EXPECT_EQ(alerts.texts().join("|"), c.alert) << c.value;
    }
}

TEST_F(GeneralPreferences, TheFirstBadValueStopsTheSaveAndNothingIsStored) {
    UserSettingsManager& s = UserSettingsManager::sharedInstance();
    // With the entry gone, the null check after the failed save proves that nothing was written.
    UserDefaults::standard().remove(QString::fromLatin1(UserSettingsManager::kDefaultsKey));
    panel->rfThreshold->setText("50");
    panel->batThreshold->setText("0");
    panel->batTimeThreshold->setText("100");
    panel->soloOn->setChecked(false);
    EXPECT_FALSE(panel->save());
    EXPECT_EQ(s.rfThreshold, 50);  // in effect
    // The 100 typed for the battery time is valid, yet it comes after the bad battery value and is
    // never reached, so the default 90 stays. RF is checked earlier and is already 50.
    EXPECT_EQ(s.batTimeThreshold, 90);
    EXPECT_TRUE(s.soloOn);
    EXPECT_TRUE(UserDefaults::standard().value(QString::fromLatin1(UserSettingsManager::kDefaultsKey)).isNull());
    EXPECT_EQ(alerts.texts(), QStringList{"Battery threshold must be between 1 % and 99 %"});

    // RF 90 and battery 0: only the RF alert, neither taken over.
    alerts.shown.clear();
    // The battery field still holds 0, so two values are bad now and the order of the checks
    // decides which alert appears.
    panel->rfThreshold->setText("90");
    EXPECT_FALSE(panel->save());
    EXPECT_EQ(s.rfThreshold, 50);
    EXPECT_EQ(alerts.texts(), QStringList{"RF alert must be between 20 % and 80 %"});
}

TEST_F(GeneralPreferences, BufferLengthsServiceWordAndSwitchingTabsSaves) {
    UserSettingsManager& s = UserSettingsManager::sharedInstance();
    ASSERT_EQ(panel->bufferLength->count(), 5);
    EXPECT_EQ(panel->bufferLength->currentText(), "128");
    panel->bufferLength->setCurrentIndex(4);
    EXPECT_TRUE(panel->save());
    // Index 4 is the last of the five entries and stands for 1024 frames.
    EXPECT_EQ(s.bufferLength, 1024);
    EXPECT_EQ(alerts.texts(), QStringList{"Please restart Kestrune after changing buffer length to 1024."});
    alerts.shown.clear();
    EXPECT_TRUE(panel->save());  // the same length again: no alert
    EXPECT_TRUE(alerts.texts().isEmpty());
    EXPECT_FALSE(UserDefaults::standard().value(QString::fromLatin1(UserSettingsManager::kDefaultsKey)).isNull());

    panel->ksIdentifier->clear();
    QTest::keyClicks(panel->ksIdentifier, QString(70, 'w'));
    // Of 70 typed characters the field keeps 64 and drops the last six.
    EXPECT_EQ(panel->ksIdentifier->text().size(), 64);

    window->grab().save(kstest::outputDir("app") + "/preferences_general.png");
    // Leaving the tab takes the values over.
    panel->rfThreshold->setText("33");
    // No save() is called here; the tab change alone has to store the 33.
    window->tabs()->setCurrentIndex(1);
    EXPECT_EQ(s.rfThreshold, 33);
    s.bufferLength = 128;
}

TEST_F(GeneralPreferences, DisplayPanelLineBorderResetAndCancelSaves) {
    UserDefaults& d = UserDefaults::standard();
    UserSettingsManager& s = UserSettingsManager::sharedInstance();
    window->tabs()->setCurrentIndex(1);
    DisplayPreferencesViewController* display = window->display();
    ASSERT_TRUE(display->isVisible());
    struct Line {
        double stored;
        int selected;
    };
    display->lineThickness->setCurrentIndex(0);
    // The entry is the whole part of the thickness less one: 2.05 and 2.5 both select index 1, and
    // 4.0 selects index 3.
    for (const Line& l : {Line{2.05, 1}, Line{2.5, 1}, Line{4.0, 3}, Line{1.0, 0}}) {
        d.setValue("lineThickness", PlistValue::real(l.stored));
        ColorHelper::sharedInstance().updateColors();
        display->fill();
        EXPECT_EQ(display->lineThickness->currentIndex(), l.selected) << l.stored;
    }
    display->lineThickness->setCurrentIndex(3);
    display->save();
    // The way back adds the one again: index 3 is stored as 4.0.
    EXPECT_DOUBLE_EQ(d.value("lineThickness").toReal(), 4.0);
    struct Border {
        int setting, selected;
    };
    display->channelStripBorderWidth->setCurrentIndex(0);
    // Border 3 selects the entry at index 2, and a larger 9 ends on the same entry.
    for (const Border& b : {Border{0, 0}, Border{3, 2}, Border{9, 2}}) {
        s.channelStripBorder = b.setting;
        display->fill();
        EXPECT_EQ(display->channelStripBorderWidth->currentIndex(), b.selected) << b.setting;
    }
    // Colour and flip are changed first so that the reset has something to undo.
    display->setWellColor(0, QColor(10, 20, 30));
    display->flipChannelStripLabels->setChecked(true);
    window->grab().save(kstest::outputDir("app") + "/preferences_display.png");
    // Reset, then the window closes (Cancel): built-in colours, border 2, no flip are stored.
    display->resetToDefaults();
    window->close();
    EXPECT_EQ(s.channelStripBorder, 2);
    EXPECT_FALSE(s.flipChannelStrip);
    const ColorHelper::Rgb audio = ColorHelper::colorForAudio();
    // The tolerance allows for colours held in 8 bits, where one half becomes 128/255, about
    // 0.502.
    EXPECT_NEAR(audio[0], 0.5, 0.01);
    EXPECT_NEAR(audio[1], 1.0, 0.01);
    EXPECT_FALSE(d.value("colorForAudio").isNull());  // written back on leaving
}

}  // namespace
