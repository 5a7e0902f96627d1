/*
 * Drives the header view, the main window view and the window as real widgets through their public
 * calls, then reads the result back from labels, icons, palettes, geometry and signals. The header
 * tests set one piece of state at a time on a bare view; the window tests show the view first,
 * because visibility and layout depend on it. Locking goes through the view into the header's
 * buttons and also into the shared user settings, so that flag outlives a single view. Timed
 * behaviour (long click, flash, lock growth, delayed layout) needs a running event loop, which the
 * waiting helpers provide.
 */
#include "app/AppImages.h"
#include "app/HeaderText.h"
#include "app/KestruneWindow.h"
#include "app/LockView.h"
#include "app/MainHeaderView.h"
#include "app/MainWindowView.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "views/GroupButton.h"
#include "platform/UserDefaults.h"
#include "views/LongClickButton.h"
#include "views/ToolSelector.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using ks::MainHeaderView;
using ks::MainWindowView;

namespace {

// QIcon scales a pixmap down to the requested size but never up, so an icon of up to 48 by 48
// comes back with its own pixels. The fixed format matters because images of different formats
// don't compare equal.
QImage iconImage(const QPushButton* b) {
    return b->icon().pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Converted to the same format as iconImage(), so that the two can be compared pixel by pixel.
QImage named(const QString& name) { return ks::appImage(name).toImage().convertToFormat(QImage::Format_ARGB32); }

// Fills the group view the way the strip model does: eight group buttons across.
void fillGroupView(QWidget* groupView) {
    // Taken as doubles so that an eighth of the width keeps its fraction. With a width of 500,
    // each button is 62.5 wide and the third starts at 125; integer division would leave a gap at
    // the right end.
    const double w = groupView->width(), h = groupView->height();
    for (int i = 1; i <= 8; ++i) {
        auto* b = new ks::GroupButton(QString("Gr %1").arg(i), ks::ColorHelper::colorForGroup(i),
                                      QRectF((i - 1) * w / 8, 5, w / 8, h - 10), i, groupView);
        if (i == 2) b->setState(ks::GroupButton::GroupStateActive);
        // A child added to a parent that is already on screen stays hidden until it is shown
        // itself.
        b->show();
    }
}

}  // namespace

TEST(Header, LoadLabelColourAndText) {
    MainHeaderView header;
    // White and red alternate, so a colour that stuck after the first red load would fail at 0.
    const std::pair<int, QColor> cases[] = {{90, Qt::white}, {91, Qt::red}, {0, Qt::white}, {100, Qt::red}};
    for (const auto& [load, colour] : cases) {
        header.setLoad(load);
        EXPECT_EQ(header.loadLabelColor(), colour) << load;
        EXPECT_EQ(header.loadLabel()->text(), ks::header::loadLabelText(load));
    }
    // The loop takes its expected text from the same helper family as the view; this literal pins
    // the wording itself, for the load of 100 that the last case left.
    EXPECT_EQ(header.loadLabel()->text(), "Audio Processing Usage 100 %");
}

TEST(Header, InitialTextsStatusAndEditMode) {
    MainHeaderView header;
    // Read before any setter runs: these are the texts the constructor leaves.
    EXPECT_EQ(header.leftLabel()->text(), "0 clients connected");
    EXPECT_EQ(header.middleLabel()->text(), "Streaming: OFF");
    header.setVersion("0.1");
    EXPECT_EQ(header.versionNumber()->text(), "V0.1");
    header.setStatusMessage(8, 96000);
    EXPECT_EQ(header.rightLabel()->text(), "8 channels / 96000.00 Hz");
    header.setRightText(ks::header::kEditModeText, Qt::red);
    EXPECT_EQ(header.rightLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
    // Panels count from 0, so index 1 is the second letter.
    header.setCurrentPanel(1);
    EXPECT_EQ(header.panelButton()->text(), "Panel B");
}

TEST(Header, AlarmImagesAndDimmedReset) {
    MainHeaderView header;
    EXPECT_EQ(iconImage(header.resetButton()), named("Alert_up.png"));
    header.setResetAlarm(true);
    EXPECT_TRUE(header.resetAlarm());
    EXPECT_EQ(iconImage(header.resetButton()), named("Alert_up_red.png"));
    // Guards the comparisons in this test: if both files held the same picture, or neither loaded,
    // the two icons would be equal and the alarm checks would prove nothing.
    EXPECT_NE(named("Alert_up_red.png"), named("Alert_up.png"));
    header.setResetAlarm(false);
    EXPECT_EQ(iconImage(header.resetButton()), named("Alert_up.png"));

    header.setChatAlarm(true);
    EXPECT_EQ(iconImage(header.chatButton()), named("Chat_red.png"));
    header.setChatAlarm(false);
    EXPECT_EQ(iconImage(header.chatButton()), named("Chat_up.png"));

    header.setWarningsDisabled(true);
    EXPECT_DOUBLE_EQ(header.resetButtonOpacity(), 0.3);
    header.setWarningsDisabled(false);
    EXPECT_DOUBLE_EQ(header.resetButtonOpacity(), 1.0);

    // While pressed the reset button shows the darker look of its image,
    // also when the alarm changes meanwhile; the release brings it back.
    QTest::mousePress(header.resetButton(), Qt::LeftButton);
    // Changing the image between press and release means the setter has to derive the pressed look
    // from the new image, not put the plain one on the button.
    header.setResetAlarm(true);
    EXPECT_EQ(iconImage(header.resetButton()),
              MainHeaderView::pressedLook(ks::appImage("Alert_up_red.png")).toImage().convertToFormat(QImage::Format_ARGB32));
    QTest::mouseRelease(header.resetButton(), Qt::LeftButton);
    // Red, not the image from before the press: the release has to restore the current alarm
    // state.
    EXPECT_EQ(iconImage(header.resetButton()), named("Alert_up_red.png"));
}

TEST(Header, WarningsTickSetsLoadAlarmAndOpacity) {
    MainHeaderView header;
    // One call carries load, alarm and the warnings switch, and has to give the same result as the
    // three separate setters.
    header.applyWarningsTick(91, true, true);
    EXPECT_EQ(header.loadLabelColor(), QColor(Qt::red));
    EXPECT_TRUE(header.resetAlarm());
    EXPECT_DOUBLE_EQ(header.resetButtonOpacity(), 0.3);
    header.applyWarningsTick(90, false, false);
    EXPECT_EQ(header.loadLabelColor(), QColor(Qt::white));
    EXPECT_EQ(header.loadLabel()->text(), "Audio Processing Usage 90 %");
    EXPECT_FALSE(header.resetAlarm());
    EXPECT_DOUBLE_EQ(header.resetButtonOpacity(), 1.0);
}

TEST(Header, ButtonsReportClicksAndLongClicks) {
    MainHeaderView header;
    header.show();
    QSignalSpy panel(&header, &MainHeaderView::panelButtonClicked);
    QSignalSpy solo(&header, &MainHeaderView::soloClearClicked);
    QSignalSpy soloLong(&header, &MainHeaderView::soloClearLongClicked);
    QSignalSpy reset(&header, &MainHeaderView::resetButtonClicked);
    QSignalSpy chat(&header, &MainHeaderView::chatButtonClicked);
    // The buttons are of different classes, hence the list of their common base pointer. Each
    // click is a press followed at once by a release, too short to count as long.
    for (QWidget* b : std::initializer_list<QWidget*>{header.panelButton(), header.soloClearButton(),
                                                      header.resetButton(), header.chatButton()})
        QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(panel.count(), 1);
    EXPECT_EQ(solo.count(), 1);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(chat.count(), 1);
    // The button stays down while the event loop runs, so the long click is reported before the
    // release.
    QTest::mousePress(header.soloClearButton(), Qt::LeftButton);
    ASSERT_TRUE(kstest::waitUntil([&] { return soloLong.count() == 1; }, 20000));
    QTest::mouseRelease(header.soloClearButton(), Qt::LeftButton);
    // Still the 1 from the short click earlier: releasing after a long click must not report a
    // normal click too.
    EXPECT_EQ(solo.count(), 1);
    EXPECT_EQ(soloLong.count(), 1);
    // Disabled (locked), nothing reaches the controller.
    header.setButtonsEnabled(false);
    EXPECT_FALSE(header.toolSelector()->isActive());
    QTest::mouseClick(header.soloClearButton(), Qt::LeftButton);
    QTest::mouseClick(header.resetButton(), Qt::LeftButton);
    // One solo click and one reset click from before the buttons were disabled; a click getting
    // through would make it 3.
    EXPECT_EQ(solo.count() + reset.count(), 2);
}

TEST(Header, FlashRunsOnceAndEnds) {
    MainHeaderView header;
    header.resize(600, MainHeaderView::kHeight);
    // A short cycle keeps the wait for the end of the flash brief.
    header.setFlashCycleMs(40);
    QSignalSpy finished(&header, &MainHeaderView::flashFinished);
    header.flashHeader();
    EXPECT_TRUE(header.isFlashing());
    header.flashHeader();  // dropped while the first one runs (no event has run yet)
    EXPECT_TRUE(header.isFlashing());
    const QColor c = header.flashColor();
    // No blue and a strong sum of red and green hold for any mix the flash passes through, so the
    // check doesn't depend on the exact moment.
    EXPECT_EQ(c.blue(), 0);
    EXPECT_GT(c.red() + c.green(), 200);
    ASSERT_TRUE(kstest::waitUntil([&] { return !header.isFlashing(); }));
    // Leaves time for a second flash to show itself: had the repeated call been queued instead of
    // dropped, another finished signal could arrive here.
    kstest::spin(100);
    EXPECT_EQ(finished.count(), 1);
    // Back to the pattern: not green, not red.
    const QColor back = header.grab().toImage().pixelColor(300, 10);
    EXPECT_LT(back.green(), 120);
    EXPECT_LT(back.red(), 120);
    header.flashHeader();  // a new flash may start once the first is over
    EXPECT_TRUE(header.isFlashing());
}

TEST(MainWindow, LockCoversTheViewAndDisablesTheButtons) {
    MainWindowView view;
    view.resize(900, 500);
    view.show();
    QSignalSpy changed(&view, &MainWindowView::lockChanged);
    const QPushButton* buttons[] = {view.header()->resetButton(), view.header()->panelButton(),
                                    view.header()->soloClearButton(), view.header()->chatButton()};
    // The lock acts at once on state, buttons and settings; only the overlay's height takes time,
    // which is why the checks below need no waiting.
    view.lock(true);
    EXPECT_TRUE(view.isLocked());
    EXPECT_TRUE(view.lockView()->isVisible());
    // It grows from the top over the whole view.
    EXPECT_EQ(view.lockView()->width(), view.width());
    EXPECT_LT(view.lockView()->height(), view.height());
    for (const QPushButton* b : buttons) EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_FALSE(view.header()->toolSelector()->isActive());
    EXPECT_TRUE(ks::UserSettingsManager::sharedInstance().isLocked);
    // The overlay follows the view's size, during its growth and after it.
    view.resize(1000, 600);
    // The resize comes while the overlay is growing towards 900 by 500, so it has to end at the
    // new 1000 by 600 instead.
    EXPECT_TRUE(kstest::waitUntil([&] { return view.lockView()->geometry() == view.rect(); }, 10000));
    view.resize(950, 550);
    // No wait here: once grown, the overlay follows within the resize itself.
    EXPECT_EQ(view.lockView()->geometry(), view.rect());
    view.lock(false);
    EXPECT_FALSE(view.isLocked());
    EXPECT_FALSE(view.lockView()->isVisible());
    for (const QPushButton* b : buttons) EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(view.header()->toolSelector()->isActive());
    EXPECT_FALSE(ks::UserSettingsManager::sharedInstance().isLocked);
    // Asserted, since the next two lines index into the recorded signals.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].toBool(), true);
    EXPECT_EQ(changed[1][0].toBool(), false);
}

TEST(MainWindow, RelayoutGivesColumnsOfWholeTiles) {
    MainWindowView view;
    QSignalSpy relayout(&view, &MainWindowView::relayoutRequested);
    view.resize(1000, 600);
    view.show();
    view.screenResize();
    // The viewport is measured rather than the view, as only that width is available to the tiles.
    const int width = view.scrollArea()->viewport()->width();
    EXPECT_EQ(view.columns(), ks::header::columnsForWidth(width));
    EXPECT_EQ(view.documentView()->size(), view.scrollArea()->viewport()->size());
    // At least one, because showing and resizing may ask for a layout as well; the last request is
    // the one that counts.
    ASSERT_GE(relayout.count(), 1);
    EXPECT_EQ(relayout.last()[0].toInt(), view.columns());
    // A resize lays out again once the burst of resizes is over.
    relayout.clear();
    view.resize(1100, 600);
    ASSERT_TRUE(kstest::waitUntil([&] { return relayout.count() > 0; }));
    // Whole tiles of 128 points: a viewport 1100 wide would give 8 columns (1024) and leave 76
    // over.
    EXPECT_EQ(view.columns(), view.scrollArea()->viewport()->width() / 128);
}

TEST(MainWindow, WindowTitleFrameAndCloseRequest) {
    QTemporaryDir dir;
    // A file in a temporary directory keeps the test off the user's real settings. It is declared
    // before both windows and so is destroyed after them.
    ks::UserDefaults defaults(dir.path() + "/d.plist");
    ks::KestruneWindow window;
    window.setUserDefaults(&defaults);
    EXPECT_EQ(window.windowTitle(), "Kestrune - Untitled");
    window.view()->updateWindowTitle("Spring Musical");
    EXPECT_EQ(window.windowTitle(), "Kestrune - Spring Musical");
    EXPECT_EQ(window.maximumSize(), QSize(3000, 2000));
    EXPECT_EQ(window.minimumHeight(), 256);
    window.show();
    QSignalSpy quit(&window, &ks::KestruneWindow::quitRequested);
    // Closing only asks: the signal goes out once and the window stays open until someone acts on
    // it.
    window.close();
    EXPECT_EQ(quit.count(), 1);
    EXPECT_TRUE(window.isVisible());
    window.saveFrame();
    EXPECT_TRUE(defaults.value(ks::KestruneWindow::kAutosaveName).isData());
    // A second window on the same defaults stands for the next launch and finds the frame saved by
    // the first.
    ks::KestruneWindow again;
    again.setUserDefaults(&defaults);
    EXPECT_TRUE(again.restoreFrame());
}

// Writes pictures for a person to look at; the test itself fails only if one can't be saved.
TEST(MainWindow, Screenshots) {
    const QString out = kstest::outputDir("app");
    MainWindowView view;
    view.resize(1240, 420);
    MainHeaderView* h = view.header();
    h->setVersion("0.1");
    h->setLeftText("2 clients connected");
    h->setStatusMessage(16, 48000);
    h->setLoad(93);
    h->setResetAlarm(true);
    h->setChatAlarm(true);
    view.show();
    // Lets the layout settle first, because fillGroupView() sizes its buttons from the group
    // view's current width and height.
    kstest::spin(50);
    fillGroupView(h->groupView());
    view.screenResize();
    kstest::spin(50);
    ASSERT_TRUE(h->grab().save(out + "/header.png"));
    ASSERT_TRUE(view.grab().save(out + "/header_main_window.png"));
    h->setLoad(42);
    h->setResetAlarm(false);
    h->setChatAlarm(false);
    h->setWarningsDisabled(true);
    ASSERT_TRUE(h->grab().save(out + "/header_quiet.png"));
    view.lock(true);
    // Grabbed with no event loop run since lock(), so the overlay is caught at the start of its
    // growth.
    ASSERT_TRUE(view.grab().save(out + "/header_main_window_locked.png"));
}
