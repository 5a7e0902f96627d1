// Client message bodies: the audio stream sends 375 messages a second to each
// streaming client, so archiving one must take a small fraction of 2.67 ms.
#include "platform/KeyedArchive.h"

#include <benchmark/benchmark.h>

using ks::KeyedArchiver;
using ks::KeyedUnarchiver;
using ks::PlistValue;

namespace {

// One stereo stream message: 128 float samples per channel (48000 / 375).
PlistValue streamMessage() {
    return PlistValue::dictionary({
        {"Command", PlistValue("StreamData")},
        {"LeftValue", PlistValue::data(QByteArray(128 * 4, '\x01'))},
        {"RightValue", PlistValue::data(QByteArray(128 * 4, '\x02'))},
    });
}

// A level message of a 128-strip show.
PlistValue levelMessage() {
    return PlistValue::dictionary({{"Command", PlistValue("LevelData")}, {"Value", PlistValue::data(QByteArray(128, '\x40'))}});
}

void BM_ArchiveStreamMessage(benchmark::State& state) {
    const PlistValue m = streamMessage();
    for (auto _ : state) benchmark::DoNotOptimize(KeyedArchiver::archive(m));
}
BENCHMARK(BM_ArchiveStreamMessage);

// The same through the stream's archiver, which keeps the message's shape:
// the packet sizes vary from pass to pass.
void BM_PatchStreamMessage(benchmark::State& state) {
    ks::PatchingArchiver archiver;
    PlistValue m[3];
    for (int i = 0; i < 3; ++i)
        m[i] = PlistValue::dictionary({
            {"Command", PlistValue("StreamData")},
            {"LeftValue", PlistValue::data(QByteArray((120 + 8 * i) * 4, '\x01'))},
            // Silence on both channels in one of the three.
            {"RightValue", PlistValue::data(QByteArray((120 + 8 * i) * 4, i == 2 ? '\x01' : '\x02'))},
        });
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(archiver.archive(m[i++ % 3]));
}
BENCHMARK(BM_PatchStreamMessage);

void BM_ArchiveLevelMessage(benchmark::State& state) {
    const PlistValue m = levelMessage();
    for (auto _ : state) benchmark::DoNotOptimize(KeyedArchiver::archive(m));
}
BENCHMARK(BM_ArchiveLevelMessage);

void BM_UnarchiveClientMessage(benchmark::State& state) {
    const QByteArray body = KeyedArchiver::archive(
        PlistValue::dictionary({{"Command", PlistValue("ChannelClicked")}, {"Value", PlistValue::integer(3735928559LL)}}));
    for (auto _ : state) benchmark::DoNotOptimize(KeyedUnarchiver::unarchive(body));
}
BENCHMARK(BM_UnarchiveClientMessage);

}  // namespace
