#include "app/AppComposition.h"

#include "app/AppServices.h"
#include "app/EngineBridge.h"
#include "app/EngineTimers.h"
#include "app/ViewController.h"
#include "audio/KSAudioEngine.h"
#include "clients/ClientManager.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/UserSettingsManager.h"
#include "performers/PlayerManager.h"
#include "snapshots/SnapshotManager.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"
#include "wireless/WirelessServices.h"

namespace ks {

AppComposition::AppComposition() {
    installAppServices();
    UserSettingsManager::sharedInstance();
    SnapshotManager::sharedInstance();
    PlayerManager::sharedInstance();
    WirelessManager::sharedInstance();
    RemoteClientManager::sharedInstance();
    ClientManager::sharedInstance();
    KSAudioEngine::sharedInstance();
    ChannelStripManager::sharedInstance();
    EngineTimers::sharedInstance();
    EngineBridge::sharedInstance();
    wireParts();
    viewController_ = std::make_unique<ViewController>();
}

AppComposition::~AppComposition() {
    // The audio thread stops first (gate closed, JACK client closed): no cycle
    // may run while the windows, managers and, at exit, the statics go.
    KSAudioEngine::sharedInstance().closeDevices();
    viewController_.reset();
    EngineTimers::sharedInstance().stopAll();
    EngineBridge::sharedInstance().stop();
}

void AppComposition::wireParts() {
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    // The "ClientNames" greeting names the slots of the show.
    ClientManager::sharedInstance().setClientNamesProvider(
        [] { return RemoteClientManager::sharedInstance().clientNames(); });
    // "WirelessInfo": the frequency of each slot strip's receiver record.
    rcm.setReceiverLookup([](const QString& name) -> std::optional<int64_t> {
        const auto& table = WirelessManager::sharedInstance().devices();
        auto it = table.find(name);
        if (it == table.end() || !it->second || it->second->freq < 0) return std::nullopt;
        return static_cast<int64_t>(it->second->freq);
    });
    // A receiver's strip (its name and input), for the receivers' own messages.
    WirelessServices::stripForReceiver = [](const QString& receiverName) -> std::optional<WirelessServices::StripRef> {
        ChannelStripController* c = ChannelStripManager::controllerByWirelessName(receiverName);
        if (!c) return std::nullopt;
        return WirelessServices::StripRef{c->model().name(), c->model().audioInput()};
    };
    // A slot's stream starts from an empty queue (the stream timer is its reader).
    rcm.setStreamStartHook([](RemoteClient& rc) {
        if (rc.queues()) {
            rc.queues()->streamLeft.clear();
            rc.queues()->streamRight.clear();
        }
    });
    // The engine follows the model: every change publishes the engine state.
    EngineBridge::sharedInstance().start();
    // The 0.1 s level tick runs from now on, also in client mode.
    EngineTimers::sharedInstance().startLevelTick();
}

}  // namespace ks
