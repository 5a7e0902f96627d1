/*
 * Stores a widget's geometry as a data value in the user defaults and applies it again under the
 * same name.
 */
#include "app/WindowFrame.h"

#include "core/WindowPlacement.h"
#include "platform/UserDefaults.h"

#include <QWidget>

namespace ks {

bool restoreWindowFrame(QWidget* window, const QString& autosaveName, UserDefaults& defaults) {
    const PlistValue v = defaults.value(autosaveName);
    if (!v.isData() || v.toData().isEmpty()) return false;
    const bool restored = window->restoreGeometry(v.toData());
    // Screens may differ from those at saving time, so a frame that was applied is checked again.
    if (restored) keepOnScreen(window);
    return restored;
}

void saveWindowFrame(const QWidget* window, const QString& autosaveName, UserDefaults& defaults) {
    defaults.setValue(autosaveName, PlistValue::data(window->saveGeometry()));
}

}  // namespace ks
