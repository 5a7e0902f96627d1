#pragma once
// The single performer list (user-defaults key "players"), its lookup by
// strip and what each remote client said it already holds. Main thread only.

#include "platform/CurrentInstance.h"
#include "performers/Player.h"
#include "platform/PlistValue.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

namespace ks {

class PlayerManager {
public:
    static PlayerManager& sharedInstance();
    // Built by the program's owner (app/AppComposition), one per program.
    PlayerManager();

    // The list itself; the performer windows change it directly.
    std::vector<std::shared_ptr<Player>>& players() { return players_; }
    const std::vector<std::shared_ptr<Player>>& players() const { return players_; }

    // Takes those records out of the list / empties it; either posts
    // kListChangedNotification when something went.
    void removePlayers(const std::vector<std::shared_ptr<Player>>& gone);
    void removeAllPlayers();
    // Posted (no user info) after records left the list or were read in: the
    // performer windows look their record up again.
    static constexpr const char* kListChangedNotification = "PlayerListChanged";
    // True while the record is in the list.
    bool contains(const Player* player) const;

    static PlistValue propertyArray();
    // Appends one performer per dictionary (entries that are not dictionaries
    // are skipped); never replaces or merges.
    void updateFromArray(const PlistValue& array);
    // Index in players() of the performer shown on the strip at that overall
    // index, -1 for none.
    static int indexOfPlayerInChannelStripIndex(int stripIndex);
    // First performer whose display name equals the text, or null.
    Player* playerWithDisplayName(const QString& displayName) const;

    // What a client reported it holds ("ExistingPlayers": entries with
    // "DisplayName" and "Version"); replaces its earlier report.
    void updateRemotePlayers(const QString& ip, const PlistValue& playerArray);
    bool playerNeededForRemote(const Player& player, const QString& ip) const;
    static bool playerNeededForRemote(const Player& player, const PlistValue& existingPlayers);

    // Writes the list under "players" in the user defaults.
    void saveToUserDefaults() const;
    // Re-reads "players" from the user defaults into an empty list.
    void reloadFromUserDefaults();

private:
    std::vector<std::shared_ptr<Player>> players_;
    QHash<QString, PlistValue> remoteExistingPlayers_;
};

}  // namespace ks
