// The soak run's peers: one fake receiver of every network family on its
// family's own port (the desk's defaults), each on a loopback address of its
// own, answering the desk with battery and RF values that change every
// second; and a MIDI device on the JACK server that plays notes and control
// changes; and a trivial pass-through JACK client ("soak-trivial", two
// capture ports copied to two playback ports), the reference the desk's
// late cycles are compared with; with KESTRUNE_SOAK_BUSY_US set, a second
// one ("soak-busy") that also spins that many microseconds in each cycle.
// Meant for a network namespace of its own (scripts/soak.sh), where the
// family ports are free and the addresses BASE.10 .. BASE.29 are local.
//
//   soak_peers BASE        e.g. soak_peers 10.77.0
//
// Prints "receiver ADDRESS MAKE" for every fake (the desk's address list),
// "bind NAME" for one record of each (a strip to bind to it), then "ready". On SIGTERM or SIGINT it prints what each fake received and
// how many MIDI events it played, and ends.

#include "support/FakeBinaryReceivers.h"
#include "support/FakeReceivers.h"
#include "support/FakeTextReceivers.h"
#include "support/JackMidiCard.h"
#include "wireless/WirelessConfig.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

using namespace kstest;
using ks::WirelessPorts;

namespace {

std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop = true; }

QTcpServer* listenOn(const QString& address, quint16 port) {
    auto* s = new QTcpServer;
    if (!s->listen(QHostAddress(address), port)) {
        std::fprintf(stderr, "soak_peers: cannot listen on %s:%u: %s\n", qPrintable(address), port,
                     qPrintable(s->errorString()));
        std::exit(2);
    }
    return s;
}

template <class F>
void bindUdp(F& fake, quint16 port) {
    if (!fake.socket()->bind(QHostAddress(fake.address()), port)) {
        std::fprintf(stderr, "soak_peers: cannot bind %s:%u\n", qPrintable(fake.address()), port);
        std::exit(2);
    }
    fake.start();
}

// A 1046 rack interface that keeps streaming: every new connection starts
// with a sync, then the side-channel messages of its receivers follow.
class Streaming1046 : public Fake1046Interface {
public:
    using Fake1046Interface::Fake1046Interface;
    Slot rx[8];
    int rack = 1;
    qint64 bytesSent = 0;
    void sendMessage(const QByteArray& message) {
        QByteArray stream;
        for (int k = 0; k < 64; k += 2) {
            for (Slot& s : rx) {
                s.side[0] = static_cast<uint8_t>(message[k]);
                s.side[1] = static_cast<uint8_t>(message[k + 1]);
            }
            stream += rackBlock(rack, rx).mid(1) + QByteArray("\0\0\xc2", 3);
        }
        bytesSent += stream.size() * openConnections();
        sendRaw(stream);
    }

protected:
    void onConnection(QTcpSocket*) override { sendRaw(QByteArray("\0\0\xc2", 3)); }
};

QString list(std::initializer_list<int> v) {
    QStringList parts;
    for (int x : v) parts.append(QString::number(x));
    return '(' + parts.join(',') + ')';
}

QString jsonArray(const QList<int>& v) {
    QStringList parts;
    for (int x : v) parts.append(QString::number(x));
    return '[' + parts.join(',') + ']';
}

