/*
 * Finds the receivers on a serial port and then keeps their levels and battery fresh. After a
 * delay the port is opened and a timer asks each ID for its frequency; if any are found, a second
 * timer polls them in turn. Every tick first judges the bytes gathered since the last one and then
 * sends at most one poll. A reply is credited to the receiver polled last and recognised by its
 * length alone, so much of the code keeps late bytes out of the wrong window.
 */
#include "wireless/S3532Device.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "wireless/SerialReceiverTiming.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace ks {

S3532Device::S3532Device(QObject* parent) : SerialReceiverDevice(parent) {
    openTimer_.setSingleShot(true);
    connect(&openTimer_, &QTimer::timeout, this, &S3532Device::openAndScan);
}

S3532Device::~S3532Device() {
    stop();
    systemLog(QStringLiteral("Dealloc"));
}

// ------------------------------------------------------------------ codec

uint8_t S3532Device::addressByte(int id) {
    // The ID moves up one bit, and bit 0 makes the number of set bits odd: ID 1 gives 0x02 as it
    // stands, ID 3 gives 0x06 and becomes 0x07.
    const uint8_t shifted = static_cast<uint8_t>((id & 0x7F) << 1);
    return std::popcount(shifted) % 2 == 0 ? static_cast<uint8_t>(shifted | 1) : shifted;
}

// The last byte carries one correction bit per byte before it, highest bit first; a set bit flips
// that byte's lowest bit. With 0x40 at the end, byte 1 changes from 0x12 to 0x13. The last byte
// itself is left alone.
QByteArray S3532Device::corrected(const QByteArray& reply) {
    QByteArray out = reply;
    if (out.size() < 2) return out;
    const uint8_t fix = static_cast<uint8_t>(out.back());
    for (qsizetype k = 0; k + 1 < out.size() && k < 8; ++k) {
        if ((fix >> (7 - k)) & 1) out[k] = static_cast<char>(static_cast<uint8_t>(out[k]) ^ 1);
    }
    return out;
}

// This text is also the key by which recordOf finds the record, so both must build it from the
// same values. The padding keeps 614025 kHz as 614.025 rather than 614.25.
QString S3532Device::nameFromFreq(int freqKHz, int address, const QString& portName) {
    return QStringLiteral("%1 (%2.%3 MHz) @ %4")
        .arg(idOfAddress(address), 3, 10, QLatin1Char('0'))
        .arg(freqKHz / 1000)
        .arg(freqKHz % 1000, 3, 10, QLatin1Char('0'))
        .arg(portName);
}

float S3532Device::rfSignal(int raw) { return static_cast<float>(raw * 0.329 - 3.6893); }

// Raw 0 comes out as -5 and raw 255 as 114, which is why parse clamps the result to 0..100.
int S3532Device::rfPercent(float signal) {
    return static_cast<int>(std::trunc(static_cast<double>(signal) * 1.4285714285714286));
}

int S3532Device::audioLevel(int raw) {
    if (raw <= 0) return std::numeric_limits<int>::min();  // silence: below every level
    const float db = static_cast<float>(std::log(static_cast<double>(raw)) * 16.929 - 84.364);
    return static_cast<int>(std::trunc(db));  // raw 1..255 give -84..9
}

// 15 gives 100, 18 gives 40 and 20 gives 0; anything above 20 gives -1.
int S3532Device::batteryPercent(int b) { return b <= 20 ? (20 - b) * 20 : -1; }

// ------------------------------------------------------------------ life

namespace {
// A timer may be ended from its own tick: it goes once the tick is over.
void endTimer(QTimer*& t) {
    // The pointer is passed by reference so that the member itself becomes null. A second call
    // then does nothing, and pollNextDevice can tell that it must create a new timer.
    if (!t) return;
    t->stop();
    t->deleteLater();
    t = nullptr;
}
}  // namespace

void S3532Device::startDiscoveryFromPort(const SerialPortInfo& port) {
    // The old timers end first, so no tick can poll the new port before openAndScan has set it up.
    endTimer(freqTimer_);
    endTimer(contTimer_);
    if (serialPort_) {
        serialPort_->close();
        serialPort_->deleteLater();
    }
    portInfo_ = port;
    serialPort_ = new SerialPort(port, this);
    connect(serialPort_, &SerialPort::bytesReceived, this, &S3532Device::bytesReceived);
    connect(serialPort_, &SerialPort::errorOccurred, this, [this](const QString& error) {
        systemLog(QStringLiteral("Serial port %1 encountered an error: %2").arg(portName(), error));
    });
    // Starting a running timer begins its delay again, so repeated calls within the delay open the
    // port once.
    openTimer_.start(SerialReceiverTiming::openDelayMs);
}

