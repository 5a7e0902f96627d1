#pragma once
// Test "sound cards" on a JACK server: a client whose ports are flagged
// physical, so the engine sees it as a device. Each capture channel plays a
// constant known value; each playback channel keeps the mean of the last block
// it received.

#include "platform/JackClient.h"
#include "support/OwnJackServer.h"

#include <jack/jack.h>

#include <QString>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kstest {

class JackTestCard {
public:
    JackTestCard(const std::string& server, const std::string& name, std::vector<float> captureValues,
                 int playbackChannels);
    ~JackTestCard();
    bool ok() const { return client_ != nullptr; }
    std::string name() const { return name_; }
    float level(int playbackChannel) const;
    // Capture channel c plays a sine of that frequency whose peak is its value
    // (0 Hz: the constant value again). At most 16 channels.
    void setTone(int channel, double hz);
    uint64_t blocks() const { return blocks_.load(); }
    void close();

private:
    static int process(jack_nframes_t n, void* arg);
    jack_client_t* client_ = nullptr;
    ks::JackNoticeThread notices_;
    std::string name_;
    std::vector<float> values_;
    std::vector<jack_port_t*> capture_;
    std::vector<jack_port_t*> playback_;
    std::unique_ptr<std::atomic<float>[]> levels_;
    std::atomic<uint64_t> blocks_{0};
    std::atomic<double> toneHz_[16] = {};
    double phase_[16] = {};
    double rate_ = 48000;
};

}  // namespace kstest
