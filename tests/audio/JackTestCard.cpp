/*
 * Runs a JACK client with physical ports. The constructor opens it, registers the ports, installs
 * the callback and activates last, so the port lists are complete before JACK calls process. From
 * then on the two sides meet through atomics: process reads the tone frequencies set by the test
 * and writes levels and the block count for it to read. close ends the client, and the destructor
 * repeats it harmlessly.
 */
#include "JackTestCard.h"

#include "support/JackNotices.h"

#include <cmath>

namespace kstest {

JackTestCard::JackTestCard(const std::string& server, const std::string& name, std::vector<float> captureValues,
                           int playbackChannels)
    : values_(std::move(captureValues)), levels_(new std::atomic<float>[std::max(1, playbackChannels)]) {
    jack_status_t status{};
    // JackUseExactName makes a taken name fail instead of being altered. JackServerName tells JACK
    // to read the extra server argument, hence the two calls below.
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackUseExactName |
                                                     (server.empty() ? 0 : JackServerName));
    client_ = server.empty() ? jack_client_open(name.c_str(), options, &status)
                             : jack_client_open(name.c_str(), options, &status, server.c_str());
    if (!client_) return;
    name_ = jack_get_client_name(client_);
    // A card's capture channel is a source to other clients, so it is registered as an output, and
    // playback as an input.
    const unsigned long physical = JackPortIsPhysical | JackPortIsTerminal;
    for (size_t i = 0; i < values_.size(); ++i) {
        capture_.push_back(jack_port_register(client_, ("capture_" + std::to_string(i + 1)).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | physical, 0));
    }
    for (int i = 0; i < playbackChannels; ++i) {
        // -1 stands until the first block arrives; level also returns it for a channel out of
        // range.
        levels_[i] = -1.0f;
        playback_.push_back(jack_port_register(client_, ("playback_" + std::to_string(i + 1)).c_str(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | physical, 0));
    }
    jack_set_process_callback(client_, &ks::jackCycleWithoutCancel<&JackTestCard::process>, this);
    watchNotices(client_, &notices_);
    if (jack_activate(client_) != 0) close();
}

JackTestCard::~JackTestCard() { close(); }

void JackTestCard::close() {
    if (!client_) return;
    ks::closeJackClient(client_, notices_);
    client_ = nullptr;
}

float JackTestCard::level(int ch) const {
    return ch >= 0 && ch < static_cast<int>(playback_.size()) ? levels_[ch].load() : -1.0f;
}

void JackTestCard::setTone(int channel, double hz) {
    if (channel < 0 || channel >= 16) return;
    // Written before the frequency is stored, so a callback that sees the new tone also sees its
    // rate.
    if (client_) rate_ = jack_get_sample_rate(client_);
    toneHz_[channel].store(hz);
}

int JackTestCard::process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<JackTestCard*>(arg);
    for (size_t i = 0; i < self->capture_.size(); ++i) {
        auto* buf = static_cast<float*>(jack_port_get_buffer(self->capture_[i], n));
        const double hz = i < 16 ? self->toneHz_[i].load() : 0.0;
        if (hz > 0) {
            const double step = 2.0 * M_PI * hz / self->rate_;
            // The phase lives in the object, so the sine runs on unbroken from block to block.
            double& ph = self->phase_[i];
            for (jack_nframes_t j = 0; j < n; ++j) {
                buf[j] = static_cast<float>(self->values_[i] * std::sin(ph));
                ph += step;
                if (ph > 2.0 * M_PI) ph -= 2.0 * M_PI;
            }
            continue;
        }
        for (jack_nframes_t j = 0; j < n; ++j) buf[j] = self->values_[i];
    }
    for (size_t i = 0; i < self->playback_.size(); ++i) {
        const auto* buf = static_cast<const float*>(jack_port_get_buffer(self->playback_[i], n));
        double sum = 0;
        for (jack_nframes_t j = 0; j < n; ++j) sum += buf[j];
        self->levels_[i].store(static_cast<float>(sum / n));
    }
    // Counted after the levels are stored, so a test that sees the count rise reads levels at
    // least that new.
    self->blocks_.fetch_add(1);
    return 0;
}

}  // namespace kstest
