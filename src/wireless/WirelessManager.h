#pragma once
// The receiver manager: the single owner of the receiver table (receiver
// name -> record), the operator's address list, the local IPv4 interfaces,
// the port-53212 sockets of the Sennheiser G3 family, one handler per network
// receiver family, the demo receiver and the 10 s discovery cycle.
// Built by the program's owner at start (also in client mode, where discovery never starts).
// Main thread only.

#include "platform/CurrentInstance.h"
#include "platform/NetworkInterfaces.h"
#include "wireless/ReceiverAddressList.h"
#include "wireless/WirelessDevice.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

namespace ks {

class EMHandler;
class ReceiverFamilyHandler;
class S1046Handler;
class SonyHandler;
class Wisycom980Handler;
class WisycomHandler;
class ShureHandler;
class UHFRHandler;
class UdpSocket;

class WirelessManager : public QObject {
    Q_OBJECT
public:
    // The program's manager (built by the program's owner).
    static WirelessManager& sharedInstance();
    // Built by the program's owner (app/AppComposition), one per program.
    WirelessManager();
    ~WirelessManager() override;
    static bool hasSharedInstance();
    // Ends the manager (at quit, and between tests): records, handlers and sockets go.

    // --- The receiver table ---
    using DeviceTable = std::map<QString, std::unique_ptr<WirelessDevice>>;
    // Iteration order (fixed): by name, in code-unit order.
    const DeviceTable& devices() const { return devices_; }
    // Names are cut to kMaxNameLength characters here as in addDevice().
    WirelessDevice* device(const QString& name) const;
    // Stores the record under its name (a record already there is replaced)
    // and returns it. Replies from anyone on the network create records, so
    // the table is bounded: a name longer than kMaxNameLength characters is
    // cut (with a log line), and a new record beyond kMaxDevices records is
    // not stored (nullptr, with a log line while the table stays full).
    WirelessDevice* addDevice(std::unique_ptr<WirelessDevice> record);
    bool removeDevice(const QString& name);
    static constexpr size_t kMaxDevices = 1024;
    static constexpr qsizetype kMaxNameLength = 64;
    // Every record's name, sorted case-insensitively in the user's locale.
    QStringList deviceNames() const;
    // The record of an address and channel (exact texts); with several, the
    // last in iteration order.
    WirelessDevice* getDevice(const QString& ip, const QString& channel) const;

    // --- The address list (edited in place by the address-list editor) ---
    ReceiverAddressList& deviceIPs() { return deviceIPs_; }
    const ReceiverAddressList& deviceIPs() const { return deviceIPs_; }
    // Stores the list under "UserIPS" and writes the defaults at once.
    void saveDeviceIPs();

    // --- Interfaces and the G3 sockets ---
    // As read once at creation.
    const QList<NetworkInterfaceInfo>& interfaces() const { return interfaces_; }
    static QList<NetworkInterfaceInfo> enumerateAndGetDetailsOfAllNetworkInterfaces();
    // Keys "address:53212".
    const QMap<QString, UdpSocket*>& sockets() const { return sockets_; }
    // Sends text to address:port from every G3 socket whose local address has
    // the target's first 7 characters (every one for "224.0.0.251").
    void sendUDPData(const QString& address, quint16 port, const QString& message);
    // A datagram on one of the G3 sockets (public for tests).
    void handleG3Datagram(const QByteArray& data, const QString& sender, UdpSocket* socket);

    // --- Discovery ---
    // One pass now, then every 10 s; a second call does nothing.
    void startDiscovery();
    bool discoveryStarted() const { return discoveryTimer_ != nullptr; }
    // One pass: drop records unseen for more than 15 s, ask the G3 addresses
    // for their names, and let every handler (re)connect.
    void doDiscovery();
    static constexpr double kTimeoutSeconds = 15.0;

    // --- Family handlers, in creation (and discovery) order ---
    const std::vector<ReceiverFamilyHandler*>& handlers() const { return handlerOrder_; }
    ShureHandler* shureHandler() const { return shureHandler_; }
    UHFRHandler* uhfrHandler() const { return uhfrHandler_; }
    EMHandler* emHandler() const { return emHandler_; }
    WisycomHandler* wisycomHandler() const { return wisycomHandler_; }
    SonyHandler* sonyHandler() const { return sonyHandler_; }
    S1046Handler* s1046Handler() const { return s1046Handler_; }
    Wisycom980Handler* wisycom980Handler() const { return wisycom980Handler_; }

    static QString demoReceiverName() { return QStringLiteral("Virtual demo receiver 1"); }

private:
    template <class H>
    H* addHandler();
    void createG3Sockets();
    void createDemoReceiver();

    DeviceTable devices_;
    bool tableFullLogged_ = false;
    ReceiverAddressList deviceIPs_;
    QList<NetworkInterfaceInfo> interfaces_;
    QMap<QString, UdpSocket*> sockets_;
    std::vector<std::unique_ptr<ReceiverFamilyHandler>> handlers_;
    std::vector<ReceiverFamilyHandler*> handlerOrder_;
    ShureHandler* shureHandler_ = nullptr;
    UHFRHandler* uhfrHandler_ = nullptr;
    EMHandler* emHandler_ = nullptr;
    WisycomHandler* wisycomHandler_ = nullptr;
    SonyHandler* sonyHandler_ = nullptr;
    S1046Handler* s1046Handler_ = nullptr;
    Wisycom980Handler* wisycom980Handler_ = nullptr;
    QTimer* discoveryTimer_ = nullptr;
};

}  // namespace ks
