#include "platform/JackMidiInput.h"

#include "platform/Log.h"
#include "support/JackMidiCard.h"
#include "support/OwnJackServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <vector>

using ks::JackMidiInput;
using ks::MidiCommand;

namespace {

std::vector<MidiCommand> parse(std::vector<uint8_t> bytes) {
    std::vector<MidiCommand> out;
    ks::forEachMidiCommand(bytes.data(), bytes.size(), [&](const MidiCommand& c) { out.push_back(c); });
    return out;
}

QString uniqueName(const char* base) { return QStringLiteral("%1-%2").arg(base).arg(::getpid()); }

}  // namespace

TEST(MidiParse, EventsSplitIntoCommands) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<MidiCommand> expected;
    } cases[] = {
        {"note on", {0x99, 60, 100}, {{0x99, 60, 100}}},
        {"control change", {0xB0, 16, 127}, {{0xB0, 16, 127}}},
        {"running status", {0x90, 60, 100, 62, 0}, {{0x90, 60, 100}, {0x90, 62, 0}}},
        {"program change has one data byte", {0xC3, 5}, {{0xC3, 5, 0}}},
        {"clock alone", {0xF8}, {}},
        {"active sensing alone", {0xFE}, {}},
        {"real-time inside a command", {0x90, 0xF8, 60, 0xFE, 100}, {{0x90, 60, 100}}},
        {"system exclusive", {0xF0, 0x7E, 0x01, 0xF7, 0x80, 1, 2}, {{0x80, 1, 2}}},
        {"truncated command", {0x90, 60}, {}},
        {"stray data bytes", {60, 100}, {}},
        {"song position", {0xF2, 1, 2}, {{0xF2, 1, 2}}},
        {"tune request", {0xF6}, {{0xF6, 0, 0}}},
        {"no running status after system common", {0xF3, 4, 9}, {{0xF3, 4, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = parse(c.bytes);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == c.expected[i]) << i;
    }
}

TEST(JackMidiInput, NoServerGivesLogLineAndNoMidi) {
    QStringList lines;
    ks::setSystemLogSink([&](const QString& l) { lines << l; });
    JackMidiInput in;
    EXPECT_FALSE(in.start(QStringLiteral("ks-test-midi"), QStringLiteral("no-such-server-%1").arg(::getpid())));
    ks::setSystemLogSink({});
    EXPECT_FALSE(in.isRunning());
    EXPECT_EQ(lines.filter("no JACK server").size(), 1) << lines.join("\n").toStdString();
}

// The server going away (JACK2 tells the info callback, PipeWire's libjack
// the plain one): the input closes once and says so once; a new start works.
TEST(JackMidiInput, ServerLossClosesTheInputOnce) {
    std::string server, why;
    if (!kstest::jackForTests(&server, &why)) {
        if (kstest::jackExpected()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    kstest::OwnJackServer own(uniqueName("ks-midi-gone"), 48000);
    ASSERT_TRUE(own.ready());
    QStringList lines;
    ks::setSystemLogSink([&](const QString& l) { lines << l; });
    JackMidiInput in;
    QSignalSpy lost(&in, &JackMidiInput::serverLost);
    ASSERT_TRUE(in.start(QStringLiteral("ks-midi-gone"), own.name()));
    own.stop();
    EXPECT_TRUE(kstest::waitUntil([&] { return lost.count() > 0; }, 10000));
    kstest::spin(300);
    ks::setSystemLogSink({});
    EXPECT_EQ(lost.count(), 1);
    EXPECT_FALSE(in.isRunning());
    EXPECT_EQ(lines.filter("JACK server went away").size(), 1) << lines.join("\n").toStdString();

    kstest::OwnJackServer again(uniqueName("ks-midi-back"), 48000);
    ASSERT_TRUE(again.ready());
    EXPECT_TRUE(in.start(QStringLiteral("ks-midi-back"), again.name()));
    EXPECT_TRUE(in.isRunning());
    in.stop();
}

class JackMidiLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kstest::jackServerRunning()) GTEST_SKIP() << "no JACK server (set JACK_DEFAULT_SERVER)";
    }
};

// A card present at start and a card that appears later are both connected,
// and their commands arrive on the main thread in order; real-time bytes post
// nothing. Each step's events go out in one cycle; a cycle lost to an overrun
// on a loaded machine is sent again.
TEST_F(JackMidiLive, CommandsFromPhysicalSourcesArriveInOrder) {
    kstest::JackMidiTestLock lock;
    kstest::JackMidiCard early;
    ASSERT_TRUE(early.open(uniqueName("ks-card-early")));

    JackMidiInput in;
    std::vector<MidiCommand> got;
    bool offMainThread = false;
    QObject::connect(&in, &JackMidiInput::commandReceived, [&](quint8 s, quint8 a, quint8 b) {
        offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        got.push_back({s, a, b});
    });
    ASSERT_TRUE(in.start(uniqueName("ks-midi-in")));
    EXPECT_TRUE(kstest::waitUntil([&] { return early.connectedTo(in.portName()); }));

    kstest::JackMidiCard late;
    ASSERT_TRUE(late.open(uniqueName("ks-card-late")));
    ASSERT_TRUE(kstest::waitUntil([&] { return late.connectedTo(in.portName()); }));

    auto deliver = [&](const std::function<void()>& send, size_t expected) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            got.clear();
            send();
            if (kstest::waitUntil([&] { return got.size() >= expected; }, 1000)) break;
        }
        kstest::spin(100);
    };
    // On an overloaded server a late cycle can hand the same card buffer to
    // the input twice: a burst may then come whole more than once.
    auto expectGot = [&](const std::vector<MidiCommand>& expected) {
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(got.size() % expected.size(), 0u) << got.size();
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i % expected.size()]) << i;
    };

    deliver([&] { early.sendBurst({{0xF8}, {0x99, 60, 100}, {0xFE}, {0xB0, 16, 127}, {0xF8, 0xFA, 0xFC}, {0xB0, 16, 64}}); }, 3);
    expectGot({{0x99, 60, 100}, {0xB0, 16, 127}, {0xB0, 16, 64}});
    deliver([&] { late.sendBurst({{0xF8}, {0xC1, 7}}); }, 1);
    expectGot({{0xC1, 7, 0}});
    // Real-time bytes alone post nothing: only the command sent with them arrives.
    deliver([&] { early.sendBurst({{0xF8}, {0xFE}, {0xFF}, {0xFA}, {0x90, 1, 2}}); }, 1);
    expectGot({{0x90, 1, 2}});
    EXPECT_FALSE(offMainThread);
}
