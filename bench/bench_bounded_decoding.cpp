// Decoding what arrives from outside, on the main thread: a client frame of
// the largest size (1 MiB) in each shape an attacker might choose must be
// decoded, or refused, in well under 100 ms; so must a deep settings store.
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"

#include "../tests/support/BinaryPlistWriter.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>

using kstest::BinaryPlistWriter;
using ks::KeyedUnarchiver;
using ks::PlistValue;

namespace {

constexpr int kFrameSize = 1 << 20;

// Root: an array of `count` references to one integer (1 MiB holds about a million).
QByteArray longArrayFrame(int64_t count) {
    return BinaryPlistWriter::keyedArchive([&](BinaryPlistWriter& w) {
        const uint32_t item = w.uid(2);
        const uint32_t root = w.dict(
            {{w.ascii("NS.objects"), w.array(std::vector<uint32_t>(size_t(count), item))}, {w.ascii("$class"), w.uid(3)}});
        return std::vector<uint32_t>{root, w.integer(7), w.classEntry("NSArray")};
    });
}

// Root: a dictionary of as many distinct text keys as fit in 1 MiB.
QByteArray largeDictionaryFrame() {
    const uint32_t keys = 30000;
    return BinaryPlistWriter::keyedArchive([&](BinaryPlistWriter& w) {
        // Archive objects: 1 root, 2 class, 3 value, 4... keys.
        std::vector<uint32_t> keyUids, valueUids(keys, w.uid(3)), objects;
        for (uint32_t i = 0; i < keys; ++i) keyUids.push_back(w.uid(4 + i));
        const uint32_t root = w.dict({{w.ascii("NS.keys"), w.array(keyUids)},
                                      {w.ascii("NS.objects"), w.array(valueUids)},
                                      {w.ascii("$class"), w.uid(2)}});
        objects = {root, w.classEntry("NSDictionary"), w.integer(1)};
        for (uint32_t i = 0; i < keys; ++i) objects.push_back(w.ascii(QStringLiteral("key %1").arg(i, 6, 10, QChar('0')).toLatin1()));
        return objects;
    });
}

// Arrays nested in arrays, as many as fit in 1 MiB (refused at depth 64).
QByteArray deepNestingFrame() {
    const uint32_t levels = 25000;
    return BinaryPlistWriter::keyedArchive([&](BinaryPlistWriter& w) {
        // Archive objects: 1..levels arrays, each holding the next; then the class and a leaf.
        const uint32_t cls = w.uid(levels + 1), leaf = w.uid(levels + 2);
        const uint32_t objectsKey = w.ascii("NS.objects"), classKey = w.ascii("$class");
        std::vector<uint32_t> objects;
        for (uint32_t i = 1; i <= levels; ++i)
            objects.push_back(w.dict({{objectsKey, w.array({i == levels ? leaf : w.uid(i + 1)})}, {classKey, cls}}));
        objects.push_back(w.classEntry("NSArray"));
        objects.push_back(w.integer(1));
        return objects;
    });
}

// One 10 KB data object, referred to by the rest of the 1 MiB: tens of GB if expanded.
QByteArray heavySharingFrame() {
    const uint32_t count = 60000;
    return BinaryPlistWriter::keyedArchive([&](BinaryPlistWriter& w) {
        std::vector<uint32_t> uids;
        for (uint32_t i = 0; i < count; ++i) uids.push_back(w.uid(2 + i));
        const uint32_t root = w.dict({{w.ascii("NS.objects"), w.array(uids)}, {w.ascii("$class"), w.uid(2 + count)}});
        std::vector<uint32_t> objects{root};
        objects.insert(objects.end(), count, w.data(QByteArray(10 * 1024, 'd')));
        objects.push_back(w.classEntry("NSArray"));
        return objects;
    });
}

// accepted: 1 when the frame decodes, 0 when it is refused (by design for the
// deep and shared shapes; the long array holds more objects than a message may).
void decodeFrame(benchmark::State& state, const QByteArray& frame) {
    state.counters["frame_bytes"] = double(frame.size());
    QString error;
    bool accepted = false;
    for (auto _ : state) {
        auto v = KeyedUnarchiver::unarchive(frame, KeyedUnarchiver::kPropertyListClasses, &error);
        accepted = v.has_value();
        benchmark::DoNotOptimize(v);
    }
    state.counters["accepted"] = accepted ? 1 : 0;
}

void BM_ClientFrameLongArray(benchmark::State& s) { decodeFrame(s, longArrayFrame(s.range(0))); }
void BM_ClientFrameLargeDictionary(benchmark::State& s) { decodeFrame(s, largeDictionaryFrame()); }
void BM_ClientFrameDeepNesting(benchmark::State& s) { decodeFrame(s, deepNestingFrame()); }
void BM_ClientFrameHeavySharing(benchmark::State& s) { decodeFrame(s, heavySharingFrame()); }
// 1 MiB of references, and the longest array a message may hold.
BENCHMARK(BM_ClientFrameLongArray)->Arg(kFrameSize - 400)->Arg(131000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientFrameLargeDictionary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientFrameDeepNesting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientFrameHeavySharing)->Unit(benchmark::kMillisecond);

// A settings store or show file of 300,000 nested arrays (4.5 MB): refused.
void BM_DeepXmlFile(benchmark::State& state) {
    QByteArray doc("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n");
    for (int i = 0; i < 300000; ++i) doc.append("<array>");
    for (int i = 0; i < 300000; ++i) doc.append("</array>");
    doc.append("</plist>\n");
    state.counters["file_bytes"] = double(doc.size());
    for (auto _ : state) {
        auto v = ks::plist::parse(doc);
        if (v) state.SkipWithError("deep XML was accepted");
    }
}
BENCHMARK(BM_DeepXmlFile)->Unit(benchmark::kMillisecond);

// A show file of about 100 bytes whose arrays each hold the next one twice:
// the largest tree such a small file may expand to (32,767 nodes), and the
// next size, refused.
void BM_SmallFileSharedContainers(benchmark::State& state) {
    BinaryPlistWriter w;
    uint32_t below = w.integer(1);
    for (int64_t i = 0; i < state.range(0); ++i) below = w.array({below, below});
    const QByteArray doc = w.finish(below);
    bool accepted = false;
    for (auto _ : state) {
        auto v = ks::plist::parse(doc);
        accepted = v.has_value();
        benchmark::DoNotOptimize(v);
    }
    state.counters["accepted"] = accepted ? 1 : 0;
}
BENCHMARK(BM_SmallFileSharedContainers)->Arg(15)->Arg(16)->Unit(benchmark::kMillisecond);

// The first client frame a fresh process decodes (a message of a few keys,
// as a client's first): what the process pays once before its first decode
// (library set-up, tables built on first use, first-touch page faults) on top
// of the decode itself. Run it alone in its own process:
//   kestrune_bench --benchmark_filter=FirstClientFrame
// "first_ms" is the first decode, "next_ms" the same frame decoded again.
void BM_FirstClientFrame(benchmark::State& state) {
    const QByteArray frame = BinaryPlistWriter::keyedArchive([](BinaryPlistWriter& w) {
        const uint32_t root = w.dict({{w.ascii("NS.keys"), w.array({w.uid(3), w.uid(4)})},
                                      {w.ascii("NS.objects"), w.array({w.uid(5), w.uid(6)})},
                                      {w.ascii("$class"), w.uid(2)}});
        return std::vector<uint32_t>{root, w.classEntry("NSDictionary"), w.ascii("Command"), w.ascii("Value"),
                                     w.ascii("ClientName"), w.ascii("Stage left")};
    });
    double first = -1, next = -1;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto v = KeyedUnarchiver::unarchive(frame);
        auto t1 = std::chrono::steady_clock::now();
        auto again = KeyedUnarchiver::unarchive(frame);
        auto t2 = std::chrono::steady_clock::now();
        if (first < 0) first = std::chrono::duration<double, std::milli>(t1 - t0).count();
        next = std::chrono::duration<double, std::milli>(t2 - t1).count();
        if (!v || !again) state.SkipWithError("the frame was refused");
    }
    state.counters["first_ms"] = first;
    state.counters["next_ms"] = next;
}
BENCHMARK(BM_FirstClientFrame)->Iterations(1);

}  // namespace
