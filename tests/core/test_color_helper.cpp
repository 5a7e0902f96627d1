/*
 * Checks how colours are parsed, looked up, cached, stored and exchanged through the user
 * defaults. The defaults store and the colour helper are shared by the whole process, so the
 * fixture empties both around the tests. Curve colours come from a cache that only updateColors
 * refills from the store, while group colours and the strip border are read from the store on each
 * call; a test that changes a curve colour must therefore call updateColors before looking at it.
 * Malformed values already in the store fall back to built-in colours when read, whereas an import
 * refuses them before they are stored.
 */
#include "core/ColorHelper.h"
#include "platform/BoundedText.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

using ks::ColorHelper;
using ks::PlistValue;
using ks::UserDefaults;

namespace {

// Makes the number a real, because the store keeps reals and integers apart and some tests check
// which of the two was written.
PlistValue R(double d) { return PlistValue::real(d); }
// The stored form of the curve and border colours: a plain list of three numbers without alpha.
PlistValue rgbList(double r, double g, double b) { return PlistValue::array({R(r), R(g), R(b)}); }
// The stored form of one group colour. All four keys are required; an entry without alpha counts
// as malformed.
PlistValue colorDic(double r, double g, double b, double a = 1.0) {
    return PlistValue::dictionary({{"red", R(r)}, {"green", R(g)}, {"blue", R(b)}, {"alpha", R(a)}});
}

::testing::AssertionResult sameColor(const QColor& c, double r, double g, double b, double a = 1.0) {
    // The tolerance absorbs the rounding inside QColor but is smaller than one step of an 8-bit
    // channel, about 0.0039, so neighbouring hex colours still count as different.
    const double tol = 1e-3;
    // An invalid QColor reads as opaque black, so without this test it would pass as a match for
    // black.
    if (!c.isValid()) return ::testing::AssertionFailure() << "invalid colour";
    if (std::abs(c.redF() - r) > tol || std::abs(c.greenF() - g) > tol || std::abs(c.blueF() - b) > tol ||
        std::abs(c.alphaF() - a) > tol)
        return ::testing::AssertionFailure() << "got (" << c.redF() << ", " << c.greenF() << ", " << c.blueF() << ", "
                                             << c.alphaF() << ") want (" << r << ", " << g << ", " << b << ", " << a
                                             << ")";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameColor(const QColor& c, const char* hex) {
    QColor want(QString::fromLatin1(hex));
    return sameColor(c, want.redF(), want.greenF(), want.blueF());
}

class ColorHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::resetStandard();
        QFile::remove(UserDefaults::standardPath());
        // The helper outlives each test, so names given a colour earlier would shift the
        // numbering. The cache is refilled after the store has been emptied, which brings back the
        // built-in colours.
        ColorHelper::sharedInstance().chatColors.clear();
        ColorHelper::sharedInstance().updateColors();
        // The sink captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        ks::setSystemLogSink([this](const QString& l) { logLines << l; });
    }
    void TearDown() override {
        ks::setSystemLogSink({});
        UserDefaults::resetStandard();
        QFile::remove(UserDefaults::standardPath());
    }
    static UserDefaults& store() { return UserDefaults::standard(); }
    QStringList logLines;
};

// Serves as the expected chat colours and, from index 1 to 8, as the built-in group colours. Index
// 0 is also what a chat name gets when it cannot have a colour of its own.
const char* const kChat[] = {"#FFFFFF", "#EEE54E", "#60A9F0", "#F68F1D", "#2DFF72",
                             "#F500AF", "#2BECF8", "#F5005E", "#F7F6F6"};

}  // namespace

