// The strip list: creation on free inputs up to 128, removal, loading and
// saving, the refresh after edits, the four index kinds and the lookups.
#include "support/StripModelFixture.h"

#include "platform/NotificationCenter.h"

using namespace ks;
using kstest::StripModelTest;

namespace {

// Sets four fields on a new model and exports it, so the other keys carry the values of a new
// strip, channelEnabled as true among them. The caller picks the csID, which lets a test look
// strips up by a known id.
PlistValue stripDict(const char* name, const char* panel, int input, int64_t csID) {
    ChannelStripModel m;
    m.setName(name);
    m.setPanel(panel);
    m.setAudioInput(input);
    m.setCsID(csID);
    return m.property();
}

class StripListTest : public StripModelTest {};

}  // namespace

TEST_F(StripListTest, CreateTakesTheNextFreeInput) {
    struct Case {
        const char* what;
        int inputs;                 // device input count
        // The order matters because the search starts from the last strip. With 3, 0, 4, 1, 2 the
        // candidate is 2 + 1 = 3, which is taken, so the lowest free input, 5, is used.
        std::vector<int> existing;  // inputs of the strips already there, in order
        int expected;
    };
    const Case cases[] = {
        {"empty list", 16, {}, 0},
        {"after the last strip's input", 16, {0, 1, 5}, 6},
        {"after the last even when a lower one is free", 16, {5}, 6},
        {"last strip on the last input: lowest free", 16, {0, 1, 15}, 2},
        {"next one taken: lowest free", 16, {3, 0, 4, 1, 2}, 5},
        {"last strip without input", 16, {0, -1}, 1},
        {"no inputs on the device", 0, {}, -1},
        {"every input used", 2, {0, 1}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The input count has to be set before the strip is created, because it bounds the search
        // for a free input. The sample rate is passed back unchanged.
        KSAudioEngine::sharedInstance().setFormatWithoutDevice(c.inputs, KSAudioEngine::sharedInstance().sampleRate());
        PlistValue arr = PlistValue::array();
        for (size_t i = 0; i < c.existing.size(); ++i) arr.append(stripDict("s", "A", c.existing[i], 100 + i));
        manager().initFromProperyArray(arr);
        // Creation succeeds even when no input is free; the strip then carries input -1.
        ASSERT_TRUE(manager().createChannelStrip());
        const auto& s = strip(manager().count() - 1);
        EXPECT_EQ(s.model().audioInput(), c.expected);
        // Names count from one, so input 6 gives "Ch 7", and a strip without an input is called
        // "Ch 0".
        EXPECT_EQ(s.model().name(), QString("Ch %1").arg(c.expected + 1));
        EXPECT_EQ(s.model().panel(), "A");
    }
}

TEST_F(StripListTest, CreateUpTo128AndCopiesReachTheClientSlots) {
    // With 200 inputs each of the 128 strips finds one, so the refusal of the next strip comes
    // from the strip limit.
    KSAudioEngine::sharedInstance().setFormatWithoutDevice(200, KSAudioEngine::sharedInstance().sampleRate());
    createStrips(128);
    EXPECT_FALSE(manager().createChannelStrip());
    EXPECT_EQ(manager().count(), 128);
    // Slots 0 to 3 hold copies of their own. A copy has the csID of its local strip and no view,
    // and it points to the same history object instead of holding samples itself.
    for (int slot = 0; slot < 4; ++slot) {
        const auto& copies = clientSlots().client(slot)->channelStripControllers();
        ASSERT_EQ(copies.size(), 128u);
        EXPECT_EQ(copies[127]->csID(), strip(127).csID());
        EXPECT_FALSE(copies[127]->hasView());
        EXPECT_EQ(copies[127]->longBuffer(), strip(127).longBuffer());
    }
    // The Master slot uses the main list itself.
    EXPECT_EQ(&clientSlots().client(4)->channelStripControllers(), &mainList());
}

TEST_F(StripListTest, RemoveChecksEveryIndexAndKeepsOneStrip) {
    createStrips(4);
    std::vector<int64_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(strip(i).csID());
    // Naming every strip is refused, since the list has to keep one.
    EXPECT_FALSE(manager().removeChannelStrips({0, 1, 2, 3}));
    EXPECT_FALSE(manager().removeChannelStrips({0, 1, 2, 3, 4}));
    // One index out of range refuses the whole request, so strip 1 stays although its index is
    // valid.
    EXPECT_FALSE(manager().removeChannelStrips({1, 7}));  // 7 is not a strip
    EXPECT_FALSE(manager().removeChannelStrips({-1}));
    EXPECT_EQ(manager().count(), 4);
    // Order and repetition don't matter: 3, 1, 1 removes strips 1 and 3 once each and leaves the
    // first and third ids.
    EXPECT_TRUE(manager().removeChannelStrips({3, 1, 1}));
    ASSERT_EQ(manager().count(), 2);
    EXPECT_EQ(strip(0).csID(), ids[0]);
    EXPECT_EQ(strip(1).csID(), ids[2]);
    // The copies in the client slots have already followed the removal here, without a separate
    // refresh.
    const auto& copies = clientSlots().client(0)->channelStripControllers();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[1]->csID(), ids[2]);
    EXPECT_TRUE(manager().removeChannelStrips({0}));
    EXPECT_EQ(manager().count(), 1);
}

