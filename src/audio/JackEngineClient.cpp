#include "audio/JackEngineClient.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace ks {

namespace {

bool supportedRate(int rate) { return rate == 48000 || rate == 96000; }

std::string unsupportedRateText(int rate) {
    return "sample rate " + std::to_string(rate) + " Hz is not supported (48000 or 96000 Hz only)";
}

// PIPEWIRE_LATENCY for the one client open that follows; the process
// environment holds it only while this object lives, so later clients (the
// device-list probes, the MIDI input) never see a stale value.
class ScopedLatencyRequest {
public:
    ScopedLatencyRequest(const std::string& serverName, int periodFrames) {
        userLatency_ = std::getenv("PIPEWIRE_LATENCY") != nullptr;
        if (periodFrames <= 0 || userLatency_) return;  // the user's own wins
        // A client that is not yet active reads the rate from its own latency
        // request, so the probe opens without one and reads the graph's rate.
        jack_client_t* probe = JackClient::sharedProbe(serverName);
        if (!probe) return;
        const uint32_t rate = jack_get_sample_rate(probe);
        if (rate == 0) return;
        value_ = std::to_string(periodFrames) + "/" + std::to_string(rate);
        setenv("PIPEWIRE_LATENCY", value_.c_str(), 1);
    }
    ~ScopedLatencyRequest() {
        if (!value_.empty()) unsetenv("PIPEWIRE_LATENCY");
    }
    ScopedLatencyRequest(const ScopedLatencyRequest&) = delete;
    ScopedLatencyRequest& operator=(const ScopedLatencyRequest&) = delete;
    const std::string& value() const { return value_; }
    // The user's own PIPEWIRE_LATENCY is in force: its rate may be none of the graph's.
    bool userLatency() const { return userLatency_; }

private:
    std::string value_;
    bool userLatency_ = false;
};

}  // namespace

