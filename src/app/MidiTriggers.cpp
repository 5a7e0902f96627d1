// The MIDI triggers: chat macros and snapshot recall.
#include "app/MidiTriggers.h"

#include "app/SecondaryWindows.h"
#include "chat/ChatManager.h"
#include "core/ChannelStripManager.h"
#include "core/UserSettingsManager.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "snapshots/SnapshotManager.h"
#include "views/SnapshotSelectorViewController.h"
#include "views/SnapshotViewController.h"

#include <cmath>

namespace ks {

namespace {

// A stored macro trigger [channel, command, byte 1, byte 2]; anything else never matches.
bool macroMatches(const PlistValue& stored, int ch, int cmd, int b1, int b2) {
    // The size is checked first so that the loop can read four elements without running past the
    // end.
    if (!stored.isArray() || stored.size() != 4) return false;
    const int want[4] = {ch, cmd, b1, b2};
    for (int i = 0; i < 4; ++i) {
        const PlistValue& v = stored.at(i);
        // Text is refused rather than converted, so a stored "60" does not match 60. Numbers are
        // compared as doubles: 60 and 60.0 both match 60, while 60.5 does not.
        if (!v.isInteger() && !v.isReal()) return false;
        if (v.toReal() != double(want[i])) return false;
    }
    return true;
}

}  // namespace

MidiTriggers::MidiTriggers(SecondaryWindows& windows, const void* sender)
    : windows_(windows), sender_(sender) {}

// Macros go out first, then at most one snapshot is recalled. A field absent from userInfo reads
// as 0 through toInt().
void MidiTriggers::snapshotReceived(const QVariantMap& userInfo) {
    UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    if (settings.editingSnapshots) return;
    const int b1 = userInfo.value(QStringLiteral("byte1")).toInt();
    const int b2 = userInfo.value(QStringLiteral("byte2")).toInt();
    const int cmd = userInfo.value(QStringLiteral("command")).toInt();
    const int ch = userInfo.value(QStringLiteral("channel")).toInt();
    // A macro learned from this very message must not fire at once.
    const double elapsed = std::fabs(Clock::now() - settings.macroLastUpdated);

    UserDefaults& defaults = UserDefaults::standard();
    // No break on a hit: macros that share a trigger are all sent. The 0.1 guard holds back all
    // eight, not just the one learned; at 0.05 after macroLastUpdated none goes out, though a
    // snapshot can still be recalled.
    for (int n = 1; n <= 8; ++n) {
        if (elapsed >= 0.1 && macroMatches(defaults.value(QStringLiteral("CB MIDI %1").arg(n)), ch, cmd, b1, b2))
            ChatManager::sendMacro(n);
    }

    SnapshotManager& sm = SnapshotManager::sharedInstance();
    const auto& list = sm.snapshots();
    for (size_t p = 0; p < list.size(); ++p) {
        // Holding a shared_ptr copy keeps the snapshot alive through the calls below, even if one
        // of them changes the list.
        const std::shared_ptr<Snapshot> s = list[p];
        if (s->midiB1() != b1 || s->midiB2() != b2 || s->midiCommand() != cmd || s->midiChannel() != ch) continue;
        if (SnapshotSelectorViewController* picker = windows_.snapselector()) picker->selectRowFromCode(int(p));
        // Set before the notices go out, so an observer asking for the current snapshot gets the
        // new one.
        sm.setCurrentSnapshot(s);
        NotificationCenter& nc = NotificationCenter::defaultCenter();
        nc.post(QStringLiteral("ChatMessage"),
                {{QStringLiteral("message"), s->title().isNull() ? QStringLiteral("") : s->title()},
                 {QStringLiteral("sender"), QString::fromLatin1(SnapshotSelectorViewController::kChangedSender)},
                 {QStringLiteral("recipient"), QStringLiteral("All")},
                 {QStringLiteral("type"), SnapshotSelectorViewController::kSnapshotMessageType}});
        ChannelStripManager::sharedInstance().applySnapshot(s.get());
        // Posted after applySnapshot() so that the strips have been handled by the time observers
        // hear of it. The index is the position in the list.
        nc.post(QStringLiteral("snapshotSelected"), {{QStringLiteral("index"), int(p)}}, sender_);
        // Stops at the first match: of two snapshots with the same trigger, the one earlier in the
        // list wins.
        return;
    }
}

}  // namespace ks
