/*
 * A serial receiver is polled by a chain in which each reply or timeout sends the next request, so
 * no timer drives it after the port is opened. The tag sent with a request comes back with its
 * answer and chooses both how the text is read and which step follows. param_, channelNow_ and
 * commandCounter_ hold the place in the chain, while channels_ sets how far each round goes.
 * Values are written to the manager's records, found by port name and channel. After stop() the
 * flag stopped_ makes late replies and timeouts end without a new request.
 */
#include "wireless/SoundDevicesDevice.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "wireless/SerialReceiverTiming.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QStringList>

#include <algorithm>
#include <climits>

namespace ks {

namespace {
// Latin-1 turns each byte into one character, so no input is refused and positions in the text
// match those in the reply.
QString ascii(const QByteArray& bytes) { return QString::fromLatin1(bytes); }
// A word less its last character (an empty word stays empty).
QString lessLast(const QString& word) { return word.left(word.size() - 1); }
}  // namespace

SoundDevicesDevice::SoundDevicesDevice(QObject* parent) : SerialReceiverDevice(parent) {
    openTimer_.setSingleShot(true);
    connect(&openTimer_, &QTimer::timeout, this, &SoundDevicesDevice::openAndAsk);
}

// The port is a child object and still exists here, so it can be closed before Qt deletes it. A
// virtual call in a destructor reaches this class's own stop().
SoundDevicesDevice::~SoundDevicesDevice() { stop(); }

// ------------------------------------------------------------------ texts

bool SoundDevicesDevice::superslotResponse(const QByteArray& t) {
    // The smallest accepted length is that of "superslot 1>", 12 characters. It ensures that the
    // character before ">", which replyReceived reads as the value, lies beyond the word itself.
    return t.startsWith("superslot") && t.endsWith('>') && t.size() >= 12;
}

bool SoundDevicesDevice::channelResponse(const QByteArray& t) {
    // With 10 characters or more, the character before ">" is at index 8 or later, just past the
    // eight letters of "channels".
    return t.startsWith("channels") && t.endsWith('>') && t.size() >= 10;
}

bool SoundDevicesDevice::paramResponse(const QByteArray& t, const QString& param) {
    // Requests carry the parameter in capitals, but the reply is expected to start with it in
    // small letters. A reply without "OK" also counts as complete: the readers refuse its values,
    // yet the chain moves on.
    return t.startsWith(param.toLower().toLatin1()) && t.endsWith('>');
}

int SoundDevicesDevice::readInt(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long v = 0;
    bool any = false;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        any = true;
        // Digits are no longer added once the value reaches 10^12, so a long run cannot overflow;
        // the rest are skipped and the result is clamped. Twenty nines thus give 2147483647.
        // Reading stops at the first other character, so "4>" gives 4.
        if (v < 1000000000000LL) v = v * 10 + (text[i].unicode() - u'0');
        ++i;
    }
    if (!any) return 0;
    v = negative ? -v : v;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

QString SoundDevicesDevice::nameForChannel(int freqKHz, int channel) {
    const float mhz = static_cast<float>(freqKHz / 1000.0);
    return QStringLiteral("%1 (%2)").arg(QString::asprintf("%.3f MHz", static_cast<double>(mhz))).arg(channel);
}

// "status OK 1 NOTX>" gives channel 1 and the value "NOTX". The words from the fourth on are
// joined again, so a value may contain blanks, and the closing ">" is cut off.
std::optional<SoundDevicesDevice::SingleValue> SoundDevicesDevice::readSingle(const QString& text) {
    const QStringList w = text.split(QLatin1Char(' '));
    if (w.size() < 4 || w[1] != u"OK") return std::nullopt;
    return SingleValue{readInt(w[2]), lessLast(w.mid(3).join(QLatin1Char(' ')))};
}

std::optional<SoundDevicesDevice::DoubleValue> SoundDevicesDevice::readDouble(const QString& text) {
    const QStringList w = text.split(QLatin1Char(' '));
    if (w.size() < 5 || w[1] != u"OK") return std::nullopt;
    // The first level goes to b and the second to a, in the order of the struct's fields: "rssis
    // OK 2 40 75>" gives channel 2, b 40 and a 75.
    return DoubleValue{readInt(w[2]), readInt(w[3]), readInt(lessLast(w[4]))};
}

// Takes the third word as the channel and the sixth as the flag, so "txparam OK 1 7 8 1>" gives
// channel 1 and flag 1. The closing ">" is removed from the whole text before the second split,
// which leaves the sixth word clean whether or not it is the last.
std::optional<SoundDevicesDevice::QuadrumValue> SoundDevicesDevice::readQuadrum(const QString& text) {
    const QStringList w = text.split(QLatin1Char(' '));
    if (w.size() < 6 || w[1] != u"OK") return std::nullopt;
    const QStringList v = lessLast(text).split(QLatin1Char(' '));
    if (v.size() < 6) return std::nullopt;
    return QuadrumValue{readInt(v[2]), readInt(v[5])};
}

// ------------------------------------------------------------------ life

void SoundDevicesDevice::startDiscoveryFromPort(const SerialPortInfo& port) {
    // A second start replaces the port of the first. The old object is closed at once but deleted
    // later by the event loop, as its signals may still be on the call stack.
    if (serialPort_) {
        serialPort_->close();
        serialPort_->deleteLater();
    }
    stopped_ = false;
    portInfo_ = port;
    serialPort_ = new SerialPort(port, this);
    connect(serialPort_, &SerialPort::requestAnswered, this, &SoundDevicesDevice::replyReceived);
    connect(serialPort_, &SerialPort::requestTimedOut, this, &SoundDevicesDevice::timedOut);
    connect(serialPort_, &SerialPort::errorOccurred, this, [this](const QString& error) {
        systemLog(QStringLiteral("Serial port %1 encountered an error: %2").arg(portName(), error));
    });
    openTimer_.start(SerialReceiverTiming::openDelayMs);
}

void SoundDevicesDevice::openAndAsk() {
    // stop() may have been called during the opening delay.
    if (!serialPort_ || stopped_) return;
    serialPort_->setStopBits(1);
    serialPort_->setBaudRate(115200);
    serialPort_->setParity(SerialPort::Parity::None);
    if (serialPort_->open())
        systemLog(QStringLiteral("%1 opened").arg(portName()));
    else
        systemLog(QStringLiteral("Serial port %1 encountered an error: %2").arg(portName(), serialPort_->errorString()));
    setSuperslot();  // a port that did not open lets it time out
}

// Besides closing the port it sets the flag that the delayed opening and both answer handlers
// check first. The port object is kept, so serialPort_ stays non-null until the next start
// replaces it.
void SoundDevicesDevice::stop() {
    stopped_ = true;
    openTimer_.stop();
    if (serialPort_ && serialPort_->isOpen()) {
        serialPort_->close();
        systemLog(QStringLiteral("%1 closed").arg(portName()));
    } else if (serialPort_) {
        serialPort_->close();
    }
}

// ------------------------------------------------------------------ requests

void SoundDevicesDevice::setSuperslot() {
    serialPort_->sendRequest({QByteArrayLiteral("SUPERSLOT 1\r"), TagSuperslot, SerialReceiverTiming::soundDevicesTimeout,
                              15, &SoundDevicesDevice::superslotResponse});
}

void SoundDevicesDevice::askChannels() {
    serialPort_->sendRequest({QByteArrayLiteral("CHANNELS\r"), TagChannels, SerialReceiverTiming::soundDevicesTimeout,
                              18, &SoundDevicesDevice::channelResponse});
}

void SoundDevicesDevice::ask(const QString& p, int channel, int tag) {
    const QByteArray text = QStringLiteral("%1 %2\r").arg(p).arg(channel).toLatin1();
    // The matcher judges only the text and the parameter's name (a copy).
    serialPort_->sendRequest({text, tag, SerialReceiverTiming::soundDevicesTimeout, 25,
                              [p](const QByteArray& t) { return paramResponse(t, p); }});
}

// The three variants differ only in the tag, which must fit the shape of the reply: one value, two
// antenna levels, or the longer TXPARAM text.
void SoundDevicesDevice::askSingleParameter(const QString& p, int channel) { ask(p, channel, TagSingle); }
void SoundDevicesDevice::askDoubleParameter(const QString& p, int channel) { ask(p, channel, TagDouble); }
void SoundDevicesDevice::askQuadrumParameter(const QString& p, int channel) { ask(p, channel, TagQuadrum); }

// Goes back to STATUS on channel 1 without asking for the superslot or the channel count again;
// channels_ keeps its last value.
void SoundDevicesDevice::restartChain() {
    commandCounter_ = 0;
    channelNow_ = 1;
    param_ = QStringLiteral("STATUS");
    askSingleParameter(param_, channelNow_);
}

// ------------------------------------------------------------------ replies

void SoundDevicesDevice::replyReceived(int tag, const QByteArray& reply) {
    if (stopped_ || !serialPort_) return;
    const QString text = ascii(reply);
    // Values are read before the chain advances, because readValues uses param_ to tell what was
    // asked and the switch below may change it.
    readValues(tag, text);
    switch (tag) {
        case TagSuperslot: {
            // Takes the one character before ">": in "superslot 1>" that is index 10, "1". A
            // character that is no digit reads as 0 and so counts as no receiver.
            const int value = readInt(text.mid(text.size() - 2, 1));
            if (value != 1) {
                // Not a receiver this device knows how to poll: the port's
                // scan ends here, and the port is not kept.
                systemLog(QStringLiteral("Got superslot = %1 in port %2 -> no receiver").arg(value).arg(portName()));
                if (delegate) delegate->status(QStringLiteral("No receiver found in %1").arg(portName()));
                // The port is closed before the delegate hears that the scan is complete.
                stop();
                if (delegate) delegate->completedWithDevices(0, this);
                return;
            }
            systemLog(QStringLiteral("Got superslot = %1 in port %2").arg(1).arg(portName()));
            if (delegate) delegate->status(QStringLiteral("Receiver found in %1").arg(portName()));
            if (delegate) delegate->completedWithDevices(1, this);
            // The delegate may have called stop() from within the call above; no request may
            // follow then.
            if (stopped_) return;
            askChannels();
            return;
        }
        case TagChannels:
            channels_ = readInt(text.mid(text.size() - 2, 1));
            systemLog(QStringLiteral("Got %1 channels").arg(channels_));
            channelNow_ = 1;
            param_ = QStringLiteral("STATUS");
            askSingleParameter(param_, channelNow_);
            return;
        case TagSingle:
            // Each parameter is asked for every channel before the next one starts. With two
            // channels the order is STATUS 1, STATUS 2, GFREQ 1, GFREQ 2, TXBATT 1, TXBATT 2, then
            // TXPARAM 1.
            if (channelNow_ < channels_) {
                ++channelNow_;
                askSingleParameter(param_, channelNow_);
                return;
            }
            channelNow_ = 1;
            if (param_ == u"STATUS") {
                param_ = QStringLiteral("GFREQ");
                askSingleParameter(param_, 1);
            } else if (param_ == u"GFREQ") {
                param_ = QStringLiteral("TXBATT");
                askSingleParameter(param_, 1);
            } else {
                param_ = QStringLiteral("TXPARAM");
                askQuadrumParameter(param_, 1);
            }
            return;
        case TagDouble: {
            // The count before this reply decides. The first reply sees 0 and the hundredth sees
            // 99, and both lead to another request; the 101st sees 100 and starts the chain over,
            // so that status, frequency and battery are renewed.
            const int before = commandCounter_++;
            if (before >= 100) {
                restartChain();
            } else if (channelNow_ < channels_) {
                ++channelNow_;
                askDoubleParameter(QStringLiteral("RSSIS"), channelNow_);
            } else {
                channelNow_ = 1;
                askDoubleParameter(QStringLiteral("RSSIS"), 1);
            }
            return;
        }
        case TagQuadrum:
            if (channelNow_ < channels_) {
                ++channelNow_;
                askQuadrumParameter(QStringLiteral("TXPARAM"), channelNow_);
            } else {
                // The counter has to start at 0 here, since it measures the length of the level
                // round that now begins.
                param_ = QStringLiteral("RSSIS");
                commandCounter_ = 0;
                channelNow_ = 1;
                askDoubleParameter(param_, 1);
            }
            return;
    }
}

// Silence on the first request means that no receiver is there and ends the scan. Any later
// timeout gives up the rest of the round: if TXBATT on channel 2 goes unanswered, the next request
// is STATUS on channel 1.
void SoundDevicesDevice::timedOut(int tag) {
    if (stopped_ || !serialPort_) return;
    if (tag == TagSuperslot) {
        systemLog(QStringLiteral("Didn't reply to superslot -> complete"));
        if (delegate) delegate->status(QStringLiteral("No receiver found in %1").arg(portName()));
        stop();  // nothing answered here: the port is not kept open
        if (delegate) delegate->completedWithDevices(0, this);
        return;
    }
    systemLog(QStringLiteral("TimeOUT %1 %2!!").arg(tag).arg(portName()));
    restartChain();
}

void SoundDevicesDevice::readValues(int tag, const QString& text) {
    // Relies on the order of the enum: the two tags below TagSingle carry no channel values.
    if (tag < TagSingle) return;
    WirelessManager& m = WirelessManager::sharedInstance();
    const double now = Clock::now();
    if (tag == TagSingle) {
        const auto v = readSingle(text);
        if (!v) return;
        WirelessDevice* d = m.getDevice(portName(), QString::number(v->channel));
        if (param_ == u"STATUS") {
            // STATUS only clears an existing record. On the first round there is none yet, as
            // records are created by the GFREQ replies that follow.
            if (d && v->value == u"NOTX") {
                d->battery = -1;
                d->isB_active = false;
                d->isA_active = false;
            }
        } else if (param_ == u"GFREQ") {
            const int f = readInt(v->value);
            // A known channel gets the new frequency but keeps the name it was created with.
            if (d) {
                d->freq = f;
                d->lastSeen = now;
                return;
            }
            const QString name = nameForChannel(f, v->channel);
            // Names must be unique among all the manager's records, and another port may already
            // have this frequency and channel number. No record is added then, and later battery,
            // level and quality replies for this channel find none to write to.
            if (m.device(name)) {
                systemLog(QStringLiteral("Error! Multiple receivers with same frequencies found!"));
                return;
            }
            auto rec = std::make_unique<WirelessDevice>();
            rec->name = name;
            rec->ip = portName();
            rec->channel = QString::number(v->channel);
            rec->deviceType = DeviceTypeSoundDevices;
            rec->lastSeen = now;
            rec->freq = f;
            m.addDevice(std::move(rec));
            systemLog(QStringLiteral("Found new sound devices A10 device %1").arg(name));
        } else if (param_ == u"TXBATT") {
            if (d) d->battery = readInt(v->value);
        }
    } else if (tag == TagDouble) {
        const auto v = readDouble(text);
        if (!v) return;
        WirelessDevice* d = m.getDevice(portName(), QString::number(v->channel));
        if (!d) return;
        d->lastSeen = now;
        // Levels are divided by 2.5 and cut to whole numbers: a 75 and b 40 give rfA 30, rfB 16
        // and rf 30.
        d->rf = static_cast<int>(std::max(v->a, v->b) / 2.5);
        d->rfA = static_cast<int>(v->a / 2.5);
        d->rfB = static_cast<int>(v->b / 2.5);
        // The raw levels are compared, so 41 against 40 makes A active although both scale to 16.
        // A tie goes to B.
        d->isA_active = v->a > v->b;
        d->isB_active = !(v->a > v->b);
    } else if (tag == TagQuadrum) {
        const auto v = readQuadrum(text);
        if (!v) return;
        WirelessDevice* d = m.getDevice(portName(), QString::number(v->channel));
        if (!d) return;
        d->lastSeen = now;
        // The flag knows only two states, so quality is either 5 or 0, with nothing between.
        d->quality = v->flag == 1 ? 5 : 0;
    }
}

}  // namespace ks
