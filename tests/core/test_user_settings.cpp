/*
 * Exercises the loading, importing, clamping and saving of user settings, and the export and
 * import of chat macros, with a real property list on disk behind them. One table gives each
 * persisted setting its default, another valid value and the outcome when its key is left out, and
 * many tests loop over it. Two roads are compared: loadStored fills a manager as at start-up,
 * while setSettings imports over values already held, and the two differ on missing and
 * wrong-typed entries. Tests that go through the store share one manager and one UserDefaults, so
 * the fixture empties the file and reloads the defaults around each test.
 */
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QStringList>

using ks::PlistValue;
using ks::UserDefaults;
using ks::UserSettingsManager;

namespace {

PlistValue B(bool b) { return PlistValue::boolean(b); }
PlistValue I(int64_t i) { return PlistValue::integer(i); }
PlistValue S(const char* s) { return PlistValue(s); }

// One persisted setting: its default, a valid other value, and what a
// dictionary without the key gives at start-up and on import (Null: the
// value before the load is kept).
struct Row {
    const char* key;
    PlistValue def;
    // Equal to the default for soloOn, hardSoloMutesAutoSolo and chatFlash. A missing key can turn
    // these to false, so true is the value that tells a key that was read from one that was
    // absent.
    PlistValue other;
    // Not necessarily the default: noSignalThreshold starts at 0 on a first run, but a stored
    // dictionary that lacks the key gives -120.
    PlistValue startupMissing;
    // Differs from the start-up result in one row only: without hardSoloMutesAutoSolo, start-up
    // keeps true while an import sets false.
    PlistValue importMissing;
};

const PlistValue keep;

// Built once on the first call and handed out by reference, so a Row keeps its address. Tests rely
// on that when they compare rows by address or hold a pointer to one. A new persisted setting
// needs a row here and a higher entry count in the save test.
const std::vector<Row>& rows() {
    static const std::vector<Row> r = {
        {"soloOn", B(true), B(true), B(false), B(false)},
        {"hardSoloMutesAutoSolo", B(true), B(true), keep, B(false)},
        {"showImages", I(15), I(40), keep, keep},
        {"s3532Launch", B(false), B(true), keep, keep},
        {"soundDevicesLaunch", B(false), B(true), keep, keep},
        {"bypassMIDI", B(false), B(true), keep, keep},
        {"persistSelectedChannels", B(false), B(true), keep, keep},
        {"warningSensitivity", I(0), I(2), I(0), I(0)},
        {"midiChannel", I(15), I(3), keep, keep},
        {"midiCommand", I(176), I(144), keep, keep},
        {"lowSensitivity", I(0), I(3), I(0), I(0)},
        {"disableAllWarnings", B(false), B(true), B(false), B(false)},
        {"rfRecover", B(true), B(false), keep, keep},
        {"logWarnings", B(false), B(true), B(false), B(false)},
        {"chatFlash", B(true), B(true), B(false), B(false)},
        {"rfThreshold", I(50), I(70), keep, keep},
        {"batThreshold", I(30), I(10), keep, keep},
        {"batTimeThreshold", I(90), I(300), keep, keep},
        {"noSignalThreshold", I(0), I(-90), I(-120), I(-120)},
        {"chatUsername", S("ZIRoruzo"), S("Desk"), keep, keep},
        {"ksIdentifier", S("kestrune"), S("showdesk"), keep, keep},
        {"chatIdentifier", S("kestrune_chat"), S("chat2"), keep, keep},
        {"gainMode", I(1), I(0), keep, keep},
        {"titleShows", I(0), I(2), keep, keep},
        {"bufferLen", I(128), I(256), keep, keep},
        {"chatFontSize", I(0), I(2), keep, keep},
        {"listenToOSC", B(true), B(false), keep, keep},
        {"chatButtonSize", I(0), I(1), keep, keep},
        {"channelStripBorder", I(2), I(3), keep, keep},
        {"chatMacroCount", I(8), I(6), keep, keep},
        {"flipChannelStrip", B(false), B(true), keep, keep},
    };
    return r;
}

// Every row set to its other value.
PlistValue otherDictionary() {
    PlistValue d = PlistValue::dictionary();
    for (const Row& r : rows()) d.insert(QString::fromLatin1(r.key), r.other);
    return d;
}

// Reads through getSettings, so the value has its saved form. That hides actAsClient and
// debugTextOn, which are written as false whatever the members hold; tests of those two look at
// the members instead.
PlistValue current(const UserSettingsManager& m, const char* key) { return m.getSettings().value(QString::fromLatin1(key)); }

class UserSettingsTest : public ::testing::Test {
protected:
    // The store is emptied before the sink is installed, so lines logged by the reload itself do
    // not end up in logLines.
    void SetUp() override {
        freshStore();
        ks::setSystemLogSink([this](const QString& l) { logLines << l; });
    }
    // The sink holds a pointer to this fixture and has to go before the fixture does; otherwise a
    // later log line would write into a destroyed list. Emptying the store again keeps saved
    // values from reaching the next test.
    void TearDown() override {
        ks::setSystemLogSink({});
        freshStore();
    }
    // The in-memory store is dropped and its file deleted before the reload, so the manager finds
    // no saved settings and ends up with its defaults.
    static void freshStore() {
        UserDefaults::resetStandard();
        QFile::remove(UserDefaults::standardPath());
        reload();
    }
    // As after a restart of the program: the store is read from disk again.
    static void restart() {
        // Dropping the in-memory store is what makes this a restart: the reload then sees only
        // what had reached the disk.
        UserDefaults::resetStandard();
        reload();
    }
    // The program's settings back to their defaults, then loaded from the store.
    static void reload() {
        UserSettingsManager& m = UserSettingsManager::sharedInstance();
        // Needed because loading leaves the current value in place for many missing keys. Without
        // it the shared manager would carry values from an earlier test, or from before a restart,
        // into the result.
        m.applyDefaults();
        m.loadFromUserDefaults();
    }
    QStringList logLines;
};

}  // namespace

