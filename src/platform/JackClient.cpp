#include "platform/JackClient.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace ks {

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
    if (active_) jack_deactivate(client_);
    jack_client_close(client_);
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
};

void probeServerGone(void* arg) { static_cast<SharedProbe*>(arg)->gone.store(true); }
void probeServerGoneInfo(jack_status_t, const char*, void* arg) { probeServerGone(arg); }

}  // namespace

jack_client_t* JackClient::sharedProbe(const std::string& serverName) {
    static std::mutex mutex;
    static SharedProbe* probe = nullptr;  // one at a time: libjack serves one server per process
    static std::string probeServer;
    std::lock_guard lock(mutex);
    if (probe && probe->client && !probe->gone.load() && probeServer == serverName) return probe->client;
    if (probe) {
        // Another server is asked for, or this one went away.
        if (probe->client) jack_client_close(probe->client);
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
    probe = fresh.release();
    probeServer = serverName;
    return probe->client;
}

bool JackClient::serverReachable(const std::string& serverName) { return sharedProbe(serverName) != nullptr; }

std::string JackClient::probeName() { return "kestrune-probe-" + std::to_string(::getpid()); }

}  // namespace ks
