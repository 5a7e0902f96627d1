#include "platform/JackClient.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace ks {

void JackNoticeThread::noteCurrent() noexcept {
    tid_.store(static_cast<int>(::syscall(SYS_gettid)), std::memory_order_relaxed);
}

namespace {

// Reads a small /proc file of thread tid of this process; false when the
// thread is gone (or there is no /proc).
bool readTaskFile(int tid, const char* name, char* buf, size_t size) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", tid, name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, buf, size - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    return true;
}

// Whether thread tid of this process sleeps in a call that waits for input
// (JACK2's notice thread reads its socket; PipeWire's loop polls). A thread
// that still has notices queued passes through read without sleeping: only a
// sleeping reader has read them all.
enum class NoticeThreadState { Gone, Asleep, Busy };

NoticeThreadState noticeThreadState(int tid) {
    char buf[512];
    if (!readTaskFile(tid, "syscall", buf, sizeof buf)) return NoticeThreadState::Gone;
    if (buf[0] < '0' || buf[0] > '9') return NoticeThreadState::Busy;  // "running"
    switch (std::atol(buf)) {
    case SYS_read:
    case SYS_recvfrom:
    case SYS_recvmsg:
    case SYS_ppoll:
    case SYS_pselect6:
    case SYS_epoll_pwait:
#ifdef SYS_poll
    case SYS_poll:
#endif
#ifdef SYS_select
    case SYS_select:
#endif
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
        break;
    default:
        return NoticeThreadState::Busy;
    }
    if (!readTaskFile(tid, "stat", buf, sizeof buf)) return NoticeThreadState::Gone;
    const char* end = std::strrchr(buf, ')');  // the state follows the command name
    return end && end[1] == ' ' && end[2] == 'S' ? NoticeThreadState::Asleep : NoticeThreadState::Busy;
}

}  // namespace

