// The keyed-archive decoder that reads every client message body: any bytes
// give a value or an error, within the decoder's limits, in linear time.
#include "FuzzSupport.h"

#include "platform/KeyedArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    const QByteArray in = ks::fuzz::bytes(data, size);
    auto value = ks::KeyedUnarchiver::unarchive(in);
    (void)ks::KeyedUnarchiver::unarchive(in, ks::KeyedUnarchiver::kPropertyListClasses |
                                                 ks::KeyedUnarchiver::OrderedSet);
    if (value && !value->isNull()) {
        const QByteArray again = ks::KeyedArchiver::archive(*value);
        if (!again.isEmpty()) (void)ks::KeyedUnarchiver::unarchive(again);
    }
    return 0;
}
