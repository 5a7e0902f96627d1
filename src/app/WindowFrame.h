#pragma once
// Window frames kept under an autosave name in the user-defaults store, so a
// window comes back where the operator left it.

#include <QString>

class QWidget;

namespace ks {

class UserDefaults;

// Restores the frame stored under the name; false when none is stored or it
// cannot be applied.
bool restoreWindowFrame(QWidget* window, const QString& autosaveName, UserDefaults& defaults);
void saveWindowFrame(const QWidget* window, const QString& autosaveName, UserDefaults& defaults);

}  // namespace ks
