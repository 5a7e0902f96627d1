#pragma once
// The pictures the tiles and buttons use, drawn in code and looked up by the
// file names the views ask for ("cs_back.png", "GR_up.png", "Group_3_down",
// ...). Each picture is drawn once and kept.

#include <QImage>
#include <QString>

namespace ks::artwork {

// The picture of that name; a null image (and a log line) for an unknown name.
QImage image(const QString& name);

}  // namespace ks::artwork
