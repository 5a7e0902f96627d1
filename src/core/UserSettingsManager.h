#pragma once
// The program's single settings object: every user preference and a few
// pieces of shared runtime state, as plain public members. Defaults are
// applied at creation, then the dictionary stored under "UserSettings" in the
// user-defaults store is laid over them.
//
// Threads: everything is read and written on the main thread, except
// `gainMode`, which the input audio callback also reads; it is atomic (use
// relaxed loads and stores). The instance is never destroyed or moved, so a
// reference taken once stays valid.

#include "platform/CurrentInstance.h"
#include "platform/PlistValue.h"

#include <QString>

#include <atomic>

namespace ks {

class UserSettingsManager {
public:
    // ---- Persisted settings (key = member name, except bufferLength -> "bufferLen") ----
    bool soloOn = true;
    bool hardSoloMutesAutoSolo = true;
    int showImages = 15;  // picture opacity on a tile, percent
    bool s3532Launch = false;
    bool soundDevicesLaunch = false;
    bool bypassMIDI = false;
    bool persistSelectedChannels = false;
    bool actAsClient = false;  // never stored as on; forced off by every load
    bool debugTextOn = false;
    int warningSensitivity = 0;  // 0..2
    int midiChannel = 15;
    int midiCommand = 176;
    int lowSensitivity = 0;  // 0..3
    bool disableAllWarnings = false;
    bool rfRecover = true;
    bool logWarnings = false;
    bool chatFlash = true;
    int rfThreshold = 50;        // percent
    int batThreshold = 30;       // percent
    int batTimeThreshold = 90;   // minutes
    int noSignalThreshold = 0;   // dBFS, 0 = off
    QString chatUsername = QStringLiteral("ZIRoruzo");
    QString ksIdentifier = QStringLiteral("kestrune");
    QString chatIdentifier = QStringLiteral("kestrune_chat");
    int chatMode = 0;
    std::atomic<int> gainMode{1};  // read by the audio thread
    int titleShows = 0;            // 0 strip name, 1 role, 2 performer name, 3 receiver name
    int bufferLength = 128;        // frames; taken at the next engine start
    int chatFontSize = 0;
    bool listenToOSC = true;
    int chatButtonSize = 0;
    int channelStripBorder = 2;  // points
    int chatMacroCount = 8;
    bool flipChannelStrip = false;

    // ---- Runtime state, never saved ----
    int columns = 10;
    int longRingBufLen = 3000;  // 0.1 s records of each level history
    bool editMode = false;
    bool isLocked = false;
    bool editingSnapshots = false;
    int selectedTool = 0;  // 0 solo, 1 performer window, 2 both
    int prevSoloIndex = 0;
    double macroLastUpdated = 0;  // ks::Clock seconds
    QString chatReceiver = QStringLiteral("All");

    // ---- Keys and limits ----
    static constexpr const char* kDefaultsKey = "UserSettings";
    static constexpr const char* kChatSettingsKey = "chatSettings";
    static constexpr int kChatMacroKeys = 7;  // "CB 1".."CB 7", "CB MIDI 1".."CB MIDI 7"
    static constexpr int kChannelStripBorderMax = 4;
    static constexpr int kChatUsernameMax = 12;
    static constexpr int kKsIdentifierMax = 64;
    static constexpr int kChatMacroTextMax = 24;
    static const int kBufferLengths[5];  // 64, 128, 256, 512, 1024

    // The program's instance (built and loaded by the program's owner).
    static UserSettingsManager& sharedInstance();

    // A free-standing instance holding the defaults (tests, previews).
    UserSettingsManager() = default;
    UserSettingsManager(const UserSettingsManager&) = delete;
    UserSettingsManager& operator=(const UserSettingsManager&) = delete;

    // Every member of both tables back to its default.
    void applyDefaults();
    // Start-up load of a stored "UserSettings" dictionary (Null = none stored).
    void loadStored(const PlistValue& stored);
    // Start-up load from the standard user-defaults store.
    void loadFromUserDefaults();

    // Stores getSettings() under "UserSettings" and writes the store to disk now.
    void saveSettings();
    // The 34 persisted keys with their current values; actAsClient and debugTextOn always off.
    PlistValue getSettings() const;
    // Loads an imported settings dictionary. Only known keys of the right
    // type are taken, clamped to what the preference panels allow; anything
    // else is skipped with a log line. Does not write the store.
    void setSettings(const PlistValue& dict);

    // The chat macro entries ("CB n", "CB MIDI n", n = 1..7) and "chatSettings"
    // of the user-defaults store, each only when present.
    PlistValue getChatSettings() const;
    // Writes imported chat entries into the user-defaults store and flushes it.
    // Only the keys getChatSettings() can produce, in their stored form, are
    // taken; nothing else in the store can be overwritten.
    void setChatSettings(const PlistValue& dict);

private:
    enum class Source { Startup, Import };
    void load(const PlistValue& dict, Source source);
};

}  // namespace ks
