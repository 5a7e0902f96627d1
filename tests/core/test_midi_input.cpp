#include "core/MidiInput.h"

#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "support/JackMidiCard.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <vector>

using namespace ks;

namespace {

struct Received {
    int command, channel, byte1, byte2;
    const void* object;
    bool onMainThread;
    bool operator==(const Received& o) const {
        return command == o.command && channel == o.channel && byte1 == o.byte1 && byte2 == o.byte2;
    }
};

class SnapshotReceivedWatcher {
public:
    SnapshotReceivedWatcher() {
        id_ = NotificationCenter::defaultCenter().addObserver(QStringLiteral("snapshotReceived"), [this](const Notification& n) {
            got.push_back({n.userInfo.value("command").toInt(), n.userInfo.value("channel").toInt(),
                           n.userInfo.value("byte1").toInt(), n.userInfo.value("byte2").toInt(), n.object,
                           QThread::currentThread() == QCoreApplication::instance()->thread()});
        });
    }
    ~SnapshotReceivedWatcher() { NotificationCenter::defaultCenter().removeObserver(id_); }
    std::vector<Received> got;

private:
    NotificationCenter::ObserverId id_;
};

class MidiInputTest : public ::testing::Test {
protected:
    void TearDown() override {
        setSystemLogSink({});
    }
};

}  // namespace

TEST_F(MidiInputTest, CommandsBecomeSnapshotReceived) {
    const int owner = 0;
    MidiInput midi(&owner);
    struct Case {
        uint8_t status, b1, b2;
        bool posted;
        Received expected;
    } cases[] = {
        {0x99, 60, 100, true, {144, 9, 60, 100, nullptr, true}},
        {0xB0, 16, 127, false, {}},
        {0xB0, 16, 0, true, {176, 0, 16, 0, nullptr, true}},
        {0xB5, 16, 64, true, {176, 5, 16, 64, nullptr, true}},
        {0xBF, 1, 127, false, {}},
        {0x80, 60, 127, true, {128, 0, 60, 127, nullptr, true}},  // only control changes drop 127
        {0xC2, 9, 0, true, {192, 2, 9, 0, nullptr, true}},
        {0xF2, 1, 2, true, {240, 2, 1, 2, nullptr, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.status) << " " << std::dec << int(c.b1) << " " << int(c.b2));
        SnapshotReceivedWatcher w;
        midi.handleMIDICommand(c.status, c.b1, c.b2);
        ASSERT_EQ(w.got.size(), c.posted ? 1u : 0u);
        if (c.posted) {
            EXPECT_TRUE(w.got[0] == c.expected);
            EXPECT_EQ(w.got[0].object, &owner);
        }
    }
}

TEST_F(MidiInputTest, BypassPostsNothing) {
    QStringList lines;
    setSystemLogSink([&](const QString& l) { lines << l; });
    UserSettingsManager::sharedInstance().bypassMIDI = true;
    MidiInput midi;
    SnapshotReceivedWatcher w;
    midi.handleMIDICommand(0x90, 60, 100);
    midi.handleMIDICommand(0xB0, 16, 64);
    EXPECT_TRUE(w.got.empty());
    EXPECT_EQ(lines.filter("Midi bypass").size(), 2);
    UserSettingsManager::sharedInstance().bypassMIDI = false;
    midi.handleMIDICommand(0x90, 60, 100);
    EXPECT_EQ(w.got.size(), 1u);

    bool bypass = true;
    MidiInput custom(nullptr, nullptr, [&] { return bypass; });
    custom.handleMIDICommand(0x90, 1, 2);
    EXPECT_EQ(w.got.size(), 1u);
}

// End to end on the JACK server: a device with a physical MIDI output sends a
// note-on, a control change with value 127 and one with value 64; exactly the
// note-on and the second control change arrive, in order, on the main thread,
// and nothing while MIDI is bypassed. Each step's events go out in one cycle;
// a cycle lost to an overrun on a loaded machine is sent again.
TEST_F(MidiInputTest, DeviceCommandsThroughJack) {
    if (!kstest::jackServerRunning()) GTEST_SKIP() << "no JACK server (set JACK_DEFAULT_SERVER)";
    kstest::JackMidiTestLock lock;
    kstest::JackMidiCard card;
    ASSERT_TRUE(card.open(QStringLiteral("ks-core-card-%1").arg(::getpid())));
    MidiInput midi;
    ASSERT_TRUE(midi.start());
    ASSERT_TRUE(kstest::waitUntil([&] { return card.connectedTo(midi.device().portName()); }));
    int arrived = 0;  // commands that reached the MIDI input, before any filtering
    QObject::connect(&midi.device(), &JackMidiInput::commandReceived, [&] { ++arrived; });
    SnapshotReceivedWatcher w;

    auto deliver = [&](const std::function<void()>& send, int expected) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            arrived = 0;
            w.got.clear();
            send();
            if (kstest::waitUntil([&] { return arrived >= expected; }, 1000)) break;
        }
        kstest::spin(100);
        // On an overloaded server a late cycle can hand the same card buffer
        // to the input twice: a burst may then come whole more than once.
        EXPECT_GT(arrived, 0);
        EXPECT_EQ(arrived % expected, 0) << arrived;
        return arrived / expected;
    };

    const int times = deliver([&] { card.sendBurst({{0x99, 60, 100}, {0xB0, 16, 127}, {0xF8}, {0xB0, 16, 64}}); }, 3);
    const std::vector<Received> expected = {{144, 9, 60, 100, nullptr, true}, {176, 0, 16, 64, nullptr, true}};
    ASSERT_EQ(w.got.size(), expected.size() * static_cast<size_t>(times));
    for (size_t i = 0; i < w.got.size(); ++i) {
        EXPECT_TRUE(w.got[i] == expected[i % expected.size()]) << i;
        EXPECT_TRUE(w.got[i].onMainThread);
    }

    UserSettingsManager::sharedInstance().bypassMIDI = true;
    deliver([&] { card.sendBurst({{0x99, 60, 100}, {0xB0, 16, 64}}); }, 2);
    EXPECT_TRUE(w.got.empty());
}
