// File > New: an untitled show in place of the current one.
#include "app/ViewController.h"

#include "core/ChannelStripManager.h"
#include "core/ChannelStripModel.h"
#include "snapshots/Snapshot.h"
#include "snapshots/SnapshotManager.h"

namespace ks {

PlistValue ViewController::untitledShow(int inputChannels) {
    // One strip on the first input, as at a first start; a fresh csID.
    ChannelStripModel strip;
    const int32_t input = inputChannels > 0 ? 0 : -1;
    strip.setAudioInput(input);
    strip.setName(QStringLiteral("Ch %1").arg(input + 1));
    // One snapshot with the default group names.
    Snapshot snapshot;
    snapshot.setTitle(QStringLiteral("Snapshot title"));
    snapshot.setGroupNames(Snapshot::defaultGroupNames());
    snapshot.normaliseGroupNames();
    snapshot.setOrderIndex(0);
    snapshot.setMidiB1(16);
    snapshot.setMidiB2(0);
    snapshot.setMidiCommand(176);
    snapshot.setMidiChannel(16);
    // No "clients": every slot but the Master slot takes copies of the new strip.
    return PlistValue::dictionary({{"chanList", PlistValue::array({strip.property()})},
                                   {"outputChannel", PlistValue::integer(0)},
                                   {"selectedSnapshot", PlistValue::integer(0)},
                                   {"snapshots", PlistValue::array({snapshot.property()})}});
}

void ViewController::newDocument() {
    // Before the devices are chosen there is no show to replace.
    if (!engineStarted_) return;
    stopEngine();
    if (updateWithSettings(untitledShow(channels_))) {
        ChannelStripManager::sharedInstance().applySnapshot(SnapshotManager::sharedInstance().currentSnapshot());
        currentDocumentName_ = QStringLiteral("Untitled");
        currentPath_.clear();
        updateWindowTitle();
    }
    startEngine();
}

}  // namespace ks
