#include "app/WindowFrame.h"

#include "platform/UserDefaults.h"

#include <QWidget>

namespace ks {

bool restoreWindowFrame(QWidget* window, const QString& autosaveName, UserDefaults& defaults) {
    const PlistValue v = defaults.value(autosaveName);
    if (!v.isData() || v.toData().isEmpty()) return false;
    return window->restoreGeometry(v.toData());
}

void saveWindowFrame(const QWidget* window, const QString& autosaveName, UserDefaults& defaults) {
    defaults.setValue(autosaveName, PlistValue::data(window->saveGeometry()));
}

}  // namespace ks