JackEngineClient::JackEngineClient(EngineCore& core) : core_(core) {
    eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

JackEngineClient::~JackEngineClient() {
    close();
    if (eventFd_ >= 0) ::close(eventFd_);
}

JackEngineClient::OpenResult JackEngineClient::open(const std::string& serverName, const std::string& clientName,
                                                    const std::string& inputDevice, const std::string& outputDevice,
                                                    int periodFrames) {
    close();
    OpenResult r;
    bool userLatency = false;
    {
        const ScopedLatencyRequest latency(serverName, periodFrames);
        r.latencyRequest = latency.value();
        userLatency = latency.userLatency();
        if (!client_.open(clientName, serverName, &r.error)) return r;
    }

    // A first look (PipeWire's libjack gives the rate of the latency request
    // until the client runs, so a user's request is not refused on it); the
    // rate that counts is read once the client runs.
    const int rate = static_cast<int>(client_.sampleRate());
    if (!supportedRate(rate) && !userLatency) {
        r.error = unsupportedRateText(rate);
        client_.close();
        return r;
    }

    const std::vector<JackDeviceInfo> devices = client_.devices();
    auto pick = [&](const std::string& wanted, bool capture, bool* fellBack) -> const JackDeviceInfo* {
        const JackDeviceInfo* first = nullptr;
        for (const auto& d : devices) {
            const bool has = capture ? !d.capturePorts.empty() : !d.playbackPorts.empty();
            if (!has) continue;
            if (!first) first = &d;
            if (d.name == wanted) return &d;
        }
        *fellBack = !wanted.empty();
        return first;
    };
    const JackDeviceInfo* in = pick(inputDevice, true, &r.inputFellBack);
    const JackDeviceInfo* out = pick(outputDevice, false, &r.outputFellBack);
    if (!in) {
        r.error = "no input device";
        client_.close();
        return r;
    }
    if (!out) {
        r.error = "no output device";
        client_.close();
        return r;
    }
    inputDevice_ = in->name;
    outputDevice_ = out->name;
    r.inputDevice = inputDevice_;
    r.outputDevice = outputDevice_;
    bufferSize_.store(static_cast<int>(client_.bufferSize()), std::memory_order_relaxed);

    const int nIn = std::min<int>(static_cast<int>(in->capturePorts.size()), kMaxDeviceChannels);
    const int nOut = std::min<int>(static_cast<int>(out->playbackPorts.size()), kMaxDeviceChannels);
    for (int i = 0; i < nIn; ++i) {
        jack_port_t* p = client_.registerAudioPort("in_" + std::to_string(i + 1), true);
        if (!p) {
            r.error = "input port " + std::to_string(i + 1) + " could not be registered";
            close();
            return r;
        }
        inPorts_.push_back(p);
    }
    for (int i = 0; i < nOut; ++i) {
        jack_port_t* p = client_.registerAudioPort("out_" + std::to_string(i + 1), false);
        if (!p) {
            r.error = "output port " + std::to_string(i + 1) + " could not be registered";
            close();
            return r;
        }
        outPorts_.push_back(p);
    }

    jack_client_t* h = client_.handle();
    // The process thread carries a name of its own (top, perf, /proc).
    jack_set_thread_init_callback(h, [](void*) { pthread_setname_np(pthread_self(), "ks-audio"); }, nullptr);
    jack_set_process_callback(h, &jackCycleWithoutCancel<&JackEngineClient::onProcess>, this);
    jack_on_shutdown(h, &JackEngineClient::onShutdown, this);
    jack_on_info_shutdown(h, &JackEngineClient::onInfoShutdown, this);
    jack_set_client_registration_callback(h, &JackEngineClient::onClientRegistration, this);
    jack_set_port_registration_callback(h, &JackEngineClient::onPortRegistration, this);
    jack_set_sample_rate_callback(h, &JackEngineClient::onSampleRate, this);
    jack_set_buffer_size_callback(h, &JackEngineClient::onBufferSize, this);

    devicePorts_.assign(in->capturePorts.begin(), in->capturePorts.begin() + nIn);
    devicePorts_.insert(devicePorts_.end(), out->playbackPorts.begin(), out->playbackPorts.begin() + nOut);

    if (const int rc = client_.activate(); rc != 0) {
        r.failedCalls.push_back({rc, "Failed to activate the JACK client"});
        r.error = "the JACK client could not be activated";
        close();
        return r;
    }
    for (int i = 0; i < nIn; ++i) {
        if (const int rc = client_.connect(in->capturePorts[i], jack_port_name(inPorts_[i])); rc != 0)
            r.failedCalls.push_back({rc, "Failed to connect an input device port"});
    }
    for (int i = 0; i < nOut; ++i) {
        if (const int rc = client_.connect(jack_port_name(outPorts_[i]), out->playbackPorts[i]); rc != 0)
            r.failedCalls.push_back({rc, "Failed to connect an output device port"});
    }

    // The rate again, now that the client takes part in the graph: PipeWire's
    // libjack may have given the rate of a latency request before activation.
    // One cycle is awaited (briefly: a stalled server keeps the first reading).
    const uint64_t cycles = core_.cycleCount();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (core_.cycleCount() == cycles && !serverGone() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int running = static_cast<int>(client_.sampleRate());
    if (!supportedRate(running)) {
        r.error = unsupportedRateText(running);
        close();
        return r;
    }
    sampleRate_.store(running, std::memory_order_relaxed);
    r.ok = true;
    return r;
}

void JackEngineClient::close() {
    client_.close();  // no callback runs after this returns
    inPorts_.clear();
    outPorts_.clear();
    devicePorts_.clear();
    inputDevice_.clear();
    outputDevice_.clear();
    sampleRate_.store(0, std::memory_order_relaxed);
    bufferSize_.store(0, std::memory_order_relaxed);
    takeLosses();  // notices of the closed client are void
    serverDown_.store(false, std::memory_order_release);
}

unsigned JackEngineClient::takeLosses() {
    if (eventFd_ >= 0) {
        uint64_t v = 0;
        while (::read(eventFd_, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
        }
    }
    return losses_.exchange(0, std::memory_order_acq_rel);
}

void JackEngineClient::noteLoss(unsigned bit) {
    losses_.fetch_or(bit, std::memory_order_acq_rel);
    const uint64_t one = 1;
    if (eventFd_ >= 0) {
        JackNoCancel noCancel;
        [[maybe_unused]] const ssize_t w = ::write(eventFd_, &one, sizeof one);
    }
}

int JackEngineClient::onProcess(jack_nframes_t n, void* arg) {
    auto* self = static_cast<JackEngineClient*>(arg);
    const int nIn = static_cast<int>(self->inPorts_.size());
    const int nOut = static_cast<int>(self->outPorts_.size());
    for (int i = 0; i < nIn; ++i)
        self->inBuffers_[i] = static_cast<const float*>(jack_port_get_buffer(self->inPorts_[i], n));
    for (int i = 0; i < nOut; ++i) self->outBuffers_[i] = static_cast<float*>(jack_port_get_buffer(self->outPorts_[i], n));
    self->core_.processCycle(self->inBuffers_, nIn, self->outBuffers_, nOut, static_cast<int>(n));
    return 0;
}

// May run on any thread, like a signal handler: only note the loss. Either
// callback, or both, may come.
void JackEngineClient::onShutdown(void* arg) {
    auto* self = static_cast<JackEngineClient*>(arg);
    self->serverDown_.store(true, std::memory_order_release);
    self->noteLoss(LossServerShutdown);
}

void JackEngineClient::onInfoShutdown(jack_status_t, const char*, void* arg) { onShutdown(arg); }

void JackEngineClient::onClientRegistration(const char* name, int registered, void* arg) {
    auto* self = static_cast<JackEngineClient*>(arg);
    self->client_.notices().noteCurrent();
    if (registered || !name) return;
    if (self->inputDevice_ == name || self->outputDevice_ == name) self->noteLoss(LossDeviceClient);
    // Counted after the loss is noted: whoever sees the count has seen the loss.
    self->clientsGone_.fetch_add(1, std::memory_order_release);
}

void JackEngineClient::onPortRegistration(jack_port_id_t id, int registered, void* arg) {
    auto* self = static_cast<JackEngineClient*>(arg);
    self->client_.notices().noteCurrent();
    if (registered) return;
    jack_port_t* port = jack_port_by_id(self->client_.handle(), id);
    const char* name = port ? jack_port_name(port) : nullptr;
    if (!name) return;
    for (const auto& p : self->devicePorts_) {
        if (p == name) {
            self->noteLoss(LossDevicePort);
            return;
        }
    }
}

int JackEngineClient::onSampleRate(jack_nframes_t rate, void* arg) {
    auto* self = static_cast<JackEngineClient*>(arg);
    const int known = self->sampleRate_.load(std::memory_order_relaxed);
    if (known != 0 && static_cast<int>(rate) != known) self->noteLoss(LossRateChange);
    return 0;
}

int JackEngineClient::onBufferSize(jack_nframes_t frames, void* arg) {
    static_cast<JackEngineClient*>(arg)->bufferSize_.store(static_cast<int>(frames), std::memory_order_relaxed);
    return 0;
}

}  // namespace ks