// The reference clients: each copies system capture 1-2 to system playback
// 1-2. "soak-trivial" does nothing else, so its late cycles are the
// machine's and the server's; "soak-busy" (when asked for) then spins for a
// set time in every cycle, so it is exposed to the machine's stalls as long
// as a client whose cycle takes that long.
class ReferenceClient {
public:
    ReferenceClient(const char* name, long spinMicroseconds) : name_(name), spinNs_(spinMicroseconds * 1000) {}
    bool open() {
        client_ = jack_client_open(name_, JackNoStartServer, nullptr);
        if (!client_) return false;
        for (int i = 0; i < 2; ++i) {
            in_[i] = jack_port_register(client_, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
            out_[i] = jack_port_register(client_, ("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
            if (!in_[i] || !out_[i]) return false;
        }
        jack_set_process_callback(client_, &ReferenceClient::process, this);
        if (jack_activate(client_) != 0) return false;
        const char** capture = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
        const char** playback = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
        for (int i = 0; i < 2; ++i) {
            if (capture && capture[i]) jack_connect(client_, capture[i], jack_port_name(in_[i]));
            if (playback && playback[i]) jack_connect(client_, jack_port_name(out_[i]), playback[i]);
            if (!capture || !capture[i] || !playback || !playback[i]) break;
        }
        if (capture) jack_free(capture);
        if (playback) jack_free(playback);
        return true;
    }
    void close() {
        if (client_) jack_client_close(client_);
        client_ = nullptr;
    }

private:
    static long long nowNs() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
    }
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<ReferenceClient*>(arg);
        const long long start = self->spinNs_ > 0 ? nowNs() : 0;
        for (int i = 0; i < 2; ++i) {
            std::memcpy(jack_port_get_buffer(self->out_[i], n), jack_port_get_buffer(self->in_[i], n),
                        sizeof(float) * n);
        }
        while (self->spinNs_ > 0 && nowNs() - start < self->spinNs_) {
        }
        return 0;
    }
    const char* name_;
    long long spinNs_;
    jack_client_t* client_ = nullptr;
    jack_port_t* in_[2] = {};
    jack_port_t* out_[2] = {};
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: soak_peers BASE (e.g. 10.77.0)\n");
        return 2;
    }
    const QString base = QString::fromLocal8Bit(argv[1]);
    int next = 10;
    auto address = [&] { return QStringLiteral("%1.%2").arg(base).arg(next++); };
    std::vector<std::pair<QString, int>> receivers;  // address, make
    QStringList binds;  // one record name per fake, as the desk names it: a strip each
    std::vector<std::function<void(int)>> ticks;      // every second, with the second's number
    std::vector<std::function<QString()>> reports;    // at the end: one line per fake

    // Shure ULX-D (make 0), Axient AXT400 (make 1) and Axient Digital (make 8) on TCP.
    std::vector<std::unique_ptr<FakeShureReceiver>> shure;
    for (int make : {0, 1, 8}) {
        const QString a = address();
        auto f = std::make_unique<FakeShureReceiver>(listenOn(a, WirelessPorts::shureTcp));
        for (int ch = 1; ch <= 2; ++ch)
            f->channels.append(
                FakeShureReceiver::healthy(QString::number(ch), QStringLiteral("Shure%1 %2").arg(make).arg(ch)));
        FakeShureReceiver* raw = f.get();
        ticks.push_back([raw, make](int t) {
            for (auto& c : raw->channels) {
                c.params["TX_BATT_BARS"] = QString::number(1 + t % 5);
                c.params["TX_BATT_MINS"] = QString::number(300 - t % 300);
                c.params["TX_BATT_RUN_TIME"] = QString::number(300 - t % 300);
            }
            // Meter samples: "ALL <antennas> <A> <B>"; Axient Digital: 14 words.
            const int a = 40 + t % 60, b = 90 - t % 50;
            for (int ch = 1; ch <= 2; ++ch)
                raw->sendRaw((make != 8 ? QStringLiteral("< SAMPLE %1 ALL AX %2 %3 >")
                                              .arg(ch)
                                              .arg(a, 3, 10, QLatin1Char('0'))
                                              .arg(b, 3, 10, QLatin1Char('0'))
                                        : QStringLiteral("< SAMPLE %1 ALL %2 00 00 00 AX 00 %3 00 %4 >")
                                              .arg(ch)
                                              .arg(t % 6)
                                              .arg(a, 3, 10, QLatin1Char('0'))
                                              .arg(b, 3, 10, QLatin1Char('0')))
                                 .toUtf8());
        });
        reports.push_back([raw, make] {
            return QStringLiteral("Shure (make %1): %2 requests, %3 connections")
                .arg(make)
                .arg(raw->received.size())
                .arg(raw->connectionsAccepted());
        });
        receivers.push_back({a, make});
        binds.append(QStringLiteral("Shure%1 1").arg(make));
        shure.push_back(std::move(f));
    }

