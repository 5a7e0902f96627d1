// Sony DWX replies: the reply length from the header, then the codec's reply
// parser with every callback set.
#include "FuzzSupport.h"

#include "wireless/sony_dwx/SonyDwx.h"

#include <cstdlib>
#include <vector>

using namespace ks::sony_dwx;

namespace {
void onInt(int channel, int, void*) {
    if (channel < 0 || channel > 255) abort();
}
void onRf(int channel, int, int, int, void*) {
    if (channel < 0 || channel > 255) abort();
}
void onName(int, const char* name, size_t length, void*) {
    volatile char sink = 0;
    for (size_t i = 0; i < length; ++i) sink = sink ^ name[i];  // the name must be readable
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    static WMAPI* api = [] {
        auto* a = new WMAPI;
        if (sony_dwx_init(a, "10.0.0.7", nullptr) != 0) abort();
        a->callback_battery = a->callback_batteryTime = a->callback_quality = onInt;
        a->callback_rf_level = onRf;
        a->callback_name = onName;
        return a;
    }();
    (void)sony_dwx_reply_length(data, size);
    std::vector<uint8_t> reply(data, data + size);  // exact size: reads past it are caught
    sony_dwx_set_buffer(api, reply.data(), reply.size());
    return 0;
}
