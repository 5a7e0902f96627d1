/*
 * Gives the usable serial ports to devices of one receiver family and makes sure that scanners
 * take turns. startDiscovery draws a ticket and starts a delay; scanTime then either waits for a
 * scanner with a lower ticket or calls scan, which creates and starts the devices. They report
 * back through completedWithDevices, and the last report leads to finishScan, which tells the
 * delegate and wakes waiting scanners. The scanner list and the ticket counter are shared by all
 * instances without a lock, so everything has to stay on one thread.
 */
#include "wireless/SerialReceiverScanner.h"

#include "platform/DesktopNotifier.h"
#include "platform/Log.h"
#include "wireless/SerialReceiverTiming.h"

#include <QCoreApplication>

#include <algorithm>

namespace ks {

namespace {
// Rises with every startDiscovery call, so a scanner that is started again queues behind those
// already asked.
unsigned long long g_nextTicket = 1;

}  // namespace

std::vector<SerialReceiverScanner*>& SerialReceiverScanner::scanners() {
    static std::vector<SerialReceiverScanner*> all;
    return all;
}

SerialReceiverScanner::SerialReceiverScanner() {
    scanners().push_back(this);
    scanTimer_.setSingleShot(true);
    connect(&scanTimer_, &QTimer::timeout, this, &SerialReceiverScanner::scanTime);
    SerialPortMonitor& monitor = SerialPortMonitor::sharedInstance();
    connect(&monitor, &SerialPortMonitor::portsConnected, this, &SerialReceiverScanner::serialPortsWereConnected);
    connect(&monitor, &SerialPortMonitor::portsDisconnected, this,
            &SerialReceiverScanner::serialPortsWereDisconnected);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SerialReceiverScanner::appWillTerminate);
}

SerialReceiverScanner::~SerialReceiverScanner() {
    auto& all = scanners();
    // Leaving the list comes before the wake-up below; otherwise a waiting scanner would still
    // find this one's lower ticket and go on waiting.
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    stopDevices();
    // A scan waiting for this one goes ahead.
    for (SerialReceiverScanner* s : std::vector<SerialReceiverScanner*>(all))
        if (s->waiting_) s->scanTime();
}

// A null delegateObject switches reporting off, even when delegate itself is set.
void SerialReceiverScanner::setDelegate(SerialScanDelegate* delegate, QObject* delegateObject) {
    delegate_ = delegate;
    delegateObject_ = delegateObject;
}

bool SerialReceiverScanner::isBluetoothPort(const QString& name) {
    return name.contains(QStringLiteral("Bluetooth")) || name.startsWith(QStringLiteral("rfcomm"));
}

void SerialReceiverScanner::startDiscovery() {
    scanning_ = true;
    waiting_ = false;
    ticket_ = g_nextTicket++;
    scanTimer_.start(SerialReceiverTiming::scanDelayMs);
}

void SerialReceiverScanner::scanTime() {
    waiting_ = false;
    // Wake-ups from other scanners can arrive during the delay; the timer's own timeout then
    // brings the scan here again. A single-shot QTimer is already inactive when it fires.
    if (!scanning_ || scanTimer_.isActive()) return;
    for (SerialReceiverScanner* other : scanners()) {
        // Only a lower ticket blocks, so two scanners cannot wait for each other. Of tickets 7 and
        // 8, 7 runs first, even if it is still in its delay.
        if (other != this && other->scanning_ && other->ticket_ < ticket_) {
            waiting_ = true;  // goes on when that scan is over
            return;
        }
    }
    scan();
}

void SerialReceiverScanner::stopDevices() {
    for (SerialReceiverDevice* d : serialDevices_) {
        // Cleared before stop(), so a report made while stopping cannot reach completedWithDevices
        // and change the list under this loop.
        d->delegate = nullptr;
        d->stop();
        d->deleteLater();
    }
    serialDevices_.clear();
}

void SerialReceiverScanner::scan() {
    // Closes the ports this scanner still holds, so that the inUse test below does not skip them.
    stopDevices();
    portCount_ = 0;
    portsCompleted_ = 0;
    for (const SerialPortInfo& port : SerialPortList::available()) {
        if (isBluetoothPort(port.name)) continue;
        if (SerialPort::inUse(port.name)) {
            status(QStringLiteral("Serial port %1 is in use").arg(port.name));
            continue;
        }
        status(QStringLiteral("Found serial port %1").arg(port.name));
        SerialReceiverDevice* d = createDevice();
        d->setParent(this);
        d->delegate = this;
        // The device opens its port later, and the counting depends on that: a report during this
        // loop would be compared with an unfinished portCount_.
        d->startDiscoveryFromPort(port);
        serialDevices_.push_back(d);
        ++portCount_;
    }
    // Without devices no report would ever come to end the scan.
    if (portCount_ == 0) {
        status(QStringLiteral("NO serial port found"));
        finishScan();
    }
}

void SerialReceiverScanner::finishScan() {
    // The flags are cleared before anyone is told, so the delegate may start a new scan from
    // completed(). Its higher ticket puts it behind scanners already waiting.
    scanning_ = false;
    waiting_ = false;
    if (SerialScanDelegate* d = delegate()) d->completed(this);
    for (SerialReceiverScanner* s : std::vector<SerialReceiverScanner*>(scanners()))
        if (s != this && s->waiting_) s->scanTime();
}

void SerialReceiverScanner::status(const QString& text) {
    if (SerialScanDelegate* d = delegate()) d->status(text);
}

void SerialReceiverScanner::progress(float p) {
    if (SerialScanDelegate* d = delegate()) d->progress(p);
}

void SerialReceiverScanner::completedWithDevices(int count, SerialReceiverDevice* device) {
    if (count == 0) {
        auto it = std::find(serialDevices_.begin(), serialDevices_.end(), device);
        if (it != serialDevices_.end()) {
            serialDevices_.erase(it);
            device->delegate = nullptr;
            // Deleted later because the device itself is making this call.
            device->deleteLater();
        }
    }
    ++portsCompleted_;
    // Ports count whether or not receivers were found: with three ports, one of them empty, the
    // third report ends the scan and two devices stay in the list. The scanning_ test ignores
    // reports that come after the end.
    if (portsCompleted_ == portCount_ && scanning_) finishScan();
}

void SerialReceiverScanner::serialPortsWereConnected(const QList<SerialPortInfo>& ports) {
    systemLog(QStringLiteral("Ports were connected: %1").arg(serialPortNames(ports)));
    // postUserNotificationForConnectedPorts
    for (const SerialPortInfo& p : ports)
        DesktopNotifier::deliver(tr("Serial Port Connected"), tr("Serial Port %1 was connected to this computer.").arg(p.name));
}

void SerialReceiverScanner::serialPortsWereDisconnected(const QList<SerialPortInfo>& ports) {
    systemLog(QStringLiteral("Ports were disconnected: %1").arg(serialPortNames(ports)));
    for (const SerialPortInfo& p : ports)
        DesktopNotifier::deliver(tr("Serial Port Disconnected"),
                                 tr("Serial Port %1 was disconnected from this computer.").arg(p.name));
    // A scan still in its delay or waiting its turn has not created its devices yet, so it is left
    // to run later.
    const bool wasScanning = scanning_ && !scanTimer_.isActive() && !waiting_;
    stopDevices();
    // A scan whose devices were stopped is over: the sheet and a waiting
    // scan of the other family must not wait for reports that never come.
    if (wasScanning) finishScan();
}

void SerialReceiverScanner::appWillTerminate() { stopDevices(); }

}  // namespace ks