    // Shure UHF-R (UDP).
    FakeUhfrReceiver uhfr(address());
    uhfr.channels["1"] = {"UHFR Lead", "AB", 70, 80, "U"};
    uhfr.channels["2"] = {"UHFR Gtr", "XB", 60, 66, "3"};
    bindUdp(uhfr, WirelessPorts::uhfrReceiver);
    receivers.push_back({uhfr.address(), 2});
    binds.append(QStringLiteral("UHFR Lead   "));  // 12 characters, as sent
    ticks.push_back([&uhfr](int t) {
        for (auto& c : uhfr.channels) {
            c.levelA = 20 + t % 80;
            c.levelB = 100 - t % 80;
            c.bars = QString::number(1 + t % 5);
        }
    });
    reports.push_back([&uhfr] { return QStringLiteral("Shure UHF-R: %1 requests").arg(uhfr.received.size()); });

    // Sennheiser G3 (UDP).
    FakeG3Receiver g3(address(), QStringLiteral("G3 Vox"));
    bindUdp(g3, WirelessPorts::g3Receiver);
    receivers.push_back({g3.address(), 3});
    binds.append(g3.name);
    ticks.push_back([&g3](int t) {
        g3.rf = g3.rfA = 40 + t % 60;
        g3.rfB = 90 - t % 60;
        g3.antenna = 1 + t % 2;
        g3.bat = QString::number(1 + t % 3);
    });
    reports.push_back([&g3] { return QStringLiteral("Sennheiser G3: %1 requests").arg(g3.received.size()); });

    // Wisycom MRK960 unit (TCP).
    FakeMrk960Unit mrk960(address());
    if (!mrk960.listen(WirelessPorts::wisycomTcp)) return 2;
    mrk960.netbuildN = 8;
    // The unit lists its receivers at 2, 3, 6 and 7 (two per group of four).
    for (int r : {2, 3, 6, 7}) mrk960.receivers[r].name = QStringLiteral("MRK RX%1").arg(r).toUtf8();
    receivers.push_back({mrk960.address(), 4});
    binds.append(QStringLiteral("MRK RX2"));
    ticks.push_back([&mrk960](int t) {
        for (auto& r : mrk960.receivers) {
            r.rssiA = static_cast<uint8_t>(100 + t % 150);
            r.rssiB = static_cast<uint8_t>(200 - t % 150);
            r.battery = static_cast<uint8_t>(0x40 + t % 0x20);
        }
    });
    reports.push_back([&mrk960] {
        return QStringLiteral("Wisycom MRK960: %1 requests, %2 connections")
            .arg(mrk960.requests.size())
            .arg(mrk960.connectionsAccepted());
    });

    // Sennheiser EM (UDP).
    FakeEmReceiver em(address());
    if (!em.bind(WirelessPorts::emReceiver)) return 2;
    receivers.push_back({QStringLiteral("%1.%2").arg(base).arg(next - 1), 5});
    binds.append(QString::fromLatin1(em.names[0]));
    ticks.push_back([&em](int t) {
        for (int ch = 0; ch < 2; ++ch) {
            em.rfA[ch] = static_cast<uint16_t>(50 + (t * 7 + ch * 30) % 250);
            em.rfB[ch] = static_cast<uint16_t>(300 - (t * 5 + ch * 20) % 250);
            em.battery[ch] = static_cast<uint8_t>(1 + (t + ch) % 5);
        }
    });
    reports.push_back([&em] {
        return QStringLiteral("Sennheiser EM: %1 name, %2 data requests").arg(em.nameRequests).arg(em.dataRequests);
    });

