/*
 * Fills the strip model's table of services with small functions that fetch live data from the
 * engine, the performers, the receivers, the snapshots and the client slots. The core calls these
 * entries instead of knowing the managers. Each looks its manager up at the time of the call, so a
 * manager replaced later is followed without a new installation.
 */
#include "app/AppServices.h"

#include "audio/KSAudioEngine.h"
#include "clients/RemoteClientManager.h"
#include "core/CoreServices.h"
#include "performers/PlayerManager.h"
#include "snapshots/SnapshotManager.h"
#include "views/TileFactories.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

namespace ks {

namespace {

// Null for an empty or unknown name. The table keeps ownership, so callers here use the pointer at
// once and do not store it.
WirelessDevice* receiverRecord(const QString& name) {
    if (name.isEmpty()) return nullptr;
    const auto& table = WirelessManager::sharedInstance().devices();
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second.get();
}

}  // namespace

void installAppServices() {
    CoreServices& s = CoreServices::installed();
    s.engineSampleRate = [] { return KSAudioEngine::sharedInstance().sampleRate(); };
    s.engineInputChannels = [] { return KSAudioEngine::sharedInstance().availableChannels(); };
    s.performers = [](const QString& displayName) {
        std::vector<PerformerCard> out;
        for (const auto& player : PlayerManager::sharedInstance().players()) {
            // Several performers may share one display name; each match gets its card, and no
            // match gives an empty list.
            if (!player || player->displayName() != displayName) continue;
            out.push_back(PerformerCard{player->name(), player->roleName(), player->image()});
        }
        return out;
    };
    // The fields are copied into a value, so the strip model holds no pointer into the receiver
    // table. An unknown receiver gives nullopt, which differs from a known one whose levels are
    // all zero.
    s.receiver = [](const QString& name) -> std::optional<ReceiverStatus> {
        const WirelessDevice* d = receiverRecord(name);
        if (!d) return std::nullopt;
        ReceiverStatus r;
        r.deviceType = d->deviceType;
        r.lastSeen = d->lastSeen;
        r.rf = d->rf;
        r.afA = d->afA;
        r.afB = d->afB;
        r.quality = d->quality;
        r.isA_active = d->isA_active;
        r.isB_active = d->isB_active;
        r.isC_active = d->isC_active;
        r.isD_active = d->isD_active;
        r.battery = d->battery;
        r.batteryMinutes = d->batteryMinutes;
        r.demo = d->demo();
        r.batteryText = d->batteryString();
        return r;
    };
    s.receiverWentQuiet = [](const QString& name) {
        // Zeroes the quality alone; the other readings keep their last values. An unknown name is
        // ignored.
        if (WirelessDevice* d = receiverRecord(name)) d->quality = 0;
    };
    s.currentSnapshot = []() -> const SceneGroups* { return SnapshotManager::sharedInstance().currentSnapshot(); };
    s.snapshotAt = [](int64_t index) -> const SceneGroups* {
        const auto& list = SnapshotManager::sharedInstance().snapshots();
        // The sign is tested before the cast, as -1 would turn into a huge size_t. With 3
        // snapshots, 0 to 2 are valid, and -1 or 3 gives null.
        return index >= 0 && index < static_cast<int64_t>(list.size()) ? list[static_cast<size_t>(index)].get()
                                                                        : nullptr;
    };
    s.snapshotCount = [] { return static_cast<int64_t>(SnapshotManager::sharedInstance().snapshots().size()); };
    s.clientSlots = []() -> ClientSlots* { return &RemoteClientManager::sharedInstance(); };
    installTileFactories();
}

}  // namespace ks
