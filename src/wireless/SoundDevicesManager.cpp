#include "wireless/SoundDevicesManager.h"

#include "platform/Log.h"
#include "wireless/SoundDevicesDevice.h"

namespace ks {

namespace {
SoundDevicesManager* g_instance = nullptr;
}

SoundDevicesManager& SoundDevicesManager::sharedInstance() {
    if (!g_instance) g_instance = new SoundDevicesManager();
    return *g_instance;
}

bool SoundDevicesManager::hasSharedInstance() { return g_instance != nullptr; }

void SoundDevicesManager::destroySharedInstance() {
    SoundDevicesManager* m = g_instance;
    g_instance = nullptr;
    delete m;
}

void SoundDevicesManager::startDiscovery() {
    systemLog(QStringLiteral("Searching for Sound Devices from virtual COM ports"));
    SerialReceiverScanner::startDiscovery();
}

SerialReceiverDevice* SoundDevicesManager::createDevice() { return new SoundDevicesDevice(); }

}  // namespace ks
