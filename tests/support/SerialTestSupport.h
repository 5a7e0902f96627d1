#pragma once
// Set-up of the serial receiver tests: the program sees the ports a test
// lists (pty links), the scan's and the devices' start delays are short,
// the port list is polled often, and everything serial is torn down after.

#include "platform/SerialPort.h"
#include "support/FakeSerial.h"
#include "support/WirelessTestSupport.h"
#include "wireless/S3532Manager.h"
#include "wireless/SerialReceiverTiming.h"
#include "wireless/SoundDevicesManager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <memory>
#include <mutex>
#include <vector>

namespace kstest {

class SerialEnvironment : public WirelessEnvironment {
public:
    SerialEnvironment() {
        ks::SerialPortList::setProvider([this] {
            std::lock_guard lock(m_);
            return ports_;
        });
        ks::SerialReceiverTiming::scanDelayMs = 20;
        ks::SerialReceiverTiming::openDelayMs = 20;
        ks::SerialPortMonitor::pollMs = 50;
        // The port monitor's first look is at these ports: a fresh program.
        rebuildProgram();
    }
    ~SerialEnvironment() {
        dropProgram();  // the serial parts of this test go while its ports are still listed
        ks::SerialPortList::setProvider({});
        ks::SerialReceiverTiming::resetToDefaults();
        ks::SerialPortMonitor::pollMs = 1000;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void setPorts(QList<ks::SerialPortInfo> ports) {
        std::lock_guard lock(m_);
        ports_ = std::move(ports);
    }
    // A new pty pair listed as a port named name.
    PtyPair& addPty(const QString& name) {
        ptys_.push_back(std::make_unique<PtyPair>(name));
        PtyPair& p = *ptys_.back();
        std::lock_guard lock(m_);
        ports_.append({name, p.programEnd()});
        return p;
    }

private:
    std::mutex m_;
    QList<ks::SerialPortInfo> ports_;
    std::vector<std::unique_ptr<PtyPair>> ptys_;
};

// Records what a scanner tells the log sheet.
class ScanRecorder : public QObject, public ks::SerialScanDelegate {
public:
    QStringList lines;
    std::vector<float> progressValues;
    int completions = 0;
    void status(const QString& text) override { lines.append(text); }
    void progress(float p) override { progressValues.push_back(p); }
    void completed(ks::SerialReceiverScanner*) override { ++completions; }
};

}  // namespace kstest
