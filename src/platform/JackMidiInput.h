#pragma once
// MIDI input over JACK: a JACK client of its own (it never starts a server)
// with one MIDI input port, connected to every physical MIDI output port (a
// device's sources) at start and whenever one appears. The process callback
// splits each event into commands (status, data byte 1, data byte 2) and hands
// them, in order, through a lock-free ring to the main thread, which emits
// commandReceived(). System real-time bytes (clock, active sensing, ...) and
// system exclusive messages are not commands and post nothing.

#include "platform/JackClient.h"
#include "platform/SpscRing.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>

class QSocketNotifier;

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace ks {

struct MidiCommand {
    uint8_t status = 0;
    uint8_t byte1 = 0;
    uint8_t byte2 = 0;
    bool operator==(const MidiCommand&) const = default;
};

// Splits the bytes of one MIDI event into commands, calling fn(MidiCommand)
// for each complete one. Running status holds within the event; real-time
// bytes are skipped wherever they stand; a system exclusive message, stray
// data bytes and an incomplete trailing command are dropped. Real-time safe.
template <typename Fn>
void forEachMidiCommand(const uint8_t* data, size_t size, Fn&& fn) {
    uint8_t status = 0;  // running status; 0 none
    uint8_t bytes[2] = {0, 0};
    int have = 0;
    int need = 0;
    bool inSysex = false;
    auto dataBytesFor = [](uint8_t s) -> int {
        switch (s & 0xF0) {
        case 0xC0:
        case 0xD0: return 1;
        case 0xF0: break;
        default: return 2;
        }
        switch (s) {
        case 0xF1:
        case 0xF3: return 1;
        case 0xF2: return 2;
        default: return 0;  // 0xF4, 0xF5, 0xF6 (0xF0 and 0xF7 handled apart)
        }
    };
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b >= 0xF8) continue;  // system real-time
        if (b & 0x80) {
            have = 0;
            if (b == 0xF0) {
                inSysex = true;
                status = 0;
                continue;
            }
            inSysex = false;
            if (b == 0xF7) {  // end of exclusive
                status = 0;
                continue;
            }
            status = b;
            need = dataBytesFor(b);
            if (need == 0) {
                fn(MidiCommand{b, 0, 0});
                status = 0;
            }
            continue;
        }
        if (inSysex || status == 0) continue;  // exclusive data or a stray data byte
        bytes[have++] = b;
        if (have == need) {
            fn(MidiCommand{status, bytes[0], need == 2 ? bytes[1] : uint8_t{0}});
            have = 0;
            if (status >= 0xF0) status = 0;  // system common messages set no running status
        }
    }
}

class JackMidiInput : public QObject {
    Q_OBJECT
public:
    static constexpr size_t kRingCapacity = 1024;

    explicit JackMidiInput(QObject* parent = nullptr);
    ~JackMidiInput() override;

    // Opens the client on the named server (empty: the default server, or
    // JACK_DEFAULT_SERVER), registers the port "midi_in", activates and
    // connects the physical sources. Without a server: a log line and false.
    bool start(const QString& clientName = QStringLiteral("Kestrune MIDI"), const QString& serverName = {});
    void stop();
    bool isRunning() const { return client_ != nullptr; }
    // The input port's full name ("client:midi_in"), empty when not running.
    QString portName() const;

    // Main thread: connects every physical MIDI output port that is not yet
    // connected to the input port. Returns the number of new connections.
    int connectPhysicalSources();

signals:
    void commandReceived(quint8 status, quint8 byte1, quint8 byte2);
    // The server went away; the client is closed and no more MIDI arrives.
    void serverLost();

private:
    static int processCallback(uint32_t nframes, void* arg);
    static void portRegistrationCallback(uint32_t port, int registered, void* arg);
    static void shutdownCallback(int code, const char* reason, void* arg);
    void drain();
    void handleServerGone(uint32_t generation);

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    int eventFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    SpscRing<MidiCommand, kRingCapacity> ring_;
    std::atomic<uint32_t> dropped_{0};
    std::atomic<uint32_t> generation_{0};  // counts the clients opened
    std::atomic<bool> shutdownNoted_{false};
    JackNoticeThread notices_;  // the client's notice thread, closed while it waits
};

}  // namespace ks
