#pragma once
// Ports and intervals of the receiver families. The values below are the
// receivers' own; tests move the ports to free ones (several test processes
// share the loopback interface) and shorten the intervals.
// Families added later put their ports here too.

#include <QtGlobal>

namespace ks {

struct WirelessPorts {
    // Sennheiser G3: the manager's per-interface sockets and the receivers.
    inline static quint16 g3Local = 53212;
    inline static quint16 g3Receiver = 53212;
    // Shure UHF-R: the handler's per-interface sockets and the receivers.
    inline static quint16 uhfrLocal = 2202;
    inline static quint16 uhfrReceiver = 2202;
    // Shure ULX-D, QLX-D, Axient, Axient Digital (TCP).
    inline static quint16 shureTcp = 2202;
    // Lectrosonics Venue 2 and D2 (TCP), Beyer (TCP).
    inline static quint16 lectrosonicsTcp = 4081;
    inline static quint16 beyerTcp = 6001;
    // Sennheiser 6000 and 9000: the handlers' per-interface sockets and the
    // receivers (the 9000's port 45 is privileged, so tests move it).
    inline static quint16 s6000Local = 4002;
    inline static quint16 s6000Receiver = 6970;
    inline static quint16 s9000Local = 4003;
    inline static quint16 s9000Receiver = 45;
    // Binary families: Wisycom MRK960 and MRK980 (TCP), Sennheiser EM (UDP,
    // local and receiver), Sennheiser 1046 (TCP), Sony DWX (UDP hello, TCP).
    inline static quint16 wisycomTcp = 2101;
    inline static quint16 emLocal = 8138;
    inline static quint16 emReceiver = 8137;
    inline static quint16 s1046Tcp = 9001;
    inline static quint16 sonyUdp = 51010;
    inline static quint16 sonyTcp = 51000;

    static constexpr quint16 kG3 = 53212;
    static constexpr quint16 kShure = 2202;

    static void resetToDefaults() {
        g3Local = g3Receiver = kG3;
        uhfrLocal = uhfrReceiver = kShure;
        shureTcp = kShure;
        lectrosonicsTcp = 4081;
        beyerTcp = 6001;
        s6000Local = 4002;
        s6000Receiver = 6970;
        s9000Local = 4003;
        s9000Receiver = 45;
        wisycomTcp = 2101;
        emLocal = 8138;
        emReceiver = 8137;
        s1046Tcp = 9001;
        sonyUdp = 51010;
        sonyTcp = 51000;
    }
};

struct WirelessTiming {
    inline static int discoveryMs = 10000;      // discovery pass
    inline static int requestMs = 10000;        // a G3 / UHF-R record's own poll
    inline static int demoMs = 500;             // demo receiver simulation
    inline static int shureAskMs = 1000;        // Shure battery and interference requests
    inline static double shureConnectTimeout = 5.0;  // seconds
    inline static int probeTimeoutMs = 1000;    // reachability probe
    inline static int pingTickMs = 100;         // editor's rotating probe
    inline static int lectroQueueMs = 100;      // Venue 2: one queued command
    inline static int lectroRfMs = 200;         // Venue 2: meter requests queued
    inline static int lectroBatteryMs = 1000;   // Venue 2: battery, frequency, status queued
    inline static double lectroReadTimeout = 25.0;  // Venue 2 and D2, seconds
    inline static int d2StatMs = 50;            // D2: one channel's status
    inline static double d2FirstReadTimeout = 5.0;  // D2: first read after connecting
    inline static int beyerTickMs = 200;        // Beyer poll tick
    inline static double beyerReadTimeout = 5.0;
    inline static double tcpConnectTimeout = 5.0;  // Venue 2, D2, Beyer
    inline static int s6000RenewMs = 15000;     // Sennheiser 6000 subscriptions
    inline static int s9000RenewMs = 5000;      // Sennheiser 9000 subscriptions
    inline static int wisycomStatusMs = 50;     // MRK960 / MRK980 status requests
    inline static int wisycomNameMs = 3000;     // MRK980 name requests
    inline static double wisycomOpenStall = 3.0;  // MRK960: an unanswered OPEN or NAME is passed over (s)
    inline static int emDataMs = 1000;          // Sennheiser EM data requests
    inline static int sonyPollMs = 300;         // Sony DWX status requests
    inline static double binaryTimeout = 5.0;   // Wisycom connect, binary families' read time-out (s)

    static void resetToDefaults() {
        discoveryMs = 10000;
        requestMs = 10000;
        demoMs = 500;
        shureAskMs = 1000;
        shureConnectTimeout = 5.0;
        probeTimeoutMs = 1000;
        pingTickMs = 100;
        lectroQueueMs = 100;
        lectroRfMs = 200;
        lectroBatteryMs = 1000;
        lectroReadTimeout = 25.0;
        d2StatMs = 50;
        d2FirstReadTimeout = 5.0;
        beyerTickMs = 200;
        beyerReadTimeout = 5.0;
        tcpConnectTimeout = 5.0;
        s6000RenewMs = 15000;
        s9000RenewMs = 5000;
        wisycomStatusMs = 50;
        wisycomNameMs = 3000;
        wisycomOpenStall = 3.0;
        emDataMs = 1000;
        sonyPollMs = 300;
        binaryTimeout = 5.0;
    }
};

}  // namespace ks
