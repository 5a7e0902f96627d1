/*
 * Moves the user's settings between the fields of one shared object, the stored dictionary in the
 * user defaults and an imported preferences file. Start-up and import both end in load(), which
 * pulls each entry through SettingsReader and then decides what a missing or wrongly typed one
 * does to its field. getSettings() is the way back and builds the dictionary that saveSettings()
 * stores. An import of the general settings changes fields only, so it needs a saveSettings() to
 * last. The chat macros bypass the fields: getChatSettings() and setChatSettings() work on the
 * user defaults directly.
 */
#include "core/UserSettingsManager.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>

namespace ks {

// The buffer lengths load() accepts; any other number leaves the current length in place.
const int UserSettingsManager::kBufferLengths[5] = {64, 128, 256, 512, 1024};

namespace {

// Every key of the stored dictionary, in the order they are written.
const char* const kPersistedKeys[] = {
    "soloOn", "hardSoloMutesAutoSolo", "showImages", "s3532Launch", "soundDevicesLaunch", "bypassMIDI",
    "persistSelectedChannels", "actAsClient", "debugTextOn", "warningSensitivity", "midiChannel", "midiCommand",
    "lowSensitivity", "disableAllWarnings", "rfRecover", "logWarnings", "chatFlash", "rfThreshold",
    "batThreshold", "batTimeThreshold", "noSignalThreshold", "chatUsername", "ksIdentifier", "chatIdentifier",
    "chatMode", "gainMode", "titleShows", "bufferLen", "chatFontSize", "listenToOSC", "chatButtonSize",
    "channelStripBorder", "chatMacroCount", "flipChannelStrip"};

// The entries of the chat settings dictionary that an import carries over; others in it are
// dropped without a log line.
const char* const kChatSettingsEntries[] = {"userMes", "snaps", "alerts", "onTop"};

// Missing and Wrong are kept apart because an import treats them differently: a missing switch may
// be turned off, a wrongly typed one keeps its value.
enum class Got { Missing, Wrong, Ok };

// The value means something only when got is Ok; otherwise it is just the type's empty value.
template <typename T>
struct Read {
    Got got = Got::Missing;
    T value{};
};

// Reads one entry of a settings dictionary. Only the stored forms are taken:
// booleans as boolean (or integer) numbers, whole numbers as integer (or
// finite real) numbers, text as text. Out-of-range numbers are pulled into
// the range the preference panels allow.
class SettingsReader {
public:
    // Keeps a reference to the dictionary, which must outlive the reader. The importing flag
    // affects only the prefix of the log lines; the rules for missing entries are in load().
    SettingsReader(const PlistValue& dict, bool importing) : dict_(dict), importing_(importing) {}

    Read<bool> flag(const char* key) const {
        const PlistValue* v = dict_.find(QString::fromLatin1(key));
        if (!v) return {};
        if (v->isBoolean() || v->isInteger()) return {Got::Ok, v->toBool()};
        return wrong<bool>(key, *v);
    }

    Read<int> number(const char* key, int lo, int hi) const {
        const PlistValue* v = dict_.find(QString::fromLatin1(key));
        if (!v) return {};
        // NaN and the infinities have no whole-number value, so they take the wrong-type path
        // instead of being converted.
        if (v->isInteger() || (v->isReal() && std::isfinite(v->toReal()))) {
            int64_t n = v->toInt();
            // Clamped while still 64 bits wide, since narrowing first could turn a huge number
            // into one that looks valid: 4294967297 would become 1. With the range 20..80, a
            // stored 95 gives 80 and a log line.
            int64_t c = std::clamp<int64_t>(n, lo, hi);
            if (c != n) note(QString("setting %1 = %2 is outside %3..%4; %5 used").arg(key).arg(n).arg(lo).arg(hi).arg(c));
            return {Got::Ok, static_cast<int>(c)};
        }
        return wrong<int>(key, *v);
    }

    Read<QString> text(const char* key, int maxLength = -1) const {
        const PlistValue* v = dict_.find(QString::fromLatin1(key));
        if (!v) return {};
        if (!v->isString()) return wrong<QString>(key, *v);
        QString s = v->toString();
        // A negative maxLength means no limit. The length counts UTF-16 units, so a character
        // outside the basic plane counts as two.
        if (maxLength >= 0 && s.size() > maxLength) {
            note(QString("setting %1 is longer than %2 characters; cut").arg(key).arg(maxLength));
            s.truncate(maxLength);
        }
        return {Got::Ok, s};
    }

