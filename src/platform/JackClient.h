#pragma once
// A thin owner of one JACK client (libjack; JACK2 or PipeWire's JACK), with
// the device view the program uses: a device is a JACK client that owns
// physical audio ports; its physical capture ports are its input channels and
// its physical playback ports its output channels, in registration order.
//
// All operations run on the main thread. Callbacks are installed through
// handle() with the plain libjack functions before activate().

#include <jack/jack.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ks {

struct JackDeviceInfo {
    std::string name;                        // the owning client's name (identifier and name)
    std::vector<std::string> capturePorts;   // full port names, input channels of the device
    std::vector<std::string> playbackPorts;  // full port names, output channels of the device
};

// Keeps the calling thread from being cancelled while it lives. libjack ends
// a client's notice thread with pthread_cancel; a notice callback that posts
// to the main thread (Qt's wake-up write is a cancellation point inside
// noexcept code) would otherwise end the whole program with std::terminate.
class JackNoCancel {
public:
    JackNoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~JackNoCancel() { pthread_setcancelstate(old_, nullptr); }
    JackNoCancel(const JackNoCancel&) = delete;
    JackNoCancel& operator=(const JackNoCancel&) = delete;

private:
    int old_ = PTHREAD_CANCEL_ENABLE;
};

// A process callback that runs Cycle with cancellation off. JACK2 ends a
// closing client's process thread with an asynchronous pthread_cancel, which
// may land on any instruction of a running cycle: the cycle would stop half
// done, and a cancel inside a frame with cleanups ends the whole program with
// std::terminate. A cancel that comes during the cycle acts when cancellation
// is turned back on, after the cycle, in this frame, which holds no object to
// destroy (a scope guard could not do it: a cancel acting in a destructor
// terminates).
template <int (*Cycle)(jack_nframes_t, void*)>
int jackCycleWithoutCancel(jack_nframes_t frames, void* arg) {
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    const int rc = Cycle(frames, arg);
    pthread_setcancelstate(cancelState, nullptr);
    return rc;
}

// The notice thread of one JACK client. JACK2 ends a closing client's notice
// thread with an asynchronous pthread_cancel. A cancel that lands while the
// thread handles a notice (another client of the server came or went) can stop
// it inside libjack's lock of this process's clients: the close itself, every
// other client of the process and then the server wait for ever. The client's
// notice callbacks note their thread here (libjack calls them on that thread
// right after activation, for the client's own ports), and the client is
// closed while that thread waits for its next notice, where a cancel is
// harmless.
class JackNoticeThread {
public:
    // From a notice callback of the client.
    void noteCurrent() noexcept;
    void note(int tid) noexcept { tid_.store(tid, std::memory_order_relaxed); }
    // Waits up to maxWaitMs for the noted thread to wait for its next notice;
    // true when it does (or no thread was noted).
    bool waitUntilIdle(int maxWaitMs) const;
    void forget() noexcept { tid_.store(0, std::memory_order_relaxed); }
    int tid() const noexcept { return tid_.load(std::memory_order_relaxed); }

private:
    std::atomic<int> tid_{0};
};

// Deactivates and closes client, once its notice thread (noted, or found as
// the reader of the client's notice socket) waits.
// The deactivated client first withdraws every notice callback: from the
// moment libjack ends the notice thread no one reads the client's notice
// socket, and a JACK2 server with some thirty notices to write to it (another
// client activating its ports) blocks on the full socket for good, and with
// it every client of the server, this close included. Notices that the server
// still writes once libjack has ended the notice thread (a burst it had begun
// before the callbacks went) are read and dropped here until the server lets
// the client go.
void closeJackClient(jack_client_t* client, JackNoticeThread& notices);

class JackClient {
public:
    JackClient() = default;
    ~JackClient() { close(); }
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    // Opens a client on serverName (empty: JACK_DEFAULT_SERVER or the
    // default server) without starting a server. On failure *error says why.
    bool open(const std::string& clientName, const std::string& serverName, std::string* error);
    // Deactivates and closes (also after the server went away).
    void close();
    bool isOpen() const { return client_ != nullptr; }
    jack_client_t* handle() const { return client_; }
    std::string name() const;
    // The client's notice thread; the owner's notice callbacks note it.
    JackNoticeThread& notices() { return notices_; }

    uint32_t sampleRate() const;
    uint32_t bufferSize() const;

    // Registers one audio port (short name); nullptr on failure.
    jack_port_t* registerAudioPort(const std::string& shortName, bool input, bool physical = false);
    // 0 on success or when already connected, else libjack's status.
    int connect(const std::string& source, const std::string& destination);
    int activate();

    // The clients owning physical audio ports, in the order of their first such port.
    std::vector<JackDeviceInfo> devices() const;
    static std::vector<JackDeviceInfo> devicesOf(jack_client_t* client);

    // Whether a server answers (through the shared probe).
    static bool serverReachable(const std::string& serverName);
    // A client of this process kept open per server for the device lists and
    // the rate (main thread; nullptr when no server answers). JACK2 closes a
    // client by cancelling its notice thread, which may hold libjack's notice
    // lock at that moment; every other client of the process then waits for
    // that lock for ever and the server, waiting on them, stops. So probes are
    // not opened and closed for every question: one stays open until another
    // server is asked for (libjack serves one server per process) or its
    // server goes away.
    static jack_client_t* sharedProbe(const std::string& serverName);
    // The name of this process's short-lived probe clients ("kestrune-probe-<pid>").
    // JACK2 names a client's semaphores after the client: a probe of one process
    // closing while another process opens one of the same name can take the
    // newcomer's semaphore away, and the server then waits for it for ever.
    static std::string probeName();

private:
    jack_client_t* client_ = nullptr;
    bool active_ = false;
    JackNoticeThread notices_;
};

}  // namespace ks
