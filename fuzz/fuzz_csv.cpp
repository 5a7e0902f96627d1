// CSV inventory exports of a wireless planning tool, imported into the
// receiver address list.
#include "FuzzSupport.h"

#include "wireless/ReceiverAddressList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    ks::ReceiverAddressList list;
    (void)ks::addresslist::importCsv(list, QString::fromUtf8(ks::fuzz::bytes(data, size)));
    return 0;
}
