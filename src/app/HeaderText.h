#pragma once
// What the main window's header and the once-a-second warnings tick show,
// as plain functions of the figures they are given, so the rules can be
// checked without a strip model, an engine or a window.

#include "core/BatteryReading.h"

#include <QColor>
#include <QString>

#include <optional>

namespace ks::header {

// "Audio Processing Usage %d %" for a whole percent.
QString loadLabelText(int loadPercent);
// White below 91 %, red from 91 % on.
QColor loadLabelColor(int loadPercent);
constexpr int kLoadRedFrom = 91;

// "%d channels / %.02f Hz".
QString statusMessageText(int channels, double sampleRate);
constexpr const char* kEditModeText = "EDIT MODE ON";

// "Kestrune - %@" with the document name.
QString windowTitleText(const QString& documentName);

// "V%@" with the short version.
QString versionText(const QString& shortVersion);

// The reset button's image while a strip warning is (not) on.
QString resetAlarmImage(bool alarm);  // "Alert_up_red.png" / "Alert_up.png"
// The chat button's image while the chat alarm is (not) on.
QString chatAlarmImage(bool alarm);  // "Chat_red.png" / "Chat_up.png"
// The reset button is drawn at 0.3 opacity while every warning is switched off.
double resetButtonOpacity(bool disableAllWarnings);

// What a receiver record shows in the performer window's receiver line.
struct ReceiverReading {
    QString name;
    BatteryReading battery;  // the battery and presence the tile and the clients show too
    int64_t freq = -1;       // kHz; -1 not reported
};
// The receiver line: "No wireless receiver assigned" without a receiver,
// else one of the four battery forms ("can't be found" while the receiver is
// missing) followed by two spaces and the frequency ("FREQ: %.3f MHz", empty
// when freq is not above 0).
QString receiverLine(const ReceiverReading* receiver);
constexpr const char* kNoReceiverText = "No wireless receiver assigned";

// The performer window's receiver line of one tick, or nothing when the line
// is left as it is: no open performer window, a playback of the past running
// (its text stays), or a strip position beyond the strip list. receiver is
// the record named by that strip, nullptr when the receiver table lacks it.
std::optional<QString> performerReceiverLine(bool windowOpen, bool playbackRunning, int channelIndex,
                                             int stripCount, const ReceiverReading* receiver);

// Tile columns for a tile area this wide: whole 128-point tiles, at least one.
int columnsForWidth(int width);

// "Launching automatically in %d seconds..." of the device window's countdown.
QString countdownText(int secondsLeft);

}  // namespace ks::header
