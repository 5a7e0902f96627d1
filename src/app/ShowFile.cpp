/*
 * Turns property-list files into dictionaries whose values the show controller can apply, and logs
 * the problems it finds instead of showing them to the user. read yields a dictionary or nothing.
 * checked then works on a copy of it section by section, so one bad value costs that value or
 * section and not the whole show. convertedKsf takes the older layout and returns plain structs,
 * leaving it to the caller to create the strips. The functions keep no state between calls.
 */
#include "app/ShowFile.h"

#include "core/ChannelState.h"
#include "core/ChannelStripModel.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace ks::showfile {

namespace {

// A whole number stored as an integer, or as a real without a fraction.
std::optional<int64_t> wholeNumber(const PlistValue& v) {
    if (v.isInteger()) return v.toInt();
    if (v.isReal()) {
        const double d = v.toReal();
        // The limit lies just under 2^53 (about 9.007e15), up to which a double holds whole
        // numbers exactly, so the cast loses nothing and cannot overflow. 3.0 gives 3; 3.5, NaN
        // and infinity give no value.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return int64_t(d);
    }
    return std::nullopt;
}

// Builds a new list in the old order. An entry keeps its csID if no earlier entry in the result
// has it: csIDs 7, 7 and a text come out as 7 and two fresh numbers. Snapshot settings refer to
// strips by csID, so two strips must not share one.
PlistValue checkedStrips(const PlistValue& list) {
    PlistValue out = PlistValue::array();
    std::set<int64_t> seen;
    int position = 0;
    for (const PlistValue& entry : list.items()) {
        // Counts from 1 and includes the skipped entries, so the log names the place in the file,
        // not in the result.
        ++position;
        if (!entry.isDictionary()) {
            systemLog(QStringLiteral("Show: strip entry %1 is not a dictionary; skipped").arg(position));
            continue;
        }
        PlistValue strip = entry;
        const std::optional<int64_t> id = wholeNumber(entry.value("csID"));
        if (!id || seen.count(*id)) {
            int64_t fresh = ChannelStripModel::randomCsID();
            while (seen.count(fresh) || (id && fresh == *id)) fresh = ChannelStripModel::randomCsID();
            systemLog(QStringLiteral("Show: strip %1 has %2 csID; given %3")
                          .arg(position)
                          .arg(id ? QStringLiteral("a repeated") : QStringLiteral("no valid"))
                          .arg(fresh));
            strip.insert("csID", PlistValue::integer(fresh));
            seen.insert(fresh);
        } else {
            // Written back even when valid, because a csID stored as the real 12.0 has to leave
            // here as the integer 12.
            strip.insert("csID", PlistValue::integer(*id));
            seen.insert(*id);
        }
        out.append(strip);
    }
    return out;
}

}  // namespace

// The reason is collected in a local string, so the log line has it even when the caller passes no
// error pointer. On success *error is left as it was.
std::optional<PlistValue> read(const QString& path, QString* error) {
    QString why;
    std::optional<PlistValue> show = plist::readFile(path, &why);
    if (show && !show->isDictionary()) {
        // Emptying the result sends a readable file of the wrong kind through the same failure
        // branch as an unreadable one.
        show.reset();
        why = QStringLiteral("not a dictionary");
    }
    if (!show) {
        systemLog(QStringLiteral("Show file %1 not read: %2").arg(path, why));
        if (error) *error = why;
    }
    return show;
}

// With 8 outputs, 6 fits (6 + 1 < 8), while 7 is odd and 8 is off the device. With 7 outputs, 6
// fails because its neighbour is missing. The parity test comes before left + 1, so the sum cannot
// overflow: the largest int64 is odd.
bool monitorPairFits(int64_t left, int outputChannels) {
    return left >= 0 && left % 2 == 0 && left + 1 < outputChannels;
}

// The same pairs counted from their other side: right output 7 on 8 outputs is the pair 6 and 7.
// The "no pair" value -1 fails here, so callers must test for it first.
bool slotPairFits(int64_t right, int outputChannels) {
    return right >= 1 && right % 2 == 1 && right < outputChannels;
}