TEST_F(ColorHelperTest, HexStrings) {
    // Each pair of hex digits is one channel from 0 to 255: F6 is 246, 8F is 143 and 1D is 29.
    EXPECT_TRUE(sameColor(ColorHelper::colorFromHexString("#F68F1D"), 246 / 255.0, 143 / 255.0, 29 / 255.0));
    EXPECT_TRUE(sameColor(ColorHelper::colorFromHexString("#767676"), 0.4627, 0.4627, 0.4627));
    // Only a hash sign with exactly six hex digits is accepted. The last string has the right
    // length, but a number parser that allows a sign would take it, so the digits must be checked
    // one by one.
    for (const char* bad : {"", "F68F1D", "#F68F1", "#F68F1D0", "#GG0000", "#-12345"})
        EXPECT_FALSE(ColorHelper::colorFromHexString(bad).isValid()) << bad;
}

TEST_F(ColorHelperTest, ChatTableAndParticipantColours) {
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(sameColor(ColorHelper::colorForChatGroup(i), kChat[i])) << i;
    // A direct lookup outside 0 to 8 gives an invalid colour, not colour 0 as the lookup by name
    // does.
    EXPECT_FALSE(ColorHelper::colorForChatGroup(9).isValid());
    EXPECT_FALSE(ColorHelper::colorForChatGroup(-1).isValid());

    // New names cycle through 0..7 and never get 8; a name keeps its colour.
    for (int n = 0; n < 9; ++n)
        EXPECT_TRUE(sameColor(ColorHelper::colorForChatName(QString("op%1").arg(n)), kChat[n & 7])) << n;
    EXPECT_TRUE(sameColor(ColorHelper::colorForChatName("op1"), kChat[1]));
    // Nine names were added, and asking for op1 again added no tenth.
    EXPECT_EQ(ColorHelper::sharedInstance().chatColors.size(), 9);
    // A tenth new name would get index 9 & 7 = 1. Colour 0 shows that a null name is not numbered
    // like the others.
    EXPECT_TRUE(sameColor(ColorHelper::colorForChatName(QString()), kChat[0]));
    // A stored index outside the table gives colour 0.
    ColorHelper::sharedInstance().chatColors.insert("odd", 12);
    EXPECT_TRUE(sameColor(ColorHelper::colorForChatName("odd"), kChat[0]));
}

TEST_F(ColorHelperTest, ChatNamesFromOutsideCannotGrowTheTable) {
    auto& table = ColorHelper::sharedInstance().chatColors;
    // A name longer than a text field is shown in colour 0 and not kept.
    const QString longName(ks::kMaxTextFieldLength + 1, QChar('n'));
    EXPECT_TRUE(sameColor(ColorHelper::colorForChatName(longName), kChat[0]));
    // A name of exactly the maximum length is kept. As the first entry it takes index 0, so its
    // colour alone would not tell it from the refused name; the table size does.
    EXPECT_TRUE(sameColor(ColorHelper::colorForChatName(QString(ks::kMaxTextFieldLength, QChar('n'))), kChat[0]));
    EXPECT_EQ(table.size(), 1);
    // The table fills up to its limit; later names get colour 0, known ones keep theirs.
    for (int n = 1; n < ColorHelper::kMaxChatColors; ++n) ColorHelper::colorForChatName(QString("op%1").arg(n));
    // The long name holds the first place, so the names from op1 on bring the table exactly to its
    // limit. Each gets its number & 7 as index, which is why op3 has colour 3.
    ASSERT_EQ(table.size(), ColorHelper::kMaxChatColors);
    EXPECT_TRUE(sameColor(ColorHelper::colorForChatName("late"), kChat[0]));
    EXPECT_FALSE(table.contains("late"));
    EXPECT_TRUE(sameColor(ColorHelper::colorForChatName("op3"), kChat[3]));
    EXPECT_EQ(table.size(), ColorHelper::kMaxChatColors);
}