    void note(const QString& what) const {
        systemLog((importing_ ? QStringLiteral("Settings import: ") : QStringLiteral("Stored settings: ")) + what);
    }

private:
    template <typename T>
    Read<T> wrong(const char* key, const PlistValue& v) const {
        // Only the first 40 characters of the value are logged, so a large nested entry can't
        // flood the log.
        note(QString("setting %1 has the wrong type (%2); skipped").arg(key, v.debugString().left(40)));
        return {Got::Wrong, T{}};
    }

    const PlistValue& dict_;
    bool importing_;
};

}  // namespace

UserSettingsManager& UserSettingsManager::sharedInstance() {
    return CurrentInstance<UserSettingsManager>::get("UserSettingsManager");
}

// Nothing is reset first: many entries missing from the stored dictionary leave their field as it
// is, so they come out as defaults only if the fields still hold the defaults at this point.
void UserSettingsManager::loadFromUserDefaults() {
    loadStored(UserDefaults::standard().value(QString::fromLatin1(kDefaultsKey)));
}

void UserSettingsManager::applyDefaults() {
    soloOn = true;
    hardSoloMutesAutoSolo = true;
    showImages = 15;
    s3532Launch = false;
    soundDevicesLaunch = false;
    bypassMIDI = false;
    persistSelectedChannels = false;
    actAsClient = false;
    debugTextOn = false;
    warningSensitivity = 0;
    midiChannel = 15;
    // 176 is 0xB0, the control-change command, and channel 15 is the sixteenth, counted from 0.
    midiCommand = 176;
    lowSensitivity = 0;
    disableAllWarnings = false;
    rfRecover = true;
    logWarnings = false;
    chatFlash = true;
    rfThreshold = 50;
    batThreshold = 30;
    batTimeThreshold = 90;
    noSignalThreshold = 0;
    chatUsername = QStringLiteral("ZIRoruzo");
    ksIdentifier = QStringLiteral("kestrune");
    chatIdentifier = QStringLiteral("kestrune_chat");
    chatMode = 0;
    // Relaxed order makes the access itself atomic but orders nothing else, so a reader on another
    // thread must not conclude from a new gainMode that other settings are up to date too.
    gainMode.store(1, std::memory_order_relaxed);
    titleShows = 0;
    bufferLength = 128;
    chatFontSize = 0;
    listenToOSC = true;
    chatButtonSize = 0;
    channelStripBorder = 2;
    chatMacroCount = 8;
    flipChannelStrip = false;

    // The fields from here on are neither written by getSettings() nor read by load(), so no save
    // or import carries them.
    columns = 10;
    longRingBufLen = 3000;
    editMode = false;
    isLocked = false;
    editingSnapshots = false;
    selectedTool = 0;
    prevSoloIndex = 0;
    macroLastUpdated = 0;
    chatReceiver = QStringLiteral("All");
}

void UserSettingsManager::loadStored(const PlistValue& stored) {
    // Null means nothing has been stored yet, which is normal on a first run and so isn't logged.
    if (!stored.isNull()) {
        if (stored.isDictionary())
            load(stored, Source::Startup);
        else
            systemLog("Stored settings are not a dictionary; defaults used");
    }
    // Has to come after load(), which may just have turned it on from a stored true.
    debugTextOn = false;
}

// Null is ignored silently, another wrong type is logged, and in both cases the fields stay as
// they are. Nothing is written to the user defaults here.
void UserSettingsManager::setSettings(const PlistValue& dict) {
    if (dict.isNull()) return;
    if (!dict.isDictionary()) {
        systemLog("Settings import: the settings part is not a dictionary; nothing changed");
        return;
    }
    load(dict, Source::Import);
}

// The stored and the imported dictionary are read alike, except:
//  - at start-up "hardSoloMutesAutoSolo" keeps its value when missing; an
//    import turns it off, like the other always-read switches;
//  - a wrong-typed entry counts as missing at start-up, while an import
//    skips it and keeps the current value;
//  - start-up always turns debugTextOn off (done by the caller).
void UserSettingsManager::load(const PlistValue& dict, Source source) {
    const bool importing = source == Source::Import;
    SettingsReader r(dict, importing);

    if (importing) {
        // Built once, on the first import, and reused by later ones.
        static const QSet<QString> known = [] {
            QSet<QString> s;
            for (const char* k : kPersistedKeys) s.insert(QString::fromLatin1(k));
            return s;
        }();
        // This only reports. Unknown entries have no effect in any case, because the code below
        // asks for each setting by name.
        for (const QString& k : dict.keys())
            if (!known.contains(k)) r.note(QString("unknown setting %1 skipped").arg(k));
        for (const auto& [k, v] : dict.entries())
            if (!k.isString()) r.note("entry with a non-text key skipped");
    }

    // An entry read without a presence check: missing means off / 0.
    auto always = [&](auto read, auto& member, auto whenMissing) {
        // Example: if logWarnings is on and the dictionary holds text for it, an import leaves it
        // on, while start-up turns it off. With the entry absent, both turn it off.
        if (read.got == Got::Ok)
            member = read.value;
        else if (read.got == Got::Missing || !importing)
            member = whenMissing;
    };
    // An entry read only when present: missing keeps the current value.
    auto present = [&](auto read, auto& member) {
        // Missing and Wrong end alike here: the field keeps its value, and the reader has already
        // logged the wrong type.
        if (read.got == Got::Ok) member = read.value;
    };

    // Because missing means off or 0 in this group, importing a partial dictionary also resets
    // these: one that holds nothing but chatFontSize still turns off soloOn and chatFlash.
    always(r.flag("disableAllWarnings"), disableAllWarnings, false);
    always(r.flag("logWarnings"), logWarnings, false);
    always(r.flag("chatFlash"), chatFlash, false);
    always(r.flag("soloOn"), soloOn, false);
    always(r.flag("debugTextOn"), debugTextOn, false);
    always(r.number("warningSensitivity", 0, 2), warningSensitivity, 0);
    always(r.number("lowSensitivity", 0, 3), lowSensitivity, 0);

    if (importing)
        always(r.flag("hardSoloMutesAutoSolo"), hardSoloMutesAutoSolo, false);
    else
        present(r.flag("hardSoloMutesAutoSolo"), hardSoloMutesAutoSolo);
    present(r.number("showImages", 0, 100), showImages);
    present(r.flag("s3532Launch"), s3532Launch);
    present(r.flag("soundDevicesLaunch"), soundDevicesLaunch);
    present(r.flag("bypassMIDI"), bypassMIDI);
    present(r.flag("persistSelectedChannels"), persistSelectedChannels);
    present(r.text("chatUsername", kChatUsernameMax), chatUsername);
    present(r.text("ksIdentifier", kKsIdentifierMax), ksIdentifier);
    present(r.text("chatIdentifier"), chatIdentifier);
    // Stored by hand because the plain assignment in present() couldn't ask for relaxed order.
    if (auto g = r.number("gainMode", 0, 1); g.got == Got::Ok) gainMode.store(g.value, std::memory_order_relaxed);
    present(r.number("titleShows", 0, 3), titleShows);
    present(r.number("channelStripBorder", 1, kChannelStripBorderMax), channelStripBorder);
    present(r.number("chatMacroCount", 0, 8), chatMacroCount);
    present(r.flag("flipChannelStrip"), flipChannelStrip);
    present(r.number("chatMode", 0, 1), chatMode);
    // The range is deliberately wider than the list of lengths, so that a bad number fails the
    // lookup instead of being clamped onto a valid one. 300 passes the range and is then skipped;
    // 20000 becomes 8192 and is skipped as well. With an upper limit of 1024 it would have been
    // taken as 1024.
    if (auto b = r.number("bufferLen", 1, 8192); b.got == Got::Ok) {
        if (std::find(std::begin(kBufferLengths), std::end(kBufferLengths), b.value) != std::end(kBufferLengths))
            bufferLength = b.value;
        else
            r.note(QString("buffer length %1 is not one of 64, 128, 256, 512, 1024; skipped").arg(b.value));
    }
    present(r.number("chatFontSize", 0, 3), chatFontSize);
    present(r.flag("listenToOSC"), listenToOSC);
    present(r.number("chatButtonSize", 0, 2), chatButtonSize);
    present(r.number("midiCommand", 0, 255), midiCommand);
    present(r.number("midiChannel", 0, 15), midiChannel);
    present(r.flag("rfRecover"), rfRecover);
    present(r.number("rfThreshold", 20, 80), rfThreshold);
    present(r.number("batThreshold", 1, 99), batThreshold);
    present(r.number("batTimeThreshold", 1, 780), batTimeThreshold);
    {
        // 0 is "off"; otherwise the panel takes -180..-60.
        auto n = r.number("noSignalThreshold", -180, 0);
        if (n.got == Got::Ok) {
            // number() can't express the gap between -60 and 0, so it is closed here: -30 becomes
            // -60, while 0 stays 0 and keeps the meaning "off". A value of -200 has already been
            // raised to -180, and a positive one lowered to 0.
            if (n.value > -60 && n.value < 0) {
                r.note(QString("setting noSignalThreshold = %1 is outside -180..-60; -60 used").arg(n.value));
                n.value = -60;
            }
            noSignalThreshold = n.value;
        } else if (n.got == Got::Missing || !importing) {
            // A dictionary without this entry therefore gives -120, not the 0 that applyDefaults()
            // sets. At start-up a wrongly typed entry does the same; an import keeps the current
            // value for it.
            noSignalThreshold = -120;
        }
    }

    (void)r.flag("actAsClient");  // read for its type check only: client mode is never loaded
    // Both fields are reset after each load, so the chatMode entry read above adds no more than
    // its log lines for a wrong type or range.
    actAsClient = false;
    chatMode = 0;
}

// A new setting needs an entry here, in kPersistedKeys, in applyDefaults() and in load(). Left out
// of kPersistedKeys, it would be reported as unknown at each import of a file that has it.
// actAsClient and debugTextOn are written as false whatever the fields hold, so neither a save nor
// an export can pass them on switched on.
PlistValue UserSettingsManager::getSettings() const {
    auto b = [](bool v) { return PlistValue::boolean(v); };
    auto i = [](int v) { return PlistValue::integer(v); };
    return PlistValue::dictionary({
        {"soloOn", b(soloOn)},
        {"hardSoloMutesAutoSolo", b(hardSoloMutesAutoSolo)},
        {"showImages", i(showImages)},
        {"s3532Launch", b(s3532Launch)},
        {"soundDevicesLaunch", b(soundDevicesLaunch)},
        {"bypassMIDI", b(bypassMIDI)},
        {"persistSelectedChannels", b(persistSelectedChannels)},
        {"actAsClient", b(false)},
        {"debugTextOn", b(false)},
        {"warningSensitivity", i(warningSensitivity)},
        {"midiChannel", i(midiChannel)},
        {"midiCommand", i(midiCommand)},
        {"lowSensitivity", i(lowSensitivity)},
        {"disableAllWarnings", b(disableAllWarnings)},
        {"rfRecover", b(rfRecover)},
        {"logWarnings", b(logWarnings)},
        {"chatFlash", b(chatFlash)},
        {"rfThreshold", i(rfThreshold)},
        {"batThreshold", i(batThreshold)},
        {"batTimeThreshold", i(batTimeThreshold)},
        {"noSignalThreshold", i(noSignalThreshold)},
        {"chatUsername", PlistValue::string(chatUsername)},
        {"ksIdentifier", PlistValue::string(ksIdentifier)},
        {"chatIdentifier", PlistValue::string(chatIdentifier)},
        {"chatMode", i(chatMode)},
        {"gainMode", i(gainMode.load(std::memory_order_relaxed))},
        {"titleShows", i(titleShows)},
        {"bufferLen", i(bufferLength)},
        {"chatFontSize", i(chatFontSize)},
        {"listenToOSC", b(listenToOSC)},
        {"chatButtonSize", i(chatButtonSize)},
        {"channelStripBorder", i(channelStripBorder)},
        {"chatMacroCount", i(chatMacroCount)},
        {"flipChannelStrip", b(flipChannelStrip)},
    });
}

void UserSettingsManager::saveSettings() {
    UserDefaults& store = UserDefaults::standard();
    // Replaces the whole stored dictionary, so entries of an older one that getSettings() doesn't
    // write disappear.
    store.setValue(QString::fromLatin1(kDefaultsKey), getSettings());
    store.synchronize();
}

PlistValue UserSettingsManager::getChatSettings() const {
    const UserDefaults& store = UserDefaults::standard();
    PlistValue out = PlistValue::dictionary();
    for (int n = 1; n <= kChatMacroKeys; ++n) {
        // Each macro has two keys, its text and its MIDI trigger: "CB 3" and "CB MIDI 3".
        for (const QString& key : {QString("CB %1").arg(n), QString("CB MIDI %1").arg(n)}) {
            PlistValue v = store.value(key);
            // Keys that aren't stored are left out, so importing the result leaves the receiver's
            // own values for them alone.
            if (!v.isNull()) out.insert(key, v);
        }
    }
    PlistValue chat = store.value(QString::fromLatin1(kChatSettingsKey));
    if (!chat.isNull()) out.insert(QString::fromLatin1(kChatSettingsKey), chat);
    return out;
}

namespace {

// A learned MIDI trigger: [channel, command, byte 1, byte 2].
std::optional<PlistValue> midiTrigger(const PlistValue& v) {
    if (!v.isArray() || v.size() != 4) return std::nullopt;
    // Upper limits by position; the lower limit is 0 for all four. [20, 176, 60, 200] becomes [15,
    // 176, 60, 127].
    static const int hi[4] = {15, 255, 127, 127};
    PlistValue::Array out;
    for (int i = 0; i < 4; ++i) {
        const PlistValue& e = v.at(i);
        // One element that isn't a finite number rejects the whole trigger, since the other three
        // would not describe a usable one.
        if (!e.isInteger() && !(e.isReal() && std::isfinite(e.toReal()))) return std::nullopt;
        out.push_back(PlistValue::integer(std::clamp<int64_t>(e.toInt(), 0, hi[i])));
    }
    return PlistValue::array(std::move(out));
}

}  // namespace

// Works entry by entry on the user defaults: a skipped entry doesn't stop the others, and stored
// keys that the dictionary doesn't mention stay as they are.
void UserSettingsManager::setChatSettings(const PlistValue& dict) {
    if (!dict.isDictionary()) {
        systemLog("Settings import: the chat part is not a dictionary; nothing changed");
        return;
    }
    UserDefaults& store = UserDefaults::standard();
    auto skip = [](const QString& key, const char* why) {
        systemLog(QString("Settings import: chat entry %1 %2; skipped").arg(key, why));
    };
    for (const auto& [k, v] : dict.entries()) {
        if (!k.isString()) {
            systemLog("Settings import: chat entry with a non-text key skipped");
            continue;
        }
        const QString key = k.toString();
        bool isText = false, isMidi = false;
        // The key is compared with each full name instead of being parsed, so "CB 01" or a number
        // above kChatMacroKeys matches nothing and is skipped.
        for (int n = 1; n <= kChatMacroKeys; ++n) {
            isText = isText || key == QString("CB %1").arg(n);
            isMidi = isMidi || key == QString("CB MIDI %1").arg(n);
        }
        if (isText) {
            if (!v.isString()) {
                skip(key, "is not text");
                continue;
            }
            QString text = v.toString();
            if (text.size() > kChatMacroTextMax) text.truncate(kChatMacroTextMax);
            store.setValue(key, PlistValue::string(text));
        } else if (isMidi) {
            if (auto trigger = midiTrigger(v))
                store.setValue(key, *trigger);
            else
                skip(key, "is not four numbers");
        } else if (key == QLatin1String(kChatSettingsKey)) {
            if (!v.isDictionary()) {
                skip(key, "is not a dictionary");
                continue;
            }
            // The dictionary is rebuilt from the known names and then replaces the stored one as a
            // whole. An entry that is missing or not a number in the import is therefore gone from
            // the stored dictionary afterwards, not kept.
            PlistValue clean = PlistValue::dictionary();
            for (const char* name : kChatSettingsEntries) {
                const PlistValue* e = v.find(QString::fromLatin1(name));
                // Real numbers count here too, unlike in SettingsReader::flag(); whatever the
                // form, the entry is stored as the integer 1 or 0.
                if (e && (e->isInteger() || e->isBoolean() || e->isReal()))
                    clean.insert(QString::fromLatin1(name), PlistValue::integer(e->toBool() ? 1 : 0));
                else if (e)
                    skip(key + "." + name, "is not a number");
            }
            store.setValue(key, clean);
        } else {
            skip(key, "is not a chat setting");
        }
    }
    // Done once after the loop, so the accepted entries are flushed together.
    store.synchronize();
}

}  // namespace ks
