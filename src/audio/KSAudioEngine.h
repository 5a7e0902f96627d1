#pragma once
// The single audio engine: one JACK client with the chosen input and output
// devices, the engine core with its passes, the published engine state, start
// and stop, the channel maps, mute and the device-loss handling. Everything
// here runs on the main thread; the process callback runs EngineCore.
//
// The strip model and the client slots describe what the engine plays as an
// EngineState (strips, slots, gain mode) and hand it to publishState(); the
// engine adds what it owns (device channel counts, rate, client-only mode,
// monitor pair and output map) and publishes it whole.

#include "platform/CurrentInstance.h"
#include "audio/EngineCore.h"
#include "audio/JackEngineClient.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace ks {

struct AudioDevice {
    QString uid;   // the JACK client name
    QString name;  // the same
    int inputChannels = 0;
    int outputChannels = 0;
};

class KSAudioEngine : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kDeviceLostText = "Audio device lost. Please restart Kestrune";
    static constexpr const char* kInputDeviceMissingText =
        "Audio input device not found! Please connect either an external soundcard or a virtual soundcard and try "
        "again.";

    static KSAudioEngine& sharedInstance();
    explicit KSAudioEngine(QObject* parent = nullptr);
    ~KSAudioEngine() override;

    // ---- Devices ----
    // The JACK server to use (empty: JACK_DEFAULT_SERVER, else the default server).
    void setServerName(const QString& name) { serverName_ = name; }
    QString serverName() const { return serverName_; }
    // The devices of the server: clients owning physical capture / playback ports.
    QList<AudioDevice> inputDevices() const;
    QList<AudioDevice> outputDevices() const;
    // The server's rate in Hz (the rate of every device), 0 without a server.
    int serverSampleRate() const;
    // Takes the default devices as current; false when there is no input device
    // (the caller shows kInputDeviceMissingText and quits).
    bool takeDefaultDevices();
    void setCurrentInputDeviceUID(const QString& uid) { currentInputDeviceUID_ = uid; }
    void setCurrentOutputDeviceUID(const QString& uid) { currentOutputDeviceUID_ = uid; }
    QString currentInputDeviceUID() const { return currentInputDeviceUID_; }
    QString currentOutputDeviceUID() const { return currentOutputDeviceUID_; }
    // Opens (or reopens) the current devices; returns availableChannels, 0
    // when they could not be opened (lastError() says why).
    int initializeEngineWithCurrentDevices();
    bool devicesOpen() const { return jack_.isOpen(); }
    QString lastError() const { return lastError_; }
    // Closes the JACK client (stops first).
    void closeDevices();

    // ---- Lifecycle ----
    void startListening();
    void stopListening();
    bool isListening() const { return listening_; }
    void startEngine() { startListening(); }
    void stopEngine() { stopListening(); }
    bool isRunning() const { return listening_; }
    void setMute(bool m) { core_.setMute(m); }
    bool mute() const { return core_.mute(); }
    bool muted() const { return mute(); }
    void setMuted(bool m) { setMute(m); }

    // ---- State and channel maps ----
    // Publishes the strips, slots and gain mode of state with the engine's own
    // fields; the input map and every strip's indexInInputStream are derived.
    void publishState(EngineState state);
    // The last published state (indexInInputStream of each strip, inputMap ...).
    const EngineState& state() const { return core_.state(); }
    // Republishes the current strips (the input map follows the strips' inputs).
    void mapChannels() { publishState(state()); }
    // Output stream channel k plays on device output list[k] (the monitor
    // pair, then the client pairs); the stream gets list.size() channels.
    void mapOutputChannels(const std::vector<int>& list);
    // Device output k plays the left monitor mix, k + 1 the right; every other
    // output is silent (this replaces an output map set before).
    void setOutputChannel(int k);
    int outputChannel() const { return outputChannel_; }
    bool audioInputsEnabled() const { return state().audioInputsEnabled; }

    // ---- Figures ----
    int availableChannels() const { return availableChannels_; }
    int outputChannels() const { return outputChannels_; }
    int sampleRate() const { return sampleRate_; }
    // The setting asked for at creation (a request to the server) and the period in use.
    int bufferLen() const { return bufferLen_; }
    int periodFrames() const { return jack_.bufferSize(); }
    uint64_t slowBufferCount() const { return core_.slowBufferCount(); }
    QString inputDeviceName() const { return QString::fromStdString(jack_.inputDevice()); }
    QString outputDeviceName() const { return QString::fromStdString(jack_.outputDevice()); }
    // The engine's JACK client name as the server gave it (empty while closed).
    QString jackClientName() const;

    EngineCore& core() { return core_; }
    const JackEngineClient& jackClient() const { return jack_; }
    LockFreeByteQueue& inputQueue(int position) { return core_.inputQueue(position); }
    LockFreeByteQueue& levelFrameQueue() { return core_.levelFrameQueue(); }

    // Engine error policy: status 0 nothing; otherwise "Error: <operation>
    // (<code>)" on standard error and, while listening, stop and the restart alert.
    void checkResult(int32_t status, const char* operation);
    // The code text: four printable bytes between single quotes, else the decimal status.
    static QString codeText(int32_t status);
    // Queues the restart alert on the main thread.
    void showRestartMessage();

    // The format the engine works with while no device is open (a program
    // without an audio device, e.g. one that edits a show): the owner sets it
    // from its options at start. An open device's own format replaces it;
    // ignored while a device is open.
    void setFormatWithoutDevice(int inputChannels, int sampleRate);

signals:
    void listeningChanged(bool listening);
    // A current device or the server went away (reason in English); the
    // engine has stopped when it was listening.
    void deviceLost(const QString& reason);
    // The alert text to show (modal, default button, nothing more on dismissal).
    void restartMessageRequested(const QString& text);

private:
    void onJackNotice();
    void reportFigures();
    bool waitForCycles(uint64_t cycles);
    void republish();

    EngineCore core_;
    JackEngineClient jack_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer reportTimer_;
    QString serverName_;
    QString currentInputDeviceUID_;
    QString currentOutputDeviceUID_;
    QString lastError_;
    bool listening_ = false;
    int availableChannels_ = 0;
    int outputChannels_ = 0;
    int sampleRate_ = 0;
    int bufferLen_ = 128;
    int outputChannel_ = 0;
    bool routeByList_ = false;
    std::vector<int> outputList_;
    uint64_t reportedSlowBuffers_ = 0;
};

}  // namespace ks
