// Old show files (.ksf) as the conversion to ksf2 reads them: the property
// list read (a dictionary or nothing), logged, then the group names and the
// strip entries taken. Every taken value stays within what a strip and a
// snapshot hold.
#include "FuzzSupport.h"

#include "app/ShowFile.h"
#include "core/ChannelState.h"
#include "core/ChannelStripModel.h"
#include "platform/PropertyList.h"
#include "snapshots/Snapshot.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    const auto old = ks::plist::parse(ks::fuzz::bytes(data, size));
    if (!old || !old->isDictionary()) return 0;
    (void)old->debugString();
    static const QStringList defaults = ks::Snapshot::defaultGroupNames();
    const ks::showfile::KsfShow show = ks::showfile::convertedKsf(*old, defaults);
    if (show.groupNames.size() != defaults.size()) abort();
    for (const QString& name : show.groupNames)
        if (name.size() > 256) abort();
    int last = -1;
    for (const ks::showfile::KsfStrip& s : show.strips) {
        if (s.position <= last) abort();
        last = s.position;
        if (s.name.size() > 256) abort();
        if (s.wirelessName && s.wirelessName->size() > 256) abort();
        if (s.pan && (*s.pan < ks::ChannelStripModel::kMinPan || *s.pan > ks::ChannelStripModel::kMaxPan)) abort();
        if (s.group < 0 || s.group > ks::kGroupCount) abort();
    }
    return 0;
}
