#pragma once
// The scanner of the Sound Devices receivers: one SoundDevicesDevice per
// usable serial port (see SerialReceiverScanner).

#include "wireless/SerialReceiverScanner.h"

namespace ks {

class SoundDevicesManager : public SerialReceiverScanner {
    Q_OBJECT
public:
    static SoundDevicesManager& sharedInstance();
    static bool hasSharedInstance();
    static void destroySharedInstance();

    // Logs the search, then scans as every scanner does.
    void startDiscovery();

protected:
    SerialReceiverDevice* createDevice() override;

private:
    SoundDevicesManager() = default;
};

}  // namespace ks
