#pragma once
// One reading of a receiver record's transmitter battery and presence. The
// strip tile, the performer window's receiver line and the remote clients
// all show this, so they never disagree about a receiver.
//
// Receiver families write the battery on their own scales: most 0..100, but
// some run above 100 (Sennheiser EM, the 3532 bus) or below 0 (Sony DWX down
// to -55, -2 for the 9000's empty transmitter). -1 always means "not
// reported". Everything else is read as a percent limited to 0..100.

#include <QString>

namespace ks {

// A record not heard from for longer than this is shown as missing.
constexpr double kReceiverQuietSeconds = 5.0;

struct BatteryReading {
    bool present = false;  // in the receiver table and heard from lately
    int percent = -2;      // 0..100; -1 not reported; -2 while not present (the clients' "missing")
    int minutes = -1;      // battery time left when known (1 or more), else -1
    QString timeText;      // minutes as "h:mm", empty when not known
};

// The percent shown for a record's raw battery value: -1 stays "not
// reported", anything else is limited to 0..100.
int batteryPercent(int raw);

// "h:mm" of a battery time in minutes (95 -> "1:35", 65 -> "1:05").
QString batteryTimeText(int minutes);

// The reading of a record (inTable false: no record of that name).
BatteryReading readBattery(bool inTable, int battery, int batteryMinutes, double lastSeen, double now);

}  // namespace ks
