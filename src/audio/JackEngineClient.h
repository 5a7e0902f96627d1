#pragma once
// The engine's one JACK client: one input port per channel of the input
// device and one output port per channel of the output device, connected to
// the devices' physical ports. Its process callback runs one engine cycle
// (EngineCore::processCycle: input pass, then output pass).
//
// JACK's notification threads only note a device loss (the server shutting
// down, a current device's client or one of its connected ports going away,
// a rate change) in an atomic set of bits and wake notifyFd(); the main
// thread takes the bits with takeLosses(). Devices no longer in use are not
// watched: changing devices opens a new client.
//
// The server's loss is noted from both jack_on_shutdown (PipeWire's libjack
// calls only this one) and jack_on_info_shutdown (JACK2 calls only this one
// when both are set); noting it twice does no harm.

#include "audio/EngineCore.h"
#include "platform/JackClient.h"

#include <atomic>
#include <string>
#include <vector>

namespace ks {

class JackEngineClient {
public:
    enum Loss : unsigned {
        LossServerShutdown = 1u << 0,
        LossDeviceClient = 1u << 1,
        LossDevicePort = 1u << 2,
        LossRateChange = 1u << 3,
    };
    static constexpr int kMaxDeviceChannels = 256;

    struct OpenResult {
        bool ok = false;
        std::string error;
        std::string inputDevice;   // the device actually opened
        std::string outputDevice;
        bool inputFellBack = false;   // the asked input device was not found; the default was taken
        bool outputFellBack = false;
        std::vector<std::pair<int, std::string>> failedCalls;  // (status, operation) of failed libjack calls
        std::string latencyRequest;  // the PIPEWIRE_LATENCY the client was opened with, empty: none of ours
    };

    explicit JackEngineClient(EngineCore& core);
    ~JackEngineClient();
    JackEngineClient(const JackEngineClient&) = delete;
    JackEngineClient& operator=(const JackEngineClient&) = delete;

    // Main thread. Opens the client on serverName, refuses rates other than
    // 48000 and 96000 Hz, takes the named devices (empty or unknown: the
    // first device with capture, or playback, ports), registers and connects
    // the ports and activates the client. The rate is read again once the
    // client runs, and that is the rate checked and kept.
    //
    // periodFrames > 0 asks PipeWire for that period: PipeWire's libjack reads
    // PIPEWIRE_LATENCY ("frames/rate") when a client opens, so it is set to
    // periodFrames at the server's own rate (asked by a probe client first)
    // for that one open and removed again. A PIPEWIRE_LATENCY the user set is
    // left as it is and wins. JACK2 ignores it; there the server decides.
    OpenResult open(const std::string& serverName, const std::string& clientName, const std::string& inputDevice,
                    const std::string& outputDevice, int periodFrames = 0);
    void close();
    bool isOpen() const { return client_.isOpen(); }

    int inputChannels() const { return static_cast<int>(inPorts_.size()); }
    int outputChannels() const { return static_cast<int>(outPorts_.size()); }
    int sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    int bufferSize() const { return bufferSize_.load(std::memory_order_relaxed); }
    const std::string& inputDevice() const { return inputDevice_; }
    const std::string& outputDevice() const { return outputDevice_; }
    bool serverGone() const { return serverDown_.load(std::memory_order_acquire); }
    jack_client_t* handle() const { return client_.handle(); }

    // Readable while losses are pending.
    int notifyFd() const { return eventFd_; }
    // Main thread: the loss bits noted since the last call.
    unsigned takeLosses();
    // How many clients left the server while this one was open (JACK tells
    // the ports' and the client's going in order, so a count that moved past
    // a closed client means its loss, if any, has been noted).
    uint64_t clientsGoneSeen() const { return clientsGone_.load(std::memory_order_acquire); }

private:
    static int onProcess(jack_nframes_t n, void* arg);
    static void onInfoShutdown(jack_status_t code, const char* reason, void* arg);
    static void onShutdown(void* arg);
    static void onClientRegistration(const char* name, int registered, void* arg);
    static void onPortRegistration(jack_port_id_t id, int registered, void* arg);
    static int onSampleRate(jack_nframes_t rate, void* arg);
    static int onBufferSize(jack_nframes_t frames, void* arg);
    void noteLoss(unsigned bit);

    EngineCore& core_;
    JackClient client_;
    int eventFd_ = -1;
    std::atomic<unsigned> losses_{0};
    std::atomic<uint64_t> clientsGone_{0};
    std::atomic<bool> serverDown_{false};
    std::atomic<int> bufferSize_{0};
    std::atomic<int> sampleRate_{0};  // 0 until the rate is known: rate notices before that are no change
    std::string inputDevice_;
    std::string outputDevice_;
    std::vector<std::string> devicePorts_;  // the device ports connected to ours
    std::vector<jack_port_t*> inPorts_;
    std::vector<jack_port_t*> outPorts_;
    const float* inBuffers_[kMaxDeviceChannels] = {};
    float* outBuffers_[kMaxDeviceChannels] = {};
};

}  // namespace ks
