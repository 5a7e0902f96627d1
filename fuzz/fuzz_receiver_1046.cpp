// The Sennheiser 1046 rack stream: bytes into the box's ring, packets found
// and parsed from there.
#include "FuzzReceivers.h"

#include "wireless/S1046Handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::WirelessManager& m = ks::fuzz::receivers();
    // A fresh box per input: each input is a stream of its own.
    ks::S1046Box box(m);
    // The stream arrives in reads of any size; split the input in two.
    const QByteArray input = ks::fuzz::bytes(data, size);
    const qsizetype cut = size ? data[0] % (input.size() + 1) : 0;
    box.addToRingBuf(input.left(cut));
    box.addToRingBuf(input.mid(cut));
    return 0;
}
