#include "platform/DesktopNotifier.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace ks {

namespace {
// Whether a session bus can be there without starting one: asking the
// library for a bus that is not announced may launch a daemon of its own.
bool sessionBusAnnounced() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}
}  // namespace

bool DesktopNotifier::deliver(const QString& title, const QString& text) {
    if (!sessionBusAnnounced()) {
        systemLog(QStringLiteral("No desktop session bus; notice \"%1\" skipped").arg(title));
        return false;
    }
    // The bus the environment names now (a connection per address, so a
    // session bus that was replaced is not asked through the old one).
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QDBusConnection bus = address.isEmpty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(address, QStringLiteral("kestrune-session ") + address);
    if (!bus.isConnected()) {
        systemLog(QStringLiteral("No desktop session bus; notice \"%1\" skipped").arg(title));
        return false;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("/org/freedesktop/Notifications"),
                                                    QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("suppress-sound"), true);
    m << QString::fromLatin1(kAppName) << uint(0) << QString() << title << text << QStringList() << hints
      << int(-1);
    // Fire and forget: a missing service answers with an error nobody waits for.
    return bus.send(m);
}

}  // namespace ks
