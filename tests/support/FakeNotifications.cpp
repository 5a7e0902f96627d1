/*
 * Runs a private D-Bus daemon, points the process's session bus variable at it and claims the
 * notification service's name there, so posted notices end up in a list. If the daemon fails to
 * start or prints no address, the variable stays untouched and ok() is false.
 */
#include "support/FakeNotifications.h"

namespace kstest {

FakeNotifications::FakeNotifications() {
    savedAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(10000)) return;
    if (!waitUntil([&] { return daemon_.canReadLine(); }, 10000)) return;
    const QString address = QString::fromLatin1(daemon_.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLatin1());
    QDBusConnection bus = QDBusConnection::connectToBus(address, kConnection);
    // The object is registered before the name, so whoever sees the service appear can already
    // call it.
    ok_ = bus.isConnected() &&
          bus.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots) &&
          bus.registerService("org.freedesktop.Notifications");
}

FakeNotifications::~FakeNotifications() {
    QDBusConnection::disconnectFromBus(kConnection);
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    if (savedAddress_.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_);
}

}  // namespace kstest