    // Sony DWX (UDP hello, TCP status).
    FakeSonyReceiver sony(address());
    if (!sony.listen(WirelessPorts::sonyTcp) || !sony.bindUdp(WirelessPorts::sonyUdp)) return 2;
    sony.channels[0].name = "SONY 1";
    sony.channels[1].name = "SONY 2";
    receivers.push_back({sony.address(), 6});
    binds.append(QString::fromLatin1(sony.channels[0].name));
    ticks.push_back([&sony](int t) {
        for (auto& c : sony.channels) {
            c.rfA = static_cast<uint8_t>(20 + t % 80);
            c.rfB = static_cast<uint8_t>(100 - t % 80);
            c.battery = static_cast<uint8_t>(t % 5);
            c.minutes = static_cast<uint8_t>(t % 60);
        }
    });
    reports.push_back([&sony] {
        return QStringLiteral("Sony DWX: %1 hellos, %2 status requests").arg(sony.hellos).arg(sony.statusRequests);
    });

    // Lectrosonics Venue 2 (TCP).
    const QString venueAddress = address();
    FakeLectrosonicsReceiver venue(listenOn(venueAddress, WirelessPorts::lectrosonicsTcp));
    venue.setNames({"Venue A", "Venue B", "Venue C"});
    receivers.push_back({venueAddress, 7});
    binds.append(QStringLiteral("Venue A"));
    ticks.push_back([&venue](int t) {
        for (int n = 1; n <= 3; ++n)
            venue.values[QStringLiteral("rxstat(%1)").arg(n)] = list({1, 0, 1, 0, 30 + (t + n) % 20, 0, 1, 0, 0});
        venue.values["txbatt(*)"] = list({t % 3, 2, 5, 1, 1, 1});
        venue.values["txblevel(*)"] = list({10 + t % 60, 72, 35, 0, 0, 0});
        venue.values["rxfreq(*)"] = list({606250, 520000, 614000, 0, 0, 0});
        venue.values["rxrmeter(*)"] = list({10 + t % 80, 60, 20 + t % 50, 0, 0, 0});
    });
    reports.push_back([&venue] {
        return QStringLiteral("Lectrosonics Venue 2: %1 requests, %2 connections")
            .arg(venue.received.size())
            .arg(venue.connectionsAccepted());
    });

    // Sennheiser 1046 rack interface (TCP stream).
    Streaming1046 s1046(address());
    if (!s1046.listen(WirelessPorts::s1046Tcp)) return 2;
    for (int p = 1; p < 8; ++p) s1046.rx[p].status = 0;
    receivers.push_back({s1046.address(), 9});
    binds.append(QStringLiteral("1|1"));  // rack 1, receiver 1
    ticks.push_back([&s1046](int t) {
        // Values below 0xC0: a 00 00 C2 inside a packet would be taken for a sync.
        s1046.rx[0].rfA = static_cast<uint8_t>(100 + t % 80);
        s1046.rx[0].rfB = static_cast<uint8_t>(180 - t % 80);
        s1046.rx[0].afA = static_cast<uint8_t>(1 + t % 180);
        s1046.sendMessage(Fake1046Interface::sideMessage(QByteArray("RACK1\0\0\0", 8),
                                                         static_cast<uint8_t>(60 + t % 60)));
    });
    reports.push_back([&s1046] {
        return QStringLiteral("Sennheiser 1046: %1 bytes streamed, %2 connections")
            .arg(s1046.bytesSent)
            .arg(s1046.connectionsAccepted());
    });

