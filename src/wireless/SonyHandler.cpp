/*
 * Each listed receiver goes from a UDP hello to a polled TCP connection, and one codec state,
 * wmapi_, builds the requests and takes in the answers. A discovery pass sends the hello while
 * there is no live connection; the answering datagram may make the codec report TCP, and once that
 * connection is up the poll timer starts. Bytes that come back pass through the framer into the
 * codec, whose callbacks look up the manager's record by address and channel and update it. A lost
 * connection stops the polling and waits for the next pass, which begins again with a hello.
 */
#include "wireless/SonyHandler.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/TcpConnection.h"
#include "platform/UdpSocket.h"
#include "wireless/ReceiverNames.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <algorithm>
#include <cstdio>

namespace ks {

using namespace sony_dwx;

SonyDevice::SonyDevice(WirelessManager& manager, const QString& address, QObject* parent)
    : QObject(parent), manager_(manager), ip_(address), host_(address.toUtf8()) {
    connect(&pollTimer_, &QTimer::timeout, this, &SonyDevice::poll);
    // The socket must exist before resetAPI runs, because the hello is sent through it and is left
    // out when udpsocket_ is null.
    createUDPSocket();
    resetAPI();
}

SonyDevice::~SonyDevice() {
    // The connection is a child object, so Qt deletes it only after this body has run and the
    // members are gone; it is silenced while the device is still whole.
    if (tcpsocket_) tcpsocket_->silence();
    sony_dwx_exit(&wmapi_);
}

void SonyDevice::createUDPSocket() {
    auto* s = new UdpSocket(this);
    s->setPortReuse(true);
    QString error;
    // On failure udpsocket_ stays null and no hello goes out. Since only an answering datagram
    // starts a TCP connection, the device then stays unconnected.
    if (!s->beginReceiving(&error)) {
        systemLog(QStringLiteral("Error receiving: %1").arg(error));
        delete s;
        return;
    }
    connect(s, &UdpSocket::datagramReceived, this,
            [this](const QByteArray& data, const QString& sender, quint16) { onDatagram(data, sender); });
    connect(s, &UdpSocket::closed, this, [](const QString&) { systemLog(QStringLiteral("did close.")); });
    udpsocket_ = s;
}

// Passing this to the codec is what lets the static callbacks find their device again, as their
// ref argument. The callbacks are set after each successful init, before the first request is
// built.
void SonyDevice::resetAPI() {
    apiReady_ = sony_dwx_init(&wmapi_, host_.constData(), this) == 0;
    if (!apiReady_) {
        // Without its codec the receiver stays unconnected until the next pass tries again.
        std::printf("sony_dwx_init() returned error!\n");
        return;
    }
    std::printf("wmapi.init() done.\n");
    wmapi_.callback_battery = &SonyDevice::sonyBatteryChanged;
    wmapi_.callback_batteryTime = &SonyDevice::sonyBatteryMinutesChanged;
    wmapi_.callback_quality = &SonyDevice::sonyQualityChanged;
    wmapi_.callback_rf_level = &SonyDevice::sonyRfChanged;
    wmapi_.callback_name = &SonyDevice::sonyDeviceFound;
    // The codec writes its request into tx_buffer_ and returns the length; zero or less means
    // there is nothing to send.
    const int n = wmapi_.get(&wmapi_, tx_buffer_, sizeof tx_buffer_);
    if (n <= 0 || !udpsocket_) return;
    systemLog(QStringLiteral("UDP sent"));
    udpsocket_->sendData(QByteArray(reinterpret_cast<const char*>(tx_buffer_), n), ip_, WirelessPorts::sonyUdp, 0);
}

void SonyDevice::tryToConnect() {
    if (!tcpsocket_ || !tcpsocket_->isConnected()) resetAPI();
}

void SonyDevice::onDatagram(const QByteArray& data, const QString& sender) {
    // Only the receiver this device was made for may start a connection.
    if (sender != ip_) {
        systemLog(QStringLiteral("Sony datagram from %1, not from %2; ignored").arg(sender, ip_));
        return;
    }
    systemLog(QStringLiteral("UDP received data"));
    if (!apiReady_) return;
    // The datagram has to go into the codec first, since the connection type asked for next comes
    // from the codec's state.
    wmapi_.set(&wmapi_, reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()));
    if (wmapi_.get_connection_type(&wmapi_) == kConnectionTcp) createTCPSocket();
}

