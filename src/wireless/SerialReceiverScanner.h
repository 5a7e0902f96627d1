#pragma once
// The scan of the computer's serial ports for one serial receiver family
// (S3532Manager, SoundDevicesManager): each scan gives every usable port a
// device of the family, passes the devices' status lines and progress on to
// the discovery log sheet and tells it when every port has reported. The
// scanner follows ports appearing and vanishing (a desktop notice for each;
// a vanished port stops every device of the scanner) and stops its devices
// when the program ends.
//
// Sharing the ports: Qt opens a port exclusively, so a port serves one
// family at a time. A scan skips ports that a device of the other family
// holds open, and when both scanners are asked to scan, the later one waits
// until the earlier one's scan is over; by then every port where the earlier
// family found nothing is closed again and free for the later one.
// Main thread only.

#include "platform/SerialPort.h"
#include "wireless/SerialReceiverDevice.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace ks {

class SerialReceiverScanner;

// The discovery log sheet, as a scanner talks to it.
class SerialScanDelegate {
public:
    virtual ~SerialScanDelegate() = default;
    virtual void status(const QString& text) = 0;
    virtual void progress(float p) = 0;
    // Every port of the scan has reported (or no port was usable).
    virtual void completed(SerialReceiverScanner* scanner) = 0;
};

class SerialReceiverScanner : public QObject, public SerialReceiverDeviceDelegate {
    Q_OBJECT
public:
    ~SerialReceiverScanner() override;

    // The log sheet while it is open (held weakly: a sheet that went is no delegate).
    void setDelegate(SerialScanDelegate* delegate, QObject* delegateObject);
    SerialScanDelegate* delegate() const { return delegateObject_ ? delegate_ : nullptr; }

    // A scan starts 1.0 s from now (after another family's scan when one runs).
    void startDiscovery();
    bool scanning() const { return scanning_; }
    bool waiting() const { return waiting_; }

    const std::vector<SerialReceiverDevice*>& serialDevices() const { return serialDevices_; }
    int portCount() const { return portCount_; }
    int portsCompleted() const { return portsCompleted_; }

    // Ports whose names mark them as Bluetooth links (rfcomm on Linux) are not scanned.
    static bool isBluetoothPort(const QString& name);

    // SerialReceiverDeviceDelegate
    void status(const QString& text) override;
    void progress(float p) override;
    void completedWithDevices(int count, SerialReceiverDevice* device) override;

protected:
    SerialReceiverScanner();
    virtual SerialReceiverDevice* createDevice() = 0;

private:
    void scanTime();
    void scan();
    void stopDevices();
    void finishScan();
    void serialPortsWereConnected(const QList<SerialPortInfo>& ports);
    void serialPortsWereDisconnected(const QList<SerialPortInfo>& ports);
    void appWillTerminate();
    static std::vector<SerialReceiverScanner*>& scanners();

    std::vector<SerialReceiverDevice*> serialDevices_;
    int portCount_ = 0;
    int portsCompleted_ = 0;
    SerialScanDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateObject_;
    bool scanning_ = false;      // from startDiscovery until every port reported
    bool waiting_ = false;       // its time came while an earlier scan ran
    unsigned long long ticket_ = 0;  // order of the startDiscovery calls
    QTimer scanTimer_;
};

}  // namespace ks
