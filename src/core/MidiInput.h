#pragma once
// Turns the commands of the MIDI input devices into the notification
// "snapshotReceived" (byte1, byte2, channel = status & 0x0F, command =
// status & 0xF0) on the main thread, in arrival order. Nothing is posted while
// MIDI is bypassed; a control change with value 127 is dropped.

#include "platform/JackMidiInput.h"

#include <QObject>

#include <functional>

namespace ks {

class MidiInput : public QObject {
    Q_OBJECT
public:
    // notificationObject is the notification's sending object (the strip
    // manager). bypassMIDI is asked for every command; without it the user
    // setting `bypassMIDI` is read.
    explicit MidiInput(const void* notificationObject = nullptr, QObject* parent = nullptr,
                       std::function<bool()> bypassMIDI = {});

    // Opens the JACK MIDI input (serverName empty: the default server).
    // Without a server: a log line, no MIDI, false.
    bool start(const QString& serverName = {});
    void stop();
    JackMidiInput& device() { return jack_; }

    // One command: status byte, data byte 1, data byte 2.
    void handleMIDICommand(quint8 status, quint8 byte1, quint8 byte2);

private:
    std::function<bool()> bypassMIDI_;
    const void* object_;
    JackMidiInput jack_;
};

}  // namespace ks
