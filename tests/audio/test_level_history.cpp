/*
 * Drives LongBufferManager and CharRingBuffer by hand, with no audio server: updateLevelArrays
 * stands for the main thread's tick, produceOne for an arriving audio frame, and drain or drainAll
 * for emptying the queues. A tick sets the current bytes of the alert and receiver kinds, a frame
 * queues them along with the audio levels, and a drain writes the queued frames into the histories
 * and sends them to the client slots. A check on a history therefore needs a drain first, and a
 * byte set by a tick reaches a history only through a later frame.
 */
#include "audio/LongBufferManager.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace ks;

namespace {

// Each pair is a strip index and its level; strips not named keep the value a new LevelFrame
// starts with.
LevelFrame frameOf(std::initializer_list<std::pair<int, int8_t>> bytes) {
    LevelFrame f;
    for (auto [i, v] : bytes) f.bytes[static_cast<size_t>(i)] = v;
    return f;
}

struct Sent {
    QString address;
    QString command;
    QByteArray value;
};

struct Recorder {
    std::vector<Sent> sent;
    // The returned function holds a pointer to this recorder, so the recorder must stay in place
    // for as long as the function may be called.
    LevelSendFunction fn() {
        return [this](const QString& a, const PlistValue& m) {
            sent.push_back({a, m.value(u"Command").toString(), m.value(u"Value").toData()});
        };
    }
    // Keeps the sending order, so element 0 is the first message sent with that command.
    std::vector<Sent> only(const QString& command) const {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.command == command) out.push_back(s);
        return out;
    }
};

// Takes ints so that 0xFF can be written as it is; it becomes the same byte as a level of -1.
QByteArray bytes(std::initializer_list<int> v) {
    QByteArray b;
    for (int x : v) b.append(static_cast<char>(x));
    return b;
}

}  // namespace

// The warning mark: a raised warning marks one record of its strip; the tick
// after the frame writes 0 again.
TEST(LevelHistory, WarningMarkHandOver) {
    LongBufferManager m(100);
    std::vector<LevelStripSource> strips(3);
    strips[2].warningAck = true;
    // The result lists the strips whose warning was marked in this tick, which tells the caller
    // whose flags to clear.
    EXPECT_EQ(m.updateLevelArrays(strips), std::vector<int>{2});
    EXPECT_EQ(m.currentLevel(LevelKind::Alert, 2), HistoryAlertWarning);
    EXPECT_EQ(m.currentLevel(LevelKind::Alert, 1), HistoryAlertNone);
    const LevelFrame f;
    m.produceOne(f.bytes.data(), 128);  // the caller clears warningAck and warningAddedToBuffer here
    strips[2].warningAck = false;
    EXPECT_TRUE(m.updateLevelArrays(strips).empty());
    EXPECT_EQ(m.currentLevel(LevelKind::Alert, 2), HistoryAlertNone);
    m.produceOne(f.bytes.data(), 128);
    EXPECT_EQ(m.drain(LevelKind::Alert, {}, {}), 2);
    const CharRingBuffer& h = m.history(LevelKind::Alert);
    // The first record of a new history lies at position 1, not 0, because the write position
    // moves on from 0 first. The marked frame is therefore record 1 and the one after the next
    // tick record 2.
    EXPECT_EQ(h.value(2, 1), HistoryAlertWarning);
    EXPECT_EQ(h.value(2, 2), HistoryAlertNone);
    EXPECT_EQ(h.value(1, 1), HistoryAlertNone);
}

// The marker: while no frame arrives every strip keeps 2; only the first frame
// after that carries it into the history, and it ends the request.
TEST(LevelHistory, MarkerHandOver) {
    LongBufferManager m(100);
    std::vector<LevelStripSource> strips(4);
    strips[1].warningAck = true;
    m.addMarker();
    EXPECT_TRUE(m.markerRequested());
    EXPECT_FALSE(m.markerAddedToBuffer());
    for (int tick = 0; tick < 3; ++tick) {  // engine stopped: ticks, no frames
        EXPECT_TRUE(m.updateLevelArrays(strips).empty());  // a marker outranks the warning mark
        for (int i = 0; i < 4; ++i) EXPECT_EQ(m.currentLevel(LevelKind::Alert, i), HistoryAlertMarker);
        // Index 4 is just past the four strips given, so the marker stops at the strips that
        // exist.
        EXPECT_EQ(m.currentLevel(LevelKind::Alert, 4), HistoryAlertNone);
        EXPECT_TRUE(m.markerAddedToBuffer());
    }
    const LevelFrame f;
    m.produceOne(f.bytes.data(), 128);
    // This frame took the marker along, so both flags drop together and the next tick goes back to
    // writing HistoryAlertNone.
    EXPECT_FALSE(m.markerRequested());
    EXPECT_FALSE(m.markerAddedToBuffer());
    strips[1].warningAck = false;
    m.updateLevelArrays(strips);
    m.produceOne(f.bytes.data(), 128);
    EXPECT_EQ(m.drain(LevelKind::Alert, {}, {}), 2);
    const CharRingBuffer& h = m.history(LevelKind::Alert);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h.value(i, 1), HistoryAlertMarker);
        EXPECT_EQ(h.value(i, 2), HistoryAlertNone);
    }
}

