#pragma once
// Delays and intervals of the serial receiver families and their scan. The
// values below are the receivers' and the scan's own; tests shorten the
// delays (never the 3532 tick below what a pty answers in comfortably).

namespace ks {

struct SerialReceiverTiming {
    inline static int scanDelayMs = 1000;          // startDiscovery -> the scan
    inline static int openDelayMs = 1000;          // a device's start -> its port opens
    inline static int s3532TickMs = 50;            // 3532 discovery and polling tick
    inline static double soundDevicesTimeout = 0.5;  // seconds per Sound Devices request
    inline static int sheetCloseMs = 3000;         // the log sheet closes this long after the scans

    static void resetToDefaults() {
        scanDelayMs = 1000;
        openDelayMs = 1000;
        s3532TickMs = 50;
        soundDevicesTimeout = 0.5;
        sheetCloseMs = 3000;
    }
};

}  // namespace ks
