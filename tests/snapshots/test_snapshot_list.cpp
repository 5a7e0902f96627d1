// Snapshot records and the snapshot list: insertion at an order position,
// the dictionary form, reading outside input, reorder and the current record.
#include "snapshots/SnapshotManager.h"

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

using namespace ks;

namespace {

// The tests share one process-wide list, so each starts by replacing it with an empty array, which
// also leaves no current record. Log output is discarded during a test.
class SnapshotListTest : public ::testing::Test {
protected:
    void SetUp() override {
        setSystemLogSink([](const QString&) {});
        SnapshotManager::updateFromPropertyArray(PlistValue::array());
    }
    void TearDown() override { setSystemLogSink(nullptr); }
    // Hands out the manager's own vector, not a copy: a change made through it, such as pop_back,
    // reaches the manager without any call that could tell it.
    static std::vector<std::shared_ptr<Snapshot>>& list() { return SnapshotManager::sharedInstance().snapshots(); }
    static std::vector<int> orders() {
        std::vector<int> out;
        for (const auto& s : list()) out.push_back(s->orderIndex());
        return out;
    }
    // Records with these order positions, each named after its position.
    static void makeList(const std::vector<int>& positions) {
        PlistValue arr = PlistValue::array();
        for (int p : positions) {
            // Group 3 of the record at position 2 is named "o2 g3", so copied names reveal which
            // record they came from.
            PlistValue names = PlistValue::array();
            for (int i = 0; i < 9; ++i) names.append(PlistValue::string(QString("o%1 g%2").arg(p).arg(i)));
            arr.append(PlistValue::dictionary({{"orderIndex", PlistValue::integer(p)},
                                               {"groupNames", names},
                                               {"channelSettings", PlistValue::array({PlistValue::dictionary(
                                                   {{"csID", PlistValue::integer(7)},
                                                    {"groupIndex", PlistValue::integer(1)}})})}}));
        }
        // Replaces the whole list and posts the change notice; the first record becomes the
        // current one. A failed ASSERT leaves only makeList, not the calling test.
        ASSERT_TRUE(SnapshotManager::updateFromPropertyArray(arr));
    }
};

}  // namespace

TEST_F(SnapshotListTest, FirstSnapshotOfAShow) {
    // With an empty list there is no record to copy from, so the new one takes default names and
    // becomes current, which later additions do not.
    auto s = SnapshotManager::addSnapshot(0);
    EXPECT_EQ(SnapshotManager::sharedInstance().currentSnapshot(), s.get());
    EXPECT_EQ(s->title(), "Snapshot title");
    EXPECT_EQ(s->groupNames(), Snapshot::defaultGroupNames());
    EXPECT_EQ(s->groupNames().at(8), "Gr 8");
    EXPECT_EQ(s->orderIndex(), 0);
    EXPECT_EQ(s->midiCommand(), 176);
    EXPECT_EQ(s->midiChannel(), 16);
    EXPECT_EQ(s->midiB1(), 16);
    EXPECT_EQ(s->midiB2(), 0);
    EXPECT_TRUE(s->channelSettings().empty());
    EXPECT_EQ(SnapshotManager::indexOfSelectedSnapshot(), 0);
}

