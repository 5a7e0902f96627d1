// The OSC listener: one packet (message or bundle) as liblo's server reads
// it from UDP or TCP, through the listener's own method into the chat
// address handling on the main thread.
#include "FuzzSupport.h"

#include "chat/OSCManager.h"
#include "chat/OSCServerHandler.h"

#include <lo/lo.h>

#include <QCoreApplication>

#include <vector>

namespace {

void quietError(int, const char*, const char*) {}

struct Listener {
    ks::OSCManager manager{0};
    lo_server server = nullptr;
    Listener() {
        server = lo_server_new_with_proto(nullptr, LO_UDP, quietError);
        if (!server) abort();
        // As the listener sets its servers up: bundles at once, whatever their time tag.
        lo_server_enable_queue(server, 0, 1);
        ks::addOscMessageHandler(server, &manager);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    static Listener* listener = new Listener;
    std::vector<uint8_t> copy(data, data + size);  // liblo may touch the buffer
    lo_server_dispatch_data(listener->server, copy.data(), copy.size());
    QCoreApplication::sendPostedEvents();
    return 0;
}
