#pragma once
// The receiver manager as the receiver targets see it: the loopback
// environment of the receiver tests (own ports chosen by the system, no
// receiver ports that answer), poll timers slowed so nothing fires between
// inputs, made once per process.

#include "FuzzSupport.h"

#include "support/WirelessTestSupport.h"
#include "wireless/ReceiverFamilyHandler.h"
#include "wireless/WirelessManager.h"

namespace ks::fuzz {

inline WirelessManager& receivers() {
    static kstest::WirelessEnvironment* env = [] {
        setUp();
        WirelessTiming::lectroQueueMs = WirelessTiming::lectroRfMs = WirelessTiming::lectroBatteryMs = 3600 * 1000;
        WirelessTiming::beyerTickMs = 3600 * 1000;
        auto* e = new kstest::WirelessEnvironment;
        silenceLog();  // instead of the environment's log capture
        return e;
    }();
    return env->manager();
}

template <typename H>
H* handlerOf(WirelessManager& manager) {
    for (ReceiverFamilyHandler* h : manager.handlers())
        if (auto* x = dynamic_cast<H*>(h)) return x;
    return nullptr;
}

}  // namespace ks::fuzz
