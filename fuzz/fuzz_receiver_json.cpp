// JSON replies of the Sennheiser 6000 and 9000 families.
#include "FuzzReceivers.h"

#include "wireless/S6000Handler.h"
#include "wireless/S9000Handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::WirelessManager& m = ks::fuzz::receivers();
    // handlerOf returns null when the manager has no handler of that type; the check below aborts
    // then, so a missing handler cannot pass for a good run.
    static auto* s6000 = ks::fuzz::handlerOf<ks::S6000Handler>(m);
    static auto* s9000 = ks::fuzz::handlerOf<ks::S9000Handler>(m);
    if (!s6000 || !s9000) abort();
    const QByteArray input = ks::fuzz::bytes(data, size);
    // Both handlers get the same bytes, so one input exercises both parsers.
    s6000->handleDatagram(input, QStringLiteral("10.0.0.3"), nullptr);
    s9000->handleDatagram(input, QStringLiteral("10.0.0.5"), nullptr);
    return 0;
}
