/*
 * Starts the port search for Sound Devices receivers and supplies the record type for it: the base
 * scanner does the searching, and createDevice hands it a new SoundDevicesDevice for each call.
 */
#include "wireless/SoundDevicesManager.h"

#include "platform/Log.h"
#include "wireless/SoundDevicesDevice.h"

namespace ks {

SoundDevicesManager& SoundDevicesManager::sharedInstance() {
    return CurrentInstance<SoundDevicesManager>::get("SoundDevicesManager");
}

bool SoundDevicesManager::hasSharedInstance() { return CurrentInstance<SoundDevicesManager>::peek() != nullptr; }

void SoundDevicesManager::startDiscovery() {
    systemLog(QStringLiteral("Searching for Sound Devices from virtual COM ports"));
    SerialReceiverScanner::startDiscovery();
}

SerialReceiverDevice* SoundDevicesManager::createDevice() { return new SoundDevicesDevice(); }

}  // namespace ks
