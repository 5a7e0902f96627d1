/*
 * Turns plain figures into the texts, colours, image names and column count that the header and
 * other windows show. The functions keep no state and depend only on their arguments, so they can
 * be called in any order.
 */
#include "app/HeaderText.h"

#include <algorithm>

namespace ks::header {

QString loadLabelText(int loadPercent) { return QString::asprintf("Audio Processing Usage %d %%", loadPercent); }

// 90 is still white, 91 is already red.
QColor loadLabelColor(int loadPercent) { return loadPercent < kLoadRedFrom ? QColor(Qt::white) : QColor(Qt::red); }

QString statusMessageText(int channels, double sampleRate) {
    return QString::asprintf("%d channels / %.02f Hz", channels, sampleRate);
}

QString windowTitleText(const QString& documentName) { return "Kestrune - " + documentName; }

QString versionText(const QString& shortVersion) { return "V" + shortVersion; }

QString resetAlarmImage(bool alarm) { return alarm ? "Alert_up_red.png" : "Alert_up.png"; }

QString chatAlarmImage(bool alarm) { return alarm ? "Chat_red.png" : "Chat_up.png"; }

double resetButtonOpacity(bool disableAllWarnings) { return disableAllWarnings ? 0.3 : 1.0; }

QString receiverLine(const ReceiverReading* r) {
    if (!r) return kNoReceiverText;
    // The frequency comes in kHz: 606500 gives "FREQ: 606.500 MHz".
    const QString f = r->freq > 0 ? QString::asprintf("FREQ: %.3f MHz", double(r->freq) / 1000.0) : QString();
    const BatteryReading& b = r->battery;
    // The order of the checks sets the priority: a missing receiver hides any battery figures, a
    // time text wins over the percentage, and -1 shows as "?". When the frequency is empty the two
    // spaces before it remain.
    if (!b.present) return QString("Receiver %1 can't be found  %2").arg(r->name, f);
    if (!b.timeText.isEmpty()) return QString("Receiver %1 BAT: %2  %3").arg(r->name, b.timeText, f);
    if (b.percent == -1) return QString("Receiver %1 BAT: ? %  %2").arg(r->name, f);
    return QString("Receiver %1 BAT: %2%  %3").arg(r->name, QString::number(b.percent), f);
}

std::optional<QString> performerReceiverLine(bool windowOpen, bool playbackRunning, int channelIndex,
                                             int stripCount, const ReceiverReading* receiver) {
    // nullopt means "leave the line alone", unlike a null receiver, which gives the text for no
    // receiver.
    if (!windowOpen || playbackRunning) return std::nullopt;
    if (channelIndex < 0 || channelIndex >= stripCount) return std::nullopt;
    return receiverLine(receiver);
}

// 1000 gives 7 columns with 104 points left over; 100 would give 0 and is raised to 1.
int columnsForWidth(int width) { return std::max(1, width / 128); }

QString countdownText(int secondsLeft) {
    return QString::asprintf("Launching automatically in %d seconds...", secondsLeft);
}

}  // namespace ks::header
