#pragma once
// The program's owner: it builds every part of the program (the managers the
// code reaches as X::sharedInstance()), puts each in its class's slot
// (platform/CurrentInstance.h), connects them, and takes them down again in
// reverse. main() makes one with the default options; the tests make one per
// test (a headless one, see tests/support/test_main.cpp) and the program-level
// tests one with a window, as main() does.
//
// Order of creation (the constructor reads in this order):
//   settings (user settings, colours), snapshots, performers, receivers
//   (the network receivers; the serial port monitor and the 3532 and Sound
//   Devices scanners are built by this owner when first reached, as their
//   port watch and its desktop notices are for desks that use them), client
//   slots, client server, audio engine (load meter,
//   monitor playback, engine), strip model (level histories, strips), engine
//   timers, engine bridge, chat (OSC listener, chat store); then the services
//   table of the strip model, the connections between the parts and, with
//   a window, the main window controller.
// Teardown: the engine's audio thread stops first, then the window, the
// timers and the bridge; then the parts go in reverse order, each slot
// emptied before its part is destroyed.
//
// A second owner built while one lives (a program-level test that builds its
// own desk) takes the slots over and hands them back when it goes.

#include <QObject>
#include <QtGlobal>

#include <memory>

namespace ks {

class ViewController;
class UserSettingsManager;
class ColorHelper;
class SnapshotManager;
class PlayerManager;
class WirelessManager;
class SerialPortMonitor;
class S3532Manager;
class SoundDevicesManager;
class RemoteClientManager;
class ClientManager;
class PerformanceManager;
class PlaybackManager;
class KSAudioEngine;
class LongBufferManager;
class ChannelStripManager;
class EngineTimers;
class EngineBridge;
class OSCManager;
class ChatManager;

// How the program is configured when it is built.
struct AppOptions {
    // The main window controller (device window, start-up, menus). Without
    // it the parts are built and connected but nothing is shown: a program
    // that only holds the model (a tool reading or converting a show, a test).
    bool window = true;
    // The parts follow each other once built: the engine bridge publishes
    // every model change to the engine and the 0.1 s level tick runs, the
    // client server names the slots of the show and the slots find their
    // receivers. Off: each part works on its own until asked.
    bool connectParts = true;
    // The engine's format while no audio device is open (0: none).
    int inputChannelsWithoutDevice = 0;
    int sampleRateWithoutDevice = 0;
    // The client server's TCP port (0: any free one) and its DNS-SD announcement.
    quint16 clientPort;
    bool announceClientServer = true;
    // The OSC chat listener's UDP port (-1: KESTRUNE_OSC_PORT when set, else
    // the default port; 0: any free one), and whether it may listen at all
    // (off overrides the stored preference for this run).
    int oscPort = -1;
    bool oscListener = true;

    AppOptions();
};

class AppComposition : public QObject {
    Q_OBJECT
public:
    explicit AppComposition(const AppOptions& options = AppOptions());
    ~AppComposition() override;

    // The owner whose parts the slots hold now (nullptr: none).
    static AppComposition* current();

    const AppOptions& options() const { return options_; }
    ViewController* viewController() const { return viewController_.get(); }

    // The connections between the parts (each installed once).
    static void wireParts();

private:
    template <class T>
    struct Part;
    struct Parts;

    AppOptions options_;
    AppComposition* previous_ = nullptr;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<ViewController> viewController_;
};

}  // namespace ks
