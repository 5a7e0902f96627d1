#pragma once
// The settings and colours the tiles and buttons read. Every read goes
// through here, so the views have one place that knows where settings live.

#include <QColor>

namespace ks::viewsettings {

bool flipChannelStrip();
int showImages();  // percent 0..100
int batThreshold();
int batTimeThreshold();
int channelStripBorder();
QColor channelStripBorderColor();
bool isLocked();
QColor colorForGroup(int group);
void setSelectedTool(int tool);

}  // namespace ks::viewsettings
