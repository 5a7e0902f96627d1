// Performer records and the performer list: display names, the dictionary
// with its fill-ins, picture reduction, the "players" key, the lookup by
// strip and what each client needs.
#include "support/StripModelFixture.h"

#include "performers/PlayerManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QImage>

using namespace ks;
using kstest::StripModelTest;

namespace {

// Paints one solid colour and encodes it in memory; the buffer has to be open for writing before
// save() can use it. The format name decides the codec, so a test can hand over PNG, JPEG or TIFF
// bytes of the same picture.
QByteArray picture(int w, int h, const char* format = "PNG") {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, format);
    return bytes;
}

// Leaves the picture and both reduction flags unset, so a test that needs them sets them itself.
std::shared_ptr<Player> player(const QString& name, const QString& role, int version = 1) {
    auto p = std::make_shared<Player>();
    p->setName(name);
    p->setRoleName(role);
    p->setVersion(version);
    return p;
}

class PlayersTest : public StripModelTest {
protected:
    // Hands out the singleton's own vector, not a copy. Assigning to it swaps the list directly
    // and posts no list notice, which the notice test relies on when it sets up its three
    // performers.
    std::vector<std::shared_ptr<Player>>& players() { return PlayerManager::sharedInstance().players(); }
};

}  // namespace

TEST(Player, DisplayName) {
    EXPECT_EQ(player("Ann", "Juliet")->displayName(), "Ann as Juliet");
    EXPECT_EQ(player("Ann", "")->displayName(), "Ann");
    EXPECT_EQ(Player().displayName(), "");
}

TEST(Player, DictionaryFillsInMissingFieldsInTheRecord) {
    Player p;
    // This call also writes the fill-ins back into p, so the checks on p below hold only after it.
    const PlistValue d = p.propertyDic();
    EXPECT_EQ(d.keys().size(), 7);
    EXPECT_EQ(d.value(u"Name").toString(), "");
    EXPECT_TRUE(d.value(u"Name").isString());
    EXPECT_EQ(d.value(u"Version").toInt(), 1);
    // The fallback passed is true, so a missing entry would fail here; a stored false is needed to
    // pass.
    EXPECT_FALSE(d.value(u"Compressed").toBool(true));
    // The placeholder picture is now the record's own and decodes.
    EXPECT_FALSE(p.image().isEmpty());
    EXPECT_EQ(d.value(u"Image").toData(), p.image());
    EXPECT_FALSE(QImage::fromData(p.image()).isNull());
    // A fresh record has a null name. Empty but not null shows that the call stored "" in it.
    EXPECT_TRUE(p.name().isEmpty() && !p.name().isNull());

    // Reading: missing keys leave empty fields and version 1; wrong kinds are ignored.
    const Player back = Player::fromDictionary(PlistValue::dictionary({{"Name", PlistValue::integer(3)},
                                                                      {"Version", PlistValue::integer(4)},
                                                                      {"Scaled", PlistValue::boolean(true)}}));
    // The integer 3 given as the name is dropped rather than turned into the text "3", so the name
    // stays null.
    EXPECT_TRUE(back.name().isNull());
    EXPECT_TRUE(back.image().isEmpty());
    EXPECT_EQ(back.version(), 4);
    EXPECT_TRUE(back.scaled());
    EXPECT_FALSE(back.compressed());
    EXPECT_EQ(Player::fromDictionary(PlistValue::dictionary()).version(), 1);
}

