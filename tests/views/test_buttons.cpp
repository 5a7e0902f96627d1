/*
 * Checks the push buttons, the tool selector and the group buttons by sending them mouse events
 * and reading back their faces, fonts, frames, delegate calls and notifications. Long clicks run
 * on real time here: a test presses, lets the event loop run until the timer has reported, and
 * then releases to see that nothing more is sent. Pixel checks grab the widget after each change,
 * and the last test draws the widgets together into a picture for a person to look at.
 */
#include "views/ViewTestHelpers.h"

#include "core/UserSettingsManager.h"
#include "support/TestSupport.h"
#include "views/Artwork.h"
#include "views/Fonts.h"
#include "views/GroupButton.h"
#include "views/KSButton.h"
#include "views/LongClickButton.h"
#include "views/ToolSelector.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainter>

using ks::GroupButton;
using ks::KSButton;
using ks::LongClickButton;
using ks::ToolSelector;
using ks::UserSettingsManager;
using namespace viewtest;

namespace {

UserSettingsManager& settings() { return UserSettingsManager::sharedInstance(); }

class ButtonTest : public ::testing::Test {
protected:
};

// Both delegate interfaces write the same two words, so one list serves either kind of button and
// also shows the order of the calls.
struct CountingDelegate : ks::KSButtonDelegate, ks::LongClickButtonDelegate {
    QStringList calls;
    void KSButtonClicked(KSButton*) override { calls << "click"; }
    void KSButtonLongClicked(KSButton*) override { calls << "long"; }
    void LongClickButtonClicked(LongClickButton*) override { calls << "click"; }
    void LongClickButtonLongClicked(LongClickButton*) override { calls << "long"; }
};

// ------------------------------------------------------------- KSButton

TEST_F(ButtonTest, KSButtonClickAndLongClick) {
    KSButton b(QRect(0, 0, 80, 48), nullptr);
    CountingDelegate d;
    b.setDelegate(&d);
    press(&b);
    EXPECT_EQ(b.face(), KSButton::Face::Pressed);
    release(&b);  // well before 0.5 s
    EXPECT_EQ(d.calls, QStringList{"click"});
    EXPECT_EQ(b.face(), KSButton::Face::Normal);

    d.calls.clear();
    press(&b);
    // The button is not released during this wait, so the entry can come only from the hold timer.
    ASSERT_TRUE(kstest::waitUntil([&] { return !d.calls.isEmpty(); }, 5000));
    EXPECT_EQ(d.calls, QStringList{"long"});  // while the mouse is still down
    EXPECT_EQ(b.face(), KSButton::Face::Pressed);
    release(&b);
    // The release after a long click ends the pressed look but must not add a click.
    EXPECT_EQ(d.calls, QStringList{"long"});
    EXPECT_EQ(b.face(), KSButton::Face::Normal);
}

TEST_F(ButtonTest, KSButtonAlarmTitleAndLabel) {
    KSButton b(QRect(0, 0, 90, 48), nullptr);
    b.setTitle("Lead Vox");
    EXPECT_EQ(b.title(), "LEAD VOX");
    EXPECT_EQ(b.labelFont().pixelSize(), 10);
    // The label is 32 high and ends 6 above the lower edge, which puts its top at 48 - 6 - 32 =
    // 10.
    EXPECT_EQ(b.labelFrame(), QRectF(0, 48 - 6 - 32, 90, 32));
    EXPECT_EQ(b.textColor(), QColor(Qt::white));

    b.setAlarm(true);
    EXPECT_EQ(b.face(), KSButton::Face::Alarm);
    // Grabbed before the click, because the click takes the alarm face away.
    const QImage red = b.grab().toImage();
    press(&b);
    release(&b);
    EXPECT_EQ(b.face(), KSButton::Face::Normal);  // a click ends the alarm look
    const QImage normal = b.grab().toImage();
    // The two faces are compared with each other, so the test needs no exact colour from the
    // artwork.
    EXPECT_GT(red.pixelColor(45, 40).red(), normal.pixelColor(45, 40).red() + 60);

    KSButton form(nullptr, KSButton::Origin::Form);
    form.resize(120, 90);
    EXPECT_EQ(form.labelFont().pixelSize(), 12);
    // A button from a form has a taller label placed higher: 90 - 40 - 60 = -10, so it starts 10
    // above the top of the button.
    EXPECT_EQ(form.labelFrame(), QRectF(0, 90 - 40 - 60, 120, 60));
}

// ------------------------------------------------------------- LongClickButton

TEST_F(ButtonTest, LongClickButtonSwapsImagesAndReportsOnlyToItsDelegate) {
    LongClickButton b("Solo clear");
    b.resize(100, 30);
    QPixmap up(16, 16), down(16, 16);
    up.fill(Qt::green);
    down.fill(Qt::red);
    b.setIcon(QIcon(up));
    b.setAlternateIcon(QIcon(down));
    // Copies of an icon share its cache key, so an equal key later means that the first icon is
    // back.
    const qint64 upKey = b.icon().cacheKey();
    CountingDelegate d;
    b.setDelegate(&d);
    int baseClicks = 0;
    // The inherited clicked signal is counted to show that it stays silent; clicks go to the
    // delegate alone.
    QObject::connect(&b, &QPushButton::clicked, [&] { ++baseClicks; });

    press(&b);
    EXPECT_NE(b.icon().cacheKey(), upKey);  // pressed look
    release(&b);
    EXPECT_EQ(b.icon().cacheKey(), upKey);
    EXPECT_EQ(d.calls, QStringList{"click"});

    LogCapture log;
    press(&b);
    // The short click above already left one entry, so the long click is the second.
    ASSERT_TRUE(kstest::waitUntil([&] { return d.calls.size() == 2; }, 5000));
    release(&b);
    EXPECT_EQ(d.calls, (QStringList{"click", "long"}));
    EXPECT_TRUE(log.lines.contains("Long click"));
    EXPECT_EQ(baseClicks, 0);

    b.setEnabled(false);
    press(&b);
    EXPECT_EQ(b.icon().cacheKey(), upKey);
    // Long enough for a half-second hold timer to fire if the disabled button had started one.
    kstest::spin(600);
    release(&b);
    EXPECT_EQ(d.calls.size(), 2);
}

// ------------------------------------------------------------- ToolSelector

TEST_F(ButtonTest, ToolSelectorPicksThirds) {
    ToolSelector sel(QRect(0, 0, 90, 30), nullptr);
    struct Case {
        int x, tool;
    };
    // A width of 90 has its thirds at 30 and 60, and both of these belong to the middle tool: 29
    // gives 0, 30 and 60 give 1, 61 gives 2.
    for (const Case c : {Case{29, 0}, Case{30, 1}, Case{60, 1}, Case{61, 2}, Case{0, 0}, Case{89, 2}}) {
        SCOPED_TRACE(c.x);
        press(&sel, Qt::NoModifier, QPointF(c.x, 10));
        release(&sel, Qt::NoModifier, QPointF(c.x, 10));
        EXPECT_EQ(settings().selectedTool, c.tool);
        // Picture numbers start at 1, so tool 0 shows Tools_1_2.png.
        EXPECT_EQ(sel.currentImageName(), QStringLiteral("Tools_%1_2.png").arg(c.tool + 1));
    }
    // A tool number above 2 is stored as it is, while the selector shows the picture of the third
    // tool.
    sel.selectTool(5);
    EXPECT_EQ(settings().selectedTool, 5);
    EXPECT_EQ(sel.currentImageName(), "Tools_3_2.png");

    sel.setIsActive(false);
    // On an active selector this press at x = 5 would choose tool 0, so a setting still at 5 shows
    // that it was ignored.
    press(&sel, Qt::NoModifier, QPointF(5, 10));
    EXPECT_EQ(settings().selectedTool, 5);
    sel.selectTool(1);  // the menu still works
    EXPECT_EQ(settings().selectedTool, 1);
    EXPECT_EQ(sel.currentImageName(), "Tools_2_2.png");
}

TEST_F(ButtonTest, ToolSelectorSetUpByOrigin) {
    // Starts from a value other than 0, so that the reset done by the form origin can be told from
    // the code origin, which leaves the setting alone.
    settings().selectedTool = 2;
    ToolSelector code(QRect(0, 0, 90, 30), nullptr);
    EXPECT_EQ(settings().selectedTool, 2);
    EXPECT_TRUE(code.currentImageName().isEmpty());
    ToolSelector form(nullptr, ToolSelector::Origin::Form);
    EXPECT_EQ(settings().selectedTool, 0);
    EXPECT_EQ(form.currentImageName(), "Tools_1_2.png");
    EXPECT_TRUE(form.isActive());
}

// ------------------------------------------------------------- GroupButton

TEST_F(ButtonTest, GroupButtonMadeLikeTheManagerDoes) {
    const QColor c("#60A9F0");
    GroupButton g("Gr 2", c, QRectF(100, 5, 100, 40), 2);
    EXPECT_EQ(g.geometry(), QRect(100, 5, 100, 40));
    EXPECT_EQ(g.groupID(), 2);
    EXPECT_EQ(g.state(), 0u);
    EXPECT_EQ(g.groupName(), "GR 2");
    // The inner button is inset by 3 on the left and right: 100 - 6 = 94.
    EXPECT_EQ(g.myButton()->geometry(), QRect(3, 0, 94, 40));
    // The group is the delegate of its own inner button; this is how a click on that button
    // becomes a group notification.
    EXPECT_EQ(g.myButton()->delegate(), &g);
    EXPECT_EQ(g.color(), c);
    EXPECT_EQ(g.myButton()->colorStripFrame(), QRectF(3, 3, 88, 5));
    // The colour bar sits 3 above the lower edge of the image button.
    const QImage img = g.grab().toImage();
    // A bar 5 high that ends 3 above the lower edge of 40 covers rows 32 to 36, so row 34 lies
    // inside it.
    EXPECT_TRUE(near(img.pixelColor(50, 40 - 3 - 3), c, 4)) << describe(img.pixelColor(50, 34)).toStdString();
    g.setColor(Qt::red);
    EXPECT_EQ(g.color(), QColor(Qt::red));
}

TEST_F(ButtonTest, GroupButtonStates) {
    GroupButton g("Gr 1", Qt::yellow, QRectF(0, 0, 80, 40), 1);
    const QColor green = QColor::fromRgbF(0, 1, 0), red = QColor::fromRgbF(1, 0, 0);
    struct Case {
        uint64_t state;
        QColor text, back;
    };
    // State 3 looks like state 2. State 0 comes last, so the way back from a coloured state to the
    // plain one is checked too.
    const Case cases[] = {{1, green, green}, {2, red, red}, {3, red, red}, {0, Qt::white, Qt::transparent}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        g.setState(c.state);
        EXPECT_EQ(g.state(), c.state);
        EXPECT_EQ(g.myButton()->textColor(), c.text);
        EXPECT_EQ(g.myButton()->layerBackground(), c.back);
    }
    // The state colour shows in the rim the face leaves clear.
    g.setState(1);
    QImage img = g.grab().toImage();
    // The inner button starts at x = 3, so column 4 is just inside its left edge.
    QColor mid = img.pixelColor(4, 20);
    EXPECT_GT(mid.green(), mid.red() + 60);
    g.setState(2);
    img = g.grab().toImage();
    mid = img.pixelColor(4, 20);
    EXPECT_GT(mid.red(), mid.green() + 60);

    struct Toggle {
        uint64_t from, to;
    };
    // Pressing turns state 0 into 1 and each of the other three states into 0.
    for (const Toggle t : {Toggle{0, 1}, Toggle{1, 0}, Toggle{2, 0}, Toggle{3, 0}}) {
        g.setState(t.from);
        g.groupPressed();
        EXPECT_EQ(g.state(), t.to);
    }
}

TEST_F(ButtonTest, GroupButtonNotifications) {
    GroupButton g("Gr 6", Qt::cyan, QRectF(0, 0, 80, 40), 6);
    Recorder rec;
    press(g.myButton());
    release(g.myButton());
    ASSERT_EQ(rec.names(), QStringList{"GroupClicked"});
    EXPECT_EQ(rec.posted[0].info, (QVariantMap{{"index", 6}}));
    // QVariant compares numbers by value, so the map comparison above would also accept a 64-bit
    // index; the type needs its own check.
    EXPECT_EQ(rec.posted[0].info.value("index").typeId(), QMetaType::Int);
    EXPECT_EQ(g.state(), 0u);  // the button decides nothing itself

    LogCapture log;
    press(g.myButton());
    // The click before is still in the recorder, which makes the long click the second entry.
    ASSERT_TRUE(kstest::waitUntil([&] { return rec.posted.size() == 2; }, 5000));
    EXPECT_EQ(rec.posted[1].name, "GroupLongClicked");
    EXPECT_EQ(rec.posted[1].info, (QVariantMap{{"index", 6}}));
    EXPECT_TRUE(log.lines.contains("Long click gb"));
    release(g.myButton());
    EXPECT_EQ(rec.posted.size(), 2u);
}

TEST_F(ButtonTest, GroupNameFitsItsButton) {
    GroupButton g("Gr 1", Qt::yellow, QRectF(0, 0, 80, 40), 1);
    // Measures with the font in use at the time of the call, so it has to be called again after a
    // new name or size.
    auto shownWidth = [&] { return QFontMetricsF(g.myButton()->labelFont()).horizontalAdvance(g.shownLabel()); };
    g.setGroupName("Vox");
    EXPECT_EQ(g.groupName(), "VOX");
    EXPECT_EQ(g.shownLabel(), "VOX");
    EXPECT_EQ(g.myButton()->labelFont().pixelSize(), 10);

    // Too wide at 10 px: a smaller font, then shortened with an ellipsis;
    // the group keeps its whole name.
    g.setGroupName("Band members");
    // The exact size depends on the font's metrics, so the test asks only for something below the
    // normal 10.
    EXPECT_LE(g.myButton()->labelFont().pixelSize(), 9);
    EXPECT_LE(shownWidth(), g.myButton()->width());
    g.setGroupName("Backing vocals and choir");
    // The font goes no lower than 8 for this name; what is still too wide then is cut.
    EXPECT_EQ(g.myButton()->labelFont().pixelSize(), 8);
    EXPECT_TRUE(g.shownLabel().endsWith(QChar(0x2026))) << g.shownLabel().toStdString();
    EXPECT_LE(shownWidth(), g.myButton()->width());
    EXPECT_EQ(g.groupName(), "BACKING VOCALS AND CHOIR");

    // A wider button shows it whole again, at the largest size that fits.
    g.show();
    // Qt holds back the resize event of a hidden widget, so the group is shown first and the new
    // layout is there on the next line: 260 - 6 = 254.
    g.resize(260, 40);
    EXPECT_EQ(g.myButton()->width(), 254);
    EXPECT_EQ(g.shownLabel(), "BACKING VOCALS AND CHOIR");
    EXPECT_LE(shownWidth(), g.myButton()->width());
}

TEST_F(ButtonTest, GroupButtonBackgroundPatterns) {
    ks::GroupButtonBackground bg(QRect(0, 0, 64, 64), 3);
    EXPECT_EQ(bg.currentImageName(), "Group_3_down");
    const QImage down = ks::artwork::image("Group_3_down");
    EXPECT_TRUE(near(bg.grab().toImage().pixelColor(20, 20), down.pixelColor(20, 20)));
    // The inactive background uses the down picture and the active one the up picture.
    bg.setActive(true);
    EXPECT_EQ(bg.currentImageName(), "Group_3_up");
    const QImage up = ks::artwork::image("Group_3_up");
    EXPECT_TRUE(near(bg.grab().toImage().pixelColor(20, 20), up.pixelColor(20, 20)));
}

// ------------------------------------------------------------- screenshot

TEST_F(ButtonTest, ScreenshotOfButtons) {
    QWidget holder;
    holder.resize(800, 190);
    holder.setAutoFillBackground(true);
    QPalette pal = holder.palette();
    pal.setColor(QPalette::Window, QColor(28, 29, 32));
    holder.setPalette(pal);
    const char* const colours[] = {"#EEE54E", "#60A9F0", "#F68F1D", "#2DFF72",
                                   "#F500AF", "#2BECF8", "#F5005E", "#F7F6F6"};
    const float w = 800 / 8.0f;
    for (int i = 1; i <= 8; ++i) {
        // The holder is the parent and deletes these widgets, here and below, when it goes out of
        // scope.
        auto* g = new GroupButton(QStringLiteral("Gr %1").arg(i), QColor(colours[i - 1]),
                                  QRectF((i - 1) * w, 5, w, 50), i, &holder);
        if (i == 2) g->setState(1);
        if (i == 3) g->setState(2);
        if (i == 5) g->setGroupName("Backing vocals");
        if (i == 6) g->setGroupName("Band");
    }
    auto* alarm = new KSButton(QRect(10, 70, 100, 50), &holder);
    alarm->setTitle("Alarm");
    alarm->setAlarm(true);
    auto* plain = new KSButton(QRect(120, 70, 100, 50), &holder);
    plain->setTitle("Reset");
    for (int t = 0; t < 3; ++t) {
        auto* sel = new ToolSelector(QRect(240 + t * 160, 75, 150, 40), &holder);
        sel->selectTool(t);
    }
    // Each pair shows the active pattern on the left and the inactive one on the right: 46 wide, 2
    // apart, with a new pair every 98 pixels. The eighth ends at 58 + 686 + 46 = 790, inside the
    // 800.
    for (int i = 1; i <= 8; ++i) {
        auto* bg = new ks::GroupButtonBackground(QRect(10 + (i - 1) * 98, 130, 46, 50), i, &holder);
        auto* bg2 = new ks::GroupButtonBackground(QRect(58 + (i - 1) * 98, 130, 46, 50), i, &holder);
        bg->setActive(true);
        (void)bg2;
    }
    const QImage img = holder.grab().toImage();
    const QString dir = kstest::outputDir("views");
    ASSERT_TRUE(img.save(dir + "/buttons.png"));
    // The fast transformation repeats pixels without smoothing, so single pixels stay visible in
    // the enlarged copy.
    ASSERT_TRUE(img.scaled(img.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(dir + "/buttons_x2.png"));
}

}  // namespace
