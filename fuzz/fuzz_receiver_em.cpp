// Sennheiser EM receivers' binary UDP replies.
#include "FuzzReceivers.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <vector>

// Qt and standard headers go in above this line: their include guards then keep the redefinition
// from reaching them.
#define private public
#include "wireless/EMHandler.h"
#undef private

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::WirelessManager& m = ks::fuzz::receivers();
    // One handler takes every input, so any state it keeps carries over to the next.
    static ks::EMHandler* em = m.emHandler();
    if (!em) abort();
    em->handleDatagram(ks::fuzz::bytes(data, size), QStringLiteral("10.0.0.9"), nullptr);
    return 0;
}
