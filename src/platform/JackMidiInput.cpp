/*
 * Carries MIDI from JACK's process thread to the Qt main thread as signals. The process callback
 * pushes commands into a ring and writes to an event descriptor; a socket notifier on that
 * descriptor runs drain(), which empties the ring and emits. The other JACK callbacks only queue
 * calls to the main thread, where connecting and closing happen. start() and stop() own the
 * client, port, notifier and descriptor, and the client has to be closed before the descriptor
 * that its callback writes to.
 */
#include "platform/JackMidiInput.h"

#include "platform/JackClient.h"

#include "platform/Log.h"

#include <QSocketNotifier>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ks {

JackMidiInput::JackMidiInput(QObject* parent) : QObject(parent) {}

JackMidiInput::~JackMidiInput() { stop(); }

bool JackMidiInput::start(const QString& clientName, const QString& serverName) {
    if (client_ != nullptr) return true;
    // Made before the client because the process callback writes to it. It is non-blocking, so
    // neither that write nor the read in drain() can stall its thread. Until client_ is set a
    // failure closes it by hand; later failures go through stop().
    eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd_ < 0) {
        KS_LOG("MIDI input: no event descriptor (%s)", strerror(errno));
        return false;
    }
    const QByteArray name = clientName.toUtf8();
    const QByteArray server = serverName.toUtf8();
    jack_status_t status{};
    jack_client_t* client = nullptr;
    if (server.isEmpty()) {
        client = jack_client_open(name.constData(), JackNoStartServer, &status);
    } else {
        client = jack_client_open(name.constData(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                  &status, server.constData());
    }
    if (client == nullptr) {
        KS_LOG("MIDI input: no JACK server (status 0x%x); MIDI is off", static_cast<unsigned>(status));
        ::close(eventFd_);
        eventFd_ = -1;
        return false;
    }
    client_ = client;
    // Each opened client gets its own number, and the shutdown flag is cleared for it. Both happen
    // before a callback is installed, so no callback of this client sees the values of the one
    // before.
    generation_.fetch_add(1, std::memory_order_acq_rel);
    shutdownNoted_.store(false, std::memory_order_release);
    port_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (port_ == nullptr) {
        systemLog("MIDI input: could not register the MIDI port");
        stop();
        return false;
    }
    // port_ is set by now, and processCallback() relies on that: it uses the port without a check.
    jack_set_process_callback(client_, &jackCycleWithoutCancel<&JackMidiInput::processCallback>, this);
    jack_set_port_registration_callback(client_, &JackMidiInput::portRegistrationCallback, this);
    // PipeWire's libjack calls only jack_on_shutdown, JACK2 only the info
    // callback when both are set; handleServerGone() runs once either way.
    jack_on_shutdown(
        client_, [](void* arg) { JackMidiInput::shutdownCallback(0, nullptr, arg); }, this);
    jack_on_info_shutdown(
        client_,
        [](jack_status_t code, const char* reason, void* arg) {
            JackMidiInput::shutdownCallback(static_cast<int>(code), reason, arg);
        },
        this);

    notifier_ = new QSocketNotifier(eventFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &JackMidiInput::drain);

    if (jack_activate(client_) != 0) {
        systemLog("MIDI input: could not activate the JACK client");
        stop();
        return false;
    }
    KS_LOG("MIDI input on %s", jack_port_name(port_));
    // Connects the sources that exist already; those registered later come through
    // portRegistrationCallback().
    connectPhysicalSources();
    return true;
}

void JackMidiInput::stop() {
    // The client goes first: once it is closed, no process callback can push to the ring or write
    // to the descriptor. The notifier goes next, before the descriptor it watches. Each step tests
    // its member, so a half-started or already stopped object passes through unharmed.
    if (client_ != nullptr) {
        closeJackClient(client_, notices_);
        client_ = nullptr;
        port_ = nullptr;
    }
    if (notifier_ != nullptr) {
        notifier_->setEnabled(false);
        delete notifier_;
        notifier_ = nullptr;
    }
    if (eventFd_ >= 0) {
        ::close(eventFd_);
        eventFd_ = -1;
    }
    // With the producer gone, leftovers are discarded so that a later start() does not emit
    // commands of the old client.
    MidiCommand c;
    while (ring_.pop(c)) {
    }
}

