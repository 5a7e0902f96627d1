#pragma once
// Show files (".ksf2"): reading one from disk and putting right every value
// the reader takes before it reaches the strip list, the client slots, the
// snapshots or the engine. A file from outside is never trusted: a value of
// the wrong kind or out of range is replaced (or left out, so the reader's
// fallback applies) with a line in the system log.

#include "platform/PlistValue.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ks::showfile {

// The strip list's limit; a show with more strips is refused.
constexpr int kMaxStrips = 128;
// Entries of the "clients" section: four client slots and the Master slot.
constexpr int kClientEntries = 5;

// The show in a file: a property-list dictionary (any encoding). Empty when
// the file cannot be read or holds something else, with the reason in *error.
std::optional<PlistValue> read(const QString& path, QString* error = nullptr);

// The monitor pair (its left output, 0-based) fits the output device: an even
// channel whose right neighbour is still on the device.
bool monitorPairFits(int64_t left, int outputChannels);
// A client slot's pair, stored as its right output (0-based): odd and on the
// device; -1 means no pair.
bool slotPairFits(int64_t right, int outputChannels);

// The show with every value checked: "chanList" an array of dictionaries
// whose csIDs are present and unique (fresh ones otherwise), "outputChannel"
// and "selectedSnapshot" whole numbers, "clients" exactly five entries with
// fitting pairs (else left out, so the slots are rebuilt from the strips),
// "snapshots" an array. outputChannels is the device's output count.
PlistValue checked(const PlistValue& show, int outputChannels);

// One strip of an old show (".ksf", written by Kestrune 1) as the converter
// takes it into a new strip.
struct KsfStrip {
    int position = 0;  // index in the old list, which is also the strip's audio input
    QString name;      // " " when the old entry has no text name; at most 256 characters
    std::optional<int32_t> pan;  // within the strip model's range
    std::optional<bool> rfWarnEnabled;
    std::optional<bool> scpEnabled;
    std::optional<QString> wirelessName;  // at most 256 characters
    int group = 0;                        // 1..kGroupCount, 0 for none
};

struct KsfShow {
    QStringList groupNames;  // exactly as many as the defaults given
    std::vector<KsfStrip> strips;  // the old list's dictionaries, in order
};

// An old show's dictionary read for conversion: the group names (the
// defaults where the old show has none or no text), then each strip entry
// that is a dictionary. Anything of the wrong kind is skipped with a log line.
KsfShow convertedKsf(const PlistValue& old, const QStringList& defaultGroupNames);

}  // namespace ks::showfile
