#pragma once
// Test JACK clients close the way the program's do: their notice thread is
// noted from a port registration callback (libjack calls it on that thread
// right after activation) and the client is closed while that thread waits
// for its next notice, so parallel test processes coming and going cannot
// leave libjack's locks held.
#include "platform/JackClient.h"

#include <jack/jack.h>

namespace kstest {

// Before jack_activate.
inline void watchNotices(jack_client_t* client, ks::JackNoticeThread* notices) {
    if (client == nullptr) return;
    jack_set_port_registration_callback(
        client, [](jack_port_id_t, int, void* arg) { static_cast<ks::JackNoticeThread*>(arg)->noteCurrent(); },
        notices);
}

}  // namespace kstest
