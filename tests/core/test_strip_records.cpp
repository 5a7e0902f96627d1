// Strip records: the 16-key strip dictionary, defaults, normalisation of
// outside values, the runtime state, the tile content and the audio history
// of a strip (allocation, sharing with copies, wraps and playback positions).
#include "support/StripModelFixture.h"

#include "platform/AudioReclaimer.h"
#include "core/ChannelStripController.h"
#include "core/ChannelStripModel.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <QBuffer>
#include <QImage>

#include <numeric>

using namespace ks;
using kstest::StripModelTest;

namespace {

// Key, value of a new strip, value read from an empty dictionary (Null: no value).
struct DefaultRow {
    const char* key;
    PlistValue fresh;
    PlistValue fromEmpty;
};

// Reads through the exported dictionary and not through the getters, so the tests see what would
// be saved.
PlistValue valueOf(const ChannelStripModel& m, const QString& key) {
    const PlistValue d = m.property();
    return d.value(key);
}

}  // namespace

TEST(StripModel, NewStripAndEmptyDictionaryDefaults) {
    // The csID is left out because a new strip's id is only known by its range. A missing key does
    // not simply mean the new-strip value: scpEnabled is true on a new strip but reads as false
    // when absent, while channelEnabled and playerVisible read as true in both cases.
    const std::vector<DefaultRow> rows = {
        {"name", "Channel strip", ""},
        {"wirelessName", "No device", ""},
        {"playerName", "No player", ""},
        {"panel", "A", "A"},  // no panel is placed in "A"
        {"audioInput", PlistValue::integer(0), PlistValue::integer(0)},
        {"pan", PlistValue::integer(0), PlistValue::integer(0)},
        {"gain", PlistValue::integer(0), PlistValue::integer(0)},
        {"indexInInputStream", PlistValue::integer(-1), PlistValue::integer(0)},
        {"linkGroup", "None", "None"},
        {"scpEnabled", PlistValue::boolean(true), PlistValue::boolean(false)},
        {"rfWarnEnabled", PlistValue::boolean(true), PlistValue::boolean(false)},
        {"channelEnabled", PlistValue::boolean(true), PlistValue::boolean(true)},
        {"autoSolo", PlistValue::boolean(false), PlistValue::boolean(false)},
        {"audioHistory", PlistValue::boolean(false), PlistValue::boolean(false)},
        {"playerVisible", PlistValue::boolean(true), PlistValue::boolean(true)},
    };
    const ChannelStripModel fresh;
    const ChannelStripModel empty = ChannelStripModel::fromDictionary(PlistValue::dictionary());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(valueOf(fresh, r.key), r.fresh);
        EXPECT_EQ(valueOf(empty, r.key), r.fromEmpty);
    }
    // Texts read from nothing have no value at all (written as empty texts).
    EXPECT_TRUE(empty.name().isNull());
    EXPECT_TRUE(empty.wirelessName().isNull());
    EXPECT_TRUE(empty.playerName().isNull());
    EXPECT_EQ(empty.csID(), 0);
    EXPECT_GE(fresh.csID(), 0);
    // New ids fit into an unsigned 32-bit number. Ids read from a dictionary may be wider or
    // negative, so code that handles them needs the full 64 bits.
    EXPECT_LT(fresh.csID(), int64_t(1) << 32);
    // Exactly the 16 keys.
    QStringList keys = fresh.property().keys();
    QStringList expected;
    for (const char* k : ChannelStripModel::kKeys) expected << k;
    // Both lists are sorted because only the set of keys matters, not their order in the
    // dictionary.
    keys.sort();
    expected.sort();
    EXPECT_EQ(keys, expected);
}

