// Text replies of the receiver families: Sennheiser G3, Shure UHF-R, ULX-D /
// Axient / AD4, Lectrosonics Venue 2 and D2, Beyerdynamic.
#include "FuzzReceivers.h"

#include "wireless/BeyerHandler.h"
#include "wireless/LectrosonicsD2Handler.h"
#include "wireless/LectrosonicsHandler.h"
#include "wireless/ShureHandler.h"
#include "wireless/UHFRHandler.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::WirelessManager& m = ks::fuzz::receivers();
    static auto* shure = m.shureHandler();
    static auto* uhfr = m.uhfrHandler();
    static auto* venue = ks::fuzz::handlerOf<ks::LectrosonicsHandler>(m);
    static auto* beyer = ks::fuzz::handlerOf<ks::BeyerHandler>(m);
    static auto* d2 = new ks::LectrosonicsD2Device(m, QStringLiteral("10.0.0.4"));
    // Kept across inputs: an unfinished line waits here and is completed by the next input, so a
    // result can depend on the inputs before it.
    static auto* lines = new ks::lectro::LineBuffer(256);
    if (!shure || !uhfr || !venue || !beyer) abort();

    const QByteArray input = ks::fuzz::bytes(data, size);
    // Decoding replaces malformed UTF-8 with U+FFFD; the calls that take input instead of text
    // still see the original bytes.
    const QString text = QString::fromUtf8(input);
    // Empty parts are kept: "A", two spaces and "B" give three words, the middle one empty, and an
    // empty input gives one empty word.
    const QStringList words = text.split(QLatin1Char(' '));

    // Fresh devices per input, so no parsed value carries over in them. The type is set before
    // parsing, as G3 and UHF-R replies go through the same parseResponse.
    ks::WirelessDevice g3, uhf, ulx, ad4;
    g3.deviceType = ks::DeviceTypeSennheiserG3;
    uhf.deviceType = ks::DeviceTypeShureUHF;
    ulx.deviceType = ks::DeviceTypeShure;
    ad4.deviceType = ks::DeviceTypeShureAD4;
    g3.parseResponse(text);
    uhf.parseResponse(text);
    ks::ShureHandler::parseAxientULXD(words, ulx);
    ks::ShureHandler::parseAD4D(words, ad4);
    shure->receiveBytes(nullptr, QStringLiteral("10.0.0.1"), input);
    // The whole text as one message, past the framing that receiveBytes applies.
    shure->processMessage(text, QStringLiteral("10.0.0.1"), nullptr);
    uhfr->handleDatagram(input, QStringLiteral("10.0.0.2"), nullptr);
    m.handleG3Datagram(input, QStringLiteral("10.0.0.3"), nullptr);
    for (const QByteArray& line : lines->append(input)) {
        const QString l = QString::fromUtf8(line);
        venue->processMessage(l, QStringLiteral("10.0.0.5"), nullptr);
        d2->processMessage(l);
    }
    // Once more without the line buffer, so that text with no line end also reaches both parsers
    // within its own input.
    venue->processMessage(text, QStringLiteral("10.0.0.5"), nullptr);
    d2->processMessage(text);
    beyer->processMessage(text, QStringLiteral("10.0.0.6"));
    (void)ks::wtext::leadingInt(text);
    (void)ks::wtext::leadingDouble(text);
    return 0;
}
