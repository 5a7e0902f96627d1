#pragma once
// The named images of the main window's header and tile area. Each is our own
// artwork, drawn here; a picture of the same name under ":/images/" in the
// program's resources takes its place when one is added.

#include <QPixmap>
#include <QString>

namespace ks {

// "Alert_up.png", "Alert_up_red.png", "Chat_up.png", "Chat_red.png",
// "bgroundCont.png" (header pattern), "Pohja_1024.png" (tile area pattern).
// An unknown name gives a null pixmap.
QPixmap appImage(const QString& name);

}  // namespace ks
