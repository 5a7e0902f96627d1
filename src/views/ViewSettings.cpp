/*
 * Passes the views' reads on to the shared settings and to ColorHelper. No copy is kept here, so a
 * changed setting is seen at the next call, but a view that has already painted must be told to
 * repaint.
 */
#include "views/ViewSettings.h"

#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"

namespace ks::viewsettings {

namespace {
UserSettingsManager& settings() { return UserSettingsManager::sharedInstance(); }
}  // namespace

bool flipChannelStrip() { return settings().flipChannelStrip; }
int showImages() { return settings().showImages; }
int batThreshold() { return settings().batThreshold; }
int batTimeThreshold() { return settings().batTimeThreshold; }
int channelStripBorder() { return settings().channelStripBorder; }
bool isLocked() { return settings().isLocked; }
void setSelectedTool(int tool) { settings().selectedTool = tool; }

QColor channelStripBorderColor() {
    return ColorHelper::colorForArray(ColorHelper::colorForChannelStripBorder());
}
QColor colorForGroup(int group) { return ColorHelper::colorForGroup(group); }

}  // namespace ks::viewsettings
