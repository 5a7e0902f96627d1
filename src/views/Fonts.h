#pragma once
// The fonts the views name. "Roboto" comes from the system (fonts-roboto);
// "Nexa Bold" and "Nexa Light" are not installed on Linux and are mapped to a
// freely licensed sans through Qt's font substitution, set up here once.
// Sizes are in pixels, so that a size reads the same as a length in the
// views' 128-pixel tile geometry.

#include <QFont>

namespace ks::fonts {

// Registers the substitutions for the names below (idempotent).
void install();

QFont nexaBold(qreal pixelSize);
QFont nexaLight(qreal pixelSize);
QFont roboto(qreal pixelSize);

}  // namespace ks::fonts
