#pragma once
// A stand-in MIDI device on the test JACK server: a client of its own with
// one MIDI output port flagged physical and terminal, so it looks like
// hardware. send() queues one raw event; the card writes it in its next cycle.
#include "platform/SpscRing.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <initializer_list>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace kstest {

// The server the tests use (JACK_DEFAULT_SERVER), empty when none is set.
QString jackServerName();
// True when a client can reach that server.
bool jackServerRunning();

class JackMidiCard {
public:
    JackMidiCard() = default;
    ~JackMidiCard();
    JackMidiCard(const JackMidiCard&) = delete;
    JackMidiCard& operator=(const JackMidiCard&) = delete;

    // Opens the client and registers the port; false when there is no server.
    bool open(const QString& clientName);
    void close();
    QString portName() const;
    // Queues one event of up to 16 bytes.
    bool send(std::initializer_list<uint8_t> bytes);
    // Whether the card's port is connected to the named port.
    bool connectedTo(const QString& port) const;
    // Events written to the port so far.
    int written() const;

private:
    struct Event {
        uint8_t bytes[16];
        uint8_t size;
    };
    static int process(uint32_t nframes, void* arg);
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    ks::SpscRing<Event, 256> events_;
    std::atomic<int> written_{0};
};

}  // namespace kstest
