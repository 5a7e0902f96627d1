/*
 * Queued MIDI events reach a JACK output port through a ring: the test's side pushes fixed-size
 * copies, and the process callback drains them during a server cycle. An atomic hold flag keeps
 * the callback from draining while a burst is being queued, and an atomic counter reports the
 * writes that succeeded. Separately, a lock file named after the server makes card tests in
 * different processes take turns.
 */
#include "support/JackMidiCard.h"

#include "support/JackNotices.h"

#include "platform/JackClient.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <QDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kstest {

QString jackServerName() { return qEnvironmentVariable("JACK_DEFAULT_SERVER"); }

bool jackServerRunning() {
    if (jackServerName().isEmpty()) return false;
    // The program's probe: one client per process, named after the process.
    // Same-named probes opened and closed by parallel test processes could
    // take each other's semaphores.
    return ks::JackClient::serverReachable(jackServerName().toStdString());
}

JackMidiTestLock::JackMidiTestLock() {
    const QString path = QDir::tempPath() + "/kestrune-jack-midi-" + jackServerName() + ".lock";
    fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

JackMidiTestLock::~JackMidiTestLock() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

JackMidiCard::~JackMidiCard() { close(); }

bool JackMidiCard::open(const QString& clientName) {
    jack_status_t status{};
    // JackNoStartServer stops libjack from launching a server itself, so an absent one gives null
    // here.
    client_ = jack_client_open(clientName.toUtf8().constData(), JackNoStartServer, &status);
    if (client_ == nullptr) return false;
    port_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE,
                               JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal, 0);
    if (port_ == nullptr) {
        close();
        return false;
    }
    // JACK accepts callbacks only while the client is inactive; the port already exists because
    // process() uses it from the first cycle.
    jack_set_process_callback(client_, &ks::jackCycleWithoutCancel<&JackMidiCard::process>, this);
    watchNotices(client_, &notices_);
    if (jack_activate(client_) != 0) {
        close();
        return false;
    }
    return true;
}

void JackMidiCard::close() {
    if (client_ == nullptr) return;
    ks::closeJackClient(client_, notices_);
    // Clearing the pointer makes a repeated close, such as the destructor's, do nothing.
    client_ = nullptr;
    port_ = nullptr;
}

QString JackMidiCard::portName() const { return port_ ? QString::fromUtf8(jack_port_name(port_)) : QString(); }

bool JackMidiCard::send(std::initializer_list<uint8_t> bytes) {
    Event e{};
    // Longer input is cut to the array: 20 bytes queue as the first 16.
    e.size = static_cast<uint8_t>(std::min<size_t>(bytes.size(), sizeof e.bytes));
    std::copy_n(bytes.begin(), e.size, e.bytes);
    return events_.push(e);
}

bool JackMidiCard::sendBurst(std::initializer_list<std::initializer_list<uint8_t>> events) {
    held_.store(true);
    bool ok = true;
    // send() stands first so that a failed push doesn't skip the remaining events.
    for (const auto& e : events) ok = send(e) && ok;
    held_.store(false);
    return ok;
}

bool JackMidiCard::connectedTo(const QString& port) const {
    return port_ != nullptr && jack_port_connected_to(port_, port.toUtf8().constData());
}

int JackMidiCard::written() const { return written_.load(); }

int JackMidiCard::process(uint32_t nframes, void* arg) {
    auto* self = static_cast<JackMidiCard*>(arg);
    void* buffer = jack_port_get_buffer(self->port_, nframes);
    // Clearing comes before the hold check, so a held cycle outputs no stale events.
    jack_midi_clear_buffer(buffer);
    if (self->held_.load()) return 0;
    Event e;
    uint32_t t = 0;
    while (t < nframes && self->events_.pop(e)) {
        // Each event gets its own frame, so three queued events land at offsets 0, 1 and 2, in the
        // time order JACK requires.
        if (jack_midi_event_write(buffer, t++, e.bytes, e.size) == 0) self->written_.fetch_add(1);
    }
    return 0;
}

}  // namespace kstest