    // Sennheiser 6000 (JSON over UDP): meters and batteries reported to the subscriber.
    FakeSennheiserJsonReceiver s6000(address());
    s6000.state = {{"rx1", QJsonObject{{"name", "6000 One"}}}, {"rx2", QJsonObject{{"name", "6000 Two"}}}};
    bindUdp(s6000, WirelessPorts::s6000Receiver);
    receivers.push_back({s6000.address(), 10});
    binds.append(QStringLiteral("6000 One"));
    ticks.push_back([&s6000](int t) {
        if (s6000.peerPort == 0) return;
        s6000.report(QStringLiteral(R"({"mm":[[%1,0,%2,0,1,0,160,0,0],[%3,0,200,0,0,1,250,0,0]]})")
                         .arg(30 + t % 70)
                         .arg(80 - t % 50)
                         .arg(20 + t % 60)
                         .toUtf8());
        s6000.report(QStringLiteral(R"({"rx1":{"skx":{"battery":["%1%","3:05"]}}})").arg(100 - t % 100).toUtf8());
    });
    reports.push_back([&s6000] { return QStringLiteral("Sennheiser 6000: %1 requests").arg(s6000.received.size()); });

    // Beyer (TCP).
    const QString beyerAddress = address();
    FakeBeyerReceiver beyer(listenOn(beyerAddress, WirelessPorts::beyerTcp));
    receivers.push_back({beyerAddress, 11});
    binds.append(QStringLiteral("Beyer Lead"));
    ticks.push_back([&beyer](int t) {
        beyer.info[0] = FakeBeyerReceiver::infoFields("Beyer Lead", "606.25", 5 + t % 20);
        beyer.info[1] = FakeBeyerReceiver::infoFields("Beyer Bass", "614.025", 25 - t % 20);
        beyer.status = QStringLiteral("0,0,%1,%2,0,0,0,-90,-60,1,0").arg(-60 - t % 30).arg(-75 + t % 10).split(',');
    });
    reports.push_back([&beyer] {
        return QStringLiteral("Beyer: %1 requests, %2 connections")
            .arg(beyer.received.size())
            .arg(beyer.connectionsAccepted());
    });

    // Sennheiser 9000 (JSON over UDP, on its port 45).
    FakeSennheiserJsonReceiver s9000(address());
    for (int n = 1; n <= 2; ++n)
        s9000.state.insert(QStringLiteral("rx%1").arg(n), QJsonObject{{"name", QStringLiteral("9000 Ch %1").arg(n)}});
    bindUdp(s9000, WirelessPorts::s9000Receiver);
    receivers.push_back({s9000.address(), 12});
    binds.append(QStringLiteral("9000 Ch 1"));
    ticks.push_back([&s9000](int t) {
        if (s9000.peerPort == 0) return;
        QList<int> rssiA(8, -100), rssiB(8, -100), one(8, 1), zero(8, 0), af(8, -20);
        rssiA[0] = -40 - t % 50;
        rssiA[1] = -60 - t % 30;
        rssiB[0] = -80 + t % 30;
        s9000.report(QStringLiteral(
                         R"({"m":{"af_level":%1,"rssi_a":%2,"rssi_b":%3,"divi_a":%4,"divi_b":%5,"rsqi_a":%6,"rsqi_b":%7}})")
                         .arg(jsonArray(af), jsonArray(rssiA), jsonArray(rssiB), jsonArray(one), jsonArray(zero),
                              jsonArray(one), jsonArray(zero))
                         .toUtf8());
        if (t % 5 == 0)
            s9000.report(QStringLiteral(R"({"mates":{"tx1":{"bat_lifetime":%1,"carrier_frequency":606250},"tx2":{"carrier_frequency":520000,"bat_gauge":%2}}})")
                             .arg(5400 - t % 5400)
                             .arg(100 - t % 100)
                             .toUtf8());
    });
    reports.push_back([&s9000] { return QStringLiteral("Sennheiser 9000: %1 requests").arg(s9000.received.size()); });