TEST_F(ColorHelperTest, GroupColoursBuiltInUserAndFallbacks) {
    // Group 0 stands for no group and has its own grey: hex 76 is 118, and 118 / 255 is 0.4627. It
    // is not taken from the chat table.
    EXPECT_TRUE(sameColor(ColorHelper::colorForGroup(0), 0.4627, 0.4627, 0.4627));
    for (int g = 1; g <= 8; ++g) EXPECT_TRUE(sameColor(ColorHelper::colorForGroup(g), kChat[g])) << g;

    // The user's list: entry 0 and 1 valid, 2 malformed kinds, the list short of 8.
    store().setValue("groupColors", PlistValue::array({
                                        colorDic(0.1, 0.2, 0.3),
                                        colorDic(0.9, 0.8, 0.7, 0.5),
                                        PlistValue("red"),
                                        PlistValue::dictionary({{"red", R(1)}, {"green", R(0)}, {"blue", R(0)}}),
                                        colorDic(2.0, -1.0, 0.5),
                                    }));
    // The position in the list is the group number. The new list counts at once, without
    // updateColors, and a malformed entry sends only its own group back to the built-in colour.
    EXPECT_TRUE(sameColor(ColorHelper::colorForGroup(0), 0.1, 0.2, 0.3));
    EXPECT_TRUE(sameColor(ColorHelper::colorForGroup(1), 0.9, 0.8, 0.7, 0.5));
    EXPECT_TRUE(sameColor(ColorHelper::colorForGroup(2), kChat[2]));  // not a dictionary
    EXPECT_TRUE(sameColor(ColorHelper::colorForGroup(3), kChat[3]));  // no alpha
    EXPECT_TRUE(sameColor(ColorHelper::colorForGroup(4), 1.0, 0.0, 0.5));  // clamped
    EXPECT_TRUE(sameColor(ColorHelper::colorForGroup(8), kChat[8]));  // beyond the list
    // Outside the table: the no-group colour of the list.
    for (int g : {-1, 9, 1000}) EXPECT_TRUE(sameColor(ColorHelper::colorForGroup(g), 0.1, 0.2, 0.3)) << g;

    store().setValue("groupColors", PlistValue("not a list"));
    // When the stored value is not a list at all, each group has its built-in colour, and a group
    // outside 0 to 8 gets the built-in grey.
    EXPECT_TRUE(sameColor(ColorHelper::colorForGroup(5), kChat[5]));
    EXPECT_TRUE(sameColor(ColorHelper::colorForGroup(9), "#767676"));
}

TEST_F(ColorHelperTest, LinkGroups) {
    // Groups 1 to 8 have base colours. From 9 on, the rows fit base group % 8 + 1, dimmed to 0.7
    // when group / 8 is odd. Group 15 gives base 8 dimmed, 0.7 * 0.7 = 0.49; group 17 gives base 2
    // at full strength; group 24 gives base 1 dimmed, 0.6 * 0.7 = 0.42. Zero and negative groups
    // are white.
    struct Case {
        int group;
        double r, g, b;
    } cases[] = {
        {0, 1, 1, 1},        {1, 0.6, 0.4, 0.2},   {2, 1, 0, 0},         {3, 1, 0.5, 0},     {4, 0.6, 0.6, 0},
        {5, 0, 1, 0},        {6, 0, 0, 1},         {7, 0.5, 0, 0.5},     {8, 0.7, 0.7, 0.7}, {9, 0.7, 0, 0},
        {11, 0.42, 0.42, 0}, {12, 0, 0.7, 0},      {15, 0.49, 0.49, 0.49}, {16, 0.6, 0.4, 0.2}, {17, 1, 0, 0},
        {24, 0.42, 0.28, 0.14}, {-3, 1, 1, 1},
    };
    for (const auto& c : cases) EXPECT_TRUE(sameColor(ColorHelper::colorForLinkGroup(c.group), c.r, c.g, c.b)) << c.group;
}

