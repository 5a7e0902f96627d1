#pragma once
// The scanner of the Sound Devices receivers: one SoundDevicesDevice per
// usable serial port (see SerialReceiverScanner).

#include "platform/CurrentInstance.h"
#include "wireless/SerialReceiverScanner.h"

namespace ks {

class SoundDevicesManager : public SerialReceiverScanner {
    Q_OBJECT
public:
    static SoundDevicesManager& sharedInstance();
    // Built by the program's owner (app/AppComposition), one per program.
    SoundDevicesManager() = default;
    static bool hasSharedInstance();

    // Logs the search, then scans as every scanner does.
    void startDiscovery();

protected:
    SerialReceiverDevice* createDevice() override;

private:
};

}  // namespace ks
