/*
 * Joins the settings stores into one dictionary and hands the parts of such a dictionary back to
 * them.
 */
#include "core/PreferencesFile.h"

#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"

namespace ks::preferences {

PlistValue exported() {
    // The general part comes from the live fields, so it includes changes that haven't been saved
    // yet.
    return PlistValue::dictionary({{"color", ColorHelper::getColorSettings()},
                                   {"chat", UserSettingsManager::sharedInstance().getChatSettings()},
                                   {"general", UserSettingsManager::sharedInstance().getSettings()}});
}

void import(const PlistValue& prefs) {
    if (!prefs.isDictionary()) return;
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    if (const PlistValue* chat = prefs.find("chat")) settings.setChatSettings(*chat);
    // This changes the settings in memory only; keeping them takes a later saveSettings().
    if (const PlistValue* general = prefs.find("general")) settings.setSettings(*general);
    if (const PlistValue* color = prefs.find("color")) ColorHelper::setColorSettings(*color);
}

}  // namespace ks::preferences
