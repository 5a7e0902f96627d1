#pragma once
// What the two serial receiver families share: one device object serves one
// serial port, finds the receivers on it, reports its discovery to its
// delegate (the family's scanner) and keeps polling until stop().

#include "platform/SerialPort.h"

#include <QObject>
#include <QString>

namespace ks {

class SerialReceiverDevice;

// Told about a device's discovery, on the main thread.
class SerialReceiverDeviceDelegate {
public:
    virtual ~SerialReceiverDeviceDelegate() = default;
    virtual void status(const QString& text) = 0;
    virtual void progress(float p) = 0;
    // The discovery of this device's port is over; count receivers were found.
    virtual void completedWithDevices(int count, SerialReceiverDevice* device) = 0;
};

class SerialReceiverDevice : public QObject {
    Q_OBJECT
public:
    explicit SerialReceiverDevice(QObject* parent = nullptr) : QObject(parent) {}
    ~SerialReceiverDevice() override = default;

    SerialReceiverDeviceDelegate* delegate = nullptr;

    // Keeps the port and opens it a moment later (the family's line settings).
    virtual void startDiscoveryFromPort(const SerialPortInfo& port) = 0;
    // Ends the device's work: its timers stop and the port closes; nothing
    // it receives afterwards has any effect.
    virtual void stop() = 0;

    SerialPort* serialPort() const { return serialPort_; }
    QString portName() const { return portInfo_.name; }

protected:
    SerialPortInfo portInfo_;
    SerialPort* serialPort_ = nullptr;  // a child of this object
};

}  // namespace ks