QString JackMidiInput::portName() const {
    if (port_ == nullptr) return {};
    return QString::fromUtf8(jack_port_name(port_));
}

int JackMidiInput::connectPhysicalSources() {
    if (client_ == nullptr || port_ == nullptr) return 0;
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput);
    if (ports == nullptr) return 0;
    int made = 0;
    const char* own = jack_port_name(port_);
    for (const char** p = ports; *p != nullptr; ++p) {
        // Repeated calls are harmless: existing connections are skipped and not counted, and
        // EEXIST below covers one made between this test and the connect.
        if (jack_port_connected_to(port_, *p)) continue;
        const int rc = jack_connect(client_, *p, own);
        if (rc == 0) {
            KS_LOG("connecting to %s", *p);
            ++made;
        } else if (rc != EEXIST) {
            KS_LOG("MIDI input: could not connect %s (%d)", *p, rc);
        }
    }
    jack_free(ports);
    return made;
}

// Runs on JACK's real-time thread, so it neither logs nor waits. When the ring is full the new
// command is lost and counted, and drain() reports the count. However many commands a cycle
// brings, one write wakes the main thread.
int JackMidiInput::processCallback(uint32_t nframes, void* arg) {
    auto* self = static_cast<JackMidiInput*>(arg);
    void* buffer = jack_port_get_buffer(self->port_, nframes);
    if (buffer == nullptr) return 0;
    const uint32_t count = jack_midi_get_event_count(buffer);
    bool posted = false;
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buffer, i) != 0 || ev.buffer == nullptr) continue;
        forEachMidiCommand(ev.buffer, ev.size, [&](const MidiCommand& c) {
            if (self->ring_.push(c)) {
                posted = true;
            } else {
                self->dropped_.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    if (posted) {
        const uint64_t one = 1;
        // Wakes the main thread; never blocks (the counter cannot overflow here).
        [[maybe_unused]] ssize_t w = ::write(self->eventFd_, &one, sizeof one);
    }
    return 0;
}

void JackMidiInput::portRegistrationCallback(uint32_t, int registered, void* arg) {
    auto* self = static_cast<JackMidiInput*>(arg);
    // Noted before the early return, so that an unregistration notice also tells closeJackClient()
    // which thread to wait for.
    self->notices_.noteCurrent();
    if (!registered) return;
    JackNoCancel noCancel;
    // JACK's notification thread must not call back into the server:
    // connecting is left to the main thread.
    QMetaObject::invokeMethod(self, [self] { self->connectPhysicalSources(); }, Qt::QueuedConnection);
}

void JackMidiInput::shutdownCallback(int, const char*, void* arg) {
    JackNoCancel noCancel;
    auto* self = static_cast<JackMidiInput*>(arg);
    // Once per client, however many of the two callbacks come.
    if (self->shutdownNoted_.exchange(true, std::memory_order_acq_rel)) return;
    // The number travels with the queued call: if client 1 loses its server and client 2 is opened
    // before the call runs, handleServerGone(1) finds 2 and leaves the new client alone.
    const uint32_t generation = self->generation_.load(std::memory_order_acquire);
    QMetaObject::invokeMethod(
        self, [self, generation] { self->handleServerGone(generation); }, Qt::QueuedConnection);
}

void JackMidiInput::handleServerGone(uint32_t generation) {
    // Nothing when the client that lost its server was closed (or replaced) meanwhile.
    if (client_ == nullptr || generation != generation_.load(std::memory_order_acquire)) return;
    // Commands received before the loss are emitted first, because stop() discards what the ring
    // still holds.
    drain();
    systemLog("MIDI input: the JACK server went away; MIDI is off");
    stop();
    emit serverLost();
}

void JackMidiInput::drain() {
    if (eventFd_ >= 0) {
        // The counter is cleared before the ring is emptied. A command pushed after this read
        // makes the descriptor readable again and costs at worst one empty drain; in the other
        // order its wake-up could be erased and the command would lie until the next one.
        uint64_t value = 0;
        [[maybe_unused]] ssize_t r = ::read(eventFd_, &value, sizeof value);
    }
    if (const uint32_t lost = dropped_.exchange(0, std::memory_order_relaxed); lost > 0)
        KS_LOG("MIDI input: %u commands dropped (queue full)", lost);
    MidiCommand c;
    while (ring_.pop(c)) emit commandReceived(c.status, c.byte1, c.byte2);
}

}  // namespace ks
