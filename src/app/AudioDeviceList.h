#pragma once
// The audio devices the device window offers. On JACK a device is a client
// that owns physical ports: its capture ports are input channels, its
// playback ports output channels, and its client name is both identifier and
// name. The engine supplies the list; tests supply their own.

#include <QList>
#include <QString>

#include <functional>

namespace ks {

struct AudioDeviceRecord {
    QString uid;   // identifier
    QString name;  // shown name
    int inputChannels = 0;
    int outputChannels = 0;
    double sampleRate = 0;  // Hz
};

// Called each time the window needs the present devices.
using AudioDeviceSource = std::function<QList<AudioDeviceRecord>()>;

}  // namespace ks
