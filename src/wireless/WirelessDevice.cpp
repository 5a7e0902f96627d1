/*
 * Keeps one receiver channel's values up to date, from replies or from a simulation. For G3 and
 * UHF-R records setActive starts a timer that sends poll requests through the record's socket, and
 * parseResponse picks the parser by deviceType and writes the level, antenna and battery fields.
 * setDemo starts a second timer instead, whose steps compute the same fields from the elapsed time
 * and random dropouts.
 */
#include "wireless/WirelessDevice.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UdpSocket.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessText.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace ks {

using namespace wtext;

WirelessDevice::WirelessDevice() {
    connect(&requestTimer_, &QTimer::timeout, this, &WirelessDevice::doRequest);
    connect(&demoTimer_, &QTimer::timeout, this, &WirelessDevice::updateDemoValues);
}

WirelessDevice::~WirelessDevice() = default;

// Calling this again while the timer runs changes nothing, so current antenna flags and quality
// are not wiped. active_ must be set before doRequest, which returns at once without it.
void WirelessDevice::setActive(bool on) {
    if (!on) return;
    active_ = true;
    if (requestTimer_.isActive()) return;
    isA_active = isB_active = isC_active = isD_active = false;
    quality = 0;
    doRequest();
    requestTimer_.start(WirelessTiming::requestMs);
}

void WirelessDevice::setDemo(bool on) {
    if (!on) return;
    demo_ = true;
    demoTimer_.start(WirelessTiming::demoMs);
    battery = 100;
    demoStart_ = Clock::now();
}

void WirelessDevice::doRequest() {
    if (!active_) return;
    if (deviceType == DeviceTypeSennheiserG3)
        sendUDPData(ip, WirelessPorts::g3Receiver, QStringLiteral("Push 20 100 3\r"), 0);
    else if (deviceType == DeviceTypeShureUHF)
        sendUDPData(ip, WirelessPorts::uhfrReceiver, QStringLiteral("* METER %1 ALL 005 *").arg(channel), 0);
}

void WirelessDevice::sendUDPData(const QString& address, quint16 port, const QString& message, long tag) {
    if (!socket) return;
    socket->sendData(message.toUtf8(), address, port, tag);
}

void WirelessDevice::parseResponse(const QString& text) {
    lastSeen = Clock::now();
    if (deviceType == DeviceTypeSennheiserG3)
        parseG3(text);
    else if (deviceType == DeviceTypeShureUHF)
        parseUhfr(text);
}

// One datagram may hold several status lines separated by carriage returns, and each is recognised
// by its first word and word count. "RF 120 1 0" gives rf 100 with antenna A active; an antenna
// number other than 1 counts as B. The RF1 and RF2 lines carry their level in the third word, not
// the second.
void WirelessDevice::parseG3(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\r'));
    for (const QString& line : lines) {
        const QStringList w = words(line);
        if (w.size() == 4 && w[0] == u"RF") {
            rf = std::min(leadingInt(w[1]), 100);
            if (leadingInt(w[2]) == 1) {
                isA_active = true;
                isB_active = false;
            } else {
                isA_active = false;
                isB_active = true;
            }
        } else if (w.size() == 4 && w[0] == u"RF1") {
            rfA = std::min(leadingInt(w[2]), 100);
        } else if (w.size() == 4 && w[0] == u"RF2") {
            rfB = std::min(leadingInt(w[2]), 100);
        } else if (w.size() == 2 && w[0] == u"Bat") {
            battery = w[1] == u"?" ? -1 : leadingInt(w[1]);
        }
    }
}

namespace {
// UHF-R meter level (65 or less: full, 90 or more: none) to percent.
int uhfrPercent(int level) {
    // Four percent per step: level 65 gives 100, 75 gives 60, 90 gives 0. The 64-bit arithmetic
    // keeps an extreme level from overflowing before the clamp.
    long long v = 360LL - 4LL * level;
    return static_cast<int>(std::max(0LL, std::min(v, 100LL)));
}
}  // namespace

