/*
 * Converts snapshot records to and from property-list dictionaries. Reading goes through
 * fromDictionary(), which bounds texts, clamps numbers and drops unusable membership rows, so a
 * record built there holds exactly nine group names. property() writes the same keys back, in a
 * form that fromDictionary() reads again.
 */
#include "snapshots/Snapshot.h"

#include "platform/BoundedText.h"
#include "platform/Log.h"

#include <algorithm>

namespace ks {

namespace {

// Values outside 32 bits stop at the nearest end instead of wrapping: 3000000000 becomes
// 2147483647.
int32_t toInt32(const PlistValue& v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v.toInt(0), INT32_MIN, INT32_MAX));
}

}  // namespace

QStringList Snapshot::defaultGroupNames() {
    QStringList names;
    for (int i = 0; i < kGroupNameCount; ++i) names << QString("Gr %1").arg(i);
    return names;
}

// The list's size doubles as the number of the next missing name: seven names gain "Gr 7" and "Gr
// 8". Names already there keep their text and place.
void Snapshot::normaliseGroupNames() {
    while (groupNames_.size() > kGroupNameCount) groupNames_.removeLast();
    while (groupNames_.size() < kGroupNameCount) groupNames_ << QString("Gr %1").arg(groupNames_.size());
}

Snapshot Snapshot::fromDictionary(const PlistValue& dict) {
    Snapshot s;
    const PlistValue title = dict.value(u"title");
    if (title.isString()) s.title_ = boundedTextField(title.toString(), "title");
    s.orderIndex_ = toInt32(dict.value(u"orderIndex"));
    s.midiB1_ = toInt32(dict.value(u"midiB1"));
    s.midiB2_ = toInt32(dict.value(u"midiB2"));
    s.midiChannel_ = toInt32(dict.value(u"midiChannel"));
    s.midiCommand_ = toInt32(dict.value(u"midiCommand"));

    const PlistValue names = dict.value(u"groupNames");
    for (const PlistValue& n : names.items()) {
        if (s.groupNames_.size() >= kGroupNameCount) break;
        if (n.isString()) s.groupNames_ << boundedTextField(n.toString(), "groupNames");
        else if (n.isNumber()) s.groupNames_ << QString::number(n.toInt());
        else s.groupNames_ << QString("Gr %1").arg(s.groupNames_.size());
    }
    // Only a list that is present with the wrong length is logged; a dictionary without the key
    // quietly gets the nine default names.
    if (names.size() != kGroupNameCount && dict.contains(u"groupNames"))
        systemLog(QString("Snapshot holds %1 group names; using %2").arg(names.size()).arg(kGroupNameCount));
    while (s.groupNames_.size() < kGroupNameCount) s.groupNames_ << QString("Gr %1").arg(s.groupNames_.size());

    for (const PlistValue& row : dict.value(u"channelSettings").items()) {
        if (!row.isDictionary()) continue;
        ChannelSettings cs;
        cs.csID = row.value(u"csID").toInt(0);
        cs.groupIndex = toInt32(row.value(u"groupIndex"));
        // toInt32() has clamped already, so 4294967297 arrives as 2147483647 and is dropped here;
        // a plain cast would have turned it into group 1.
        if (cs.groupIndex < 0 || cs.groupIndex > 8) {
            systemLog(QString("Snapshot row with group %1 ignored").arg(cs.groupIndex));
            continue;
        }
        s.channelSettings_.push_back(cs);
    }
    return s;
}

PlistValue Snapshot::property() const {
    PlistValue names = PlistValue::array();
    for (const QString& n : groupNames_) names.append(PlistValue::string(n));
    PlistValue rows = PlistValue::array();
    for (const ChannelSettings& r : channelSettings_)
        rows.append(PlistValue::dictionary(
            {{"csID", PlistValue::integer(r.csID)}, {"groupIndex", PlistValue::integer(r.groupIndex)}}));
    PlistValue d = PlistValue::dictionary();
    // An empty title is still written; only a null one is left out.
    if (!title_.isNull()) d.insert(QStringLiteral("title"), PlistValue::string(title_));
    d.insert(QStringLiteral("orderIndex"), PlistValue::integer(orderIndex_));
    d.insert(QStringLiteral("midiB1"), PlistValue::integer(midiB1_));
    d.insert(QStringLiteral("midiB2"), PlistValue::integer(midiB2_));
    d.insert(QStringLiteral("midiCommand"), PlistValue::integer(midiCommand_));
    d.insert(QStringLiteral("midiChannel"), PlistValue::integer(midiChannel_));
    d.insert(QStringLiteral("groupNames"), names);
    d.insert(QStringLiteral("channelSettings"), rows);
    return d;
}

}  // namespace ks
