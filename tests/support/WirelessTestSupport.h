#pragma once
// Set-up shared by the receiver tests: the program sees a made-up interface
// list on loopback (127.0.0.1 plus 127.0.0.2), its own sockets take ports the
// system chooses, the receivers' ports are those of the fakes, intervals are
// the real ones unless a test shortens them, and the log is captured.

#include "support/TestProgram.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NetworkInterfaces.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessManager.h"
#include "wireless/WirelessServices.h"

#include <QStringList>

#include <mutex>

namespace kstest {

// Collects system log lines while alive.
class LogCapture {
public:
    LogCapture() {
        ks::setSystemLogSink([this](const QString& line) {
            std::lock_guard lock(m_);
            lines_.append(line);
        });
    }
    ~LogCapture() { ks::setSystemLogSink({}); }
    QStringList lines() const {
        std::lock_guard lock(m_);
        return lines_;
    }
    int count(const QString& line) const { return static_cast<int>(lines().count(line)); }
    int countContaining(const QString& part) const {
        int n = 0;
        for (const QString& l : lines()) n += l.contains(part);
        return n;
    }
    void clear() {
        std::lock_guard lock(m_);
        lines_.clear();
    }

private:
    mutable std::mutex m_;
    QStringList lines_;
};

// The local interfaces the receiver code sees in tests.
inline QList<ks::NetworkInterfaceInfo> testInterfaces() {
    return {{QStringLiteral("lo"), QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0")},
            {QStringLiteral("kt0"), QStringLiteral("127.0.0.2"), QStringLiteral("255.0.0.0")}};
}

class WirelessEnvironment {
public:
    explicit WirelessEnvironment(QList<ks::NetworkInterfaceInfo> interfaces = testInterfaces()) {
        ks::NetworkInterfaces::setProvider([interfaces] { return interfaces; });
        ks::WirelessPorts::g3Local = 0;
        ks::WirelessPorts::uhfrLocal = 0;
        ks::WirelessPorts::s6000Local = 0;
        ks::WirelessPorts::s9000Local = 0;
        // Nothing listens here unless a test says so.
        ks::WirelessPorts::g3Receiver = 9;
        ks::WirelessPorts::uhfrReceiver = 9;
        ks::WirelessPorts::shureTcp = 9;
        ks::WirelessPorts::lectrosonicsTcp = 9;
        ks::WirelessPorts::beyerTcp = 9;
        ks::WirelessPorts::s6000Receiver = 9;
        ks::WirelessPorts::s9000Receiver = 9;
        ks::WirelessPorts::emLocal = 0;
        ks::WirelessPorts::emReceiver = ks::WirelessPorts::sonyUdp = 9;
        ks::WirelessPorts::wisycomTcp = ks::WirelessPorts::s1046Tcp = ks::WirelessPorts::sonyTcp = 9;
        // The receivers are made with these interfaces and ports: a fresh program.
        rebuildProgram();
    }
    ~WirelessEnvironment() {
        dropProgram();  // the receivers of this test go before their interfaces
        ks::NetworkInterfaces::setProvider({});
        ks::WirelessPorts::resetToDefaults();
        ks::WirelessTiming::resetToDefaults();
        ks::WirelessServices::stripForReceiver = {};
        ks::Clock::setManualTime(std::nullopt);
    }
    ks::WirelessManager& manager() { return ks::WirelessManager::sharedInstance(); }
    LogCapture log;
};

}  // namespace kstest
