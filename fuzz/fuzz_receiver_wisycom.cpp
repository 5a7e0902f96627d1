// Wisycom MRK frames (MRK960 and MRK980): the frame assembler, unescaping
// and each handler's command parser, as their connection's read path runs
// them. The parsers are private: reached here the way the read path does.
#include "FuzzReceivers.h"

#include "platform/TcpConnection.h"
#include "wireless/WisycomCodec.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

#define private public
#include "wireless/Wisycom980Handler.h"
#include "wireless/WisycomHandler.h"
#undef private

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::WirelessManager& m = ks::fuzz::receivers();
    static ks::WisycomHandler* h960 = m.wisycomHandler();
    static ks::Wisycom980Handler* h980 = m.wisycom980Handler();
    static ks::TcpConnection* connection = new ks::TcpConnection;  // never connected: writes go nowhere
    if (!h960 || !h980) abort();
    const QString host = QStringLiteral("10.0.0.8");
    // Each input is a connection of its own.
    h960->helpers_[host] = std::make_unique<ks::WisycomHelper>();
    h980->helpers_[host] = std::make_unique<ks::Wisycom980Helper>();
    ks::WisycomHelper& a = *h960->helpers_[host];
    ks::Wisycom980Helper& b = *h980->helpers_[host];
    const QByteArray input = ks::fuzz::bytes(data, size);
    a.frames.feed(input, [&](const uint8_t* frame, size_t len) {
        uint8_t plain[ks::MrkFrameAssembler::kCapacity];
        const size_t n = ks::mrk_unescape(frame, len, plain, sizeof plain);
        h960->parseCommand(plain, n, connection, host);
    });
    b.frames.feed(input, [&](const uint8_t* frame, size_t len) {
        uint8_t plain[ks::MrkFrameAssembler::kCapacity];
        const size_t n = ks::mrk_unescape(frame, len, plain, sizeof plain);
        h980->parseCommand(b, plain, n, host, connection);
    });
    return 0;
}
