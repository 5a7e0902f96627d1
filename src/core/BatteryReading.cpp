/*
 * Turns a receiver record's raw battery, time and last-heard values into one reading, and keeps
 * the defaults of a missing receiver when the record is absent or too old.
 */
#include "core/BatteryReading.h"

#include <algorithm>

namespace ks {

int batteryPercent(int raw) { return raw == -1 ? -1 : std::clamp(raw, 0, 100); }

QString batteryTimeText(int minutes) {
    const int hours = minutes / 60;
    const int rest = minutes - 60 * hours;
    return QString::asprintf("%d:", hours) + (rest < 10 ? QString::asprintf("0%d", rest) : QString::number(rest));
}

BatteryReading readBattery(bool inTable, int battery, int batteryMinutes, double lastSeen, double now) {
    BatteryReading r;
    // Exactly 5.0 seconds of silence still counts as present.
    if (!inTable || now - lastSeen > kReceiverQuietSeconds) return r;
    r.present = true;
    r.percent = batteryPercent(battery);
    if (batteryMinutes >= 1) {
        r.minutes = batteryMinutes;
        r.timeText = batteryTimeText(batteryMinutes);
    }
    return r;
}

}  // namespace ks
