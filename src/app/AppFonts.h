#pragma once
// Fonts of the application shell's windows, by the names the windows use
// ("Roboto", "Nexa Bold", "Nexa Light"). The stand-ins for the Nexa faces,
// which are not free, come from the views' font substitution; a name the
// system lacks falls back to the desktop's default sans.

#include <QFont>
#include <QString>

namespace ks {

// A font of the family at a size in points as the windows measure them: one
// point is one device-independent pixel, whatever the screen's dots per inch.
// "Nexa Bold" is bold and "Nexa Light" light, also where a stand-in is used.
QFont appFont(const QString& family, double points);

}  // namespace ks