// A frame ends the request only once a tick has written the marker. If any frame could end it, one
// that came between addMarker and the tick would lose the marker. Here record 1 stays empty and
// record 2 carries it.
TEST(LevelHistory, MarkerBeforeItsTickWaitsForTheNextFrame) {
    LongBufferManager m(100);
    std::vector<LevelStripSource> strips(2);
    m.addMarker();
    const LevelFrame f;
    m.produceOne(f.bytes.data(), 128);  // no tick yet: nothing written, the request stands
    EXPECT_TRUE(m.markerRequested());
    m.updateLevelArrays(strips);
    m.produceOne(f.bytes.data(), 128);
    m.drain(LevelKind::Alert, {}, {});
    EXPECT_EQ(m.history(LevelKind::Alert).value(0, 1), HistoryAlertNone);
    EXPECT_EQ(m.history(LevelKind::Alert).value(0, 2), HistoryAlertMarker);
}

// A stalled main thread finds three frames: each "LevelData" goes to both
// addresses of a slot, then "QualityLevelData" to both, before the next slot;
// the audio frame leaves one period after it was measured.
TEST(LevelHistory, MessageOrderForTwoAddressesAndThreeQueuedFrames) {
    LongBufferManager m(100);
    std::vector<LevelStripSource> strips(3);
    strips[0].hasReceiverName = strips[0].receiverFound = true;
    strips[0].receiver = {80, 70, -1, 1, 4};
    strips[1].hasReceiverName = strips[1].receiverFound = true;
    strips[1].receiver = {20, 10, 30, 3, 2};
    // The tick comes before the frames because each frame queues the receiver bytes current at
    // that moment; all three carry the same quality values.
    m.updateLevelArrays(strips);
    const LevelFrame f1 = frameOf({{0, 10}, {1, 11}, {2, 12}});
    const LevelFrame f2 = frameOf({{0, 20}, {1, 21}, {2, 22}});
    const LevelFrame f3 = frameOf({{0, 30}, {1, 31}, {2, 32}});
    for (const LevelFrame* f : {&f1, &f2, &f3}) m.produceOne(f->bytes.data(), 128);
    EXPECT_EQ(m.queuedFrames(LevelKind::Audio), 3);
    // The newest audio frame is held back, so f3 is still pending although three frames are
    // queued: an empty one, f1 and f2.
    EXPECT_EQ(m.pendingAudioFrame().bytes, f3.bytes);

    const std::vector<LevelSlot> slotList = {{{"10.0.0.1", "10.0.0.2"}, {1, 0}}, {{"10.0.0.3"}, {2}}};
    Recorder r;
    EXPECT_EQ(m.drain(LevelKind::Audio, slotList, r.fn()), 3);
    // Three frames, each sent as two commands to three addresses, give 18 messages.
    ASSERT_EQ(r.sent.size(), 18u);
    // Bytes follow the slot's strip list, not the strip index: slot {1, 0} gets quality 2 of strip
    // 1, then 4 of strip 0. Strip 2 has no receiver and gives 0.
    const QByteArray quality01 = bytes({2, 4}), quality2 = bytes({0});
    // The one-period delay shows here: the first message holds zeros, the second f1 as {11, 10},
    // the third f2 as {21, 20}.
    const QByteArray slot0[3] = {bytes({0, 0}), bytes({11, 10}), bytes({21, 20})};
    const QByteArray slot1[3] = {bytes({0}), bytes({12}), bytes({22})};
    for (int f = 0; f < 3; ++f) {
        const Sent* s = &r.sent[static_cast<size_t>(f * 6)];
        const std::pair<const char*, const char*> expected[6] = {
            {"10.0.0.1", "LevelData"},        {"10.0.0.2", "LevelData"}, {"10.0.0.1", "QualityLevelData"},
            {"10.0.0.2", "QualityLevelData"}, {"10.0.0.3", "LevelData"}, {"10.0.0.3", "QualityLevelData"}};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(s[i].address, expected[i].first) << f << " " << i;
            EXPECT_EQ(s[i].command, expected[i].second) << f << " " << i;
        }
        EXPECT_EQ(s[0].value, slot0[f]);
        EXPECT_EQ(s[1].value, slot0[f]);
        EXPECT_EQ(s[2].value, quality01);
        EXPECT_EQ(s[4].value, slot1[f]);
        EXPECT_EQ(s[5].value, quality2);
    }
    const CharRingBuffer& h = m.history(LevelKind::Audio);
    EXPECT_EQ(h.bufferStart(), 3);
    EXPECT_EQ(h.value(1, 2), 11);
    EXPECT_EQ(h.value(1, 3), 21);

    // The other kinds follow in order, with their own commands and no quality.
    Recorder rest;
    m.drainAll(slotList, rest.fn());
    const char* order[] = {"RfLevelData", "RfLevelDataA", "RfLevelDataB", "RfLevelDataDiv"};
    // Four kinds, three frames and three addresses give 36 messages. Audio was drained above and
    // sends nothing more, and the alert frames go into their history without being sent.
    ASSERT_EQ(rest.sent.size(), 4u * 3 * 3);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 9; ++i) EXPECT_EQ(rest.sent[static_cast<size_t>(k * 9 + i)].command, order[k]);
    EXPECT_EQ(m.queuedFrames(LevelKind::Alert), 0);
    EXPECT_EQ(m.history(LevelKind::Alert).bufferStart(), 3);
}

