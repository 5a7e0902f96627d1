#pragma once
// One scene as far as the groups go: which group each strip belongs to
// (membership rows), the group names and the MIDI trigger that recalls it.

#include "core/ChannelStripState.h"
#include "core/SceneGroups.h"
#include "platform/PlistValue.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace ks {

class Snapshot : public SceneGroups {
public:
    static constexpr int kGroupNameCount = 9;  // entry 0: no group; 1 to 8: the groups

    Snapshot() = default;

    // A record read from a snapshot dictionary. Outside input is brought into
    // shape: the group names become exactly nine texts (missing ones "Gr %d",
    // extra ones dropped, other values as text), rows whose group is outside
    // 0 to 8 or that are not dictionaries are dropped, numbers of another
    // kind read as 0.
    static Snapshot fromDictionary(const PlistValue& dict);
    // The snapshot dictionary ("title" left out when there is none).
    PlistValue property() const override;

    // Nine names "Gr 0" to "Gr 8".
    static QStringList defaultGroupNames();
    // Brings the group names to exactly nine (missing ones "Gr %d", extra ones dropped).
    void normaliseGroupNames();

    const QString& title() const { return title_; }  // null: no title
    void setTitle(const QString& t) { title_ = t; }
    int32_t orderIndex() const { return orderIndex_; }
    void setOrderIndex(int32_t v) { orderIndex_ = v; }
    int32_t midiB1() const { return midiB1_; }
    void setMidiB1(int32_t v) { midiB1_ = v; }
    int32_t midiB2() const { return midiB2_; }
    void setMidiB2(int32_t v) { midiB2_ = v; }
    int32_t midiChannel() const { return midiChannel_; }
    void setMidiChannel(int32_t v) { midiChannel_ = v; }
    int32_t midiCommand() const { return midiCommand_; }
    void setMidiCommand(int32_t v) { midiCommand_ = v; }

private:
    QString title_;
    int32_t orderIndex_ = 0;
    int32_t midiB1_ = 0;
    int32_t midiB2_ = 0;
    int32_t midiChannel_ = 0;
    int32_t midiCommand_ = 0;
};

}  // namespace ks
