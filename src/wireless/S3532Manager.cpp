#include "wireless/S3532Manager.h"

#include "wireless/S3532Device.h"

namespace ks {

namespace {
S3532Manager* g_instance = nullptr;
}

S3532Manager& S3532Manager::sharedInstance() {
    if (!g_instance) g_instance = new S3532Manager();
    return *g_instance;
}

bool S3532Manager::hasSharedInstance() { return g_instance != nullptr; }

void S3532Manager::destroySharedInstance() {
    S3532Manager* m = g_instance;
    g_instance = nullptr;
    delete m;
}

SerialReceiverDevice* S3532Manager::createDevice() { return new S3532Device(); }

void S3532Manager::showAddresses() {
    for (SerialReceiverDevice* d : serialDevices())
        if (auto* s = qobject_cast<S3532Device*>(d)) s->showAddresses();
}

void S3532Manager::hideAddresses() {
    for (SerialReceiverDevice* d : serialDevices())
        if (auto* s = qobject_cast<S3532Device*>(d)) s->hideAddresses();
}

}  // namespace ks
