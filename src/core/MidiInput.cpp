/*
 * Filters the commands arriving from the JACK input and posts the remaining ones as notifications,
 * with the strip manager or another given object as sender.
 */
#include "core/MidiInput.h"

#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace ks {

MidiInput::MidiInput(const void* notificationObject, QObject* parent, std::function<bool()> bypassMIDI)
    : QObject(parent), bypassMIDI_(std::move(bypassMIDI)), object_(notificationObject) {
    // The fallback reads the setting anew for each command, so switching the bypass takes effect
    // with the next command and needs no restart of the input.
    if (!bypassMIDI_) bypassMIDI_ = [] { return UserSettingsManager::sharedInstance().bypassMIDI; };
    connect(&jack_, &JackMidiInput::commandReceived, this, &MidiInput::handleMIDICommand);
}

bool MidiInput::start(const QString& serverName) {
    return jack_.start(QStringLiteral("Kestrune MIDI"), serverName);
}

void MidiInput::stop() { jack_.stop(); }

void MidiInput::handleMIDICommand(quint8 status, quint8 byte1, quint8 byte2) {
    if (bypassMIDI_()) {
        systemLog(QStringLiteral("Midi bypass"));
        return;
    }
    // The high four bits are the kind of command, the low four the channel counted from 0: status
    // 0xB3 gives command 176 (control change) and channel 3.
    const int command = status & 0xF0;
    const int channel = status & 0x0F;
    if (command == 176 && byte2 == 127) return;
    NotificationCenter::defaultCenter().post(QStringLiteral("snapshotReceived"),
                                             QVariantMap{{QStringLiteral("byte1"), int(byte1)},
                                                         {QStringLiteral("byte2"), int(byte2)},
                                                         {QStringLiteral("channel"), channel},
                                                         {QStringLiteral("command"), command}},
                                             object_);
}

}  // namespace ks
