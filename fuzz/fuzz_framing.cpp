// Framing across reads: a receiver's bytes arrive in reads cut anywhere. The
// first two bytes of an input choose where the rest is cut; every framer
// is fed the reads one after another and must hand on the same frames as
// when the bytes come in one read: Beyer's lines, the Lectrosonics lines and
// the Wisycom MRK frames. Shure's message framing takes each read. The Sony
// reply framer takes each read as it comes (a read may be one reply), so it
// is held to its bounds instead: every reply it hands on is of a size a reply
// may have, and it never keeps more than one reply's worth of bytes.
#include "FuzzReceivers.h"

#include "wireless/BeyerHandler.h"
#include "wireless/LectrosonicsHandler.h"
#include "wireless/ShureHandler.h"
#include "wireless/WirelessText.h"
#include "wireless/WisycomCodec.h"
#include "wireless/sony_dwx/SonyDwx.h"

#include <QByteArray>
#include <QList>

#include <cstdlib>
#include <memory>

namespace {

// The reads: lengths from a small generator seeded by the input's first two
// bytes (1 to 64 bytes each, so single bytes and long runs both occur).
QList<QByteArray> cut(const QByteArray& bytes, uint16_t seed) {
    QList<QByteArray> reads;
    uint32_t x = seed | 1u;
    for (qsizetype at = 0; at < bytes.size();) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const qsizetype n = std::min<qsizetype>(bytes.size() - at, 1 + (x % 64));
        reads.append(bytes.mid(at, n));
        at += n;
    }
    return reads;
}

template <class Buffer>
QList<QByteArray> lines(Buffer buffer, const QList<QByteArray>& reads) {
    QList<QByteArray> out;
    for (const QByteArray& r : reads) out += buffer.append(r);
    return out;
}

QList<QByteArray> mrkFrames(const QList<QByteArray>& reads) {
    auto assembler = std::make_unique<ks::MrkFrameAssembler>();
    QList<QByteArray> out;
    for (const QByteArray& r : reads)
        assembler->feed(r, [&](const uint8_t* f, size_t n) {
            out.append(QByteArray(reinterpret_cast<const char*>(f), qsizetype(n)));
        });
    return out;
}

void sonyReplies(const QList<QByteArray>& reads) {
    using namespace ks::sony_dwx;
    ReplyFramer framer;
    for (const QByteArray& r : reads) {
        framer.feed(reinterpret_cast<const uint8_t*>(r.constData()), size_t(r.size()),
                    [](const uint8_t* reply, size_t n) {
                        if (!reply || n < kMinReplyLength || n > kMaxReplyLength) abort();
                    });
        if (framer.pendingBytes() > kMaxReplyLength) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::WirelessManager& manager = ks::fuzz::receivers();
    if (size < 2) return 0;
    const uint16_t seed = uint16_t(data[0] | (data[1] << 8));
    const QByteArray bytes = ks::fuzz::bytes(data + 2, size - 2);
    const QList<QByteArray> reads = cut(bytes, seed);
    const QList<QByteArray> whole{bytes};

    const ks::wtext::LineBuffer beyer{'\n', ks::BeyerHandler::kMaxLine};
    if (lines(beyer, reads) != lines(beyer, whole)) abort();
    const ks::lectro::LineBuffer lectro;
    if (lines(lectro, reads) != lines(lectro, whole)) abort();
    if (mrkFrames(reads) != mrkFrames(whole)) abort();
    sonyReplies(reads);
    sonyReplies(whole);

    if (auto* shure = ks::fuzz::handlerOf<ks::ShureHandler>(manager))
        for (const QByteArray& r : reads) shure->receiveBytes(nullptr, QStringLiteral("127.0.0.9"), r);
    return 0;
}
