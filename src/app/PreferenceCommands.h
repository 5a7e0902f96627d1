#pragma once
// One job: the stored preferences as a whole, the menu commands on them:
// export to and import from a preferences file (".kpf": "general", "chat"
// and "color"), and clearing them all on the way out.

#include "platform/PlistValue.h"

namespace ks {

class ViewController;

class PreferenceCommands {
public:
    // Alerts and file choosers open over main's window.
    explicit PreferenceCommands(ViewController& main);

    // Asks, then removes every stored preference and ends the program.
    void clearUserDefaultsAndQuit();
    static constexpr const char* kClearPreferencesQuestion =
        "Are you sure you want to clear user preferences and quit? This also clears the players and wireless IP "
        "addresses. Please make sure they are saved as a file first.";
    void exportPreferences();
    void importPreferences();
    static PlistValue preferencesDictionary();

private:
    ViewController& main_;
};

}  // namespace ks
