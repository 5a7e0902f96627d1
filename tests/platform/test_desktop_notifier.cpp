// Desktop notices: skipped without a session bus; over a private session bus
// a stand-in for the desktop's notification service receives the title, the
// text and the no-sound hint.
#include "platform/DesktopNotifier.h"
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// Stands in for the desktop's service: the class info gives its exported slots the interface name
// that callers address, and each call is kept for the test to inspect.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        QString app, title, text;
        QVariantMap hints;
    };
    QList<Notice> notices;

public slots:
    // Qt derives the D-Bus signature from these parameter types, so their number and order must
    // match the call. Unnamed ones are ignored. The returned id is the number of notices so far,
    // so it starts at 1.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int) {
        notices.append({app, summary, body, hints});
        return static_cast<uint>(notices.size());
    }
};

}  // namespace

TEST(DesktopNotifier, SkippedWithoutASessionBusDeliveredWithOne) {
    kstest::LogCapture log;
    const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Without an address, a bus could still be found through the runtime directory, so that is
    // pointed at nothing as well.
    qputenv("XDG_RUNTIME_DIR", "/nonexistent");
    EXPECT_FALSE(ks::DesktopNotifier::deliver("Serial Port Connected", "Serial Port ttyUSB0 was connected to this computer."));
    EXPECT_EQ(log.count("No desktop session bus; notice \"Serial Port Connected\" skipped"), 1);

    // A session bus of our own, and the notification service on it.
    QProcess daemon;
    // Staying in the foreground keeps the daemon our child, so terminate() reaches it; its address
    // comes as a line on standard output, which the test waits for.
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted(10000));
    ASSERT_TRUE(kstest::waitUntil([&] { return daemon.canReadLine(); }, 10000));
    const QString address = QString::fromLatin1(daemon.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLatin1());

    FakeNotifications service;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, "kt-notification-service");
        ASSERT_TRUE(bus.isConnected());
        // The object goes up before the name is claimed, so a caller that sees the name also finds
        // the object.
        ASSERT_TRUE(bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));
    }
    EXPECT_TRUE(ks::DesktopNotifier::deliver("Serial Port Disconnected", "Serial Port ttyUSB0 was disconnected from this computer."));
    // The call arrives asynchronously, so the test waits for it before reading the notice.
    ASSERT_TRUE(kstest::waitUntil([&] { return service.notices.size() == 1; }, 10000));
    EXPECT_EQ(service.notices[0].app, "Kestrune");
    EXPECT_EQ(service.notices[0].title, "Serial Port Disconnected");
    EXPECT_EQ(service.notices[0].text, "Serial Port ttyUSB0 was disconnected from this computer.");
    EXPECT_EQ(service.notices[0].hints.value("suppress-sound").toBool(), true);

    // The connection is kept by its name and outlives the handle above, so it is closed by name,
    // before the daemon stops.
    QDBusConnection::disconnectFromBus("kt-notification-service");
    daemon.terminate();
    daemon.waitForFinished(5000);
    qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
    // An address that was not set before is removed again rather than left as an empty value.
    if (savedAddress.isEmpty()) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

#include "test_desktop_notifier.moc"
