#pragma once
// The settings a desk built in a program-level test starts from.

#include "app/AppComposition.h"
#include "platform/PlistValue.h"
#include "platform/UserDefaults.h"

#include <QString>

namespace kstest {

// A desk that launches by itself after 5 s on the dummy server's "system"
// device, offering previousShow (not yet written to disk: the caller
// synchronizes the defaults).
inline void storeUnattendedLaunch(ks::UserDefaults& d, const QString& previousShow) {
    d.setValue("PreviousShowFile", ks::PlistValue(previousShow));
    d.setValue("InputDeviceUID", ks::PlistValue("system"));
    d.setValue("OutputDeviceUID", ks::PlistValue("system"));
    d.setValue("autoLaunch", ks::PlistValue::integer(1));
    d.setValue("autoLaunchTime", ks::PlistValue::integer(5));
}

// A desk in a test keeps to itself: no DNS-SD announcement, a free client
// port (other test processes may hold the client port), no OSC listener.
inline ks::AppOptions deskOptions() {
    ks::AppOptions o;
    o.clientPort = 0;
    o.announceClientServer = false;
    o.oscListener = false;
    return o;
}

}  // namespace kstest
