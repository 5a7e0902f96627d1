#pragma once
// The single performer list (user-defaults key "players"), its lookup by
// strip and what each remote client said it already holds. Main thread only.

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

    // The list itself; the performer windows change it directly.
    std::vector<std::shared_ptr<Player>>& players() { return players_; }
    const std::vector<std::shared_ptr<Player>>& players() const { return players_; }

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
    PlayerManager();
    std::vector<std::shared_ptr<Player>> players_;
    QHash<QString, PlistValue> remoteExistingPlayers_;
};

}  // namespace ks
