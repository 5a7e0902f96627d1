#pragma once
// Builds the audio engine's state from the strip model and the client slots
// and publishes it to the engine, and keeps it current: after any change of
// the strip list, a strip's input, gain, pan, enabled flag, solo state or
// history, or the client slots, the state is published again.
//
// Main thread only.

#include "platform/CurrentInstance.h"
#include "audio/EngineState.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace ks {

class EngineBridge : public QObject {
    Q_OBJECT
public:
    static EngineBridge& sharedInstance();
    // Built by the program's owner (app/AppComposition), one per program.
    EngineBridge();

    // The engine state as it follows from the strips and the slots now
    // (without the engine's own fields).
    static EngineState buildState();

    // Rebuilds the engine state from the strips and slots and publishes it.
    // Call after any change of the strip list, a strip's input, gain, pan,
    // solo state or history, or the client slots.
    void publish();

    // Observes the model's notifications and signals, watches the strips and
    // slots for changes (every 20 ms, on the main thread, as a safety net) and
    // publishes once. The program calls it when it is built (AppComposition).
    void start();
    void stop();
    bool isStarted() const { return watch_.isActive(); }

    // Where the state goes (default: the audio engine); tests may replace it.
    void setPublisher(std::function<void(EngineState)> publisher) { publisher_ = std::move(publisher); }
    uint64_t publishCount() const { return publishCount_; }

    // A digest of everything the engine state is built from.
    static uint64_t signature();

private:
    void checkForChanges();

    QTimer watch_;
    uint64_t lastSignature_ = 0;
    uint64_t publishCount_ = 0;
    std::function<void(EngineState)> publisher_;
};

}  // namespace ks