TEST_F(UserSettingsTest, FirstRunHasEveryDefault) {
    const UserSettingsManager& m = UserSettingsManager::sharedInstance();
    for (const Row& r : rows()) EXPECT_EQ(current(m, r.key), r.def) << r.key;
    EXPECT_FALSE(m.actAsClient);
    EXPECT_FALSE(m.debugTextOn);
    EXPECT_EQ(m.chatMode, 0);
    EXPECT_EQ(m.bufferLength, 128);
    EXPECT_EQ(m.gainMode.load(), 1);
    // Runtime state.
    EXPECT_EQ(m.columns, 10);
    EXPECT_EQ(m.longRingBufLen, 3000);
    EXPECT_FALSE(m.editMode);
    EXPECT_FALSE(m.isLocked);
    EXPECT_FALSE(m.editingSnapshots);
    EXPECT_EQ(m.selectedTool, 0);
    EXPECT_EQ(m.prevSoloIndex, 0);
    EXPECT_EQ(m.macroLastUpdated, 0.0);
    EXPECT_EQ(m.chatReceiver, "All");
}

// Each key left out in turn, loaded at start-up and imported side by side.
TEST_F(UserSettingsTest, MissingKeysAtStartupAndOnImport) {
    for (const Row& r : rows()) {
        PlistValue d = otherDictionary();
        d.remove(QString::fromLatin1(r.key));

        // A fresh manager holds the defaults, so a key whose value is kept shows its default here.
        // The imported manager below is first filled with the other values, so there a kept key
        // shows the other value. For showImages that means 15 against 40.
        UserSettingsManager atStart;
        atStart.loadStored(d);
        EXPECT_EQ(current(atStart, r.key), r.startupMissing.isNull() ? r.def : r.startupMissing)
            << "start-up without " << r.key;

        UserSettingsManager imported;
        imported.setSettings(otherDictionary());
        imported.setSettings(d);
        EXPECT_EQ(current(imported, r.key), r.importMissing.isNull() ? r.other : r.importMissing)
            << "import without " << r.key;

        // The other keys are taken as given on both roads.
        for (const Row& o : rows()) {
            // Comparing addresses works because both loops walk the same static table.
            if (&o == &r) continue;
            EXPECT_EQ(current(atStart, o.key), o.other) << o.key << " (start-up without " << r.key << ")";
            EXPECT_EQ(current(imported, o.key), o.other) << o.key << " (import without " << r.key << ")";
        }
    }
    EXPECT_TRUE(logLines.isEmpty()) << logLines.join('\n').toStdString();
}

