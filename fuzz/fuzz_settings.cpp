// The settings file (defaults.plist) as the program reads it at start: the
// store reads the file (an unreadable one is moved aside and the store
// starts empty), then each reader takes its keys as at start-up: the
// preferences ("UserSettings"), the colours, the performers ("players"), the
// receiver list ("UserIPS"), the chat's display settings and macros
// ("chatSettings", "CB n") and the start-up window's keys. Whatever was
// read, the store writes a file it reads back the same.
#include "FuzzSupport.h"

#include "chat/ChatSupport.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "performers/PlayerManager.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "wireless/ReceiverAddressList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    ks::UserDefaults::resetStandard();
    const QString path = ks::UserDefaults::standardPath();
    QDir folder = QFileInfo(path).absoluteDir();
    folder.removeRecursively();
    QDir().mkpath(folder.path());
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            abort();
    }

    ks::UserDefaults& store = ks::UserDefaults::standard();
    ks::UserSettingsManager settings;
    settings.loadStored(store.value(QString::fromLatin1(ks::UserSettingsManager::kDefaultsKey)));
    (void)settings.getSettings();
    ks::ColorHelper::sharedInstance().updateColors();
    for (int g = 0; g < ks::ColorHelper::kGroupCount; ++g) (void)ks::ColorHelper::colorForGroup(g);
    (void)ks::ColorHelper::lineThickness();
    ks::PlayerManager::sharedInstance().reloadFromUserDefaults();
    for (const auto& p : ks::PlayerManager::sharedInstance().players()) (void)p->displayName();
    const ks::PlistValue ips = store.value(QStringLiteral("UserIPS"));
    if (!ips.isNull()) (void)ks::addresslist::fromPlist(ips);
    (void)ks::chat::DisplaySettings::load();
    for (int n = 1; n <= 12; ++n) (void)store.stringValue(QStringLiteral("CB %1").arg(n));
    (void)store.stringValue(QStringLiteral("PreviousShowFile"));
    (void)store.stringValue(QStringLiteral("InputDeviceUID"));
    (void)store.boolValue(QStringLiteral("autoLaunch"));
    (void)store.intValue(QStringLiteral("autoLaunchTime"));
    (void)store.realValue(QStringLiteral("horizontalZoom"));

    // A change makes the store write the whole file; it reads back the same.
    store.setValue(QStringLiteral("fuzzWritten"), ks::PlistValue::integer(1));
    if (!store.synchronize()) return 0;  // an unreadable file could not be moved aside
    const auto back = ks::plist::readFile(path);
    if (!back || !back->isDictionary() || !(back->value(QStringLiteral("fuzzWritten")) == ks::PlistValue::integer(1)))
        abort();
    // Compared as written (a NaN is not equal to itself, its text is).
    for (const QString& key : store.keys())
        if (ks::plist::toXml(back->value(key)) != ks::plist::toXml(store.value(key))) abort();
    ks::PlayerManager::sharedInstance().players().clear();
    return 0;
}