// Word 4 names the active antennas, words 5 and 6 are the A and B levels and word 7 is the
// battery. An unlisted state leaves the antenna flags as they were and takes the A level for rf.
void WirelessDevice::parseUhfr(const QString& text) {
    const QStringList w = words(text);
    if (w.size() < 8) {
        systemLog(QStringLiteral("INVALID RESPONSE FROM UHF %1").arg(text.left(200)));
        return;
    }
    const int a = leadingInt(w[5]);
    const int b = leadingInt(w[6]);
    const QString& state = w[4];
    int v = a;
    if (state == u"XX") {
        isA_active = false;
        isB_active = false;
    } else if (state == u"AX") {
        isA_active = true;
        isB_active = false;
    } else if (state == u"XB") {
        isA_active = false;
        isB_active = true;
        v = b;
    } else if (state == u"AB") {
        isA_active = true;
        isB_active = true;
        // A lower level means a stronger signal, so the minimum picks the better antenna: 70 and
        // 80 give rf 80, rfA 80 and rfB 40.
        v = std::min(a, b);
    }
    rf = uhfrPercent(v);
    rfA = uhfrPercent(a);
    rfB = uhfrPercent(b);
    // Each battery step is worth 20 percent, so 3 becomes 60; "U" is stored as not reported.
    battery = w[7] == u"U" ? -1 : saturate(20LL * leadingInt(w[7]));
}

int WirelessDevice::diversity() const {
    if (isA_active && isB_active) return 3;
    if (isA_active) return 1;
    if (isB_active) return 2;
    return 0;
}

QString WirelessDevice::batteryString() const {
    return batteryMinutes < 1 ? QString() : minsToString(batteryMinutes);
}

QString WirelessDevice::minsToString(int minutes) {
    int h = minutes / 60;
    int m = minutes % 60;
    QString mm = m < 10 ? QStringLiteral("0%1").arg(m) : QString::number(m);
    return QStringLiteral("%1:%2").arg(h).arg(mm);
}

void WirelessDevice::updateDemoValues() {
    if (!demo_) return;
    const double now = Clock::now();
    lastSeen = now;
    double x = now - demoStart_;
    // The battery loses half a percent per second: 70 after a minute, empty after about 200
    // seconds. The restart then moves demoStart_, but x keeps its old value until the next step.
    battery = truncSaturate(100.0 - 0.5 * x);
    if (battery < 0) {
        battery = 0;
        demoStart_ = now;
    }
    const int t = truncSaturate(x);

    // A count of 0 means no dropout. A dropout starts at 1 and ends when the count reaches the
    // duration, so a duration of 4 shows the low value for three steps (1, 2, 3).
    auto stepDropout = [](int& count, int duration) {
        if (count > 0) {
            ++count;
            if (count >= duration) count = 0;
        }
    };
    stepDropout(dropCountA_, dropDurationA_);
    stepDropout(dropCountB_, dropDurationB_);

    auto* rng = QRandomGenerator::global();
    if (t % 10 == 0) {
        dropCountA_ = 1;
        // The upper bound is exclusive: durations are 1 to 3 and values 80 to 99.
        dropDurationA_ = static_cast<int>(rng->bounded(1, 4));
        dropValueA_ = static_cast<int>(rng->bounded(80, 100));
    } else if (t % 10 == 1) {
        dropCountB_ = 1;
        dropDurationB_ = static_cast<int>(rng->bounded(1, 4));
        dropValueB_ = static_cast<int>(rng->bounded(80, 100));
    }
    // Multiples of 30 are also multiples of 10, so this must come after the mild dropout above to
    // replace it with a deep one on both antennas.
    if (t % 30 == 0) {
        dropCountA_ = 1;
        dropCountB_ = 1;
        dropDurationA_ = 4;
        dropValueA_ = 10;
        dropValueB_ = 5;
    }

    rfA = dropCountA_ != 0 ? dropValueA_ : 100;
    rfB = dropCountB_ != 0 ? dropValueB_ : 100;
    rf = std::max(rfA, rfB);
    // A tie goes to B, so exactly one antenna is active in each step.
    isA_active = rfA > rfB;
    isB_active = !isA_active;
    quality = (t % 2 != 0) ? 4 : 5;

    int af = 0;
    switch (t % 6) {
        case 0: af = truncSaturate(std::sin(x) - 3.0); break;
        case 1: af = truncSaturate(2.0 * std::sin(5.0 * x) - 1.0); break;
        case 2: af = truncSaturate(2.0 * std::sin(2.0 * x) - 5.0); break;
        case 3:
        case 4: af = truncSaturate(3.0 * std::sin(10.0 * (x - std::trunc(x / 6.0))) + 2.0); break;
        default: af = -48; break;
    }
    afA = af;
    afB = af;
}

}  // namespace ks

