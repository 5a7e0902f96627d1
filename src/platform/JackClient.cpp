#include "platform/JackClient.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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
#include <set>

namespace ks {

void JackNoticeThread::noteCurrent() noexcept { note(static_cast<int>(::syscall(SYS_gettid))); }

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

// The socket on which a JACK2 server writes the notices of the client named
// clientName: libjack binds it as <socket folder>/jack_<client>_<uid>_0 and the
// connection it accepts there keeps that path. -1 when this process holds no
// such socket (PipeWire's libjack has none).
int noticeSocketFd(const std::string& clientName) {
    const std::string path = "/dev/shm/jack_" + clientName + "_" + std::to_string(::getuid()) + "_0";
    std::set<unsigned long> inodes;
    if (FILE* f = std::fopen("/proc/net/unix", "re")) {
        char line[1024];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long flags = 0, inode = 0;
            int pos = 0;
            if (std::sscanf(line, "%*s %*s %*s %lx %*x %*x %lu %n", &flags, &inode, &pos) < 2 || pos <= 0) continue;
            if (flags & 0x10000) continue;  // the listening socket
            std::string p(line + pos);
            while (!p.empty() && (p.back() == '\n' || p.back() == ' ')) p.pop_back();
            if (p == path) inodes.insert(inode);
        }
        std::fclose(f);
    }
    if (inodes.empty()) return -1;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* e = ::readdir(dir)) {
        char link[64] = {};
        const std::string fdPath = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(fdPath.c_str(), link, sizeof link - 1);
        unsigned long inode = 0;
        if (n > 0 && std::sscanf(link, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
            found = std::atoi(e->d_name);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The thread of this process that sits in a read of fd right now; 0 when none.
int readerOf(int fd) {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return 0;
    int found = 0;
    while (dirent* e = ::readdir(dir)) {
        const int tid = std::atoi(e->d_name);
        char buf[512];
        if (tid <= 0 || !readTaskFile(tid, "syscall", buf, sizeof buf)) continue;
        char* rest = nullptr;
        if (std::strtol(buf, &rest, 10) != SYS_read || rest == buf) continue;
        if (std::strtoul(rest, nullptr, 16) == static_cast<unsigned long>(fd)) {
            found = tid;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The notice thread of a client whose callbacks never noted it: the thread
// that reads its notice socket fd, looked for up to 5 s (it may be busy with
// a notice). 0 when none turns up, or the server has hung up the socket (its
// reader has ended then).
int findReader(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (const int tid = readerOf(fd)) return tid;
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR))) return 0;
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Reads and drops what arrives on a closing client's notice socket once
// libjack's notice thread has gone, until the server closes the connection
// or the close has returned.
class NoticeDrain {
public:
    NoticeDrain(int fd, int noticeTid) : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
        if (fd_ >= 0) thread_ = std::thread([this, noticeTid] { run(noticeTid); });
    }
    ~NoticeDrain() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    NoticeDrain(const NoticeDrain&) = delete;
    NoticeDrain& operator=(const NoticeDrain&) = delete;

private:
    void run(int noticeTid) {
        char task[64];
        std::snprintf(task, sizeof task, "/proc/self/task/%d", noticeTid);
        // Never beside libjack's own reader.
        while (!stop_.load() && ::access(task, F_OK) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        char buf[4096];
        while (!stop_.load()) {
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, 20);
            if (r <= 0) continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;  // the server let go
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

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

void closeJackClient(jack_client_t* client, JackNoticeThread& notices) {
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
    // libjack cancels the notice thread right at the start of
    // jack_client_close: first let it read what has come so far.
    const char* name = jack_get_client_name(client);
    const int fd = name ? noticeSocketFd(name) : -1;
    if (notices.tid() <= 0 && fd >= 0) notices.note(findReader(fd));
    notices.waitUntilIdle(5000);
    const int tid = notices.tid();
    notices.forget();
    std::unique_ptr<NoticeDrain> drain;
    if (fd >= 0 && tid > 0) drain = std::make_unique<NoticeDrain>(fd, tid);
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
    closeJackClient(client_, notices_);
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
        // Another server is asked for, or this one went away. A client of a
        // server that is gone is left alone: libjack cannot deactivate it.
        if (probe->client && probe->gone.load()) {
            // Kept for the life of the process, never closed; the list is
            // never destroyed either, so the probes stay reachable to the end.
            static auto* abandoned = new std::vector<SharedProbe*>;
            abandoned->push_back(probe);
        } else {
            if (probe->client) closeJackClient(probe->client, probe->notices);
            delete probe;
        }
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
