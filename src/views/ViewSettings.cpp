#include "views/ViewSettings.h"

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

// Interim colour tables until the colour helper joins the tree.
QColor channelStripBorderColor() { return QColor::fromRgbF(0.5f, 0.5f, 0.5f); }
QColor colorForGroup(int group) {
    static const char* const kColors[] = {"#767676", "#EEE54E", "#60A9F0", "#F68F1D", "#2DFF72",
                                          "#F500AF", "#2BECF8", "#F5005E", "#F7F6F6"};
    if (group < 0 || group > 8) return {};
    return QColor(QString::fromLatin1(kColors[group]));
}

}  // namespace ks::viewsettings
