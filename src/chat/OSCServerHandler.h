#pragma once
// The one method every liblo server of the OSC listener carries: each message
// (any address, any argument types) goes to the manager as its address and
// argument texts.

#include <lo/lo_types.h>

namespace ks {

class OSCManager;

void addOscMessageHandler(lo_server server, OSCManager* manager);

}  // namespace ks