void S3532Device::openAndScan() {
    if (!serialPort_) return;
    // Bytes, flags and receivers of an earlier scan must not leak into this one.
    recBuffer_.clear();
    window_.reset();
    quietWindow_ = false;
    confirm_ = Confirm::None;
    detectedIDs_.clear();
    serialPort_->setStopBits(1);
    serialPort_->setBaudRate(19200);
    serialPort_->setParity(SerialPort::Parity::Even);
    // A failed open is only logged; the timer starts all the same.
    if (!serialPort_->open())
        systemLog(QStringLiteral("Serial port %1 encountered an error: %2").arg(portName(), serialPort_->errorString()));
    iidee_ = 1;
    endTimer(freqTimer_);
    freqTimer_ = new QTimer(this);
    // The tick is also the time a receiver has to answer, so Qt's default coarse timer, which may
    // be off by 5 %, would not do.
    freqTimer_->setTimerType(Qt::PreciseTimer);
    connect(freqTimer_, &QTimer::timeout, this, &S3532Device::pollNextDevice);
    freqTimer_->start(SerialReceiverTiming::s3532TickMs);
}

void S3532Device::stop() {
    // Without this, a start still waiting out its delay would open the port after the stop.
    openTimer_.stop();
    endTimer(freqTimer_);
    endTimer(contTimer_);
    if (serialPort_) serialPort_->close();
}

// Only gathers; the next tick decides what the bytes mean.
void S3532Device::bytesReceived(const QByteArray& bytes) { recBuffer_.append(bytes); }

// ------------------------------------------------------------------ ticks

void S3532Device::sendPoll(int address, uint8_t command, int expected) {
    // Noted for the next tick, which has only these values to tell what was asked and of whom.
    expectedBytes_ = expected;
    polledID_ = address;
    QByteArray poll;
    poll.append(static_cast<char>(address));
    poll.append(static_cast<char>(command));
    if (serialPort_) serialPort_->send(poll);
}

void S3532Device::pollQuiet() {
    expectedBytes_ = 0;
    polledID_ = 0;
    // Holds for one tick: parsePreviousResponse clears it and discards what came in that window.
    quietWindow_ = true;
}

// Takes three extra steps for an ID that seems to answer: a tick without a poll, the same question
// again, then the comparison. Once that is settled the same tick goes on to the next ID.
void S3532Device::pollNextDevice() {
    parsePreviousResponse();
    switch (confirm_) {
        case Confirm::Quiet:
            // The quiet window is over: the same ID is asked again.
            confirm_ = Confirm::Asked;
            sendPoll(candidate_.first, kFrequencyPoll, 5);
            return;
        case Confirm::Asked:
            confirm_ = Confirm::None;
            // Silence leaves heardFrequency_ at -1, which never equals a candidate's frequency.
            if (heardFrequency_ == candidate_.second) {
                addReceiver(candidate_);
            } else {
                systemLog(QStringLiteral("ID %1 in %2 did not answer again with %3 kHz; not taken")
                              .arg(idOfAddress(candidate_.first))
                              .arg(portName())
                              .arg(candidate_.second));
            }
            break;
        case Confirm::None:
            // A frequency in this window may still be a late reply of the ID
            // before: it counts once the ID repeats it after a quiet tick.
            if (heardFrequency_ > 0) {
                // Must come before pollQuiet, which sets polledID_ to 0.
                candidate_ = {polledID_, heardFrequency_};
                confirm_ = Confirm::Quiet;
                pollQuiet();
                return;
            }
            break;
    }
    // The last ID asked is 127. Its reply is judged on the following tick, which finds 128 here
    // and ends the pass.
    if (iidee_ < 128) {
        if (delegate) delegate->progress(static_cast<float>(iidee_ / 127.0));
        sendPoll(addressByte(iidee_), kFrequencyPoll, 5);
        ++iidee_;
        return;
    }
    endTimer(freqTimer_);
    systemLog(QStringLiteral("Devices polled!"));
    pollQuiet();  // the first steady tick takes in nothing of the pass
    if (!detectedIDs_.empty()) {
        iidee_ = 1;
        if (!contTimer_) {
            systemLog(QStringLiteral("Created timer for %1").arg(portName()));
            contTimer_ = new QTimer(this);
            contTimer_->setTimerType(Qt::PreciseTimer);
            connect(contTimer_, &QTimer::timeout, this, &S3532Device::pollContinuous);
            contTimer_->start(SerialReceiverTiming::s3532TickMs);
        }
    } else {
        if (delegate) delegate->status(QStringLiteral("Closing unneeded port %1").arg(portName()));
        if (serialPort_) serialPort_->close();
    }
    if (delegate) delegate->completedWithDevices(static_cast<int>(detectedIDs_.size()), this);
}

