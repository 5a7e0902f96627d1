// The MIDI event parser the JACK process callback runs on every event.
#include "FuzzSupport.h"

#include "platform/JackMidiInput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t commands = 0;
    ks::forEachMidiCommand(data, size, [&](const ks::MidiCommand& c) {
        if (!(c.status & 0x80) || (c.byte1 & 0x80) || (c.byte2 & 0x80)) std::abort();
        ++commands;
    });
    if (commands > size) std::abort();
    return 0;
}