TEST_F(UserSettingsTest, EmptyStoredDictionaryThroughTheStore) {
    // An empty dictionary is not the same as none. With nothing stored, soloOn and chatFlash stay
    // true and noSignalThreshold stays 0; with an empty dictionary they become false, false and
    // -120, while keys such as listenToOSC keep their defaults.
    UserDefaults::standard().setValue("UserSettings", PlistValue::dictionary());
    reload();
    const UserSettingsManager& m = UserSettingsManager::sharedInstance();
    EXPECT_EQ(m.noSignalThreshold, -120);
    EXPECT_FALSE(m.soloOn);
    EXPECT_FALSE(m.chatFlash);
    EXPECT_TRUE(m.listenToOSC);
    EXPECT_TRUE(m.hardSoloMutesAutoSolo);
}

TEST_F(UserSettingsTest, ClientModeChatModeAndDebugTextAreNeverLoaded) {
    PlistValue d = otherDictionary();
    d.insert("actAsClient", B(true));
    d.insert("chatMode", I(1));
    d.insert("debugTextOn", B(true));

    UserSettingsManager atStart;
    // Set beforehand to show that loading actively turns client mode off, rather than merely
    // ignoring the stored true.
    atStart.actAsClient = true;
    atStart.loadStored(d);
    EXPECT_FALSE(atStart.actAsClient);
    EXPECT_EQ(atStart.chatMode, 0);
    EXPECT_FALSE(atStart.debugTextOn);

    UserSettingsManager imported;
    imported.setSettings(d);
    EXPECT_FALSE(imported.actAsClient);
    EXPECT_EQ(imported.chatMode, 0);
    EXPECT_TRUE(imported.debugTextOn);  // an import keeps it

    // Saving always writes them off.
    imported.actAsClient = true;
    // Unlike the two flags, chatMode is saved with its current value. It still comes back as 0,
    // because neither start-up nor import takes it from the dictionary.
    imported.chatMode = 1;
    PlistValue saved = imported.getSettings();
    EXPECT_EQ(saved.value(u"actAsClient"), B(false));
    EXPECT_EQ(saved.value(u"debugTextOn"), B(false));
    EXPECT_EQ(saved.value(u"chatMode"), I(1));
}

TEST_F(UserSettingsTest, SaveWritesExactlyThePersistedKeysAndSurvivesARestart) {
    UserSettingsManager& m = UserSettingsManager::sharedInstance();
    m.setSettings(otherDictionary());
    m.columns = 7;  // runtime state is never saved
    m.saveSettings();

    // On disk at once, with the stored types.
    auto file = ks::plist::readFile(UserDefaults::standardPath());
    ASSERT_TRUE(file.has_value());
    PlistValue stored = file->value(u"UserSettings");
    QStringList expected = {"actAsClient", "debugTextOn", "chatMode"};
    for (const Row& r : rows()) expected << r.key;
    const QStringList storedKeys = stored.keys();
    // Compared as sets because the order of the keys does not matter. The size check below counts
    // the 31 table rows plus the three keys that are saved but not loaded back.
    EXPECT_EQ(QSet<QString>(storedKeys.begin(), storedKeys.end()),
              QSet<QString>(expected.begin(), expected.end()));
    EXPECT_EQ(stored.size(), 34);
    for (const Row& r : rows()) EXPECT_EQ(stored.value(QString::fromLatin1(r.key)).type(), r.def.type()) << r.key;

    restart();
    UserSettingsManager& again = UserSettingsManager::sharedInstance();
    EXPECT_EQ(&again, &m);  // the same object, reloaded
    for (const Row& r : rows()) EXPECT_EQ(current(again, r.key), r.other) << r.key;
    // The 7 set before saving is gone: columns is not in the file, and the reload applies the
    // default of 10 first.
    EXPECT_EQ(again.columns, 10);
}