void S3532Device::pollContinuous() {
    if (detectedIDs_.empty()) return;
    // Read before parsePreviousResponse, which clears the flag. Without it a silent quiet window
    // would count as a missing answer and call for another one, and polling would stall.
    const bool quiet = quietWindow_;
    const qsizetype arrived = parsePreviousResponse();  // before polledDevice_ names the next receiver
    if (!quiet && expectedBytes_ > 0 && arrived == 0) {
        // No answer within its tick: a late one would land in the next
        // window and be booked to the next receiver. That window gets no poll.
        pollQuiet();
        return;
    }
    const long long n = static_cast<long long>(detectedIDs_.size());
    // counter_ stands still during a battery round, so each receiver is asked once on successive
    // ticks. Then batteryCounter_ returns to 0 and the RF poll below moves counter_ on.
    if (counter_ % kBatteryEvery == 0) {
        if (batteryCounter_ < n) {
            polledDevice_ = detectedIDs_[batteryCounter_];
            sendPoll(polledDevice_.first, kBatteryPoll, 2);
            ++batteryCounter_;
            return;
        }
        batteryCounter_ = 0;
    }
    polledDevice_ = detectedIDs_[static_cast<size_t>(counter_ % n)];
    sendPoll(polledDevice_.first, kRfPoll, 6);
    ++counter_;
}

S3532ReplyWindow::Outcome S3532ReplyWindow::take(const QByteArray& bytes, int expected, bool quiet,
                                                 QByteArray* reply) {
    // The bytes owed by a cut reply are remembered for one window only. If 4 of 6 bytes came, 2
    // are owed; should 8 arrive next, the first 2 are removed and the other 6 are the reply.
    const int late = lateBytes_;
    lateBytes_ = 0;
    // Nothing was asked in this window: what came is late and answers nothing.
    if (quiet) return Outcome::Nothing;
    QByteArray window = bytes;
    if (late > 0 && window.size() == late + expected) {
        // The rest of a reply that the last tick cut, then this poll's own
        // reply: the rest answers no poll.
        window.remove(0, late);
    } else if (late > 0 && window.size() == late) {
        // If the next poll also expects that many bytes, the two cases cannot be told apart, and
        // the bytes are dropped rather than booked to the wrong receiver.
        return Outcome::Nothing;  // only the rest of the cut reply came
    }
    const qsizetype n = window.size();
    if (n > expected) return Outcome::TooMuch;
    if (n == expected) {
        if (n == 0) return Outcome::Nothing;
        if (reply) *reply = window;
        return Outcome::Reply;
    }
    if (n == 0) return Outcome::Nothing;
    // A reply cut by this tick: what is missing of it comes after the next
    // poll went out and must not count as that poll's reply.
    lateBytes_ = expected - static_cast<int>(n);
    return Outcome::Cut;
}

qsizetype S3532Device::parsePreviousResponse() {
    // Bytes that are here already answer the last poll, even when the event
    // loop has not handed them over yet.
    if (serialPort_) serialPort_->drain();
    // Cleared before judging, so a frequency from an earlier window cannot count again.
    heardFrequency_ = -1;
    const qsizetype arrived = recBuffer_.size();
    const bool quiet = quietWindow_;
    quietWindow_ = false;
    QByteArray reply;
    switch (window_.take(recBuffer_, expectedBytes_, quiet, &reply)) {
    case S3532ReplyWindow::Outcome::TooMuch:
        systemLog(QStringLiteral("Too much stuff in buffer, REJECTING DATA in %1!!!!!").arg(portName()));
        break;
    case S3532ReplyWindow::Outcome::Reply:
        parse(reply);
        break;
    case S3532ReplyWindow::Outcome::Nothing:
    case S3532ReplyWindow::Outcome::Cut:
        break;
    }
    // Emptied whatever the outcome: no bytes pass into the next window, only the count of those
    // still owed.
    recBuffer_.clear();
    // Counts refused bytes as well, so pollContinuous can tell a silent receiver from one that
    // sent something unusable.
    return arrived;
}

