/*
 * Gives access to one shared bridge, constructed on first use.
 */
#include "core/EngineBridge.h"

namespace ks {

EngineBridge& EngineBridge::sharedInstance() {
    static EngineBridge b;
    return b;
}

void EngineBridge::publish() {}

}  // namespace ks