bool JackNoticeThread::waitUntilIdle(int maxWaitMs) const {
    const int tid = tid_.load(std::memory_order_relaxed);
    if (tid <= 0 || tid == static_cast<int>(::syscall(SYS_gettid))) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    // Asleep on a few samples in a row: not between two queued notices.
    int asleep = 0;
    while (asleep < 3) {
        const NoticeThreadState state = noticeThreadState(tid);
        if (state == NoticeThreadState::Gone) return true;
        asleep = state == NoticeThreadState::Asleep ? asleep + 1 : 0;
        if (asleep < 3 && std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void closeJackClient(jack_client_t* client, JackNoticeThread* notices) {
    if (client == nullptr) return;
    jack_deactivate(client);
    // Only an inactive client may change its callbacks. Without them the
    // server sends the client no more port, connection or graph notices; what
    // is already on its way the notice thread still reads below.
    jack_set_port_registration_callback(client, nullptr, nullptr);
    jack_set_client_registration_callback(client, nullptr, nullptr);
    jack_set_port_connect_callback(client, nullptr, nullptr);
    jack_set_port_rename_callback(client, nullptr, nullptr);
    jack_set_graph_order_callback(client, nullptr, nullptr);
    jack_set_xrun_callback(client, nullptr, nullptr);
    jack_set_buffer_size_callback(client, nullptr, nullptr);
    jack_set_sample_rate_callback(client, nullptr, nullptr);
    jack_set_freewheel_callback(client, nullptr, nullptr);
    // A deactivated client still takes notices; libjack cancels its notice
    // thread right at the start of jack_client_close.
    if (notices) {
        notices->waitUntilIdle(5000);
        notices->forget();
    }
    jack_client_close(client);
}

bool JackClient::open(const std::string& clientName, const std::string& serverName, std::string* error) {
    close();
    jack_status_t status{};
    int options = JackNoStartServer;
    if (!serverName.empty()) options |= JackServerName;
    client_ = serverName.empty()
                  ? jack_client_open(clientName.c_str(), static_cast<jack_options_t>(options), &status)
                  : jack_client_open(clientName.c_str(), static_cast<jack_options_t>(options), &status,
                                     serverName.c_str());
    if (!client_) {
        if (error) {
            *error = (status & JackServerFailed) ? "no JACK server is running"
                                                 : "the JACK client could not be opened (status " +
                                                       std::to_string(static_cast<int>(status)) + ")";
        }
        return false;
    }
    return true;
}

void JackClient::close() {
    if (!client_) return;
    closeJackClient(client_, &notices_);
    client_ = nullptr;
    active_ = false;
}

std::string JackClient::name() const {
    if (!client_) return {};
    const char* n = jack_get_client_name(client_);
    return n ? n : "";
}

uint32_t JackClient::sampleRate() const { return client_ ? jack_get_sample_rate(client_) : 0; }
uint32_t JackClient::bufferSize() const { return client_ ? jack_get_buffer_size(client_) : 0; }

jack_port_t* JackClient::registerAudioPort(const std::string& shortName, bool input, bool physical) {
    if (!client_) return nullptr;
    unsigned long flags = input ? JackPortIsInput : JackPortIsOutput;
    if (physical) flags |= JackPortIsPhysical | JackPortIsTerminal;
    return jack_port_register(client_, shortName.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
}

int JackClient::connect(const std::string& source, const std::string& destination) {
    if (!client_) return -1;
    const int rc = jack_connect(client_, source.c_str(), destination.c_str());
    return rc == EEXIST ? 0 : rc;
}

int JackClient::activate() {
    if (!client_) return -1;
    const int rc = jack_activate(client_);
    if (rc == 0) active_ = true;
    return rc;
}

std::vector<JackDeviceInfo> JackClient::devices() const { return devicesOf(client_); }

std::vector<JackDeviceInfo> JackClient::devicesOf(jack_client_t* client) {
    std::vector<JackDeviceInfo> out;
    if (!client) return out;
    auto collect = [&](unsigned long flags, bool capture) {
        const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
        for (int i = 0; ports && ports[i]; ++i) {
            const std::string port = ports[i];
            const size_t colon = port.find(':');
            if (colon == std::string::npos || colon == 0) continue;
            const std::string owner = port.substr(0, colon);
            JackDeviceInfo* dev = nullptr;
            for (auto& d : out) {
                if (d.name == owner) dev = &d;
            }
            if (!dev) {
                out.push_back({owner, {}, {}});
                dev = &out.back();
            }
            (capture ? dev->capturePorts : dev->playbackPorts).push_back(port);
        }
        if (ports) jack_free(ports);
    };
    // A physical port that is a JACK output delivers captured audio.
    collect(JackPortIsPhysical | JackPortIsOutput, true);
    collect(JackPortIsPhysical | JackPortIsInput, false);
    return out;
}

namespace {

struct SharedProbe {
    jack_client_t* client = nullptr;
    std::atomic<bool> gone{false};
    JackNoticeThread notices;
};

void probeServerGone(void* arg) { static_cast<SharedProbe*>(arg)->gone.store(true); }
void probeServerGoneInfo(jack_status_t, const char*, void* arg) { probeServerGone(arg); }
void probePortRegistration(jack_port_id_t, int, void* arg) { static_cast<SharedProbe*>(arg)->notices.noteCurrent(); }

}  // namespace

jack_client_t* JackClient::sharedProbe(const std::string& serverName) {
    static std::mutex mutex;
    static SharedProbe* probe = nullptr;  // one at a time: libjack serves one server per process
    static std::string probeServer;
    std::lock_guard lock(mutex);
    if (probe && probe->client && !probe->gone.load() && probeServer == serverName) return probe->client;
    if (probe) {
        // Another server is asked for, or this one went away.
        if (probe->client) closeJackClient(probe->client, &probe->notices);
        delete probe;
        probe = nullptr;
    }
    auto fresh = std::make_unique<SharedProbe>();
    jack_status_t status{};
    int options = JackNoStartServer;
    if (!serverName.empty()) options |= JackServerName;
    fresh->client = serverName.empty()
                        ? jack_client_open(probeName().c_str(), static_cast<jack_options_t>(options), &status)
                        : jack_client_open(probeName().c_str(), static_cast<jack_options_t>(options), &status,
                                           serverName.c_str());
    if (!fresh->client) return nullptr;
    // JACK2 calls only the second when both are set; PipeWire's JACK only the first.
    jack_on_shutdown(fresh->client, &probeServerGone, fresh.get());
    jack_on_info_shutdown(fresh->client, &probeServerGoneInfo, fresh.get());
    // Active (without ports or a process callback) so that libjack passes it
    // notices, through which its notice thread is known when it closes.
    jack_set_port_registration_callback(fresh->client, &probePortRegistration, fresh.get());
    jack_activate(fresh->client);
    probe = fresh.release();
    probeServer = serverName;
    return probe->client;
}

bool JackClient::serverReachable(const std::string& serverName) { return sharedProbe(serverName) != nullptr; }

std::string JackClient::probeName() { return "kestrune-probe-" + std::to_string(::getpid()); }

}  // namespace ks