TEST_F(ColorHelperTest, CurveColoursAreCachedBorderIsNot) {
    const ColorHelper::Rgb audio{0.5, 1.0, 0.5};
    EXPECT_EQ(ColorHelper::colorForAudio(), audio);
    EXPECT_EQ(ColorHelper::colorForRF(), (ColorHelper::Rgb{1.0, 0.5, 0.0}));
    EXPECT_EQ(ColorHelper::colorForRFA(), (ColorHelper::Rgb{0.5, 0.5, 1.0}));
    EXPECT_EQ(ColorHelper::colorForRFB(), (ColorHelper::Rgb{1.0, 0.5, 0.5}));
    EXPECT_EQ(ColorHelper::colorForChannelStripBorder(), (ColorHelper::Rgb{0.5, 0.5, 0.5}));
    EXPECT_FLOAT_EQ(ColorHelper::lineThickness(), 1.0f);

    ColorHelper::saveColorForKey("colorForAudio", QColor::fromRgbF(0.25f, 0.5f, 0.75f, 0.3f));
    ColorHelper::saveColorForKey("colorForChannelStripBorder", QColor::fromRgbF(1.0f, 0.0f, 0.0f));
    store().setValue("lineThickness", R(3.0));
    const PlistValue saved = store().value("colorForAudio");
    ASSERT_EQ(saved.size(), 3);  // alpha dropped
    EXPECT_TRUE(saved.at(0).isReal());
    EXPECT_EQ(ColorHelper::colorForAudio(), audio);  // cached until updateColors
    // The border shows the new red before updateColors has run, as it is not cached. Turning it
    // into a QColor allows a comparison with tolerance, since the saved numbers have been through
    // QColor's rounding.
    EXPECT_TRUE(sameColor(ColorHelper::colorForArray(ColorHelper::colorForChannelStripBorder()), 1, 0, 0));

    ColorHelper::sharedInstance().updateColors();
    EXPECT_TRUE(sameColor(ColorHelper::colorForArray(ColorHelper::colorForAudio()), 0.25, 0.5, 0.75));
    EXPECT_FLOAT_EQ(ColorHelper::lineThickness(), 3.0f);
}

TEST_F(ColorHelperTest, ShortOrMalformedStoredColoursFallBack) {
    // Too few numbers, wrong element type, wrong container, empty, and a value that is not a
    // number. NaN needs its own check, because comparisons with it are false and a plain range
    // test can let it through. One bad component rejects the whole colour.
    const PlistValue bad[] = {
        PlistValue::array({R(0.1), R(0.2)}),
        PlistValue::array({PlistValue("a"), PlistValue("b"), PlistValue("c")}),
        PlistValue("0.1 0.2 0.3"),
        PlistValue::array(),
        PlistValue::array({R(0.1), R(std::nan("")), R(0.3)}),
    };
    for (const PlistValue& v : bad) {
        store().setValue("colorForRF", v);
        store().setValue("colorForChannelStripBorder", v);
        store().setValue("lineThickness", v);
        // The RF colour is cached, so without this call the loop would keep testing the built-in
        // value and never read the bad one.
        ColorHelper::sharedInstance().updateColors();
        EXPECT_EQ(ColorHelper::colorForRF(), (ColorHelper::Rgb{1.0, 0.5, 0.0})) << v.debugString().toStdString();
        EXPECT_EQ(ColorHelper::colorForChannelStripBorder(), (ColorHelper::Rgb{0.5, 0.5, 0.5}));
        EXPECT_FLOAT_EQ(ColorHelper::lineThickness(), 1.0f);
    }
    // A longer list and integers are fine.
    store().setValue("colorForRF", PlistValue::array({PlistValue::integer(0), R(1), R(0), R(1)}));
    ColorHelper::sharedInstance().updateColors();
    // The integer 0 is read as 0.0, and the fourth number is ignored.
    EXPECT_EQ(ColorHelper::colorForRF(), (ColorHelper::Rgb{0.0, 1.0, 0.0}));
}

TEST_F(ColorHelperTest, ColourDictionaries) {
    const QColor c = QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.8f);
    const PlistValue d = ColorHelper::dicForColor(c);
    EXPECT_EQ(d.keys(), (QStringList{"red", "green", "blue", "alpha"}));
    EXPECT_TRUE(d.value("red").isReal());
    auto back = ColorHelper::colorFromDic(d);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(sameColor(*back, 0.2, 0.4, 0.6, 0.8));
    // A value that is not a dictionary gives an empty optional, so callers must test the result
    // before using it.
    EXPECT_FALSE(ColorHelper::colorFromDic(PlistValue::array()).has_value());
}

