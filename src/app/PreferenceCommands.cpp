// The preferences as a whole: export to and import from a .kpf file, and
// clearing them on the way out.
#include "app/PreferenceCommands.h"

#include "app/Alerts.h"
#include "app/KestruneWindow.h"
#include "app/ViewController.h"
#include "audio/KSAudioEngine.h"
#include "core/PreferencesFile.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace ks {

PreferenceCommands::PreferenceCommands(ViewController& main) : main_(main) {}


// The alert returns the index of the button pressed, so 0 is Quit; with another answer the method
// returns before touching the store.
void PreferenceCommands::clearUserDefaultsAndQuit() {
    if (Alerts::current().alert(main_.window(), QString::fromUtf8(kClearPreferencesQuestion),
                                {QStringLiteral("Quit"), QStringLiteral("Cancel")}) != 0)
        return;
    UserDefaults& d = UserDefaults::standard();
    for (const QString& key : d.keys()) d.remove(key);
    // The removals are synchronized here because the program ends right after.
    d.synchronize();
    // Straight out: the quit path would store the show under "Settings" again.
    main_.audioEngine()->closeDevices();
    // exit() only asks the event loop to end with code 0: this method still returns to its caller
    // first, so the engine's devices are closed before this line.
    QCoreApplication::exit(0);
}

PlistValue PreferenceCommands::preferencesDictionary() { return preferences::exported(); }

void PreferenceCommands::exportPreferences() {
    // The dictionary is built before the file chooser opens, so the file holds the preferences as
    // they were when the command was given.
    const PlistValue prefs = preferencesDictionary();
    QString path = Alerts::current().saveFile(main_.window(), QStringLiteral("Export preferences"),
                                              QStringLiteral("Kestrune.kpf"), {QStringLiteral("kpf")});
    if (path.isEmpty()) return;
    // suffix() is the text after the last dot, compared with case: "desk" becomes "desk.kpf",
    // "desk.v2" becomes "desk.v2.kpf", and "desk.kpf" stays as it is.
    if (QFileInfo(path).suffix() != QLatin1String("kpf")) path += QStringLiteral(".kpf");
    QString error;
    if (!plist::writeFile(path, prefs, plist::Format::Xml, &error))
        systemLog(QStringLiteral("Preferences not written to %1: %2").arg(path, error));
}

void PreferenceCommands::importPreferences() {
    const QString path = Alerts::current().openFile(main_.window(), QStringLiteral("Import preferences"), QString(),
                                                    {QStringLiteral("kpf")});
    if (path.isEmpty()) return;
    QString error;
    const std::optional<PlistValue> prefs = plist::readFile(path, &error);
    // A file that can't be read and one whose root is not a dictionary end the same way: the log
    // gets the path, the operator gets an alert, and import() is not reached, so the stored
    // preferences stay as they were.
    if (!prefs || !prefs->isDictionary()) {
        systemLog(QStringLiteral("Preferences file %1 not read: %2").arg(path, error));
        Alerts::current().alert(main_.window(), QStringLiteral("Problem importing settings!"));
        return;
    }
    preferences::import(*prefs);
}

}  // namespace ks
