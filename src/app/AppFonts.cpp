/*
 * Builds a QFont sized in whole pixels, with the weight taken from the family name.
 */
#include "app/AppFonts.h"

#include <algorithm>
#include <cmath>

namespace ks {

QFont appFont(const QString& family, double points) {
    QFont f(family);
    // Qt rejects pixel sizes of 0 or less, so 0.3 becomes 1; 12.5 rounds to 13.
    f.setPixelSize(std::max(1, int(std::lround(points))));
    if (family == QLatin1String("Nexa Bold")) f.setWeight(QFont::Bold);
    if (family == QLatin1String("Nexa Light")) f.setWeight(QFont::Light);
    return f;
}

}  // namespace ks