TEST_F(SnapshotListTest, AddAtAnOrderPosition) {
    struct Case {
        const char* what;
        std::vector<int> before;
        int n;
        std::vector<int> after;  // list order, new record last
        int templateOrder;       // whose names are copied
    };
    // Positions at or above n move up by one, and the new record is appended with position n. For
    // n = 1 in 0, 1, 2, the records at 1 and 2 become 2 and 3, so the list reads 0, 2, 3, 1. For n
    // = 5 nothing moves, the gap stays and the names come from the last record. For n = 3 in 0, 1,
    // 3, the record at 3 moves to 4 and is also the template.
    const Case cases[] = {
        {"into the middle", {0, 1, 2}, 1, {0, 2, 3, 1}, 1},
        {"past the end", {0, 1, 2}, 5, {0, 1, 2, 5}, 2},
        {"at the end after a gap", {0, 1, 3}, 3, {0, 1, 4, 3}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeList(c.before);
        Snapshot* current = SnapshotManager::sharedInstance().currentSnapshot();
        auto s = SnapshotManager::addSnapshot(c.n);
        EXPECT_EQ(orders(), c.after);
        // midiB2 takes the requested position, not the index in the list: 5 in the second case,
        // where the index is 3.
        EXPECT_EQ(s->midiB2(), c.n);
        EXPECT_EQ(s->groupNames().at(3), QString("o%1 g3").arg(c.templateOrder));
        EXPECT_TRUE(s->channelSettings().empty());  // memberships are never copied
        EXPECT_EQ(SnapshotManager::sharedInstance().currentSnapshot(), current);
    }
    // Works on the list left by the last case, 0, 1, 4, 3: sorting puts the new record with 3 at
    // index 2 and its template, now 4, at index 3.
    SnapshotManager::reorder();
    EXPECT_EQ(orders(), (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(list()[2]->title(), "Snapshot title");  // sorts directly before its template
}

TEST_F(SnapshotListTest, ListKeepsFileOrderUntilReordered) {
    makeList({2, 0, 1});
    EXPECT_EQ(orders(), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(SnapshotManager::indexOfSelectedSnapshot(), 0);
    const PlistValue names = SnapshotManager::snapshotNames();
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(names.at(0).at(1).toInt(), 2);
    SnapshotManager::reorder();
    EXPECT_EQ(orders(), (std::vector<int>{0, 1, 2}));
    // The current record is the same object wherever it went.
    EXPECT_EQ(SnapshotManager::indexOfSelectedSnapshot(), 2);
    // A current record taken out of the list no longer counts.
    list().pop_back();
    // The record with position 2 was current and stood last after the sort, so pop_back removed
    // exactly that one.
    EXPECT_EQ(SnapshotManager::sharedInstance().currentSnapshot(), nullptr);
    EXPECT_EQ(SnapshotManager::indexOfSelectedSnapshot(), -1);
}

TEST_F(SnapshotListTest, DictionaryRoundTrip) {
    Snapshot s;
    s.setTitle("Act 2");
    s.setOrderIndex(4);
    s.setMidiB1(20);
    s.setMidiB2(127);
    s.setMidiChannel(9);
    s.setMidiCommand(144);
    s.setGroupNames(Snapshot::defaultGroupNames());
    // 4,000,000,000 does not fit a signed 32-bit integer, one id stands in two groups, and another
    // id is negative; all three rows have to survive.
    s.channelSettings() = {{int64_t(4'000'000'000), 2}, {int64_t(4'000'000'000), 5}, {-3, 0}};
    const auto parsed = plist::parse(plist::toXml(s.property()));
    ASSERT_TRUE(parsed.has_value());
    const Snapshot back = Snapshot::fromDictionary(*parsed);
    EXPECT_EQ(back.property(), s.property());
    EXPECT_EQ(back.channelSettings(), s.channelSettings());

    Snapshot untitled;
    untitled.setGroupNames(Snapshot::defaultGroupNames());
    // A null title is left out of the dictionary and comes back as null, not as an empty text or
    // the default title.
    EXPECT_FALSE(untitled.property().contains(u"title"));
    EXPECT_TRUE(Snapshot::fromDictionary(untitled.property()).title().isNull());

    // The list's saved form.
    makeList({0, 1});
    const PlistValue saved = SnapshotManager::propertyArray();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.at(1).value(u"orderIndex").toInt(), 1);
}

TEST_F(SnapshotListTest, OutsideInputIsBroughtIntoShape) {
    struct Case {
        const char* what;
        PlistValue names;
        QStringList expected;
    };
    QStringList nine = Snapshot::defaultGroupNames();
    QStringList twelve;
    PlistValue twelveValues = PlistValue::array();
    for (int i = 0; i < 12; ++i) twelveValues.append(PlistValue::string(QString("N%1").arg(i)));
    for (int i = 0; i < 9; ++i) twelve << QString("N%1").arg(i);
    // The integer 5 is taken as the text "5", while the data value cannot be used and leaves the
    // default name at index 2.
    QStringList mixed = nine;
    mixed[1] = "5";
    mixed[0] = "Zero";
    const Case cases[] = {
        {"missing", PlistValue(), nine},
        {"too few", PlistValue::array({PlistValue::string("Zero")}), QStringList{"Zero"} + nine.mid(1)},
        {"too many", twelveValues, twelve},
        {"not texts", PlistValue::array({PlistValue::string("Zero"), PlistValue::integer(5), PlistValue::data("x")}),
         mixed},
        {"not an array", PlistValue::string("Gr"), nine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlistValue d = PlistValue::dictionary();
        if (!c.names.isNull()) d.insert(QStringLiteral("groupNames"), c.names);
        EXPECT_EQ(Snapshot::fromDictionary(d).groupNames(), c.expected);
    }
    // Rows: groups outside 0 to 8 and entries that are not dictionaries are dropped.
    PlistValue rows = PlistValue::array();
    // Id and group are the same number, so the surviving rows 0 and 8 show which entries passed
    // the range check.
    for (int g : {-1, 0, 8, 9, 300}) rows.append(PlistValue::dictionary({{"csID", PlistValue::integer(g)},
                                                                          {"groupIndex", PlistValue::integer(g)}}));
    rows.append(PlistValue::integer(4));
    const Snapshot s = Snapshot::fromDictionary(PlistValue::dictionary({{"channelSettings", rows},
                                                                        {"orderIndex", PlistValue::string("x")}}));
    EXPECT_EQ(s.channelSettings(), (std::vector<ChannelSettings>{{0, 0}, {8, 8}}));
    EXPECT_EQ(s.orderIndex(), 0);

    // The list: only arrays are taken; entries that are not dictionaries are skipped.
    makeList({0});
    EXPECT_FALSE(SnapshotManager::updateFromPropertyArray(PlistValue()));
    EXPECT_EQ(list().size(), 1u);
    // An array with no usable entry still counts as accepted and empties the list, whereas the
    // refused null above kept its one record.
    EXPECT_TRUE(SnapshotManager::updateFromPropertyArray(PlistValue::array({PlistValue::integer(1)})));
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(SnapshotManager::sharedInstance().currentSnapshot(), nullptr);
    EXPECT_EQ(SnapshotManager::indexOfSelectedSnapshot(), -1);
}

TEST_F(SnapshotListTest, ReplacingTheListPostsOneNotice) {
    int notices = 0;
    // Added after SetUp has emptied the list, so that notice is not counted. The observer writes
    // to a local variable and has to be removed before the test returns.
    const auto id = NotificationCenter::defaultCenter().addObserver(
        QString::fromUtf8(SnapshotManager::kListChangedNotification), [&](const Notification&) { ++notices; });
    makeList({0, 1});
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(SnapshotManager::updateFromPropertyArray(PlistValue::dictionary()));  // refused: nothing changed
    EXPECT_EQ(notices, 1);
    SnapshotManager::sharedInstance().setSnapshots({});
    EXPECT_EQ(notices, 2);
    NotificationCenter::defaultCenter().removeObserver(id);
}