// RF bytes: a receiver that reports no RF (-1) sends 0xFF; a name without a
// record gives 0; a strip without a receiver name keeps its last bytes.
TEST(LevelHistory, ReceiverBytes) {
    LongBufferManager m(100);
    std::vector<LevelStripSource> strips(3);
    for (auto& s : strips) s.hasReceiverName = s.receiverFound = true;
    // The values are RF, RF A, RF B, diversity and quality, in the order the checks below read
    // them back.
    strips[0].receiver = {-1, -1, 55, 2, 7};
    strips[1].receiver = {300, 100, 0, 3, 5};  // the low 8 bits, as a signed byte
    strips[2].receiver = {42, 41, 40, 1, 1};
    m.updateLevelArrays(strips);
    strips[1].receiverFound = false;
    strips[2].hasReceiverName = false;
    strips[2].receiver = {1, 1, 1, 1, 1};
    // The second tick separates the two cases: strip 1 lost its record and falls to 0, while strip
    // 2 has no name, so its new values of 1 are ignored and 42, 41, 40 stay.
    m.updateLevelArrays(strips);
    const LevelFrame f;
    m.produceOne(f.bytes.data(), 128);
    Recorder r;
    const std::vector<LevelSlot> slotList = {{{"10.0.0.9"}, {0, 1, 2}}};
    m.drainAll(slotList, r.fn());
    ASSERT_EQ(r.only("RfLevelData").size(), 1u);
    EXPECT_EQ(r.only("RfLevelData")[0].value, bytes({0xFF, 0, 42}));
    EXPECT_EQ(r.only("RfLevelDataA")[0].value, bytes({0xFF, 0, 41}));
    EXPECT_EQ(r.only("RfLevelDataB")[0].value, bytes({55, 0, 40}));
    EXPECT_EQ(r.only("RfLevelDataDiv")[0].value, bytes({2, 0, 1}));
    EXPECT_EQ(r.only("QualityLevelData")[0].value, bytes({7, 0, 1}));
    EXPECT_EQ(m.history(LevelKind::Rf).value(0, 1), -1);
    // 300 - 256 = 44, which fits a signed byte.
    EXPECT_EQ(LongBufferManager::levelByte(300), 44);
    EXPECT_EQ(LongBufferManager::levelByte(-2), -2);
    // A slot with no enabled strip gets an empty byte string.
    EXPECT_TRUE(LongBufferManager::inSlotOrder(LevelFrame{}, {}).isEmpty());
    // Indexes outside the frame, here -1 and 200, give 0 but keep their place, so the byte count
    // still matches the slot's strip list.
    EXPECT_EQ(LongBufferManager::inSlotOrder(frameOf({{0, 5}}), {0, -1, 200}), bytes({5, 0, 0}));
}

TEST(LevelHistory, FullQueueDropsFramesOfThatKind) {
    LongBufferManager m(100);
    EXPECT_EQ(m.queueCapacityFrames(LevelKind::Audio), 32);
    const LevelFrame f;
    // 40 frames meet room for 32, so 8 are dropped.
    for (int i = 0; i < 40; ++i) m.produceOne(f.bytes.data(), 128);
    EXPECT_EQ(m.queuedFrames(LevelKind::Audio), 32);
    EXPECT_EQ(m.drain(LevelKind::Audio, {}, {}), 32);
    EXPECT_EQ(m.queuedFrames(LevelKind::Audio), 0);
    // Each kind has a queue of its own: draining the audio frames leaves the 32 RF frames waiting.
    EXPECT_EQ(m.queuedFrames(LevelKind::Rf), 32);
}