TEST_F(ColorHelperTest, ExportHoldsOnlyPresentEntries) {
    // Built-in colours are not exported: with nothing stored, the export is empty.
    EXPECT_EQ(ColorHelper::getColorSettings().size(), 0);
    store().setValue("colorForRFB", rgbList(0.1, 0.2, 0.3));
    store().setValue("lineThickness", R(2.0));
    store().setValue("UserIPS", PlistValue::array());
    const PlistValue out = ColorHelper::getColorSettings();
    // UserIPS is in the store but is not a colour setting, so it does not leave with the export.
    EXPECT_EQ(out.keys(), (QStringList{"colorForRFB", "lineThickness"}));
    EXPECT_EQ(out.value("colorForRFB"), rgbList(0.1, 0.2, 0.3));
}

TEST_F(ColorHelperTest, ImportTakesOnlyColourEntriesOfTheRightForm) {
    store().setValue("PreviousShowFile", PlistValue("/shows/a.ksf2"));
    store().setValue("colorForRFA", rgbList(0.3, 0.3, 0.3));
    store().setValue("groupColors", PlistValue::array({colorDic(0, 0, 0)}));
    QStringList before = store().keys();

    // Import goes by a fixed set of colour keys, so a settings file cannot change other
    // preferences. Numbers out of range are clamped and stored; entries of the wrong form are
    // skipped and the old value stays.
    ColorHelper::setColorSettings(PlistValue::dictionary({
        {"PreviousShowFile", PlistValue("/evil.ksf2")},            // not a colour key
        {"UserIPS", PlistValue::array()},                         // not a colour key
        {"colorForAudio", rgbList(2.0, 0.5, -1.0)},               // clamped
        {"colorForRF", PlistValue::array({R(1), R(0)})},          // short: skipped
        {"colorForRFA", PlistValue("blue")},                      // wrong type: skipped
        {"lineThickness", PlistValue::integer(12)},               // clamped to 4
        {"groupColors", PlistValue::array({colorDic(0, 0, 1), PlistValue::integer(3)})},  // bad entry: skipped
    }));
    EXPECT_EQ(store().value("PreviousShowFile"), PlistValue("/shows/a.ksf2"));
    EXPECT_FALSE(store().contains("UserIPS"));
    EXPECT_EQ(store().value("colorForAudio"), rgbList(1.0, 0.5, 0.0));
    EXPECT_FALSE(store().contains("colorForRF"));
    EXPECT_EQ(store().value("colorForRFA"), rgbList(0.3, 0.3, 0.3));
    // The integer 12 is stored as the real 4.0, so import changes the number's type as well as its
    // range.
    EXPECT_EQ(store().value("lineThickness"), R(4.0));
    // One bad entry makes import refuse the whole list. Reading is more lenient and replaces only
    // the bad group.
    EXPECT_EQ(store().value("groupColors"), PlistValue::array({colorDic(0, 0, 0)}));
    // One line for each refused entry: the two foreign keys, colorForRF, colorForRFA and
    // groupColors. Clamping is not logged.
    EXPECT_EQ(logLines.size(), 5) << logLines.join('\n').toStdString();

    // A good list of ten colours keeps nine.
    PlistValue::Array ten;
    // The red part tells the position, so the check on group 3 shows that the entries were kept in
    // order.
    for (int i = 0; i < 10; ++i) ten.push_back(colorDic(i / 10.0, 0, 0));
    ColorHelper::setColorSettings(PlistValue::dictionary({{"groupColors", PlistValue::array(ten)}}));
    // Nine entries cover groups 0 to 8, and the tenth is cut instead of making the import refuse
    // the list.
    EXPECT_EQ(store().value("groupColors").size(), 9);
    EXPECT_TRUE(sameColor(ColorHelper::colorForGroup(3), 0.3, 0, 0));
    // The cached colours follow only on updateColors.
    EXPECT_EQ(ColorHelper::colorForAudio(), (ColorHelper::Rgb{0.5, 1.0, 0.5}));
}
