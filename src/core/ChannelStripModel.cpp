/*
 * Holds the settings of one channel strip and converts them to and from a property-list
 * dictionary. A strip starts either with the fresh defaults and a random ID, or from a dictionary,
 * where absent keys take a different set of defaults and numbers are forced into range. Writing
 * produces the same sixteen keys that reading looks up, so a saved strip can be loaded again.
 * Equality covers all of those values, the ID included.
 */
#include "core/ChannelStripModel.h"

#include "platform/BoundedText.h"

#include <QRandomGenerator>

#include <algorithm>

namespace ks {

// The same keys are spelled out again in fromDictionary() and property(), so a renamed or added
// key has to change in all three places.
const char* const ChannelStripModel::kKeys[16] = {
    "name",      "indexInInputStream", "wirelessName", "playerName", "panel",     "audioInput",
    "pan",       "gain",               "scpEnabled",   "autoSolo",   "rfWarnEnabled", "channelEnabled",
    "csID",      "linkGroup",          "audioHistory", "playerVisible",
};

// generate() yields 32 unsigned bits, so the ID is between 0 and 4294967295 and never negative.
// Nothing here checks it against IDs already in use.
int64_t ChannelStripModel::randomCsID() {
    return static_cast<int64_t>(QRandomGenerator::global()->generate());
}

ChannelStripModel::ChannelStripModel()
    : name_("Channel strip"),
      wirelessName_("No device"),
      playerName_("No player"),
      panel_("A"),
      indexInInputStream_(-1),
      csID_(randomCsID()),
      linkGroup_("None") {}

// Starting point for fromDictionary(), which then overwrites every field except linkGroup_ when
// its key is absent. No random ID is drawn here.
ChannelStripModel::ChannelStripModel(MissingKeys)
    : indexInInputStream_(0),
      linkGroup_("None"),
      scpEnabled_(false),
      rfWarnEnabled_(false) {}

ChannelStripModel ChannelStripModel::fromDictionary(const PlistValue& dict) {
    ChannelStripModel m{MissingKeys{}};
    // Texts: a value of another kind counts as no value.
    auto text = [&](const char* key) {
        const PlistValue* v = dict.find(QString::fromLatin1(key));
        return v && v->isString() ? boundedTextField(v->toString(), key) : QString();
    };
    auto integer = [&](const char* key, int64_t fallback) {
        const PlistValue* v = dict.find(QString::fromLatin1(key));
        return v ? v->toInt(fallback) : fallback;
    };
    auto flag = [&](const char* key, bool fallback) {
        const PlistValue* v = dict.find(QString::fromLatin1(key));
        return v ? v->toBool(fallback) : fallback;
    };
    // Clamps while still in 64 bits: 3000000000 becomes 2147483647, where a plain cast would wrap
    // to a negative number.
    auto int32 = [&](const char* key, int64_t fallback) {
        return static_cast<int32_t>(std::clamp<int64_t>(integer(key, fallback), INT32_MIN, INT32_MAX));
    };

    m.name_ = text("name");
    m.wirelessName_ = text("wirelessName");
    m.playerName_ = text("playerName");
    m.panel_ = text("panel");
    // The comparison is case-sensitive, so a missing panel, "b" or "C" all end up in "A".
    if (m.panel_ != QLatin1String("A") && m.panel_ != QLatin1String("B")) m.panel_ = "A";
    // Any negative input collapses to -1, no input, while a missing key means input 0.
    m.audioInput_ = std::max<int32_t>(-1, int32("audioInput", 0));
    m.pan_ = std::clamp<int32_t>(int32("pan", 0), kMinPan, kMaxPan);
    m.gain_ = std::clamp<int32_t>(int32("gain", 0), kMinGain, kMaxGain);
    m.indexInInputStream_ = int32("indexInInputStream", 0);
    m.csID_ = integer("csID", 0);
    // A missing key keeps "None", but a value that is not a string leaves the group empty.
    if (const PlistValue* v = dict.find(u"linkGroup"))
        m.linkGroup_ = v->isString() ? boundedTextField(v->toString(), "linkGroup") : QString();
    m.scpEnabled_ = flag("scpEnabled", false);
    m.rfWarnEnabled_ = flag("rfWarnEnabled", false);
    // Unlike the other flags, this one and playerVisible default to true, so a dictionary without
    // them gives an enabled, visible strip.
    m.channelEnabled_ = flag("channelEnabled", true);
    m.autoSolo_ = flag("autoSolo", false);
    m.audioHistory_ = flag("audioHistory", false);
    m.playerVisible_ = flag("playerVisible", true);
    return m;
}

PlistValue ChannelStripModel::property() const {
    // Turns a null string into an empty one, so every text key is written with a non-null string.
    auto str = [](const QString& s) { return PlistValue::string(s.isNull() ? QString("") : s); };
    return PlistValue::dictionary({
        {"name", str(name_)},
        {"indexInInputStream", PlistValue::integer(indexInInputStream())},
        {"wirelessName", str(wirelessName_)},
        {"playerName", str(playerName_)},
        {"panel", str(panel_)},
        {"audioInput", PlistValue::integer(audioInput())},
        {"pan", PlistValue::integer(pan())},
        {"gain", PlistValue::integer(gain())},
        {"scpEnabled", PlistValue::boolean(scpEnabled_)},
        {"autoSolo", PlistValue::boolean(autoSolo_)},
        {"rfWarnEnabled", PlistValue::boolean(rfWarnEnabled_)},
        {"channelEnabled", PlistValue::boolean(channelEnabled_)},
        {"csID", PlistValue::integer(csID())},
        {"linkGroup", str(linkGroup_)},
        {"audioHistory", PlistValue::boolean(audioHistory_)},
        {"playerVisible", PlistValue::boolean(playerVisible_)},
    });
}

// Two freshly constructed strips normally differ because their random IDs do, and a changed stream
// index alone also makes strips unequal.
bool ChannelStripModel::operator==(const ChannelStripModel& o) const {
    return name_ == o.name_ && wirelessName_ == o.wirelessName_ && playerName_ == o.playerName_ &&
           panel_ == o.panel_ && audioInput() == o.audioInput() && pan() == o.pan() && gain() == o.gain() &&
           indexInInputStream() == o.indexInInputStream() && csID() == o.csID() && linkGroup_ == o.linkGroup_ &&
           scpEnabled_ == o.scpEnabled_ && rfWarnEnabled_ == o.rfWarnEnabled_ &&
           channelEnabled_ == o.channelEnabled_ && autoSolo_ == o.autoSolo_ && audioHistory_ == o.audioHistory_ &&
           playerVisible_ == o.playerVisible_;
}

}  // namespace ks