TEST_F(UserSettingsTest, GetThenSetReproducesTheSettings) {
    UserSettingsManager a;
    a.setSettings(otherDictionary());
    a.actAsClient = true;
    a.debugTextOn = true;
    UserSettingsManager b;
    // The two dictionaries match although client mode and debug text are on in the first manager,
    // since getSettings writes both as false. The copy therefore starts with both off.
    b.setSettings(a.getSettings());
    EXPECT_EQ(b.getSettings(), a.getSettings());
    EXPECT_FALSE(b.actAsClient);
    EXPECT_FALSE(b.debugTextOn);
    EXPECT_EQ(b.chatMode, 0);
}

namespace {

// Every entry of the store, to compare before and after.
PlistValue storeContents() {
    PlistValue all = PlistValue::dictionary();
    for (const QString& k : UserDefaults::standard().keys()) all.insert(k, UserDefaults::standard().value(k));
    return all;
}

// Store entries that are not user settings, some under names that the import tests also put in
// their dictionaries. The values differ from the imported ones, so an import that wrote them
// through would show up in storeContents.
void putOtherStoredKeys() {
    UserDefaults& s = UserDefaults::standard();
    s.setValue("PreviousShowFile", PlistValue("/shows/opening.ksf2"));
    s.setValue("UserIPS", PlistValue::array({PlistValue::array({PlistValue("10.0.0.5"), I(3)})}));
    s.setValue("players", PlistValue::array({PlistValue::dictionary({{"name", PlistValue("Ann")}})}));
    s.setValue("InputDeviceUID", PlistValue("system"));
    s.setValue("OutputDeviceUID", PlistValue("system"));
}

}  // namespace

TEST_F(UserSettingsTest, ImportWithUnknownAndWrongTypedEntriesChangesNothingElse) {
    putOtherStoredKeys();
    UserSettingsManager& m = UserSettingsManager::sharedInstance();
    m.setSettings(otherDictionary());
    m.saveSettings();
    const PlistValue storedBefore = storeContents();
    // Drops lines from the preparation above, so the count below covers this import alone.
    logLines.clear();

    PlistValue file = otherDictionary();
    file.insert("PreviousShowFile", PlistValue("/tmp/evil.ksf2"));
    file.insert("UserIPS", PlistValue::array());
    file.insert("players", PlistValue::array());
    file.insert("bogus", I(1));
    file.insert(I(7), PlistValue("non-text key"));
    // On import a wrong type keeps the current value, which is not what a missing key does: soloOn
    // stays true here, whereas leaving it out would give false. In the same way noSignalThreshold
    // stays at -90 and does not become -120.
    file.insert("soloOn", PlistValue("no"));              // read without presence check, wrong type
    file.insert("showImages", PlistValue("90"));
    file.insert("chatUsername", I(5));
    file.insert("listenToOSC", PlistValue::data("x"));
    file.insert("noSignalThreshold", PlistValue::array());
    file.insert("bufferLen", PlistValue::real(std::nan("")));
    m.setSettings(file);

    for (const Row& r : rows()) EXPECT_EQ(current(m, r.key), r.other) << r.key;
    EXPECT_EQ(storeContents(), storedBefore);
    // One line per refused entry: five keys that are not settings, counting the integer key, and
    // six settings with unusable values, counting the NaN buffer length.
    EXPECT_EQ(logLines.size(), 11) << logLines.join('\n').toStdString();
    for (const QString& l : logLines) EXPECT_TRUE(l.startsWith("Settings import: ")) << l.toStdString();

    // Not a dictionary at all: nothing changes.
    m.setSettings(PlistValue::array());
    m.setSettings(PlistValue());
    for (const Row& r : rows()) EXPECT_EQ(current(m, r.key), r.other) << r.key;
}