// Replaces any earlier connection, including one still being set up when a second hello is
// answered. The framer is emptied too, or the tail of a half-received reply would be joined to the
// first bytes of the new stream.
void SonyDevice::createTCPSocket() {
    if (tcpsocket_) {
        tcpsocket_->silence();
        tcpsocket_->deleteLater();
    }
    framer_.reset();
    noticesLogged_ = 0;
    auto* c = new TcpConnection(this);
    tcpsocket_ = c;
    connect(c, &TcpConnection::connected, this, [this, c](const QString&, quint16) {
        systemLog(QStringLiteral("Sony connected"));
        pollTimer_.start(WirelessTiming::sonyPollMs);
        c->readData(WirelessTiming::binaryTimeout);
    });
    connect(c, &TcpConnection::dataRead, this, [this, c](const QByteArray& bytes, long) {
        onTcpData(bytes);
        // One readData call is made per delivery, so reading has to be asked for again each time.
        // The comparison stops a connection that is no longer the current one from reading on.
        if (tcpsocket_ == c) c->readData(WirelessTiming::binaryTimeout);
    });
    connect(c, &TcpConnection::disconnected, this, [this, c](const QString&) { onTcpDisconnected(c); });
    if (c->connectToHost(ip_, WirelessPorts::sonyTcp)) systemLog(QStringLiteral("Trying to connect TCP..."));
}

void SonyDevice::onTcpDisconnected(TcpConnection* c) {
    pollTimer_.stop();
    systemLog(QStringLiteral("TCP refused"));
    // A connection that has already been replaced must not clear the pointer to its successor.
    if (tcpsocket_ == c) tcpsocket_ = nullptr;
    c->silence();
    // This runs inside a signal of c, so deletion is left to the event loop.
    c->deleteLater();
    framer_.reset();
}

void SonyDevice::poll() {
    if (!tcpsocket_ || !apiReady_) return;
    const int n = wmapi_.get(&wmapi_, tx_buffer_, sizeof tx_buffer_);
    if (n > 0) tcpsocket_->writeData(QByteArray(reinterpret_cast<const char*>(tx_buffer_), n));
}

void SonyDevice::onTcpData(const QByteArray& bytes) {
    framer_.feed(
        reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()),
        [this](const uint8_t* reply, size_t length) {
            if (apiReady_) wmapi_.set(&wmapi_, reply, length);
        },
        [this](ReplyFramer::Notice n, size_t size) {
            // One line of each kind per connection: a receiver repeats itself every 0.3 s.
            const int bit = 1 << static_cast<int>(n);
            if (noticesLogged_ & bit) return;
            noticesLogged_ |= bit;
            switch (n) {
                case ReplyFramer::Notice::ReadsAreReplies:
                    systemLog(QStringLiteral("Sony replies from %1 give no length; each read is taken as one reply").arg(ip_));
                    break;
                case ReplyFramer::Notice::ReadDropped:
                    systemLog(QStringLiteral("Sony reply from %1 of %2 bytes is no status reply; dropped").arg(ip_).arg(size));
                    break;
                case ReplyFramer::Notice::BadLength:
                    systemLog(QStringLiteral("Sony reply from %1 gives a length of %2; dropped").arg(ip_).arg(size));
                    break;
            }
        });
}

WirelessDevice* SonyDevice::record(int channel) const { return manager_.getDevice(ip_, QString::number(channel)); }