TEST(StripModel, DictionaryRoundTripThroughAPropertyList) {
    struct Case {
        const char* what;
        int64_t csID;
        int input, gain, pan, index;
    };
    // The ids are chosen to break on narrowing: in a signed 32-bit integer 3,000,000,001 turns
    // negative, 4,294,967,295 becomes -1, and 2^40 becomes 0. Gain and pan also take both ends of
    // their ranges, -18 to 28 and -100 to 100, which must pass unchanged.
    const Case cases[] = {
        {"csID above 2^31", 3'000'000'001LL, 3, 12, 40, 2},
        {"largest unsigned 32-bit csID", 4'294'967'295LL, 0, 0, 0, 0},
        {"negative integers", -7, -1, -18, -100, -1},
        {"64-bit csID", int64_t(1) << 40, 127, 28, 100, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelStripModel m;
        m.setName("Lead--Vox");
        m.setWirelessName("RX 1");
        m.setPlayerName("Ann as Juliet");
        m.setPanel("B");
        m.setCsID(c.csID);
        m.setAudioInput(c.input);
        m.setGain(c.gain);
        m.setPan(c.pan);
        m.setIndexInInputStream(c.index);
        m.setLinkGroup("3");
        m.setScpEnabled(false);
        // autoSolo, audioHistory, playerVisible and channelEnabled are set to the opposite of what
        // a missing key reads as, so a key lost on the way would make the models differ.
        m.setAutoSolo(true);
        m.setAudioHistory(true);
        m.setPlayerVisible(false);
        m.setChannelEnabled(false);
        // The trip goes through the XML text, so number formatting and parsing are covered along
        // with the dictionary conversion.
        const auto parsed = plist::parse(plist::toXml(m.property()));
        ASSERT_TRUE(parsed.has_value());
        const ChannelStripModel back = ChannelStripModel::fromDictionary(*parsed);
        EXPECT_TRUE(back == m);
        EXPECT_EQ(back.csID(), c.csID);
        EXPECT_EQ(back.gain(), c.gain);
    }
}

TEST(StripModel, OutsideValuesAreBroughtIntoRange) {
    struct Case {
        const char* key;
        PlistValue value;
        const char* readKey;
        PlistValue expected;
    };
    // Numbers are clamped to the nearest limit: gain 40 becomes 28, and input -5 becomes -1. An
    // unknown panel or one of the wrong type becomes A, and a number given as a name reads as an
    // empty text. An integer 1 counts as true for a switch, and a real id loses its fraction, 12.9
    // giving 12.
    const Case cases[] = {
        {"panel", "C", "panel", "A"},
        {"panel", PlistValue::integer(1), "panel", "A"},
        {"gain", PlistValue::integer(40), "gain", PlistValue::integer(28)},
        {"gain", PlistValue::integer(-60), "gain", PlistValue::integer(-18)},
        {"pan", PlistValue::integer(300), "pan", PlistValue::integer(100)},
        {"pan", PlistValue::integer(-5000000000LL), "pan", PlistValue::integer(-100)},
        {"audioInput", PlistValue::integer(-5), "audioInput", PlistValue::integer(-1)},
        {"name", PlistValue::integer(4), "name", ""},
        {"scpEnabled", PlistValue::integer(1), "scpEnabled", PlistValue::boolean(true)},
        {"csID", PlistValue::real(12.9), "csID", PlistValue::integer(12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 = %2").arg(c.key, c.value.debugString()).toStdString());
        PlistValue d = PlistValue::dictionary();
        d.insert(QString(c.key), c.value);
        EXPECT_EQ(valueOf(ChannelStripModel::fromDictionary(d), c.readKey), c.expected);
    }
    // Not a dictionary at all: read as an empty one.
    EXPECT_EQ(ChannelStripModel::fromDictionary(PlistValue::integer(3)).linkGroup(), "None");
}

// Names from show files and clients are cut at 256 characters, with a log
// line; a name that fits is kept whole (a surrogate pair at the cut is not split).
TEST(StripModel, OverlongTextFieldsAreCut) {
    QStringList logs;
    // The sink is global and writes to a local list, so it is taken out again straight after the
    // load, before the list goes away.
    ks::setSystemLogSink([&](const QString& line) { logs << line; });
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xA4");  // two UTF-16 units
    // The wireless name has 255 + 2 = 257 units. A cut at 256 would leave half of the surrogate
    // pair, so it falls back to 255. The player name has exactly 256 units and stays whole.
    const ChannelStripModel m = ChannelStripModel::fromDictionary(PlistValue::dictionary({
        {"name", PlistValue(QString(1000000, QChar('n')))},
        {"wirelessName", PlistValue(QString(255, QChar('w')) + emoji)},
        {"playerName", PlistValue(QString(256, QChar('p')))},
    }));
    ks::setSystemLogSink({});
    EXPECT_EQ(m.name(), QString(256, QChar('n')));
    EXPECT_EQ(m.wirelessName(), QString(255, QChar('w')));
    EXPECT_EQ(m.playerName(), QString(256, QChar('p')));
    EXPECT_EQ(logs.filter("Text field name of 1000000 characters cut to 256").size(), 1) << logs.join("\n").toStdString();
    EXPECT_EQ(logs.filter("Text field wirelessName of 257 characters cut to 255").size(), 1);
    // Two lines for three texts: the one that just fits is not logged.
    EXPECT_EQ(logs.size(), 2);
}

TEST(StripState, ResetKeepsSoloStateAndGroups) {
    ChannelStripState s;
    EXPECT_EQ(s.channelState(), ChannelStateOff);
    // This flag starts as true, unlike the other warning flags. The test sets it to false further
    // down so that the return to true shows reset at work.
    EXPECT_TRUE(s.warningAddedToBuffer);
    EXPECT_FLOAT_EQ(s.rms, -200.0f);
    s.setChannelState(ChannelStateHardSolo);
    s.addAssignedGroup(2);
    s.addAssignedGroup(0);
    // Adding a group twice has no effect, and the order of the first additions is kept, hence 2, 0
    // below.
    s.addAssignedGroup(2);
    s.clipWarnings = 4;
    s.peakWarnings = 1;
    s.warningOn = s.batWarningOn = s.rfWarningOn = true;
    s.warningAck = true;
    s.warningAddedToBuffer = false;
    s.rms = -3;
    // Clears the warnings and puts the level back to -200, but leaves the solo state and the group
    // assignment alone, so a caller can reset the meters without changing what is being listened
    // to.
    s.reset();
    EXPECT_EQ(s.channelState(), ChannelStateHardSolo);
    EXPECT_EQ(s.assignedGroups(), (std::vector<int>{2, 0}));
    EXPECT_EQ(s.clipWarnings + s.peakWarnings, 0);
    EXPECT_FALSE(s.warningOn || s.batWarningOn || s.rfWarningOn || s.warningAck);
    EXPECT_TRUE(s.warningAddedToBuffer);
    EXPECT_FLOAT_EQ(s.rms, -200.0f);
}

// ---------------------------------------------------------------- tile content

class TileContentTest : public StripModelTest {};

TEST_F(TileContentTest, TitleAndInputLabel) {
    struct Case {
        const char* name;
        // The source of the title: 0 is the strip name, 1 the performer's role, 2 the performer's
        // name and 3 the wireless name. When the chosen source has nothing to show, the strip name
        // is used.
        int titleShows;
        const char* wireless;
        const char* title;
        const char* altInput;  // null: the input number
    };
    // The name is split only if "--" divides it into exactly two parts, the title and the label
    // shown instead of the input number. "A--B--C" has three parts, and so has "X----Y" with an
    // empty one in the middle; both stay whole. The left part may be empty, as in "--Vox".
    const Case cases[] = {
        {"Lead", 0, "No device", "Lead", nullptr},
        {"Lead--Vox", 0, "No device", "Lead", "Vox"},
        {"--Vox", 0, "No device", "", "Vox"},
        {"A--B--C", 0, "No device", "A--B--C", nullptr},
        {"X----Y", 0, "No device", "X----Y", nullptr},
        {"Lead", 3, "RX 7", "RX 7", nullptr},
        {"Lead", 3, "No device", "Lead", nullptr},
        {"Lead", 3, "", "Lead", nullptr},
        {"Lead", 1, "RX 7", "Lead", nullptr},  // no performer: the strip name
        {"Lead", 2, "RX 7", "Lead", nullptr},
    };
    createStrips(1);
    auto& s = strip(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserSettingsManager::sharedInstance().titleShows = c.titleShows;
        s.model().setName(c.name);
        s.model().setWirelessName(c.wireless);
        const auto t = s.tileContent();
        EXPECT_EQ(t.title, QString(c.title));
        EXPECT_EQ(t.input, s.model().audioInput());
        EXPECT_EQ(t.alternativeInput, c.altInput ? QString(c.altInput) : QString());
        // A null and an empty QString compare equal, so this check is needed to tell "no label,
        // show the input number" from an empty label.
        EXPECT_EQ(t.alternativeInput.isNull(), c.altInput == nullptr);
        EXPECT_TRUE(t.picture.isNull());
    }
}

TEST_F(TileContentTest, EmptyNameBecomesASpaceOnUpdate) {
    createStrips(1);
    strip(0).model().setName("");
    // The update writes the space back into the model, so it is the stored name that changes and
    // not just the displayed one.
    strip(0).update();
    EXPECT_EQ(strip(0).model().name(), " ");
}

TEST_F(TileContentTest, PerformerPictureAndTitleTheLastMatchWins) {
    // Encodes a PNG in memory. The width differs for each performer, which lets the test recognise
    // a picture after decoding.
    auto makePicture = [](QColor color, int w) {
        QImage img(w, 10, QImage::Format_RGB32);
        img.fill(color);
        QByteArray bytes;
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        img.save(&b, "PNG");
        return bytes;
    };
    auto& players = PlayerManager::sharedInstance().players();
    for (int i = 0; i < 2; ++i) {
        auto p = std::make_shared<Player>();
        p->setName(i == 0 ? "Ann" : "Anne");
        p->setRoleName("Juliet");
        p->setImage(makePicture(i == 0 ? Qt::red : Qt::blue, 20 + i));
        players.push_back(p);
    }
    // Same display name for the second only if names match: make them match.
    players[1]->setName("Ann");
    createStrips(1);
    // The strip refers to its performer by the combined text of name and role, so two performers
    // with the same name and role cannot be told apart by it.
    strip(0).model().setPlayerName("Ann as Juliet");
    struct Case {
        int titleShows;
        const char* title;
    };
    for (const Case c : {Case{0, "Ch 1"}, Case{1, "Juliet"}, Case{2, "Ann"}}) {
        UserSettingsManager::sharedInstance().titleShows = c.titleShows;
        const auto t = strip(0).tileContent();
        EXPECT_EQ(t.title, QString(c.title));
        ASSERT_FALSE(t.picture.isNull());
        EXPECT_EQ(t.picture.width(), 21);  // the later performer's picture
    }
    // A copy outside the main list shows no picture.
    auto copy = ChannelStripController::fromDictionaryWithoutView(strip(0).model().property());
    EXPECT_TRUE(copy->tileContent().picture.isNull());
}

// Pictures are bounded before any image reader decodes them: by their bytes,
// and by the size their header claims.
TEST(TilePicture, BoundsOnBytesAndClaimedSizeComeBeforeDecoding) {
    auto png = [](int w, int h) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        img.save(&b, "PNG");
        return bytes;
    };
    // A BMP header claiming 9000 x 9000 pixels (243 MB decoded), with no pixels after it.
    auto bmpHeader = [](int32_t w, int32_t h) {
        QByteArray b(54, '\0');
        // BMP numbers are little-endian. The value 9000 is 0x2328 and is stored as the bytes 28 23
        // 00 00.
        auto put32 = [&](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
        };
        b[0] = 'B';
        b[1] = 'M';
        // The file size and the pixel offset are both 54, the length of the two headers, so the
        // pixel data would start where the file ends.
        put32(2, 54);
        put32(10, 54);
        put32(14, 40);
        put32(18, uint32_t(w));
        put32(22, uint32_t(h));
        b[26] = 1;
        b[28] = 24;
        return b;
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        QSize shown;      // invalid: no picture
        const char* log;  // null: no line
    };
    // The limits are inclusive: a side of 8192 pixels is shown and 8193 is not, and the byte limit
    // is 16,777,216. Going over a limit is logged, while unreadable or empty data just gives no
    // picture. The oversized byte block is reported by its byte count, so that check comes before
    // the header is looked at.
    const Case cases[] = {
        {"small", png(20, 10), QSize(20, 10), nullptr},
        {"at the side limit", png(ChannelStripController::kMaxPictureSide, 1),
         QSize(ChannelStripController::kMaxPictureSide, 1), nullptr},
        {"one wider", png(ChannelStripController::kMaxPictureSide + 1, 1), QSize(),
         "Performer picture of 8193 x 1 not shown"},
        {"header claims 9000 x 9000", bmpHeader(9000, 9000), QSize(), "Performer picture of 9000 x 9000 not shown"},
        {"more bytes than a record holds", QByteArray(ChannelStripController::kMaxPictureBytes + 1, '\x42'), QSize(),
         "Performer picture of 16777217 bytes not shown"},
        {"not a picture", QByteArray("\x89PNG\r\n\x1a\nnot really"), QSize(), nullptr},
        {"empty", QByteArray(), QSize(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList logs;
        ks::setSystemLogSink([&](const QString& line) { logs << line; });
        const QImage picture = ChannelStripController::tilePicture(c.bytes);
        // The sink refers to the list of this round of the loop and has to go before the round
        // ends.
        ks::setSystemLogSink({});
        // A null QImage reports a size of 0 x 0, which is not the invalid QSize() used in the
        // table, so it is mapped first.
        EXPECT_EQ(picture.isNull() ? QSize() : picture.size(), c.shown);
        // Only lines about the performer picture are counted, so messages from other sources
        // cannot fail the case.
        EXPECT_EQ(logs.filter("Performer picture").size(), c.log ? 1 : 0) << logs.join("\n").toStdString();
        if (c.log) {
            EXPECT_TRUE(logs.contains(QString(c.log))) << logs.join("\n").toStdString();
        }
    }
}

// ---------------------------------------------------------------- audio history

class HistoryTest : public StripModelTest {
protected:
    // Runs even when an ASSERT has ended the test early. The reclaimer is shared by the whole
    // process, so audio left running would carry over into later tests and delay their releases.
    void TearDown() override {
        AudioReclaimer::instance().setAudioRunning(false);
        StripModelTest::TearDown();
    }
};

TEST_F(HistoryTest, AllocationFollowsTheFlagAndTheRate) {
    createStrips(1);
    auto& s = strip(0);
    EXPECT_FALSE(s.audioAvailable());
    // The history object exists from the start with length 0, so callers can hold a pointer to it
    // before anything is allocated.
    EXPECT_EQ(s.longBuffer()->length(), 0);

    s.model().setAudioHistory(true);
    // Setting the flag in the model only records the wish; this refresh compares it with the
    // actual state and allocates or releases.
    manager().updateChannels();
    EXPECT_TRUE(s.audioAvailable());
    // The length fits 300 seconds at 48,000 samples a second: 14,400,000, raised to the next
    // multiple of 4096, which is 3516 x 4096.
    EXPECT_EQ(s.longBuffer()->length(), 14'401'536);
    EXPECT_TRUE(logged(QString("Allocated %1").arg(s.csID())));

    // A change of rate reallocates at the next refresh.
    KSAudioEngine::sharedInstance().setFormatWithoutDevice(KSAudioEngine::sharedInstance().availableChannels(), 96000);
    manager().updateChannels();
    EXPECT_TRUE(s.audioAvailable());
    // At 96,000 the same 300 seconds need 28,800,000 samples, raised to 7032 x 4096.
    EXPECT_EQ(s.longBuffer()->length(), 28'803'072);

    s.model().setAudioHistory(false);
    manager().updateChannels();
    EXPECT_FALSE(s.audioAvailable());
    EXPECT_EQ(s.longBuffer()->length(), 0);
    EXPECT_TRUE(logged(QString("Released %1").arg(s.csID())));

    // No rate: nothing allocated, flag stays off, logged.
    KSAudioEngine::sharedInstance().setFormatWithoutDevice(KSAudioEngine::sharedInstance().availableChannels(), 0);
    // The length is worked out from the sample rate, so a rate of 0 makes the allocation fail and
    // leaves the strip as it was.
    EXPECT_FALSE(s.allocateAudioBuffer(300));
    EXPECT_FALSE(s.audioAvailable());
    EXPECT_EQ(s.longBuffer()->length(), 0);
}

TEST_F(HistoryTest, CopiesShareTheLocalHistoryAndKeepTheirFlagOff) {
    KSAudioEngine::sharedInstance().setFormatWithoutDevice(KSAudioEngine::sharedInstance().availableChannels(), 8000);
    createStrips(2);
    auto* slot = clientSlots().client(1);
    ASSERT_EQ(slot->channelStripControllers().size(), 2u);
    auto& local = strip(1);
    auto* copy = slot->controllerByID(local.csID());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->longBuffer(), local.longBuffer());

    // Allocation fills the history object that the copy already points to, so the copy sees the
    // 8192 samples without being told. The flag belongs to each controller, so the copy's stays
    // off.
    ASSERT_TRUE(local.allocateAudioBuffer(1));
    EXPECT_FALSE(copy->audioAvailable());
    EXPECT_EQ(copy->longBuffer()->length(), 8192);
    // A history switched off while the engine runs is freed only after a cycle.
    AudioReclaimer::instance().setAudioRunning(true);
    local.freeAudioBuffer();
    // The result is the number of releases still waiting. The samples are held here because no
    // audio cycle has completed since they were given up.
    EXPECT_EQ(AudioReclaimer::instance().collect(), 1);
    AudioReclaimer::instance().cycleCompleted();
    AudioReclaimer::instance().cycleCompleted();
    EXPECT_EQ(AudioReclaimer::instance().collect(), 0);

    // Reloading the show hands copies the new strips' histories.
    const int64_t id = local.csID();
    const PlistValue saved = manager().propertyArray();
    manager().initFromProperyArray(saved);
    // The copies have to be pointed to the new histories; the pointers taken from the earlier
    // strips belong to objects the list no longer uses.
    slot->updateLongBufferReferences();
    EXPECT_EQ(slot->controllerByID(id)->longBuffer(), manager().controllerByID(id)->longBuffer());
}

TEST_F(HistoryTest, WritesAndWrapsForAnyPeriod) {
    KSAudioEngine::sharedInstance().setFormatWithoutDevice(KSAudioEngine::sharedInstance().availableChannels(), 8000);  // 1 s: 8192 samples
    // 64 and 128 divide 8192, so their writes end exactly at the end of the buffer. 1000 does not,
    // so some of its writes are split across the end.
    for (int period : {64, 128, 1000}) {
        SCOPED_TRACE(period);
        auto s = ChannelStripController::create();
        ASSERT_TRUE(s->allocateAudioBuffer(1));
        LongAudioRingBuffer* h = s->longBufferForAudio();
        ASSERT_NE(h, nullptr);
        const int64_t len = h->length();
        ASSERT_EQ(len, 8192);
        std::vector<float> block(period);
        int64_t written = 0;
        // Three full rounds and a bit more, so the buffer has been overwritten several times and
        // does not stop at its beginning. A period of 1000 ends at 26,000 written samples, and the
        // start is then 26,000 - 3 x 8192 = 1424.
        const int64_t total = 3 * len + period / 2;
        while (written < total) {
            // Each sample holds its own running number, so a misplaced one can be recognised.
            // These numbers are far below 2^24, up to which a float holds integers exactly.
            for (int i = 0; i < period; ++i) block[i] = static_cast<float>(written + i);
            ASSERT_TRUE(h->produce(block.data(), period, 1.0f));
            written += period;
            ASSERT_GE(h->start(), 0);
            // The write position has to be back at 0 once it reaches the length; it may not rest
            // on the length itself.
            ASSERT_LT(h->start(), len);
        }
        EXPECT_EQ(h->start(), written % len);
        // Every stored sample is the newest value written at its position.
        int64_t len2 = 0;
        auto all = h->copyAllSamples(&len2);
        ASSERT_EQ(len2, len);
        // The copy runs from oldest to newest. For a period of 1000 the first value is 26,000 -
        // 8192 = 17,808 and the last is 25,999.
        for (int64_t k = 0; k < len; ++k)
            ASSERT_EQ(all[k], static_cast<float>(written - len + k)) << "oldest-first sample " << k;
    }
}

TEST_F(HistoryTest, PlaybackDelaysAtAndBeyondTheEnds) {
    KSAudioEngine::sharedInstance().setFormatWithoutDevice(KSAudioEngine::sharedInstance().availableChannels(), 8000);
    auto s = ChannelStripController::create();
    ASSERT_TRUE(s->allocateAudioBuffer(1));
    LongAudioRingBuffer* h = s->longBufferForAudio();
    const int64_t len = h->length();
    std::vector<float> ramp(len);
    std::iota(ramp.begin(), ramp.end(), 0.0f);
    h->produce(ramp.data(), 1000, 1.0f);  // start = 1000
    h->produce(ramp.data() + 1000, static_cast<int>(len - 1000), 1.0f);
    // The two writes filled the buffer exactly once, so each position holds its own number as its
    // value. Moving the start to 1000 changes the write position but not the samples.
    h->setStart(1000);

    struct Case {
        int64_t delay;
        int64_t pointer;
    };
    // The pointer is the write position minus the delay, wrapped into the buffer. A delay of 1001
    // gives -1, which becomes 8191, and 8191 gives 1001, the oldest sample. A delay of the full
    // 8192 would wrap round to the live edge at 1000, so it is held at the oldest sample as well.
    const Case cases[] = {
        {0, 1000},             // live edge
        {1000, 0},             // exactly the write position
        {1001, len - 1},       // one before: wraps to the end
        {len - 1, 1001},       // the oldest sample
        {len, 1001},           // beyond the history: clamped to its length
        {10 * len, 1001},
        {-50, 1000},           // negative: live
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        s->startPlayback(c.delay);
        EXPECT_EQ(s->playbackPointer(), c.pointer);
    }

    // A read across the end is split and continues at the overshoot.
    std::vector<float> out(100);
    // Thirty samples are left before the end, so the read takes positions 8162 to 8191, then 0 to
    // 69, and leaves the pointer at 70.
    s->setPlaybackPointer(len - 30);
    s->getPlaybackSamples(out.data(), 100);
    EXPECT_EQ(out[0], static_cast<float>(len - 30));
    EXPECT_EQ(out[29], static_cast<float>(len - 1));
    EXPECT_EQ(out[30], 0.0f);
    EXPECT_EQ(out[99], 69.0f);
    EXPECT_EQ(s->playbackPointer(), 70);
    // A read that reaches the end exactly returns the last block and wraps to 0.
    s->setPlaybackPointer(len - 64);
    s->getPlaybackSamples(out.data(), 64);
    EXPECT_EQ(out[63], static_cast<float>(len - 1));
    EXPECT_EQ(s->playbackPointer(), 0);
    s->stopPlayback();
    EXPECT_EQ(s->playbackPointer(), 0);

    // A copy without a history plays silence from position 0.
    auto copy = ChannelStripController::fromDictionaryWithoutView(s->model().property());
    copy->startPlayback(500);
    EXPECT_EQ(copy->playbackPointer(), 0);
    // The output is filled with ones first, so a maximum of 0 shows that the read wrote the
    // silence itself and did not just leave the block untouched.
    std::fill(out.begin(), out.end(), 1.0f);
    copy->getPlaybackSamples(out.data(), 100);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
    // A copy holding a released history plays silence too.
    copy->setLongBuffer(s->longBuffer());
    s->freeAudioBuffer();
    std::fill(out.begin(), out.end(), 1.0f);
    copy->getPlaybackSamples(out.data(), 100);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
}

TEST(StripState, SoloChangesAreCounted) {
    ChannelStripState s;
    // The counter is shared by all strip states and other tests may have raised it, so only the
    // difference is checked.
    const uint64_t before = ChannelStripState::soloChangeCount();
    s.setChannelState(ChannelStateActive);
    // Setting the state it already has is not a change. Off to Active and Active to Off make the
    // two counted ones.
    s.setChannelState(ChannelStateActive);
    s.setChannelState(ChannelStateOff);
    EXPECT_EQ(ChannelStripState::soloChangeCount() - before, 2u);
}

TEST_F(HistoryTest, HistoriesDroppedWhileTheEngineRunsAreFreedAfterACycle) {
    KSAudioEngine::sharedInstance().setFormatWithoutDevice(KSAudioEngine::sharedInstance().availableChannels(), 8000);
    auto& reclaimer = AudioReclaimer::instance();
    reclaimer.setAudioRunning(true);
    {
        // The last holder of an allocated history goes while audio runs: the
        // history object and its samples wait for a cycle.
        auto s = ChannelStripController::create();
        ASSERT_TRUE(s->allocateAudioBuffer(1));
        auto copy = ChannelStripController::fromDictionaryWithoutView(s->model().property());
        copy->setLongBuffer(s->longBuffer());
        s.reset();
        // The strip is already gone, so the copy gives up the last reference here, and the history
        // object is passed to the reclaimer because audio is running.
        copy->setLongBuffer(nullptr);
    }
    // At least one and not exactly one, since other releases may be waiting too.
    EXPECT_GE(reclaimer.collect(), 1);
    reclaimer.cycleCompleted();
    reclaimer.cycleCompleted();
    reclaimer.collect();  // frees the object, which hands its samples back
    // The samples are handed in only when the object itself is freed, so they wait through cycles
    // of their own. A single round would leave them pending.
    reclaimer.cycleCompleted();
    reclaimer.cycleCompleted();
    EXPECT_EQ(reclaimer.collect(), 0);

    // Stopping the audio frees everything still held, histories included.
    auto s = ChannelStripController::create();
    ASSERT_TRUE(s->allocateAudioBuffer(1));
    s.reset();
    EXPECT_GE(reclaimer.collect(), 1);
    // With audio stopped nothing can still be reading, so no cycles are needed. This has to cover
    // both stages, the object and the samples it hands back, for the count to reach 0.
    reclaimer.setAudioRunning(false);
    EXPECT_EQ(reclaimer.collect(), 0);
}
