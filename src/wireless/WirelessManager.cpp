/*
 * Holds the receiver table and keeps it current. Construction builds the family handlers, loads
 * the stored address list, opens the G3 sockets and adds a demo record; startDiscovery then begins
 * the passes. A pass drops silent records, sends name requests to the listed G3 addresses and
 * calls connectTo on the handlers. Answers arrive later from the event loop: G3 ones through
 * handleG3Datagram, while a handler such as the Wisycom 980 one stores its own records with
 * addDevice. The lastSeen stamp links the two halves, because a record that is not stamped in time
 * goes at a later pass.
 */
#include "wireless/WirelessManager.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UdpSocket.h"
#include "platform/UserDefaults.h"
#include "wireless/BeyerHandler.h"
#include "wireless/LectrosonicsD2Handler.h"
#include "wireless/LectrosonicsHandler.h"
#include "wireless/ReceiverFamilyHandler.h"
#include "wireless/EMHandler.h"
#include "wireless/S1046Handler.h"
#include "wireless/S6000Handler.h"
#include "wireless/S9000Handler.h"
#include "wireless/ShureHandler.h"
#include "wireless/SonyHandler.h"
#include "wireless/Wisycom980Handler.h"
#include "wireless/WisycomHandler.h"
#include "wireless/UHFRHandler.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessText.h"

#include <QCollator>

