// Serial receiver replies: the Sennheiser 3532 rack's reply bytes (corrected,
// then parsed) and the Sound Devices receivers' text replies of every kind.
#include "FuzzReceivers.h"

#include "platform/SerialPort.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Keep other headers above this line, where the redefinition cannot change them; only the two
// device headers are meant to be read with it.
#define private public
#include "wireless/S3532Device.h"
#include "wireless/SoundDevicesDevice.h"
#undef private

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)ks::fuzz::receivers();
    // Both devices are made once and never freed, so what one input leaves in them is still there
    // for the next.
    static auto* rack = new ks::S3532Device;
    static auto* sd = new ks::SoundDevicesDevice;
    const QByteArray input = ks::fuzz::bytes(data, size);
    // Latin-1 maps each byte to one character, so no byte is replaced or merged: 0xFF arrives as
    // U+00FF.
    const QString text = QString::fromLatin1(input);
    (void)ks::S3532Device::corrected(input);
    rack->parse(input);
    (void)ks::SoundDevicesDevice::superslotResponse(input);
    (void)ks::SoundDevicesDevice::channelResponse(input);
    (void)ks::SoundDevicesDevice::paramResponse(input, QStringLiteral("rf"));
    (void)ks::SoundDevicesDevice::readInt(text);
    (void)ks::SoundDevicesDevice::readSingle(text);
    (void)ks::SoundDevicesDevice::readDouble(text);
    (void)ks::SoundDevicesDevice::readQuadrum(text);
    // Walks the tags by number, so a reply kind numbered outside TagSuperslot to TagQuadrum is not
    // reached here.
    for (int tag = ks::SoundDevicesDevice::TagSuperslot; tag <= ks::SoundDevicesDevice::TagQuadrum; ++tag)
        sd->readValues(tag, text);
    return 0;
}
