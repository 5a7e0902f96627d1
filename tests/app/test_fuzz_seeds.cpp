// The fuzz targets' seeds are files the program itself writes: a show (File >
// Save As), the preferences export, a performer list (Save As... of the
// performer list), a receiver address list and the settings file the
// program keeps. The test writes them through the composed program and
// checks each is read by the reader its target fuzzes (the show's strips
// reach the strip reader). With KESTRUNE_FUZZ_SEEDS=<dir> they are also
// copied to <dir>/<target>/seed-program-<name>: fuzz/corpus is made that way
//   KESTRUNE_FUZZ_SEEDS=$PWD/fuzz/corpus build/tests/test_app --gtest_filter='FuzzSeeds.*'
#include "app/Alerts.h"
#include "app/AppComposition.h"
#include "app/KestruneWindow.h"
#include "app/PlayerListViewController.h"
#include "app/PlayerViewController.h"
#include "app/ShowFile.h"
#include "app/ViewController.h"
#include "clients/ClientManager.h"
#include "clients/RemoteClient.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripController.h"
#include "core/ChannelStripManager.h"
#include "core/ChannelStripModel.h"
#include "core/UserSettingsManager.h"
#include "performers/Player.h"
#include "performers/PlayerManager.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "snapshots/SnapshotManager.h"
#include "support/DeskLaunch.h"
#include "support/JackMidiCard.h"
#include "support/TestSupport.h"
#include "wireless/ReceiverAddressList.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ks;

namespace {

// The program is composed once for the whole suite and kept in static members, because starting it
// means waiting for the audio engine.
class FuzzSeeds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without a server the pointers stay null. SetUp then skips the test, and the deletes in
        // TearDownTestSuite do nothing.
        if (!kstest::jackServerRunning()) return;
        // Made before the program and deleted after it, so alerts raised while starting or closing
        // are collected as well.
        alerts = new RecordingAlerts;
        // An empty show kept from an earlier session, the stored devices and
        // automatic launch.
        const QString previous = QDir::homePath() + "/Untitled.ksf2";
        plist::writeFile(previous, PlistValue::dictionary());
        UserDefaults& d = UserDefaults::standard();
        kstest::storeUnattendedLaunch(d, previous);
        d.synchronize();
        program = new AppComposition(kstest::deskOptions());
        vc = program->viewController();
        vc->setCountdownInterval(30);
        // Showing the window starts the countdown that launches with the stored devices; the
        // shortened interval above speeds it up.
        vc->window()->show();
        // The result is not checked here; SetUp asserts engineStarted() and so reports a start
        // that timed out.
        kstest::waitUntil([] { return vc->engineStarted(); }, 20000);
    }
    static void TearDownTestSuite() {
        PlayerManager::sharedInstance().players().clear();
        delete program;
        program = nullptr;
        vc = nullptr;
        delete alerts;
        alerts = nullptr;
    }
    void SetUp() override {
        if (!kstest::jackServerRunning()) GTEST_SKIP() << "no JACK server (JACK_DEFAULT_SERVER)";
        ASSERT_TRUE(vc && vc->engineStarted());
    }

    // Keeps a written file as a seed of the target (when asked to).
    static void keep(const QString& file, const char* target, const char* name) {
        const QString dir = qEnvironmentVariable("KESTRUNE_FUZZ_SEEDS");
        if (dir.isEmpty()) return;
        // For target "show" and name "show.ksf2" this gives <dir>/show/seed-program-show.ksf2.
        const QString to = QStringLiteral("%1/%2/seed-program-%3").arg(dir, target, name);
        QDir().mkpath(QFileInfo(to).absolutePath());
        // QFile::copy refuses to overwrite, so a seed from an earlier run has to be removed first.
        QFile::remove(to);
        ASSERT_TRUE(QFile::copy(file, to)) << to.toStdString();
    }

    // For data that exists only in memory: it goes through a temporary file so that keep() decides
    // in one place whether and where to store it. The directory is deleted on return, after the
    // copy is made.
    static void keepBytes(const QByteArray& bytes, const char* target, const char* name) {
        QTemporaryDir dir;
        const QString file = dir.filePath(name);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        // Closing flushes the buffered bytes; copying earlier could produce a short or empty seed.
        f.close();
        keep(file, target, name);
    }

    // Static because SetUpTestSuite and TearDownTestSuite are static and run without a fixture
    // object.
    static inline AppComposition* program = nullptr;
    static inline ViewController* vc = nullptr;
    static inline RecordingAlerts* alerts = nullptr;
};

