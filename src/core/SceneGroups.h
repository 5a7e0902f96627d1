#pragma once
// The part of a snapshot the strip model applies: the nine group names
// (entry 0: no group) and the membership rows. The snapshots folder builds
// on it (Snapshot); the strip manager applies it without knowing that folder.

#include "core/ChannelStripState.h"
#include "platform/PlistValue.h"

#include <QStringList>

#include <vector>

namespace ks {

class SceneGroups {
public:
    virtual ~SceneGroups() = default;

    QStringList& groupNames() { return groupNames_; }
    const QStringList& groupNames() const { return groupNames_; }
    void setGroupNames(const QStringList& n) { groupNames_ = n; }
    std::vector<ChannelSettings>& channelSettings() { return channelSettings_; }
    const std::vector<ChannelSettings>& channelSettings() const { return channelSettings_; }
    void setChannelSettings(const std::vector<ChannelSettings>& rows) { channelSettings_ = rows; }

    // The whole record as sent to clients ("Snapshot" message).
    virtual PlistValue property() const = 0;

protected:
    SceneGroups() = default;
    SceneGroups(const SceneGroups&) = default;
    SceneGroups& operator=(const SceneGroups&) = default;

    QStringList groupNames_;
    std::vector<ChannelSettings> channelSettings_;
};

}  // namespace ks