void S3532Device::addReceiver(const Pair& pair) {
    const auto [address, f] = pair;
    // The same address and frequency are listed once, otherwise that receiver would be polled
    // twice per round.
    if (std::find(detectedIDs_.begin(), detectedIDs_.end(), pair) == detectedIDs_.end()) detectedIDs_.push_back(pair);
    const QString name = nameFromFreq(f, address, portName());
    WirelessManager& m = WirelessManager::sharedInstance();
    if (!m.getDevice(portName(), name)) {
        auto rec = std::make_unique<WirelessDevice>();
        rec->ip = portName();
        rec->channel = name;
        rec->name = name;
        rec->deviceType = DeviceTypeSennheiser3532;
        rec->freq = f;
        systemLog(QStringLiteral("Found %1 in %2 with ID %3 - port %4")
                      .arg(name, rec->ip)
                      .arg(idOfAddress(address))
                      .arg(portName()));
        rec->lastSeen = Clock::now();
        m.addDevice(std::move(rec));
    } else if (WirelessDevice* d = m.getDevice(portName(), name)) {
        d->freq = f;
    }
    if (delegate)
        delegate->status(QStringLiteral("Found a receiver with frequency %1 kHz in serial port %2 (ID %3)")
                             .arg(f)
                             .arg(portName())
                             .arg(idOfAddress(address)));
}

WirelessDevice* S3532Device::recordOf(const Pair& pair) const {
    return WirelessManager::sharedInstance().getDevice(portName(), nameFromFreq(pair.second, pair.first, portName()));
}

// The length tells the kind of reply: 5 bytes frequency, 2 battery, 6 levels. These must match the
// lengths given to sendPoll. A reply whose record no longer exists is ignored.
void S3532Device::parse(const QByteArray& raw) {
    const QByteArray r = corrected(raw);
    const auto byte = [&](int i) { return static_cast<int>(static_cast<uint8_t>(r[i])); };
    if (r.size() == 5) {
        const int f = (byte(0) << 16) | (byte(1) << 8) | byte(2);
        // A value outside the limits leaves heardFrequency_ at -1, as if the ID had been silent.
        if (f >= kMinFrequency && f <= kMaxFrequency) heardFrequency_ = f;
    } else if (r.size() == 2) {
        WirelessDevice* d = recordOf(polledDevice_);
        if (!d) return;
        d->battery = batteryPercent(byte(0));
        d->lastSeen = Clock::now();
    } else if (r.size() == 6) {
        WirelessDevice* d = recordOf(polledDevice_);
        if (!d) return;
        const float sA = rfSignal(byte(0));
        const float sB = rfSignal(byte(1));
        const int rfA = rfPercent(sA);
        const int rfB = rfPercent(sB);
        d->rfA = std::clamp(rfA, 0, 100);
        d->rfB = std::clamp(rfB, 0, 100);
        d->afA = audioLevel(byte(2));
        d->afB = audioLevel(byte(3));
        // Compares the signals before they are cut to whole percent: raw 99 and 100 both show 41,
        // yet the stronger antenna still wins. Equal signals go to B.
        if (sA > sB) {
            d->rf = rfA;
            d->isA_active = true;
            d->isB_active = false;
        } else {
            d->rf = rfB;
            d->isA_active = false;
            d->isB_active = true;
        }
        d->rf = std::clamp(d->rf, 0, 100);
        d->lastSeen = Clock::now();
    }
}

// ------------------------------------------------------------------ addresses

void S3532Device::showAddresses() {
    if (!serialPort_) return;
    for (const Pair& p : detectedIDs_) {
        QByteArray m;
        // The pair already holds the address byte with its parity bit, so it is not passed through
        // addressByte again.
        m.append(static_cast<char>(p.first));
        m.append("\xE8\x0F\x82\x81", 4);
        serialPort_->send(m);
    }
}

void S3532Device::hideAddresses() {
    if (!serialPort_) return;
    // Goes through all 256 byte values instead of detectedIDs_, so receivers the scan did not find
    // are addressed too.
    for (int b = 0; b < 256; ++b) {
        QByteArray m;
        m.append(static_cast<char>(b));
        m.append("\xE8\x06\x7B\x41", 4);
        serialPort_->send(m);
    }
}

}  // namespace ks
