#pragma once
// The persisted settings of one channel strip and their dictionary form (the
// strip dictionary of show files, client slot lists and the "Channels"
// message).
//
// The number fields that the audio threads read (input, gain, pan, position
// in the input stream) are read and written whole; the texts and flags are
// used on the main thread only.

#include "core/SharedValue.h"
#include "platform/PlistValue.h"

#include <QString>

#include <cstdint>

namespace ks {

class ChannelStripModel {
public:
    // Ranges the strip editors offer; values read from outside are clamped to them.
    static constexpr int kMinGain = -18;
    static constexpr int kMaxGain = 28;
    static constexpr int kMinPan = -100;
    static constexpr int kMaxPan = 100;

    // A new strip: "Channel strip", input 0, panel "A", a random csID, ...
    ChannelStripModel();
    // A strip read from a strip dictionary: present keys give their values,
    // absent keys the "missing key" defaults (texts without a value, input 0,
    // SCP and RF warnings off, enabled, link group "None", picture visible,
    // csID 0). Outside values are brought into range: a panel other than "A"
    // or "B" becomes "A", gain and pan are clamped, an input below -1 is -1.
    // Anything that is not a dictionary reads as an empty one.
    static ChannelStripModel fromDictionary(const PlistValue& dict);
    // The 16-key strip dictionary, built fresh (a text without a value is
    // written as the empty text).
    PlistValue property() const;

    bool operator==(const ChannelStripModel& o) const;

    // The 16 keys, in declared order.
    static const char* const kKeys[16];

    const QString& name() const { return name_; }
    void setName(const QString& v) { name_ = v; }
    const QString& wirelessName() const { return wirelessName_; }
    void setWirelessName(const QString& v) { wirelessName_ = v; }
    const QString& playerName() const { return playerName_; }
    void setPlayerName(const QString& v) { playerName_ = v; }
    const QString& panel() const { return panel_; }
    void setPanel(const QString& v) { panel_ = v; }
    const QString& linkGroup() const { return linkGroup_; }
    void setLinkGroup(const QString& v) { linkGroup_ = v; }

    int32_t audioInput() const { return audioInput_; }
    void setAudioInput(int32_t v) { audioInput_ = v; }
    int32_t pan() const { return pan_; }
    void setPan(int32_t v) { pan_ = v; }
    int32_t gain() const { return gain_; }
    void setGain(int32_t v) { gain_ = v; }
    int32_t indexInInputStream() const { return indexInInputStream_; }
    void setIndexInInputStream(int32_t v) { indexInInputStream_ = v; }
    int64_t csID() const { return csID_; }
    void setCsID(int64_t v) { csID_ = v; }

    bool scpEnabled() const { return scpEnabled_; }
    void setScpEnabled(bool v) { scpEnabled_ = v; }
    bool rfWarnEnabled() const { return rfWarnEnabled_; }
    void setRfWarnEnabled(bool v) { rfWarnEnabled_ = v; }
    bool channelEnabled() const { return channelEnabled_; }
    void setChannelEnabled(bool v) { channelEnabled_ = v; }
    bool autoSolo() const { return autoSolo_; }
    void setAutoSolo(bool v) { autoSolo_ = v; }
    bool audioHistory() const { return audioHistory_; }
    void setAudioHistory(bool v) { audioHistory_ = v; }
    bool playerVisible() const { return playerVisible_; }
    void setPlayerVisible(bool v) { playerVisible_ = v; }

    // A uniformly random unsigned 32-bit value, zero-extended.
    static int64_t randomCsID();

private:
    struct MissingKeys {};
    explicit ChannelStripModel(MissingKeys);

    QString name_;
    QString wirelessName_;
    QString playerName_;
    QString panel_;
    SharedValue<int32_t> audioInput_{0};
    SharedValue<int32_t> pan_{0};
    SharedValue<int32_t> gain_{0};
    SharedValue<int32_t> indexInInputStream_{-1};
    SharedValue<int64_t> csID_{0};
    QString linkGroup_;
    bool scpEnabled_ = true;
    bool rfWarnEnabled_ = true;
    bool channelEnabled_ = true;
    bool autoSolo_ = false;
    bool audioHistory_ = false;
    bool playerVisible_ = true;
};

}  // namespace ks