// The only callback that creates a record; the others do nothing for a channel that has none yet.
// The name is read just once, at creation, and a name that rxname::fromUtf8 does not accept
// creates nothing. Later calls only renew lastSeen.
void SonyDevice::sonyDeviceFound(int channel, const char* name, size_t length, void* ref) {
    auto* self = static_cast<SonyDevice*>(ref);
    if (!self || channel == 0) return;
    WirelessDevice* d = self->record(channel);
    if (!d) {
        const auto text = rxname::fromUtf8(QByteArray(name, static_cast<qsizetype>(length)));
        if (!text) return;
        auto rec = std::make_unique<WirelessDevice>();
        rec->name = *text;
        rec->ip = self->ip_;
        rec->channel = QString::number(channel);
        rec->deviceType = DeviceTypeSonyDWR;
        d = self->manager_.addDevice(std::move(rec));
        if (!d) return;
        systemLog(QStringLiteral("Found new device %1").arg(d->name));
    }
    d->lastSeen = Clock::now();
}

void SonyDevice::sonyRfChanged(int channel, int a, int b, int state, void* ref) {
    auto* self = static_cast<SonyDevice*>(ref);
    WirelessDevice* d = self ? self->record(channel) : nullptr;
    if (!d) return;
    // An absent channel gets -1 for rf and battery, as distinct from a real reading of 0. lastSeen
    // is left alone, so this report does not count as a sighting.
    if (state == kChannelAbsent) {
        d->isA_active = false;
        d->isB_active = false;
        d->rfA = 0;
        d->rfB = 0;
        d->rf = -1;
        d->battery = -1;
        return;
    }
    // Scaled by 1.25, cut to a whole number and capped at 100: 50 gives 62, 80 gives 100, and 90
    // gives 112, which becomes 100.
    const int A = std::min(static_cast<int>(a * 1.25), 100);
    const int B = std::min(static_cast<int>(b * 1.25), 100);
    d->rfA = A;
    d->rfB = B;
    d->rf = A >= B ? A : B;
    // Exactly one antenna is marked active, and a tie goes to A. The scaled values are compared,
    // so two capped readings count as a tie.
    d->isA_active = A >= B;
    d->isB_active = A < B;
    d->lastSeen = Clock::now();
}

void SonyDevice::sonyBatteryChanged(int channel, int percent, void* ref) {
    auto* self = static_cast<SonyDevice*>(ref);
    if (WirelessDevice* d = self ? self->record(channel) : nullptr) d->battery = percent;
}

void SonyDevice::sonyBatteryMinutesChanged(int channel, int minutes, void* ref) {
    auto* self = static_cast<SonyDevice*>(ref);
    if (WirelessDevice* d = self ? self->record(channel) : nullptr) d->batteryMinutes = minutes < 0 ? -1 : minutes;
}

void SonyDevice::sonyQualityChanged(int channel, int quality, void* ref) {
    auto* self = static_cast<SonyDevice*>(ref);
    if (WirelessDevice* d = self ? self->record(channel) : nullptr) d->quality = quality;
}

SonyHandler::SonyHandler(WirelessManager& manager, QObject* parent) : ReceiverFamilyHandler(manager, parent) {}

SonyHandler::~SonyHandler() = default;

void SonyHandler::updateDevices() {
    const ReceiverAddressList entries = manager_.deviceIPs();
    for (const ReceiverAddress& e : entries) {
        if (e.make != DeviceTypeSonyDWR) continue;
        // The search includes devices added earlier in this loop, so an address listed twice still
        // gets one device. Devices are owned through their Qt parent; the vector holds plain
        // pointers.
        const bool known = std::any_of(devices_.begin(), devices_.end(), [&](SonyDevice* d) { return d->ip() == e.address; });
        if (!known) devices_.push_back(new SonyDevice(manager_, e.address, this));
    }
    for (SonyDevice* d : devices_) d->tryToConnect();
}

}  // namespace ks
