/*
 * Keeps a dictionary of settings in memory and mirrors it to a property list file. Changes mark
 * the store dirty and start a short timer, so a burst of them costs one write; quitting and
 * destruction write whatever is left. A file that cannot be read is moved aside, never
 * overwritten. All writing goes through synchronize().
 */
#include "platform/UserDefaults.h"

#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace ks {

namespace {
std::unique_ptr<UserDefaults>& standardStore() {
    static std::unique_ptr<UserDefaults> store;
    return store;
}
}  // namespace

QString UserDefaults::standardPath() {
    // A variable that is set but empty counts as unset.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::homePath() + "/.config";
    return base + "/kestrune/defaults.plist";
}

UserDefaults& UserDefaults::standard() {
    auto& s = standardStore();
    if (!s) s = std::make_unique<UserDefaults>(standardPath());
    return *s;
}

// Destroying the store writes pending changes first. References obtained from standard() are dead
// afterwards; the next call loads the file again.
void UserDefaults::resetStandard() { standardStore().reset(); }

UserDefaults::UserDefaults(const QString& path, QObject* parent) : QObject(parent), path_(path) {
    dict_ = PlistValue::dictionary();
    writeTimer_.setSingleShot(true);
    writeTimer_.setInterval(kWriteDelayMs);
    connect(&writeTimer_, &QTimer::timeout, this, [this] { synchronize(); });
    // The shared store is a static that outlives the application object, so pending changes are
    // written at quit rather than at static destruction.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { synchronize(); });
    load();
}

UserDefaults::~UserDefaults() { synchronize(); }

void UserDefaults::load() {
    // A missing file is normal on a first start and leaves the store empty and writable.
    if (!QFile::exists(path_)) return;
    QString err;
    auto v = plist::readFile(path_, &err);
    if (v && v->isDictionary()) {
        dict_ = *v;
        return;
    }
    // Keep the unreadable file for the user under a name of its own; start
    // with empty defaults. If it cannot be moved aside, the store is never
    // written, so the file is not overwritten.
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    QString aside = path_ + ".unreadable-" + stamp;
    // If the name with the time stamp is taken, "-2", "-3" and so on up to "-999" are tried. The
    // exists() test below covers the case that all are taken.
    for (int n = 2; QFile::exists(aside) && n < 1000; ++n) aside = path_ + ".unreadable-" + stamp + "-" + QString::number(n);
    const QString why = v ? QString("root is not a dictionary") : err;
    if (!QFile::exists(aside) && QFile::rename(path_, aside)) {
        systemLog(QString("Could not read user defaults %1 (%2); kept as %3").arg(path_, why, aside));
    } else {
        writable_ = false;
        systemLog(QString("Could not read user defaults %1 (%2) nor move it aside; changes will not be saved")
                      .arg(path_, why));
    }
}

PlistValue UserDefaults::value(const QString& key) const { return dict_.value(key); }
bool UserDefaults::contains(const QString& key) const { return dict_.contains(key); }
QStringList UserDefaults::keys() const { return dict_.keys(); }

void UserDefaults::setValue(const QString& key, const PlistValue& value) {
    // A null value removes the key, so the dictionary given to the file writer gets no null from
    // here.
    if (value.isNull()) {
        remove(key);
        return;
    }
    dict_.insert(key, value);
    scheduleWrite();
}

void UserDefaults::remove(const QString& key) {
    if (dict_.remove(key)) scheduleWrite();
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const { return value(key).toBool(fallback); }
int64_t UserDefaults::intValue(const QString& key, int64_t fallback) const { return value(key).toInt(fallback); }
double UserDefaults::realValue(const QString& key, double fallback) const { return value(key).toReal(fallback); }
QString UserDefaults::stringValue(const QString& key, const QString& fallback) const {
    return value(key).toString(fallback);
}

void UserDefaults::scheduleWrite() {
    dirty_ = true;
    // Starting a running timer sets it back, so the write comes kWriteDelayMs after the last
    // change. Without an application there is no event loop to fire it, and the write waits for
    // synchronize() or the destructor.
    if (QCoreApplication::instance()) writeTimer_.start();
}

// True means nothing is left to save. After a failure dirty_ stays set, so the next change,
// quitting or destruction tries again.
bool UserDefaults::synchronize() {
    writeTimer_.stop();
    if (!dirty_) return true;
    if (!writable_) return false;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QString err;
    if (!plist::writeFile(path_, dict_, plist::Format::Xml, &err)) {
        systemLog(QString("Could not write user defaults %1: %2").arg(path_, err));
        return false;
    }
    dirty_ = false;
    return true;
}

}  // namespace ks
