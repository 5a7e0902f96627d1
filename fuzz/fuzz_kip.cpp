// Receiver address lists (kip files): a property list read as [text, make]
// pairs.
#include "FuzzSupport.h"

#include "platform/PropertyList.h"
#include "wireless/ReceiverAddressList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    auto value = ks::plist::parse(ks::fuzz::bytes(data, size));
    if (!value) return 0;
    if (auto list = ks::addresslist::fromPlist(*value)) {
        for (const ks::ReceiverAddress& a : *list) (void)ks::addresslist::normaliseAddress(a.address);
        (void)ks::addresslist::addEntry(*list);
    }
    return 0;
}
