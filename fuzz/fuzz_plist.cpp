// The property-list reader, XML and binary: any bytes give a value or an
// error, and a value read back serialises and parses again.
#include "FuzzSupport.h"

#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    const QByteArray in = ks::fuzz::bytes(data, size);
    QString error;
    auto value = ks::plist::parse(in, &error);
    if (value && !value->isNull()) {
        const QByteArray xml = ks::plist::toXml(*value);
        if (!xml.isEmpty()) (void)ks::plist::parse(xml);
        const QByteArray bin = ks::plist::toBinary(*value);
        if (!bin.isEmpty()) (void)ks::plist::parse(bin);
    }
    (void)ks::plist::xmlNestingWithin(in, ks::plist::kMaxDepth);
    return 0;
}