    // Wisycom MRK980 (TCP, on the Wisycom port).
    FakeMrk980Receiver mrk980(address());
    if (!mrk980.listen(WirelessPorts::wisycomTcp)) return 2;
    mrk980.channels[0].name = "MRK980 A";
    mrk980.channels[1].name = "MRK980 B";
    receivers.push_back({mrk980.address(), 13});
    binds.append(QString::fromLatin1(mrk980.channels[0].name));
    ticks.push_back([&mrk980](int t) {
        for (auto& c : mrk980.channels) {
            c.rssiA = static_cast<int8_t>(10 + t % 60);
            c.rssiB = static_cast<int8_t>(70 - t % 60);
            c.batteryPercent = static_cast<uint8_t>(100 - t % 100);
        }
    });
    reports.push_back([&mrk980] {
        return QStringLiteral("Wisycom MRK980: %1 status, %2 name requests")
            .arg(mrk980.statusRequests)
            .arg(mrk980.nameRequests);
    });

    // Lectrosonics D2 (TCP, on the Lectrosonics port).
    const QString d2Address = address();
    FakeLectrosonicsReceiver d2(listenOn(d2Address, WirelessPorts::lectrosonicsTcp));
    d2.setNames({"D2 One", "D2 Two", "D2 Three", "D2 Four"});
    receivers.push_back({d2Address, 14});
    binds.append(QStringLiteral("D2 One"));
    ticks.push_back([&d2](int t) {
        for (int n = 1; n <= 4; ++n) {
            QList<int> v = {0, 0, 1, 0, 30 + (t + n) % 30, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 100 - (t + n) % 100};
            d2.values[QStringLiteral("chstat(%1)").arg(n)] = FakeLectrosonicsReceiver::list(v);
        }
    });
    reports.push_back([&d2] {
        return QStringLiteral("Lectrosonics D2: %1 requests, %2 connections")
            .arg(d2.received.size())
            .arg(d2.connectionsAccepted());
    });

    // MIDI: a device with a physical output port that plays a note and a
    // control change every half second.
    JackMidiCard midi;
    const bool midiOpen = midi.open(QStringLiteral("soak-midi"));
    if (!midiOpen) std::fprintf(stderr, "soak_peers: no JACK server, no MIDI\n");
    int midiSent = 0;
    QTimer midiTimer;
    QObject::connect(&midiTimer, &QTimer::timeout, [&] {
        if (!midiOpen) return;
        const uint8_t note = static_cast<uint8_t>(36 + midiSent % 48);
        midi.sendBurst({{0x90, note, 100}, {0xB0, 7, static_cast<uint8_t>(midiSent % 128)}});
        midi.send({0x80, note, 0});
        midiSent += 3;
    });
    midiTimer.start(500);

    ReferenceClient trivial("soak-trivial", 0);
    if (!trivial.open()) std::fprintf(stderr, "soak_peers: the trivial JACK client did not open\n");
    const char* busyEnv = std::getenv("KESTRUNE_SOAK_BUSY_US");
    const long busyUs = busyEnv ? std::strtol(busyEnv, nullptr, 10) : 0;
    ReferenceClient busy("soak-busy", std::clamp(busyUs, 0L, 100'000L));
    if (busyUs > 0 && !busy.open()) std::fprintf(stderr, "soak_peers: the busy JACK client did not open\n");

    int second = 0;
    for (auto& t : ticks) t(second);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++second;
        for (auto& t : ticks) t(second);
    });
    tick.start(1000);

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, [&] {
        if (g_stop) app.quit();
    });
    stopCheck.start(100);

    for (const auto& [a, make] : receivers) std::printf("receiver %s %d\n", qPrintable(a), make);
    for (const QString& name : binds) std::printf("bind %s\n", qPrintable(name));
    std::printf("ready\n");
    std::fflush(stdout);
    app.exec();

    for (auto& r : reports) std::printf("peer %s\n", qPrintable(r()));
    std::printf("peer MIDI: %d events queued, %d written\n", midiSent, midiOpen ? midi.written() : 0);
    std::fflush(stdout);
    busy.close();
    trivial.close();
    midi.close();
    return 0;
}
