#pragma once
// A stand-in MIDI device on the test JACK server: a client of its own with
// one MIDI output port flagged physical and terminal, so it looks like
// hardware. send() queues one raw event; the card writes it in its next cycle.
#include "platform/JackClient.h"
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

// MIDI inputs connect to every physical MIDI source on the server, so tests
// in other processes that open cards would hear each other: tests that open a
// card hold this lock (a file lock per server) while they run.
class JackMidiTestLock {
public:
    JackMidiTestLock();
    ~JackMidiTestLock();
    JackMidiTestLock(const JackMidiTestLock&) = delete;
    JackMidiTestLock& operator=(const JackMidiTestLock&) = delete;

private:
    int fd_ = -1;
};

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
    // Queues events that the card writes in one and the same cycle. A cycle
    // lost to an overrun on a loaded machine loses all of them or none.
    bool sendBurst(std::initializer_list<std::initializer_list<uint8_t>> events);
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
    ks::JackNoticeThread notices_;
    jack_port_t* port_ = nullptr;
    ks::SpscRing<Event, 256> events_;
    std::atomic<int> written_{0};
    std::atomic<bool> held_{false};
};

}  // namespace kstest
