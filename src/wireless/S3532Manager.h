#pragma once
// The scanner of the Sennheiser 3532 serial buses: one S3532Device per
// usable serial port (see SerialReceiverScanner), and the bus address
// display of every receiver found.

#include "platform/CurrentInstance.h"
#include "wireless/SerialReceiverScanner.h"

namespace ks {

class S3532Manager : public SerialReceiverScanner {
    Q_OBJECT
public:
    static S3532Manager& sharedInstance();
    // Built by the program's owner (app/AppComposition), one per program.
    S3532Manager() = default;
    static bool hasSharedInstance();

    // Every found receiver shows its bus address / stops showing it.
    void showAddresses();
    void hideAddresses();

protected:
    SerialReceiverDevice* createDevice() override;

private:
};

}  // namespace ks