namespace ks {

WirelessManager& WirelessManager::sharedInstance() {
    return CurrentInstance<WirelessManager>::get("WirelessManager");
}

bool WirelessManager::hasSharedInstance() { return CurrentInstance<WirelessManager>::peek() != nullptr; }

// handlers_ owns the new handler and handlerOrder_ keeps a plain pointer to it, so the returned
// pointer is valid until the destructor clears handlers_. The order of these calls becomes the
// discovery order.
template <class H>
H* WirelessManager::addHandler() {
    auto h = std::make_unique<H>(*this);
    H* raw = h.get();
    handlerOrder_.push_back(raw);
    handlers_.push_back(std::move(h));
    return raw;
}

// A handler's constructor receives this manager while the address list, interfaces and sockets are
// still empty, so a handler that needs them has to read them later, for instance in connectTo.
WirelessManager::WirelessManager() {
    // 1. The family handlers, in this fixed order (the discovery pass asks
    //    them in the same order):
    shureHandler_ = addHandler<ShureHandler>();  // Shure ULX-D, QLX-D, Axient, Axient Digital
    uhfrHandler_ = addHandler<UHFRHandler>();    // Shure UHF-R
    emHandler_ = addHandler<EMHandler>();            // Sennheiser EM
    wisycomHandler_ = addHandler<WisycomHandler>();  // Wisycom MRK960
    sonyHandler_ = addHandler<SonyHandler>();        // Sony DWX (its connectTo runs updateDevices)
    addHandler<LectrosonicsHandler>();    // Lectrosonics Venue 2
    addHandler<LectrosonicsD2Handler>();  // Lectrosonics D2
    s1046Handler_ = addHandler<S1046Handler>();      // Sennheiser 1046
    addHandler<S6000Handler>();  // Sennheiser 6000
    addHandler<BeyerHandler>();  // Beyer
    addHandler<S9000Handler>();  // Sennheiser 9000
    wisycom980Handler_ = addHandler<Wisycom980Handler>();  // Wisycom MRK980

    // 2. The address list as stored.
    const PlistValue stored = UserDefaults::standard().value(QStringLiteral("UserIPS"));
    // Without a stored value the list stays empty and nothing is logged; a value that cannot be
    // read as a list also leaves it empty, but with a log line.
    if (!stored.isNull()) {
        if (auto list = addresslist::fromPlist(stored))
            deviceIPs_ = *list;
        else
            systemLog(QStringLiteral("Stored receiver list is not a list; ignored"));
    }

    // 3. The interfaces, read once.
    interfaces_ = enumerateAndGetDetailsOfAllNetworkInterfaces();

    // 4. The G3 sockets, one per interface.
    createG3Sockets();

    // 5. The demo receiver.
    createDemoReceiver();
}

// Records go before the handlers and sockets because they hold plain pointers to both kinds of
// connection (tcpSocket, socket). handlerOrder_ is emptied before handlers_ for the same reason.
// Deleting the timer is harmless when discovery never started, as it is then null.
WirelessManager::~WirelessManager() {
    delete discoveryTimer_;
    devices_.clear();
    handlerOrder_.clear();
    handlers_.clear();
    for (UdpSocket* s : std::as_const(sockets_)) delete s;
    sockets_.clear();
}

QList<NetworkInterfaceInfo> WirelessManager::enumerateAndGetDetailsOfAllNetworkInterfaces() {
    return NetworkInterfaces::current();
}

// An interface whose socket cannot be set up is logged and skipped, so the others still work. The
// sockets have no parent: those that succeed are owned through sockets_ and deleted in the
// destructor.
void WirelessManager::createG3Sockets() {
    for (const NetworkInterfaceInfo& iface : std::as_const(interfaces_)) {
        if (iface.address == u"127.0.0.1") continue;
        auto* s = new UdpSocket();
        // The socket is passed along so that a new record can note which interface's socket heard
        // the receiver.
        connect(s, &UdpSocket::datagramReceived, this,
                [this, s](const QByteArray& data, const QString& sender, quint16) { handleG3Datagram(data, sender, s); });
        connect(s, &UdpSocket::sendFailed, this, [](long, const QString& error) {
            systemLog(QStringLiteral("not sent: %1").arg(error));
        });
        QString error;
        // Each step runs only if the one before succeeded, so error still holds the text of the
        // step that failed when it is logged below.
        bool ok = s->bindToPort(WirelessPorts::g3Local, iface.address, &error);
        if (ok && !s->beginReceiving(&error)) {
            systemLog(QStringLiteral("Error receiving: %1").arg(error));
            ok = false;
        }
        if (ok) ok = s->enableBroadcast(true, &error);
        if (!ok) {
            systemLog(QStringLiteral("G3 socket on %1 (%2) not used: %3").arg(iface.name, iface.address, error));
            delete s;
            continue;
        }
        sockets_.insert(QStringLiteral("%1:%2").arg(iface.address).arg(WirelessPorts::kG3), s);
    }
}

void WirelessManager::createDemoReceiver() {
    auto d = std::make_unique<WirelessDevice>();
    d->name = demoReceiverName();
    d->ip = QStringLiteral("192.168.0.13");
    d->channel = QString();
    d->setDemo(true);
    d->freq = 640300;
    d->deviceType = DeviceTypeSennheiser1046;
    WirelessDevice* demo = addDevice(std::move(d));
    demo->setActive(true);
    // The stamp lies 100 s ahead, so the age computed in doDiscovery starts at -100; the demo flag
    // also exempts the record there.
    demo->lastSeen = Clock::now() + 100.0;
    systemLog(QStringLiteral("Found new device %1").arg(demo->name));
}

WirelessDevice* WirelessManager::device(const QString& name) const {
    auto it = devices_.find(name.left(kMaxNameLength));
    return it == devices_.end() ? nullptr : it->second.get();
}

// Takes ownership in every case: a refused record is destroyed on return, and a stored one may
// replace, and so destroy, the record of the same name. Callers must not keep pointers to a
// replaced record.
WirelessDevice* WirelessManager::addDevice(std::unique_ptr<WirelessDevice> record) {
    if (!record) return nullptr;
    if (record->name.size() > kMaxNameLength) {
        systemLog(QStringLiteral("Receiver name of %1 characters cut to %2: %3")
                      .arg(record->name.size())
                      .arg(kMaxNameLength)
                      .arg(record->name.left(kMaxNameLength)));
        record->name.truncate(kMaxNameLength);
    }
    // The limit applies to new names only; with 1024 records in the table, a record under a known
    // name still replaces the old one. The cut above has to come first, so that this lookup uses
    // the name that will be the key.
    if (devices_.size() >= kMaxDevices && !devices_.count(record->name)) {
        if (!tableFullLogged_)
            systemLog(QStringLiteral("Receiver table full (%1 records); %2 from %3 not added")
                          .arg(kMaxDevices)
                          .arg(record->name, record->ip));
        tableFullLogged_ = true;
        return nullptr;
    }
    // A successful store re-arms the log line, so the next refusal is reported again.
    tableFullLogged_ = false;
    // The plain pointer is taken before the move, since record is empty afterwards and the caller
    // needs the address.
    WirelessDevice* raw = record.get();
    devices_[raw->name] = std::move(record);
    return raw;
}

bool WirelessManager::removeDevice(const QString& name) { return devices_.erase(name.left(kMaxNameLength)) > 0; }

QStringList WirelessManager::deviceNames() const {
    QStringList names;
    for (const auto& [key, d] : devices_) names.append(d->name);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(),
              [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return names;
}

WirelessDevice* WirelessManager::getDevice(const QString& ip, const QString& channel) const {
    WirelessDevice* found = nullptr;
    for (const auto& [key, d] : devices_)
        if (d->ip == ip && d->channel == channel) found = d.get();
    return found;
}

void WirelessManager::saveDeviceIPs() {
    UserDefaults::standard().setValue(QStringLiteral("UserIPS"), addresslist::toPlist(deviceIPs_));
    UserDefaults::standard().synchronize();
}

void WirelessManager::sendUDPData(const QString& address, quint16 port, const QString& message) {
    // Every socket here is a G3 socket, so only the G3 receiver port goes out.
    if (port != WirelessPorts::g3Receiver) return;
    const QByteArray bytes = message.toUtf8();
    const bool everywhere = address == u"224.0.0.251";
    for (UdpSocket* s : std::as_const(sockets_)) {
        if (everywhere || s->localHost().left(7) == address.left(7)) s->sendData(bytes, address, port, 0);
    }
}

// Handles two kinds of message, told apart by the first word: "Name" creates or refreshes a
// record, "RF1" passes levels to an existing one. Text with fewer than two words is ignored.
void WirelessManager::handleG3Datagram(const QByteArray& data, const QString& sender, UdpSocket* socket) {
    auto decoded = wtext::decodeUtf8(data);
    if (!decoded) {
        systemLog(QStringLiteral("G3 datagram from %1 is not UTF-8; dropped").arg(sender));
        return;
    }
    const QString raw = *decoded;
    QString text = raw;
    text.remove(QLatin1Char('\r'));
    text = text.trimmed();
    const QStringList w = wtext::words(text);
    if (w.size() < 2) return;

    if (w[0] == u"Name") {
        // The name is taken from the whole text rather than from the second word, so that blanks
        // in it survive: "Name Vocal 1\r" becomes "Name Vocal 1" and then "Vocal 1".
        const QString name = QString(text).remove(QStringLiteral("Name "));
        if (name.isEmpty()) {
            systemLog(QStringLiteral("G3 name reply from %1 without a name; dropped").arg(sender));
            return;
        }
        // A known name only gets a new lastSeen; its address, socket and family stay as first
        // stored.
        WirelessDevice* d = device(name);
        if (!d) {
            auto rec = std::make_unique<WirelessDevice>();
            rec->name = name;
            rec->ip = sender;
            rec->socket = socket;
            rec->channel = QString();
            rec->deviceType = DeviceTypeSennheiserG3;
            d = addDevice(std::move(rec));
            if (!d) return;
            d->setActive(true);
            systemLog(QStringLiteral("Found new device %1").arg(name));
        }
        d->lastSeen = Clock::now();
    } else if (w[0] == u"RF1") {
        // The first record in name order with the sender's address gets the reply. It receives the
        // raw text, with its carriage returns, not the trimmed copy.
        for (const auto& [key, d] : devices_) {
            if (d->ip == sender) {
                d->parseResponse(raw);
                break;
            }
        }
    }
}

// The timer doubles as the started flag and is set before the first pass, so discoveryStarted() is
// already true while that pass runs.
void WirelessManager::startDiscovery() {
    if (discoveryTimer_) return;
    discoveryTimer_ = new QTimer(this);
    connect(discoveryTimer_, &QTimer::timeout, this, &WirelessManager::doDiscovery);
    doDiscovery();
    discoveryTimer_->start(WirelessTiming::discoveryMs);
}

void WirelessManager::doDiscovery() {
    const double now = Clock::now();
    // Stale records (the serial 3532 family excepted, and the demo receiver,
    // which refreshes itself). Only the stale records themselves go: a fresh
    // record under the trimmed form of a stale name stays.
    std::vector<QString> stale;
    // Keys are collected first and erased afterwards, because erasing inside this loop would
    // invalidate its iterator. A receiver last heard exactly at one pass has an age of about 10 s
    // at the next and stays; at the one after, about 20 s exceeds the 15 s limit and it goes.
    for (const auto& [key, d] : devices_) {
        if (now - d->lastSeen > kTimeoutSeconds && d->deviceType != DeviceTypeSennheiser3532 && !d->demo())
            stale.push_back(key);
    }
    for (const QString& key : stale) {
        auto it = devices_.find(key);
        if (it == devices_.end()) continue;
        systemLog(QStringLiteral("Removed %1 - timeout").arg(it->second->name));
        devices_.erase(it);
    }

    // Only G3 entries are asked here, since that family has no handler. The replies reach
    // handleG3Datagram after this pass has returned.
    for (const ReceiverAddress& e : std::as_const(deviceIPs_)) {
        if (e.make != DeviceTypeSennheiserG3) continue;
        systemLog(QStringLiteral("Searching sennheiser G3 from %1").arg(e.address));
        sendUDPData(e.address, WirelessPorts::g3Receiver, QStringLiteral("Name\r"));
    }

    for (ReceiverFamilyHandler* h : handlerOrder_) h->connectTo();
}

}  // namespace ks
