#pragma once
// A private session bus (dbus-daemon) with a stand-in for the desktop's
// notification service on it, so tests can read the notices the program
// posts. The program finds the bus through DBUS_SESSION_BUS_ADDRESS, which
// is set for the object's life and restored after.

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kstest {

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        QString app, title, text;
        QVariantMap hints;
    };
    QList<Notice> notices;

    FakeNotifications();
    ~FakeNotifications() override;
    bool ok() const { return ok_; }
    QStringList texts() const {
        QStringList out;
        for (const Notice& n : notices) out << n.title + ": " + n.text;
        return out;
    }

public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int) {
        notices.append({app, summary, body, hints});
        return static_cast<uint>(notices.size());
    }

private:
    static constexpr const char* kConnection = "kt-fake-notifications";
    QProcess daemon_;
    QByteArray savedAddress_;
    bool ok_ = false;
};

}  // namespace kstest