TEST_F(StripListTest, ReplacingOrRemovingPostsOneListNotice) {
    int notices = 0;
    const auto id = NotificationCenter::defaultCenter().addObserver(
        QString::fromUtf8(ChannelStripManager::kListChangedNotification), [&](const Notification&) { ++notices; });
    createStrips(3);
    EXPECT_EQ(notices, 0);  // appending leaves every window's strip in place
    EXPECT_FALSE(manager().removeChannelStrips({5}));
    EXPECT_EQ(notices, 0);
    EXPECT_TRUE(manager().removeChannelStrips({1}));
    EXPECT_EQ(notices, 1);
    // Loading the list's own saved content still counts as a replacement, and it posts one notice
    // however many strips are loaded.
    manager().initFromProperyArray(manager().propertyArray());
    EXPECT_EQ(notices, 2);
    // The observer writes to a local variable, so it has to be removed before the test returns.
    NotificationCenter::defaultCenter().removeObserver(id);
}

TEST_F(StripListTest, IndexKindsAndLookups) {
    // Panels A, B, A, B, A with inputs 0, 20 (beyond the 16 inputs), -1, 3, 4.
    PlistValue arr = PlistValue::array();
    arr.append(stripDict("s0", "A", 0, 10));
    arr.append(stripDict("s1", "B", 20, 11));
    arr.append(stripDict("s2", "A", -1, 12));
    arr.append(stripDict("s3", "B", 3, 13));
    arr.append(stripDict("s4", "A", 4, 14));
    manager().initFromProperyArray(arr);
    // The expected answer for each index kind: position in the whole list, position within the
    // strip's panel, position among strips whose input exists on the device, and position among
    // strips that have an input number at all.
    struct Row {
        int64_t csID;
        int overall, panelIndex, inputStream, client;
    };
    // Strip 14 shows the difference. It is fifth in the list (4), third in panel A (2), third
    // among the usable inputs 0, 3, 4 (2), and fourth among the set inputs 0, 20, 3, 4 (3). Input
    // 20 counts for the last kind only.
    const Row rows[] = {
        {10, 0, 0, 0, 0}, {11, 1, 0, -1, 1}, {12, 2, 1, -1, -1}, {13, 3, 1, 1, 2}, {14, 4, 2, 2, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.csID);
        EXPECT_EQ(manager().indexOfChannelStripID(r.csID), r.overall);
        auto* c = ChannelStripManager::controllerByID(r.csID);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(ChannelStripManager::indexInPanel(mainList(), c), r.panelIndex);
        EXPECT_EQ(manager().getInputStreamIndex(r.csID), r.inputStream);
        EXPECT_EQ(c->model().indexInInputStream(), r.inputStream);  // set by the load
        EXPECT_EQ(manager().getIndexOfCS(r.csID), r.client);
    }
    // An unknown id gives -1 from the index lookups and a null pointer from the controller lookup,
    // so callers have to check before using either.
    EXPECT_EQ(manager().indexOfChannelStripID(99), -1);
    EXPECT_EQ(manager().getInputStreamIndex(99), -1);
    EXPECT_EQ(manager().getIndexOfCS(99), -1);
    EXPECT_EQ(ChannelStripManager::controllerByID(99), nullptr);
    EXPECT_EQ(ChannelStripManager::indexInPanel(mainList(), nullptr), -1);

    // The arguments are the position within a panel and the panel number, 0 for A and 1 for B. The
    // second strip of B is s3, at overall index 3.
    EXPECT_EQ(ChannelStripManager::overallIndex(1, 1), 3);
    EXPECT_EQ(ChannelStripManager::overallIndex(2, 0), 4);
    EXPECT_EQ(ChannelStripManager::overallIndex(2, 1), 5);  // none: the strip count
    EXPECT_EQ(ChannelStripManager::controllerByIndexInPanel(mainList(), 2, "A")->csID(), 14);
    EXPECT_EQ(ChannelStripManager::controllerByIndexInPanel(mainList(), 2, "B"), nullptr);
    EXPECT_EQ(ChannelStripManager::controllersInPanel(mainList(), "B"), 2);
    EXPECT_EQ(manager().enabledChannels("A"), 3);
    // Negative inputs mean no input and are available to any number of strips. Input 20 is
    // refused; it lies beyond the device's 16 and s1 holds it as well.
    EXPECT_TRUE(ChannelStripManager::isInputChannelAvailable(-1));
    EXPECT_TRUE(ChannelStripManager::isInputChannelAvailable(-7));
    EXPECT_TRUE(ChannelStripManager::isInputChannelAvailable(1));
    EXPECT_FALSE(ChannelStripManager::isInputChannelAvailable(20));

    // Two strips may carry the same wireless name; the lookup returns the first in list order.
    strip(3).model().setWirelessName("RX 3");
    strip(4).model().setWirelessName("RX 3");
    EXPECT_EQ(ChannelStripManager::controllerByWirelessName("RX 3")->csID(), 13);
    EXPECT_EQ(ChannelStripManager::controllerByWirelessName("RX 9"), nullptr);

    const PlistValue empty = PlistValue::array();
    manager().initFromProperyArray(empty);
    // The answer for "none" is the strip count, which is 0 for an empty list. It looks like a
    // valid index, so compare it with the count before use.
    EXPECT_EQ(ChannelStripManager::overallIndex(0, 0), 0);
}

