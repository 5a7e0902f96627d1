/*
 * Keeps the performer list in step with the user defaults and decides which performers a remote
 * client still has to be sent. Records enter through updateFromArray, both at construction and on
 * later reads, and leave through the remove methods, which announce the change after the list is
 * final. Strips and clients are matched by display name, while removal and contains go by object
 * identity. Client reports are kept per address, apart from the list.
 */
#include "performers/PlayerManager.h"

#include "platform/NotificationCenter.h"

#include <algorithm>

#include "core/ChannelStripManager.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace ks {

PlayerManager& PlayerManager::sharedInstance() {
    return CurrentInstance<PlayerManager>::get("PlayerManager");
}

// The stored list is read during construction, so the user defaults have to be ready before this
// object is built.
PlayerManager::PlayerManager() { reloadFromUserDefaults(); }

void PlayerManager::reloadFromUserDefaults() {
    players_.clear();
    const PlistValue stored = UserDefaults::standard().value("players");
    if (stored.isArray()) updateFromArray(stored);
}

void PlayerManager::saveToUserDefaults() const { UserDefaults::standard().setValue("players", propertyArray()); }

PlistValue PlayerManager::propertyArray() {
    PlistValue out = PlistValue::array();
    // Reads the shared instance's list, and propertyDic may fill in missing texts and pictures of
    // those records on the way.
    for (const auto& p : sharedInstance().players_) out.append(p->propertyDic());
    return out;
}

void PlayerManager::updateFromArray(const PlistValue& array) {
    for (const PlistValue& d : array.items()) {
        if (!d.isDictionary()) {
            systemLog("Performer entry is not a dictionary; skipped");
            continue;
        }
        players_.push_back(std::make_shared<Player>(Player::fromDictionary(d)));
    }
    // Posted once, after the whole array is in, so observers never look up records in a half-read
    // list.
    NotificationCenter::defaultCenter().post(QString::fromUtf8(kListChangedNotification));
}

void PlayerManager::removePlayers(const std::vector<std::shared_ptr<Player>>& gone) {
    const size_t before = players_.size();
    players_.erase(std::remove_if(players_.begin(), players_.end(),
                                  [&](const std::shared_ptr<Player>& p) {
                                      // Compares pointers: another performer with the same name
                                      // stays in the list.
                                      return std::find(gone.begin(), gone.end(), p) != gone.end();
                                  }),
                   players_.end());
    if (players_.size() != before) NotificationCenter::defaultCenter().post(QString::fromUtf8(kListChangedNotification));
}

void PlayerManager::removeAllPlayers() {
    if (players_.empty()) return;
    players_.clear();
    NotificationCenter::defaultCenter().post(QString::fromUtf8(kListChangedNotification));
}

bool PlayerManager::contains(const Player* player) const {
    if (!player) return false;
    for (const auto& p : players_)
        if (p.get() == player) return true;
    return false;
}

int PlayerManager::indexOfPlayerInChannelStripIndex(int stripIndex) {
    const ChannelStripController* strip = ChannelStripManager::sharedInstance().controllerAt(stripIndex);
    if (!strip) return -1;
    const QString& wanted = strip->model().playerName();
    const auto& list = sharedInstance().players_;
    for (int i = 0; i < static_cast<int>(list.size()); ++i)
        if (list[i]->displayName() == wanted) return i;
    return -1;
}

Player* PlayerManager::playerWithDisplayName(const QString& displayName) const {
    for (const auto& p : players_)
        if (p->displayName() == displayName) return p.get();
    return nullptr;
}

void PlayerManager::updateRemotePlayers(const QString& ip, const PlistValue& playerArray) {
    // A malformed report is ignored and the client's earlier one stays in force.
    if (ip.isEmpty() || !playerArray.isArray()) return;
    remoteExistingPlayers_.insert(ip, playerArray);
}

bool PlayerManager::playerNeededForRemote(const Player& player, const QString& ip) const {
    // Without an address there is no report to consult, so the performer counts as needed.
    if (ip.isEmpty()) return true;
    return playerNeededForRemote(player, remoteExistingPlayers_.value(ip));
}

bool PlayerManager::playerNeededForRemote(const Player& player, const PlistValue& existingPlayers) {
    const QString name = player.displayName();
    for (const PlistValue& entry : existingPlayers.items()) {
        const PlistValue display = entry.value(u"DisplayName");
        if (!display.isString() || display.toString() != name) continue;
        // The first entry with the same name decides. Local version 3 against a reported 2 is
        // needed, 3 against 3 is not; an entry without a usable version falls back to 0, so a
        // performer at the initial version 1 is sent.
        const int64_t version = entry.value(u"Version").toInt(0);
        if (player.version() > version) {
            systemLog(QString("%1 needed because of newer version").arg(display.toString()));
            return true;
        }
        systemLog(QString("%1 not needed").arg(display.toString()));
        return false;
    }
    systemLog(QString("%1 needed because it doesn't yet exist").arg(name));
    return true;
}

}  // namespace ks