TEST(LevelHistory, Reordering) {
    auto fill = [](CharRingBuffer& h) {
        for (int r = 0; r < 3; ++r) {
            // The casts are needed because a value computed from r may not narrow to int8_t inside
            // braces.
            const LevelFrame f = frameOf({{0, int8_t(10 + r)}, {1, int8_t(20 + r)}, {2, int8_t(30 + r)}});
            h.produceOne(f.bytes.data(), 128);
        }
    };
    const int64_t A = 1001, B = 1002, C = 1003;
    CharRingBuffer h(128, 10);
    fill(h);
    // The first list is the old row order, the second the new one. Row 0 now holds B, whose first
    // record is 20, and row 1 holds A, whose third is 12.
    h.rearrangeLevels({A, B, C}, {B, A, C});
    EXPECT_EQ(h.value(0, 1), 20);
    EXPECT_EQ(h.value(1, 3), 12);
    EXPECT_EQ(h.value(2, 2), 31);

    CharRingBuffer g(128, 10);
    fill(g);
    // B is gone, so C moves up from row 2 to row 1.
    g.rearrangeLevels({A, B, C}, {A, C});
    EXPECT_EQ(g.value(0, 1), 10);
    EXPECT_EQ(g.value(1, 1), 30);
    EXPECT_EQ(g.value(2, 1), 30);  // row 2 keeps its content

    // The manager moves the audio and receiver histories, not the alert marks.
    LongBufferManager m(10);
    std::vector<LevelStripSource> strips(2);
    strips[0].warningAck = true;
    m.updateLevelArrays(strips);
    const LevelFrame f1 = frameOf({{0, 50}, {1, 60}});
    m.produceOne(f1.bytes.data(), 128);
    // Two frames are needed because audio lags by one: record 1 is still empty and record 2 holds
    // 50 and 60.
    m.produceOne(f1.bytes.data(), 128);
    m.drainAll({}, {});
    m.rearrangeLevels({A, B}, {B, A});
    EXPECT_EQ(m.history(LevelKind::Audio).value(0, 2), 60);
    EXPECT_EQ(m.history(LevelKind::Audio).value(1, 2), 50);
    // Strip A has moved to row 1, yet its warning stays in row 0.
    EXPECT_EQ(m.history(LevelKind::Alert).value(0, 1), HistoryAlertWarning);
}

TEST(LevelHistory, WrapsAfter3000Records) {
    CharRingBuffer h(128, 3000);
    EXPECT_EQ(h.bufferStart(), 0);
    LevelFrame f;
    for (int r = 1; r <= 3000; ++r) {
        // The remainder keeps the value within a signed byte; record 3000 gives 0.
        f.bytes[5] = static_cast<int8_t>(r % 100);
        h.produceOne(f.bytes.data(), 128);
        if (r == 1) {
            EXPECT_EQ(h.bufferStart(), 1);
        }
    }
    EXPECT_EQ(h.bufferStart(), 0);
    EXPECT_EQ(h.value(5, 1), 1);   // the oldest record, at (bufferStart + 1) mod 3000
    EXPECT_EQ(h.value(5, 0), 0);   // the newest: record 3000
    f.bytes[5] = 77;
    // Record 3001 overwrites the oldest one, at position 1.
    h.produceOne(f.bytes.data(), 128);
    EXPECT_EQ(h.bufferStart(), 1);
    EXPECT_EQ(h.value(5, 1), 77);
    // Rows run from 0 to 127; one past the end gives null.
    EXPECT_EQ(h.row(128), nullptr);
    EXPECT_EQ(LongBufferManager().history(LevelKind::Audio).bufferLen(), 3000);
}

TEST(LevelHistory, NoInputsFlagFollowsTheStripInputs) {
    LongBufferManager m(16);
    struct Case {
        std::vector<int32_t> inputs;
        bool none;
    };
    // A strip without an input has -1, and input 0 counts as a real one. One strip with an input
    // is enough to clear the flag, and no strips at all sets it. The manager is shared by the
    // cases, so the last one also checks that the flag returns to true.
    const Case cases[] = {{{}, true}, {{-1, -1}, true}, {{-1, 0}, false}, {{5}, false}, {{-1}, true}};
    for (const Case& c : cases) {
        m.checkInputChannels(c.inputs);
        EXPECT_EQ(m.noInputs(), c.none) << c.inputs.size();
    }
}
