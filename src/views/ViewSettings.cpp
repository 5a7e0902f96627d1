#include "views/ViewSettings.h"

// Interim store until the settings object joins the tree.
namespace ks::viewsettings {

namespace {
struct Store {
    bool flip = false;
    int showImages = 15;
    int batThreshold = 30;
    int batTimeThreshold = 90;
    int border = 2;
    bool locked = false;
    int tool = 0;
};
Store& store() {
    static Store s;
    return s;
}
}  // namespace

bool flipChannelStrip() { return store().flip; }
int showImages() { return store().showImages; }
int batThreshold() { return store().batThreshold; }
int batTimeThreshold() { return store().batTimeThreshold; }
int channelStripBorder() { return store().border; }
QColor channelStripBorderColor() { return QColor::fromRgbF(0.5f, 0.5f, 0.5f); }
bool isLocked() { return store().locked; }
QColor colorForGroup(int group) {
    static const char* const kColors[] = {"#767676", "#EEE54E", "#60A9F0", "#F68F1D", "#2DFF72",
                                          "#F500AF", "#2BECF8", "#F5005E", "#F7F6F6"};
    if (group < 0 || group > 8) return {};
    return QColor(QString::fromLatin1(kColors[group]));
}
void setSelectedTool(int tool) { store().tool = tool; }

}  // namespace ks::viewsettings
