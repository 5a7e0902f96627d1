/*
 * Hands out the machine's IPv4 addresses, one entry per address, from an installed provider or
 * else from QNetworkInterface. The provider sits behind one mutex, so it can be swapped while
 * other threads ask for the list. Separately, host addresses are turned into dotted text.
 */
#include "platform/NetworkInterfaces.h"

#include <QHostAddress>
#include <QMutex>
#include <QNetworkInterface>

namespace ks {

namespace {
QMutex g_mutex;
NetworkInterfaces::Provider& provider() {
    static NetworkInterfaces::Provider p;
    return p;
}
}  // namespace

QList<NetworkInterfaceInfo> NetworkInterfaces::current() {
    Provider p;
    {
        QMutexLocker lock(&g_mutex);
        // Copied under the lock and called after it is released, so a slow provider does not block
        // others and one that calls setProvider() cannot deadlock on the non-recursive mutex.
        p = provider();
    }
    return p ? p() : systemInterfaces();
}

void NetworkInterfaces::setProvider(Provider p) {
    QMutexLocker lock(&g_mutex);
    provider() = std::move(p);
}

QList<NetworkInterfaceInfo> NetworkInterfaces::systemInterfaces() {
    QList<NetworkInterfaceInfo> out;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : all) {
        if (!(iface.flags() & QNetworkInterface::IsUp)) continue;
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry& e : entries) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
            out.append({iface.name(), e.ip().toString(), e.netmask().toString()});
        }
    }
    return out;
}

QString dottedAddress(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) return address.toString();
    bool ok = false;
    quint32 v4 = address.toIPv4Address(&ok);
    if (ok) return QHostAddress(v4).toString();
    return address.toString();
}

}  // namespace ks
