#pragma once
// One job: the MIDI triggers. A MIDI message ("snapshotReceived") fires the
// chat macros learned for it, then recalls the first snapshot whose trigger
// matches (nothing while the snapshot editor edits).

#include <QVariantMap>

namespace ks {

class SecondaryWindows;

class MidiTriggers {
public:
    // A recall marks its row in the open snapshot picker of windows; the
    // "snapshotSelected" notice names sender as its object.
    MidiTriggers(SecondaryWindows& windows, const void* sender);

    void snapshotReceived(const QVariantMap& userInfo);

private:
    SecondaryWindows& windows_;
    const void* sender_;
};

}  // namespace ks
