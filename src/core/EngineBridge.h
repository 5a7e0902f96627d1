#pragma once
// Builds the audio engine's state from the strip model and the client slots
// and publishes it to the engine. (Placeholder: being completed.)

namespace ks {

class EngineBridge {
public:
    static EngineBridge& sharedInstance();
    // Rebuilds the engine state from the strips and slots and publishes it.
    // Call after any change of the strip list, a strip's input, gain, pan,
    // solo state or history, or the client slots.
    void publish();
};

}  // namespace ks