// Something other than a dictionary is treated as an empty show. Sections that are absent stay
// absent, since the code that applies the show has its own fallback for them.
PlistValue checked(const PlistValue& in, int outputChannels) {
    PlistValue show = in.isDictionary() ? in : PlistValue::dictionary();

    if (const PlistValue* strips = show.find("chanList")) {
        if (strips->isArray()) {
            // More than the limit stays as it is: the reader refuses the show.
            if (strips->size() <= kMaxStrips) show.insert("chanList", checkedStrips(*strips));
        } else {
            systemLog(QStringLiteral("Show: \"chanList\" is not a list; no strips"));
            show.insert("chanList", PlistValue::array());
        }
    }

    // Only the kind is settled here: 2.0 becomes the integer 2, and a text is removed so that the
    // caller's default applies. Whether the channel or snapshot exists is tested in
    // updateWithSettings.
    for (const char* key : {"outputChannel", "selectedSnapshot"}) {
        const PlistValue* v = show.find(key);
        if (!v) continue;
        if (const std::optional<int64_t> n = wholeNumber(*v)) {
            show.insert(key, PlistValue::integer(*n));
        } else {
            systemLog(QStringLiteral("Show: \"%1\" is not a whole number; ignored").arg(QLatin1String(key)));
            show.remove(QString::fromLatin1(key));
        }
    }

    if (const PlistValue* clients = show.find("clients")) {
        // The entry's index is its slot number, so a list of another length cannot be matched to
        // the slots and is dropped whole. Something that is not a list is logged as 0 entries.
        if (!clients->isArray() || clients->size() != kClientEntries) {
            systemLog(QStringLiteral("Show: \"clients\" holds %1 entries, not %2; the slots are rebuilt from the strips")
                          .arg(clients->isArray() ? clients->size() : 0)
                          .arg(kClientEntries));
            show.remove(u"clients");
        } else {
            PlistValue fixed = PlistValue::array();
            for (int i = 0; i < clients->size(); ++i) {
                PlistValue entry = clients->at(i);
                if (entry.isDictionary()) {
                    if (const PlistValue* o = entry.find("audioOutput")) {
                        const std::optional<int64_t> right = wholeNumber(*o);
                        // With 4 outputs, 3 and -1 stay; 5 is off the device and 2 is even, so
                        // both become -1. The slot keeps its other values.
                        if (!right || (*right != -1 && !slotPairFits(*right, outputChannels))) {
                            systemLog(QStringLiteral("Show: slot %1 output pair %2 does not fit %3 outputs; none")
                                          .arg(i)
                                          .arg(o->debugString())
                                          .arg(outputChannels));
                            entry.insert("audioOutput", PlistValue::integer(-1));
                        } else {
                            entry.insert("audioOutput", PlistValue::integer(*right));
                        }
                    }
                }
                // Entries of another kind are passed on unchanged, because leaving one out would
                // shift the later slots.
                fixed.append(entry);
            }
            show.insert("clients", fixed);
        }
    }

    if (const PlistValue* snaps = show.find("snapshots"); snaps && !snaps->isArray()) {
        systemLog(QStringLiteral("Show: \"snapshots\" is not a list; the snapshots stay"));
        // Removed instead of replaced by an empty list: updateWithSettings touches the loaded
        // snapshots only when the key is there.
        show.remove(u"snapshots");
    }
    return show;
}

// Reads the group names, then the strips, without touching the live show. Fields missing from an
// old entry stay unset, so the caller can tell "not stored" from a stored zero or false.
KsfShow convertedKsf(const PlistValue& old, const QStringList& defaults) {
    KsfShow out;
    const PlistValue groups = old.value("groupList");
    if (!groups.isNull() && !groups.isArray()) systemLog(QStringLiteral("ksf: \"groupList\" is not a list"));
    for (int g = 0; g < groups.size() && out.groupNames.size() < defaults.size(); ++g) {
        const PlistValue name = groups.at(g).value("groupName");
        // The current size of the result is also the index of the name being added, so a bad name
        // gets the default of its own place. Given five defaults and three old names, the last two
        // are filled from defaults 3 and 4.
        out.groupNames << (name.isString() ? name.toString().left(256) : defaults.value(out.groupNames.size()));
    }
    if (groups.size() != defaults.size() && groups.isArray())
        systemLog(QStringLiteral("ksf: %1 group names instead of %2").arg(groups.size()).arg(defaults.size()));
    while (out.groupNames.size() < defaults.size()) out.groupNames << defaults.value(out.groupNames.size());

    const PlistValue list = old.value("chanList");
    for (int i = 0; i < list.size(); ++i) {
        const PlistValue entry = list.at(i);
        if (!entry.isDictionary()) {
            systemLog(QStringLiteral("ksf: strip entry %1 is not a dictionary; skipped").arg(i));
            continue;
        }
        KsfStrip s;
        // The index in the old list, not in the result: if entry 1 is skipped, entries 0 and 2
        // keep positions 0 and 2, and with them their audio inputs.
        s.position = i;
        const PlistValue name = entry.value("channelName");
        s.name = name.isString() ? name.toString().left(256) : QStringLiteral(" ");
        // The pan is clamped as a 64-bit number before it is narrowed, so a huge value ends at the
        // limit and does not wrap round.
        if (const PlistValue pan = entry.value("channelPan"); pan.isNumber())
            s.pan = int32_t(std::clamp<int64_t>(pan.toInt(0), ChannelStripModel::kMinPan, ChannelStripModel::kMaxPan));
        // The old show stores "disabled" and the new strip "enabled", hence the negation here and
        // for detection: rfDisabled 1 gives rfWarnEnabled false.
        if (const PlistValue v = entry.value("rfDisabled"); v.isNumber()) s.rfWarnEnabled = !v.toBool();
        if (const PlistValue v = entry.value("detectionDisabled"); v.isNumber()) s.scpEnabled = !v.toBool();
        if (const PlistValue v = entry.value("deviceName"); v.isString()) s.wirelessName = v.toString().left(256);
        const PlistValue group = entry.value("groupIndex");
        // The range is tested before the cast to int; an index outside it leaves the group at 0.
        if (group.isInteger() && group.toInt() >= 1 && group.toInt() <= kGroupCount) s.group = int(group.toInt());
        out.strips.push_back(std::move(s));
    }
    return out;
}

}  // namespace ks::showfile