// Values outside what the preference panels accept, on both roads.
TEST_F(UserSettingsTest, OutOfRangeValuesAreClamped) {
    struct Case {
        const char* key;
        PlistValue given;
        PlistValue loaded;  // Null: the row's default (start-up) / other value (import)
    } cases[] = {
        {"rfThreshold", I(5), I(20)},
        {"rfThreshold", I(81), I(80)},
        {"rfThreshold", I(80), I(80)},
        {"batThreshold", I(0), I(1)},
        {"batThreshold", I(100), I(99)},
        {"batTimeThreshold", I(0), I(1)},
        {"batTimeThreshold", I(5000), I(780)},
        {"noSignalThreshold", I(-30), I(-60)},
        {"noSignalThreshold", I(-500), I(-180)},
        {"noSignalThreshold", I(12), I(0)},
        {"noSignalThreshold", I(-180), I(-180)},
        {"showImages", I(250), I(100)},
        {"showImages", I(-1), I(0)},
        {"warningSensitivity", I(9), I(2)},
        {"lowSensitivity", I(-4), I(0)},
        {"gainMode", I(7), I(1)},
        {"titleShows", I(4), I(3)},
        {"channelStripBorder", I(0), I(1)},
        {"channelStripBorder", I(99), I(UserSettingsManager::kChannelStripBorderMax)},
        {"chatFontSize", I(10), I(3)},
        {"chatButtonSize", I(3), I(2)},
        {"chatMacroCount", I(20), I(8)},
        {"midiChannel", I(16), I(15)},
        {"midiCommand", I(-1), I(0)},
        {"bufferLen", I(1024), I(1024)},
        {"bufferLen", I(100), keep},
        {"bufferLen", I(0), keep},
        {"bufferLen", I(1LL << 40), keep},
        {"rfThreshold", PlistValue::real(33.7), I(33)},
        {"chatUsername", S("A very long desk name"), S("A very long ")},
        {"ksIdentifier", PlistValue(QString(70, 'k')), PlistValue(QString(64, 'k'))},
    };
    for (const auto& c : cases) {
        // Finds the table row for this key, which supplies the expected value when the given one
        // is refused. The assertion stops the test if a case names a key that has no row.
        const Row* row = nullptr;
        for (const Row& r : rows())
            if (QString::fromLatin1(r.key) == QString::fromLatin1(c.key)) row = &r;
        ASSERT_NE(row, nullptr) << c.key;
        PlistValue d = otherDictionary();
        d.insert(c.key, c.given);

        UserSettingsManager atStart;
        atStart.loadStored(d);
        EXPECT_EQ(current(atStart, c.key), c.loaded.isNull() ? row->def : c.loaded)
            << "start-up " << c.key << " = " << c.given.debugString().toStdString();

        UserSettingsManager imported;
        imported.setSettings(otherDictionary());
        imported.setSettings(d);
        EXPECT_EQ(current(imported, c.key), c.loaded.isNull() ? row->other : c.loaded)
            << "import " << c.key << " = " << c.given.debugString().toStdString();
    }
}

// At start-up a wrong type acts like an absent key, so soloOn falls to false and noSignalThreshold
// to -120, while showImages keeps its default of 15. Good entries beside them still load, as
// rfThreshold shows with 70.
TEST_F(UserSettingsTest, WrongTypesInTheStoredDictionaryCountAsMissing) {
    PlistValue d = otherDictionary();
    d.insert("soloOn", S("yes"));
    d.insert("warningSensitivity", S("2"));
    d.insert("showImages", S("90"));
    d.insert("noSignalThreshold", B(true) /* a boolean is not a level */);
    d.insert("chatIdentifier", I(3));
    UserSettingsManager m;
    m.loadStored(d);
    EXPECT_FALSE(m.soloOn);
    EXPECT_EQ(m.warningSensitivity, 0);
    EXPECT_EQ(m.showImages, 15);
    EXPECT_EQ(m.chatIdentifier, "kestrune_chat");
    EXPECT_EQ(m.noSignalThreshold, -120);
    EXPECT_EQ(m.rfThreshold, 70);

    // A stored value that is not a dictionary leaves every default.
    UserSettingsManager n;
    // Here even soloOn and chatFlash stay true: the rules for missing keys apply only once there
    // is a dictionary to look in.
    n.loadStored(PlistValue("garbage"));
    for (const Row& r : rows()) EXPECT_EQ(current(n, r.key), r.def) << r.key;
}