TEST(Player, PictureReduction) {
    // Swallows log lines while the cases run; the nullptr at the end removes this sink again.
    setSystemLogSink([](const QString&) {});
    struct Case {
        const char* what;
        QByteArray image;
        bool compressedBefore, scaledBefore;
        QSize size;  // after; empty: untouched
        bool scaled;
        // Added to the starting version 3: a rewritten picture must end at 4, an untouched one at
        // 3.
        int versionStep;
    };
    // The scaled picture keeps its proportions: 512 by 256 becomes 128 by 64, a quarter each way.
    // The 100 by 80 pictures keep their size and stay unscaled, yet still gain a version because
    // their bytes are encoded anew. With both flags already set, nothing changes.
    const Case cases[] = {
        {"wide picture is scaled", picture(512, 256), false, false, QSize(128, 64), true, 1},
        {"already reduced", picture(128, 64, "JPEG"), true, true, QSize(), true, 0},
        {"narrow picture is only re-encoded", picture(100, 80, "TIFF"), false, false, QSize(100, 80), false, 1},
        {"compressed but not scaled again", picture(100, 80, "JPEG"), true, false, QSize(100, 80), false, 1},
        {"too narrow", picture(5, 50), false, false, QSize(), false, 0},
        {"undecodable", QByteArray("not a picture"), false, false, QSize(), false, 0},
        {"no picture", QByteArray(), false, false, QSize(), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player p;
        p.setImage(c.image);
        p.setVersion(3);
        p.setCompressed(c.compressedBefore);
        p.setScaled(c.scaledBefore);
        p.compressImageIfNeeded();
        EXPECT_EQ(p.version(), 3 + c.versionStep);
        EXPECT_EQ(p.scaled(), c.scaled);
        // A default QSize is invalid and counts as empty, which marks the untouched cases. For
        // these the bytes must be identical and the compressed flag must keep its earlier value.
        if (c.size.isEmpty()) {
            EXPECT_EQ(p.image(), c.image);
            EXPECT_EQ(p.compressed(), c.compressedBefore);
            continue;
        }
        EXPECT_TRUE(p.compressed());
        EXPECT_TRUE(p.image().startsWith("\xFF\xD8"));  // JPEG
        EXPECT_EQ(QImage::fromData(p.image()).size(), c.size);
    }
    setSystemLogSink(nullptr);
}

TEST_F(PlayersTest, ListFromUserDefaultsAndAppending) {
    auto a = player("Ann", "Juliet", 3);
    auto b = player("Bob", "");
    a->setImage(picture(20, 20));
    b->setImage(picture(20, 20));
    players() = {a, b};
    PlayerManager::sharedInstance().saveToUserDefaults();
    PlayerManager::sharedInstance().reloadFromUserDefaults();
    ASSERT_EQ(players().size(), 2u);
    EXPECT_EQ(players()[0]->displayName(), "Ann as Juliet");
    EXPECT_EQ(players()[0]->version(), 3);
    EXPECT_EQ(players()[1]->image(), b->image());

    // Appends, even performers already there; skips entries that are not dictionaries.
    PlistValue more = PlayerManager::propertyArray();
    more.append(PlistValue::string("junk"));
    // The array holds the two saved performers and one string. Both dictionaries are appended and
    // the string is dropped, so 2 + 2 gives 4.
    PlayerManager::sharedInstance().updateFromArray(more);
    EXPECT_EQ(players().size(), 4u);
    // "Bob" is now at positions 1 and 3; the lookup returns the first.
    EXPECT_EQ(PlayerManager::sharedInstance().playerWithDisplayName("Bob"), players()[1].get());
    // Drops the saved list so that it does not stay behind in the shared defaults.
    UserDefaults::standard().remove("players");
}

TEST_F(PlayersTest, PerformerOfAStrip) {
    // Positions 0 and 2 have the same display name on purpose: strip 1 asks for "Ann as Juliet"
    // and must get 0, the first match.
    players() = {player("Ann", "Juliet"), player("Bob", "Romeo"), player("Ann", "Juliet")};
    createStrips(3);
    strip(0).model().setPlayerName("Bob as Romeo");
    strip(1).model().setPlayerName("Ann as Juliet");
    struct Case {
        int strip, expected;
    };
    // Strip 2 exists but was given no performer, 3 is one past the last strip, and -1 is below the
    // first; all three give -1.
    for (const Case c : {Case{0, 1}, Case{1, 0}, Case{2, -1}, Case{3, -1}, Case{-1, -1}})
        EXPECT_EQ(PlayerManager::indexOfPlayerInChannelStripIndex(c.strip), c.expected) << c.strip;
}

TEST_F(PlayersTest, WhichPerformersAClientNeeds) {
    auto& pm = PlayerManager::sharedInstance();
    const QString ip = "10.0.0.9";
    // From here on the client at this address counts as holding "Ann as Juliet" in version 3.
    pm.updateRemotePlayers(ip, PlistValue::array({PlistValue::dictionary(
                                   {{"DisplayName", "Ann as Juliet"}, {"Version", PlistValue::integer(3)}})}));
    struct Case {
        const char* name;
        const char* role;
        int version;
        QString ip;
        bool needed;
    };
    // Against the reported version 3, versions 3 and 2 are not needed and 4 is. Bob is missing
    // from the report, and the empty and the unknown address have no report at all, so those
    // performers are needed whatever their version.
    const Case cases[] = {
        {"Ann", "Juliet", 3, ip, false},  {"Ann", "Juliet", 2, ip, false}, {"Ann", "Juliet", 4, ip, true},
        {"Bob", "Romeo", 1, ip, true},    {"Ann", "Juliet", 1, "", true},  {"Ann", "Juliet", 1, "10.0.0.7", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 v%2 for '%3'").arg(c.name).arg(c.version).arg(c.ip).toStdString());
        EXPECT_EQ(pm.playerNeededForRemote(*player(c.name, c.role, c.version), c.ip), c.needed);
    }
    EXPECT_TRUE(logged("Ann as Juliet not needed"));
    EXPECT_TRUE(logged("Ann as Juliet needed because of newer version"));
    EXPECT_TRUE(logged("Bob as Romeo needed because it doesn't yet exist"));
    // A report without a list is ignored; a new report replaces the old.
    pm.updateRemotePlayers(ip, PlistValue());
    EXPECT_FALSE(pm.playerNeededForRemote(*player("Ann", "Juliet", 3), ip));
    pm.updateRemotePlayers(ip, PlistValue::array());
    EXPECT_TRUE(pm.playerNeededForRemote(*player("Ann", "Juliet", 3), ip));
}

TEST_F(PlayersTest, RemovingLoadingOrEmptyingPostsOneListNotice) {
    int notices = 0;
    // The observer counts into a local variable by reference, so it is removed by its id at the
    // end of the test.
    const auto id = NotificationCenter::defaultCenter().addObserver(
        QString::fromUtf8(PlayerManager::kListChangedNotification), [&](const Notification&) { ++notices; });
    PlayerManager& pm = PlayerManager::sharedInstance();
    auto a = player("Ann", ""), b = player("Ben", ""), c = player("Cid", "");
    players() = {a, b, c};
    // Membership goes by the record itself: a new, equally valid Player matches none in the list,
    // so nothing is removed and no notice goes out.
    pm.removePlayers({std::make_shared<Player>()});  // not in the list
    EXPECT_EQ(notices, 0);
    pm.removePlayers({a});
    EXPECT_EQ(notices, 1);
    // The records themselves stay what they were; only the list lost one.
    ASSERT_EQ(players().size(), 2u);
    // Compares pointers: Ben's own record has moved up to the front, not a copy of it.
    EXPECT_EQ(players()[0], b);
    EXPECT_FALSE(pm.contains(a.get()));
    EXPECT_TRUE(pm.contains(c.get()));
    pm.updateFromArray(PlistValue::array({a->propertyDic()}));
    EXPECT_EQ(notices, 2);
    pm.removeAllPlayers();
    pm.removeAllPlayers();  // already empty
    // The first call empties the list and raises the count from 2 to 3; the second finds nothing
    // to remove and stays silent.
    EXPECT_EQ(notices, 3);
    EXPECT_TRUE(players().empty());
    NotificationCenter::defaultCenter().removeObserver(id);
}