TEST_F(StripListTest, LoadKeeps128AndSavesWhatItRead) {
    PlistValue arr = PlistValue::array();
    // Two strips more than the list holds, alternating between the panels. The last one kept is i
    // = 127 with csID 1127.
    for (int i = 0; i < 130; ++i) arr.append(stripDict("s", i % 2 ? "B" : "A", i, 1000 + i));
    // An entry that is not a dictionary, placed behind the surplus strips, must not upset the
    // load.
    arr.append(PlistValue::integer(5));
    manager().initFromProperyArray(arr);
    EXPECT_EQ(manager().count(), 128);
    EXPECT_TRUE(std::any_of(logLines.begin(), logLines.end(), [](const QString& l) { return l.contains("128"); }));
    const PlistValue saved = manager().propertyArray();
    ASSERT_EQ(saved.size(), 128);
    EXPECT_EQ(saved.at(127).value(u"csID").toInt(), 1127);
    // Panel table and overview counts follow the list.
    EXPECT_EQ(manager().panelTable()[0], 0);
    EXPECT_EQ(manager().panelTable()[1], 1);
    // 128 alternating strips give 64 to each panel; the two dropped ones would have made it 65.
    EXPECT_EQ(manager().levelCount(0), 64);
    EXPECT_EQ(manager().levelCount(1), 64);
    // Input positions: 16 inputs, so only the first 16 strips have one.
    EXPECT_EQ(strip(15).model().indexInInputStream(), 15);
    EXPECT_EQ(strip(16).model().indexInInputStream(), -1);
    // Reading it back gives the same list.
    manager().initFromProperyArray(saved);
    // The comparison includes the stored input positions, so the second load has to arrive at the
    // same ones.
    EXPECT_EQ(manager().propertyArray(), saved);
}

TEST_F(StripListTest, ClientModeLeavesInputPositionsUnset) {
    UserSettingsManager::sharedInstance().actAsClient = true;
    int mapRequests = 0;
    auto conn = QObject::connect(&manager(), &ChannelStripManager::channelMapChanged, [&] { ++mapRequests; });
    PlistValue arr = PlistValue::array();
    arr.append(stripDict("s", "A", 0, 1));
    // In client mode a load neither assigns input positions nor asks for a channel map. The same
    // array loaded after the switch back does both, with a single request.
    manager().initFromProperyArray(arr);
    EXPECT_EQ(strip(0).model().indexInInputStream(), -1);
    EXPECT_EQ(mapRequests, 0);
    UserSettingsManager::sharedInstance().actAsClient = false;
    manager().initFromProperyArray(arr);
    EXPECT_EQ(strip(0).model().indexInInputStream(), 0);
    EXPECT_EQ(mapRequests, 1);
    QObject::disconnect(conn);
}

TEST_F(StripListTest, InputStreamPositionsReachTheCopies) {
    createStrips(3);
    // Without its input, strip 0 drops out of the numbering and the strips behind it move up:
    // strip 1 gets position 0 and strip 2 gets position 1.
    strip(0).model().setAudioInput(-1);
    strip(1).model().setName("Renamed");
    // This call carries the edited models to the copies as well as the positions, which is why the
    // new name and the input of -1 show up there.
    manager().updateInputStreamPositions();
    for (int slot = 0; slot < 4; ++slot) {
        const auto& copies = clientSlots().client(slot)->channelStripControllers();
        EXPECT_EQ(copies[0]->model().audioInput(), -1);
        EXPECT_EQ(copies[1]->model().name(), "Renamed");
        EXPECT_EQ(copies[1]->model().indexInInputStream(), 0);
        EXPECT_EQ(copies[2]->model().indexInInputStream(), 1);
    }
}

TEST(StripGrid, TileFramesWithAnyColumnCount) {
    struct Case {
        int k, columns;
        QRect frame;
    };
    // Tiles are 128 pixels square and fill row by row: x is k % columns and y is k / columns, each
    // times 128. Tile 5 in two columns is in column 1, row 2, at (128, 256). A column count of
    // zero or less is treated as one, so tile 3 lands at y = 384.
    const Case cases[] = {
        {0, 10, QRect(0, 0, 128, 128)},   {9, 10, QRect(1152, 0, 128, 128)},
        {10, 10, QRect(0, 128, 128, 128)}, {3, 0, QRect(0, 384, 128, 128)},  // narrower than one tile
        {3, -2, QRect(0, 384, 128, 128)},  {5, 2, QRect(128, 256, 128, 128)},
    };
    for (const Case& c : cases) EXPECT_EQ(ChannelStripManager::tileFrame(c.k, c.columns), c.frame) << c.k;
}
