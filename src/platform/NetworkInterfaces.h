#pragma once
// The local IPv4 interfaces with their addresses and netmasks. Read from the
// system (QNetworkInterface) unless a provider is installed; tests install one
// to place the program on 127.0.0.x addresses.

#include <QList>
#include <QString>

#include <functional>

class QHostAddress;

namespace ks {

struct NetworkInterfaceInfo {
    QString name;     // interface name, e.g. "eth0"
    QString address;  // dotted IPv4 address
    QString netmask;  // dotted IPv4 netmask
    bool operator==(const NetworkInterfaceInfo&) const = default;
};

class NetworkInterfaces {
public:
    using Provider = std::function<QList<NetworkInterfaceInfo>()>;

    // Every IPv4 address of every interface that is up, in the system's
    // order, loopback included.
    static QList<NetworkInterfaceInfo> current();
    // An empty provider returns to the system's list.
    static void setProvider(Provider provider);
    static QList<NetworkInterfaceInfo> systemInterfaces();
};

// A host address as dotted IPv4 text; IPv4-mapped IPv6 forms ("::ffff:a.b.c.d")
// become their IPv4 form, other IPv6 addresses keep their own text.
QString dottedAddress(const QHostAddress& address);

}  // namespace ks