// The export reads the store at the time of the call, with no reload in between. Slots without an
// entry are left out instead of being filled in, and slot 8 is skipped although it is stored.
TEST_F(UserSettingsTest, ChatSettingsExportTakesMacrosOneToSevenAndWhatIsPresent) {
    UserDefaults& s = UserDefaults::standard();
    s.setValue("CB 1", S("Places please"));
    s.setValue("CB MIDI 1", PlistValue::array({I(0), I(176), I(1), I(2)}));
    s.setValue("CB 7", S("Break"));
    s.setValue("CB 8", S("eight"));
    s.setValue("CB MIDI 8", PlistValue::array({I(0), I(176), I(8), I(8)}));
    s.setValue("chatSettings", PlistValue::dictionary({{"userMes", I(1)}}));
    s.setValue("UserIPS", PlistValue::array());
    const PlistValue out = UserSettingsManager::sharedInstance().getChatSettings();
    EXPECT_EQ(out.keys(), (QStringList{"CB 1", "CB MIDI 1", "CB 7", "chatSettings"}));
    EXPECT_EQ(out.value("CB MIDI 1"), s.value("CB MIDI 1"));
}

TEST_F(UserSettingsTest, ChatSettingsImportTakesOnlyChatEntries) {
    putOtherStoredKeys();
    UserDefaults& s = UserDefaults::standard();
    // Existing values for two slots that the import will offer in unusable form. They have to
    // survive, which shows that a refused entry neither overwrites nor removes what is stored.
    s.setValue("CB 2", S("old two"));
    s.setValue("CB MIDI 4", PlistValue::array({I(1), I(144), I(60), I(1)}));
    PlistValue before = storeContents();
    logLines.clear();

    // Each entry is judged by itself, so bad ones do not stop the good ones. In CB MIDI 5 the
    // values 300, -5, 200 and 60 become 15, 0, 127 and 60, whereas a list that is too short or
    // holds a text is refused whole. Inside chatSettings the boolean alerts is stored as the
    // integer 1, and onTop and extra are dropped.
    UserSettingsManager::sharedInstance().setChatSettings(PlistValue::dictionary({
        {"CB 1", S("Standby")},
        {"CB 2", I(2)},                                                      // wrong type
        {"CB 3", PlistValue(QString(30, 'x'))},                              // cut to 24
        {"CB 8", S("eight")},                                                // not exported, not taken
        {"CB MIDI 3", PlistValue::array({I(2), I(144), I(60), I(100)})},
        {"CB MIDI 4", PlistValue::array({I(1), I(2)})},                      // short
        {"CB MIDI 5", PlistValue::array({I(300), I(-5), I(200), I(60)})},    // clamped
        {"CB MIDI 6", PlistValue::array({I(1), S("x"), I(1), I(1)})},        // wrong type
        {"chatSettings", PlistValue::dictionary({{"userMes", I(1)},
                                                 {"snaps", I(0)},
                                                 {"alerts", B(true)},
                                                 {"onTop", S("yes")},
                                                 {"extra", I(1)}})},
        {"PreviousShowFile", S("/tmp/evil.ksf2")},
        {"UserIPS", PlistValue::array()},
        {"UserSettings", PlistValue::dictionary()},
        {"groupColors", PlistValue::array()},
    }));

    // Starts from the earlier contents and adds only the accepted entries, so the comparison also
    // proves that the show file, the address list and the user settings were left alone.
    PlistValue expected = before;
    expected.insert("CB 1", S("Standby"));
    expected.insert("CB 3", PlistValue(QString(24, 'x')));
    expected.insert("CB MIDI 3", PlistValue::array({I(2), I(144), I(60), I(100)}));
    expected.insert("CB MIDI 5", PlistValue::array({I(15), I(0), I(127), I(60)}));
    expected.insert("chatSettings", PlistValue::dictionary({{"userMes", I(1)}, {"snaps", I(0)}, {"alerts", I(1)}}));
    EXPECT_EQ(storeContents(), expected) << storeContents().debugString().toStdString();
    EXPECT_EQ(logLines.size(), 9) << logLines.join('\n').toStdString();

    // Written to disk at once.
    auto file = ks::plist::readFile(UserDefaults::standardPath());
    // No save call comes before this: setChatSettings has to write the file itself.
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->value("CB 1"), S("Standby"));
}
