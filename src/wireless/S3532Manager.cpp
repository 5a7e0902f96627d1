/*
 * Gives the serial scanner its device class and passes the address display commands on to the
 * devices that the scanner holds.
 */
#include "wireless/S3532Manager.h"

#include "wireless/S3532Device.h"

namespace ks {

S3532Manager& S3532Manager::sharedInstance() {
    return CurrentInstance<S3532Manager>::get("S3532Manager");
}

bool S3532Manager::hasSharedInstance() { return CurrentInstance<S3532Manager>::peek() != nullptr; }

SerialReceiverDevice* S3532Manager::createDevice() { return new S3532Device(); }

// The base class lists devices by their common type, so the cast picks those that have this
// display.
void S3532Manager::showAddresses() {
    for (SerialReceiverDevice* d : serialDevices())
        if (auto* s = qobject_cast<S3532Device*>(d)) s->showAddresses();
}

void S3532Manager::hideAddresses() {
    for (SerialReceiverDevice* d : serialDevices())
        if (auto* s = qobject_cast<S3532Device*>(d)) s->hideAddresses();
}

}  // namespace ks