// Encodes a plain one-colour picture of the given size in memory, so the test needs no image file
// on disk.
QByteArray png(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return bytes;
}

}  // namespace

TEST_F(FuzzSeeds, TheProgramWritesAReadableFileOfEveryFormat) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Performers, one with a picture, saved as a list.
    auto& players = PlayerManager::sharedInstance().players();
    // This is a reference to the manager's own list, so clearing and filling it changes what the
    // performer window shows and saves. Starting empty makes the count of 2 checked later hold.
    players.clear();
    for (const auto& [name, role] : {std::pair{"Ana", "Juliet"}, std::pair{"Ben", ""}}) {
        auto p = std::make_shared<Player>();
        p->setName(name);
        p->setRoleName(role);
        p->setComments("Lead, DPA 4061");
        if (QString(name) == "Ana") p->setImage(png(32, 24));
        players.push_back(p);
    }
    PlayerListViewController* list = vc->showPerformerList();
    ASSERT_NE(list, nullptr);
    const QString pla = dir.filePath("Performers.pla");
    // Queued before the call that asks for a path: the recorded alerts answer the save request
    // with it, so no dialog waits for a user. The show and the preferences export below are saved
    // the same way.
    alerts->pathAnswers << pla;
    list->saveAsClicked();
    list->closeClicked();

    // A show: strips in both panels bound to receivers and performers, two
    // snapshots, named client slots.
    PlistValue chanList = PlistValue::array();
    const char* names[] = {"Lead Vox", "Guitar--Amp", "Bass", "Choir L"};
    // Values vary by strip so the seed covers several forms: pan runs -30, -10, 10, 30 and gain -2
    // to 1. Only strip 0 names a receiver and a performer, "Ana as Juliet" being the name and role
    // of the first player above; the others carry the texts for none.
    for (int i = 0; i < 4; ++i) {
        chanList.append(PlistValue::dictionary({{"name", PlistValue(names[i])},
                                                {"csID", PlistValue::integer(5000 + i)},
                                                {"audioInput", PlistValue::integer(i)},
                                                {"panel", PlistValue(i < 3 ? "A" : "B")},
                                                {"wirelessName", PlistValue(i == 0 ? "RX 1 Lead" : "No device")},
                                                {"playerName", PlistValue(i == 0 ? "Ana as Juliet" : "No player")},
                                                {"pan", PlistValue::integer(i * 20 - 30)},
                                                {"gain", PlistValue::integer(i - 2)},
                                                {"linkGroup", PlistValue(i == 3 ? "Choir" : "None")},
                                                {"audioHistory", PlistValue::boolean(i < 2)},
                                                {"rfWarnEnabled", PlistValue::boolean(true)}}));
    }
    ASSERT_TRUE(vc->updateWithSettings(PlistValue::dictionary({{"chanList", chanList}})));
    // Exactly four: the settings above define all the strips, with none left over from the show
    // the program started with.
    ASSERT_EQ(ChannelStripManager::sharedInstance().channelStripControllers().size(), 4u);
    RemoteClientManager::sharedInstance().client(0)->setClientName("Drums IEM");
    RemoteClientManager::sharedInstance().client(1)->setClientName("FOH tablet");
    SnapshotManager::addSnapshot(0);
    SnapshotManager::addSnapshot(1);
    const QString show = dir.filePath("Seed show.ksf2");
    alerts->pathAnswers << show;
    vc->saveAs();
    ASSERT_TRUE(QFile::exists(show));

    // The preferences export and a receiver address list.
    UserSettingsManager::sharedInstance().chatUsername = "FOH";
    const QString kpf = dir.filePath("Kestrune.kpf");
    alerts->pathAnswers << kpf;
    vc->exportPreferences();
    const QString kip = dir.filePath("Receivers.kip");
    ASSERT_TRUE(addresslist::saveKip({{"127.0.0.21", 0}, {"127.0.0.22", 8}, {"127.0.0.23", 6}}, kip));

    // The settings file as the program keeps it.
    UserSettingsManager::sharedInstance().saveSettings();
    PlayerManager::sharedInstance().saveToUserDefaults();
    // Each entry is itself an array of an address and an integer, one level deeper than a plain
    // list.
    UserDefaults::standard().setValue("UserIPS", PlistValue::array({PlistValue::array({PlistValue("127.0.0.21"),
                                                                                        PlistValue::integer(0)})}));
    ASSERT_TRUE(UserDefaults::standard().synchronize());
    const QString settings = dir.filePath("defaults.plist");
    ASSERT_TRUE(QFile::copy(UserDefaults::standard().path(), settings));

    // Each is read by its target's reader.
    const auto showRead = showfile::read(show);
    ASSERT_TRUE(showRead && showRead->isDictionary());
    const PlistValue checkedShow = showfile::checked(*showRead, 8);
    // Still four after checking, so the checker accepted every strip the program wrote.
    ASSERT_EQ(checkedShow.value("chanList").size(), 4);
    EXPECT_EQ(ChannelStripModel::fromDictionary(checkedShow.value("chanList").at(0)).name(), "Lead Vox");
    EXPECT_EQ(checkedShow.value("clients").size(), showfile::kClientEntries);
    EXPECT_GE(checkedShow.value("snapshots").size(), 2);
    const auto prefs = plist::readFile(kpf);
    ASSERT_TRUE(prefs && prefs->isDictionary());
    for (const char* part : {"general", "chat", "color"}) EXPECT_TRUE(prefs->value(part).isDictionary()) << part;
    const auto performers = plist::readFile(pla);
    ASSERT_TRUE(performers && performers->isArray());
    EXPECT_EQ(performers->size(), 2);
    // Entry 0 is Ana, the only player given a picture, so this shows that image data survives
    // saving and reading.
    EXPECT_FALSE(Player::fromDictionary(performers->at(0)).image().isEmpty());
    const auto receivers = plist::readFile(kip);
    ASSERT_TRUE(receivers);
    const auto entries = addresslist::fromPlist(*receivers);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 3);
    const auto stored = plist::readFile(settings);
    ASSERT_TRUE(stored && stored->isDictionary());
    // The first three were stored just above; InputDeviceUID comes from the launch settings
    // written before the program started.
    for (const char* key : {"UserSettings", "players", "UserIPS", "InputDeviceUID"})
        EXPECT_TRUE(stored->contains(QString::fromLatin1(key))) << key;

    // Performer pictures as the program stores them: the placeholder (TIFF,
    // else PNG) and a picture compressed for the tiles (JPEG).
    const QByteArray placeholder = Player::placeholderImage();
    // A non-null result means the bytes could be decoded, whichever format the placeholder has.
    EXPECT_FALSE(ChannelStripController::tilePicture(placeholder).isNull());
    Player compressed;
    compressed.setImage(png(300, 200));
    // Works on the player's own image, so the result is read back through image().
    compressed.compressImageIfNeeded();
    EXPECT_FALSE(ChannelStripController::tilePicture(compressed.image()).isNull());
    keepBytes(placeholder, "picture", "placeholder");
    keepBytes(compressed.image(), "picture", "compressed");
    keepBytes(png(32, 24), "picture", "png");

    // The seeds are copied last, so a fatal failure in the reading checks returns before any of
    // these files is kept. The show, the preferences and the settings are property lists too, so
    // each also seeds the plist target.
    keep(show, "show", "show.ksf2");
    keep(show, "plist", "show.ksf2");
    keep(kpf, "kpf", "preferences.kpf");
    keep(kpf, "plist", "preferences.kpf");
    keep(pla, "pla", "performers.pla");
    keep(kip, "kip", "receivers.kip");
    keep(settings, "settings", "defaults.plist");
    keep(settings, "plist", "defaults.plist");
    // The list belongs to the shared manager and would otherwise keep both performers after this
    // test.
    players.clear();
}
