#include "app/AppComposition.h"

#include "app/AppServices.h"
#include "app/EngineBridge.h"
#include "app/EngineTimers.h"
#include "app/ViewController.h"
#include "audio/KSAudioEngine.h"
#include "audio/LongBufferManager.h"
#include "audio/PerformanceManager.h"
#include "chat/ChatManager.h"
#include "chat/OSCManager.h"
#include "clients/ClientManager.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "performers/PlayerManager.h"
#include "platform/CurrentInstance.h"
#include "platform/LongAudioRingBuffer.h"
#include "platform/SerialPort.h"
#include "snapshots/SnapshotManager.h"
#include "wireless/S3532Manager.h"
#include "wireless/SoundDevicesManager.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"
#include "wireless/WirelessServices.h"

namespace ks {

namespace {
AppComposition* g_current = nullptr;

quint16 oscPortFor(int option) {
    if (option >= 0 && option <= 65535) return static_cast<quint16>(option);
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("KESTRUNE_OSC_PORT", &ok);
    return ok && port >= 0 && port <= 65535 ? static_cast<quint16>(port) : OSCManager::kDefaultPort;
}
}  // namespace

AppOptions::AppOptions() : clientPort(ClientManager::kClientPort) {}

// One owned part: built, then put in its class's slot; on the way out the
// slot is emptied (or handed back to the owner before) before the part goes.
template <class T>
struct AppComposition::Part {
    std::unique_ptr<T> object;
    T* previous = nullptr;  // what the slot held before this owner took it
    bool holdsSlot = false;

    // The slot is this owner's from now on, empty until the part is made.
    void takeSlot() {
        if (holdsSlot) return;
        previous = CurrentInstance<T>::install(nullptr);
        holdsSlot = true;
    }
    template <class... Args>
    T& make(Args&&... args) {
        takeSlot();
        object = std::make_unique<T>(std::forward<Args>(args)...);
        CurrentInstance<T>::install(object.get());
        return *object;
    }
    ~Part() {
        if (!holdsSlot) return;
        CurrentInstance<T>::remove(object.get(), previous);
        object.reset();
    }
};

// Declared in the order of creation: the members go in reverse.
struct AppComposition::Parts {
    Part<UserSettingsManager> settings;
    Part<ColorHelper> colours;
    Part<SnapshotManager> snapshots;
    Part<PlayerManager> performers;
    Part<WirelessManager> receivers;
    Part<SerialPortMonitor> serialPorts;
    Part<S3532Manager> s3532Receivers;
    Part<SoundDevicesManager> soundDevicesReceivers;
    Part<RemoteClientManager> clientSlots;
    Part<ClientManager> clientServer;
    Part<PerformanceManager> loadMeter;
    Part<PlaybackManager> monitorPlayback;
    Part<KSAudioEngine> engine;
    Part<LongBufferManager> levelHistories;
    Part<ChannelStripManager> strips;
    Part<EngineTimers> engineTimers;
    Part<EngineBridge> engineBridge;
    Part<OSCManager> oscListener;
    Part<ChatManager> chat;
};

AppComposition* AppComposition::current() { return g_current; }

AppComposition::AppComposition(const AppOptions& options)
    : options_(options), previous_(g_current), parts_(std::make_unique<Parts>()) {
    g_current = this;
    Parts& p = *parts_;
    // The strip model's services reach the parts through their slots when used.
    installAppServices();

    UserSettingsManager& settings = p.settings.make();
    settings.loadFromUserDefaults();
    if (!options_.oscListener) settings.listenToOSC = false;
    p.colours.make().updateColors();
    p.snapshots.make();
    p.performers.make();
    p.receivers.make();
    // The serial port watch and the two serial receiver scanners: on first use.
    p.serialPorts.takeSlot();
    p.s3532Receivers.takeSlot();
    p.soundDevicesReceivers.takeSlot();
    CurrentInstance<SerialPortMonitor>::setMaker([]() -> SerialPortMonitor* {
        return AppComposition::current() ? &AppComposition::current()->parts_->serialPorts.make() : nullptr;
    });
    CurrentInstance<S3532Manager>::setMaker([]() -> S3532Manager* {
        return AppComposition::current() ? &AppComposition::current()->parts_->s3532Receivers.make() : nullptr;
    });
    CurrentInstance<SoundDevicesManager>::setMaker([]() -> SoundDevicesManager* {
        return AppComposition::current() ? &AppComposition::current()->parts_->soundDevicesReceivers.make() : nullptr;
    });
    p.clientSlots.make();
    ClientManager& server = p.clientServer.make(options_.clientPort);
    server.setAnnounces(options_.announceClientServer);
    p.loadMeter.make();
    p.monitorPlayback.make();
    KSAudioEngine& engine = p.engine.make();
    if (options_.inputChannelsWithoutDevice > 0 || options_.sampleRateWithoutDevice > 0)
        engine.setFormatWithoutDevice(options_.inputChannelsWithoutDevice, options_.sampleRateWithoutDevice);
    p.levelHistories.make();
    p.strips.make();
    p.engineTimers.make();
    p.engineBridge.make();
    p.oscListener.make(oscPortFor(options_.oscPort));
    p.chat.make();

    if (options_.connectParts) wireParts();
    if (options_.window) viewController_ = std::make_unique<ViewController>();
}

AppComposition::~AppComposition() {
    Parts& p = *parts_;
    // The audio thread stops first (gate closed, JACK client closed): no cycle
    // may run while the windows and the managers go.
    p.engine.object->closeDevices();
    viewController_.reset();
    p.engineTimers.object->stopAll();
    p.engineBridge.object->stop();
    parts_.reset();  // every part, in reverse order of creation
    // The receivers' way to their strips reached this owner's strip model.
    if (!previous_ && options_.connectParts) WirelessServices::stripForReceiver = nullptr;
    g_current = previous_;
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
