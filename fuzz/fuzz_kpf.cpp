// Preferences files (.kpf) as File > Import Preferences takes them: the
// property list read, then each part through its store's checked import.
// What was taken is then read as the program reads it, and exported: the
// exported file imported again gives the same preferences.
#include "FuzzSupport.h"

#include "core/ColorHelper.h"
#include "core/PreferencesFile.h"
#include "core/UserSettingsManager.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    // Each input starts from the defaults and an empty store.
    ks::UserDefaults& store = ks::UserDefaults::standard();
    for (const QString& key : store.keys()) store.remove(key);
    ks::UserSettingsManager::sharedInstance().applyDefaults();

    const auto prefs = ks::plist::parse(ks::fuzz::bytes(data, size));
    if (!prefs || !prefs->isDictionary()) return 0;
    ks::preferences::import(*prefs);

    ks::ColorHelper::sharedInstance().updateColors();
    for (int g = 0; g < ks::ColorHelper::kGroupCount; ++g) (void)ks::ColorHelper::colorForGroup(g);
    (void)ks::ColorHelper::lineThickness();
    (void)ks::ColorHelper::colorForChannelStripBorder();

    const ks::PlistValue exported = ks::preferences::exported();
    const QByteArray file = ks::plist::toXml(exported);
    if (file.isEmpty()) abort();
    const auto again = ks::plist::parse(file);
    if (!again || !(*again == exported)) abort();
    ks::preferences::import(*again);
    if (!(ks::preferences::exported() == exported)) abort();
    return 0;
}
