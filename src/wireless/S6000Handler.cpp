/*
 * Turns JSON texts exchanged over UDP into receiver records and keeps those current. connectTo()
 * asks the listed receivers for their names; handleDatagram() decodes what comes back, gives it to
 * the family's parseResponse() and then to announceDevice(), and both create records through
 * findOrCreate(). keepAlive() sends the subscriptions, from the timer and as soon as a record is
 * created, through the socket that the record holds. Records are found by sender address and
 * channel: "0" for a device announcement, "1" and "2" for the receiver's channels. Meter and
 * battery reports change existing records only, so a name has to come first.
 */
#include "wireless/S6000Handler.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UdpSocket.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"
#include "wireless/WirelessText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

namespace ks {

using namespace wtext;

// ---------------------------------------------------------------- shared part

SennheiserJsonHandler::SennheiserJsonHandler(WirelessManager& manager, Family family, QObject* parent)
    : ReceiverFamilyHandler(manager, parent), family_(std::move(family)) {
    const auto interfaces = WirelessManager::enumerateAndGetDetailsOfAllNetworkInterfaces();
    for (const NetworkInterfaceInfo& iface : interfaces) {
        if (iface.address == u"127.0.0.1") continue;
        auto* s = new UdpSocket(this);
        s->setPortReuse(true);
        QString error;
        if (!s->bindToPort(family_.localPort, iface.address, &error))
            systemLog(QStringLiteral("BIND to %1 failed").arg(family_.localPort));
        // A socket that cannot receive is deleted before it is connected or enters sockets_, so
        // the sending and logging code never meets it.
        if (!s->beginReceiving(&error)) {
            systemLog(QStringLiteral("Error receiving: %1").arg(error));
            delete s;
            continue;
        }
        connect(s, &UdpSocket::datagramReceived, this,
                [this, s](const QByteArray& data, const QString& sender, quint16) { handleDatagram(data, sender, s); });
        connect(s, &UdpSocket::sendFailed, this,
                [this](long, const QString&) { systemLog(QStringLiteral("not sent. Connected %1").arg(socketList())); });
        connect(s, &UdpSocket::closed, this,
                [this](const QString&) { systemLog(QStringLiteral("did close. Connected %1").arg(socketList())); });
        sockets_.push_back(s);
    }
    connect(&renewTimer_, &QTimer::timeout, this, &SennheiserJsonHandler::keepAlive);
    // The first run comes from the event loop, once the whole object is built. A direct
    // keepAlive() call here could reach receiverPort() while it is still pure virtual.
    renewTimer_.start(family_.renewMs);
}

SennheiserJsonHandler::~SennheiserJsonHandler() = default;

QString SennheiserJsonHandler::socketList() const {
    QStringList names;
    for (UdpSocket* s : sockets_) names.append(s->localHost());
    return names.join(QLatin1Char(','));
}

void SennheiserJsonHandler::connectTo() {
    const ReceiverAddressList entries = manager_.deviceIPs();
    for (UdpSocket* s : sockets_) {
        // Interfaces are matched by the first 6 characters of the addresses;
        // a shorter address matches nothing.
        const QString local = s->localHost();
        if (local.size() < 6) continue;
        for (const ReceiverAddress& e : entries) {
            if (e.make != static_cast<int>(family_.make)) continue;
            // This compares text, not a netmask: when the first two numbers have three digits
            // each, it covers the first number, the dot and two digits of the second. A receiver
            // that matches several interfaces is asked through each of them.
            if (e.address.size() < 6 || e.address.left(6) != local.left(6)) continue;
            systemLog(family_.searchLog.arg(e.address));
            for (const QByteArray& t : family_.searchTexts) s->sendData(t, e.address, receiverPort(), 0);
        }
    }
}

void SennheiserJsonHandler::keepAlive() {
    // Collected first: sending never changes the table, but keep the walk
    // independent of it anyway.
    std::vector<std::pair<QPointer<UdpSocket>, QString>> targets;
    for (const auto& [key, d] : manager_.devices())
        if (d->deviceType == family_.make) targets.emplace_back(d->socket, d->ip);
    for (const auto& [socket, ip] : targets) {
        // A QPointer turns null when its socket is deleted, and such a record is passed over. A
        // receiver with several records gets the texts once for each of them.
        if (!socket) continue;
        for (const QByteArray& t : family_.renewTexts) socket->sendData(t, ip, receiverPort(), 0);
    }
}

void SennheiserJsonHandler::handleDatagram(const QByteArray& data, const QString& sender, UdpSocket* socket) {
    if (data.isEmpty()) {
        systemLog(QStringLiteral("Empty datagram from %1; ignored").arg(sender));
        return;
    }
    auto decoded = decodeUtf8(data);
    if (!decoded) {
        systemLog(QStringLiteral("Datagram from %1 is not UTF-8; dropped").arg(sender));
        return;
    }
    parseResponse(*decoded, socket, sender);
    announceDevice(*decoded, socket, sender);
}

void SennheiserJsonHandler::announceDevice(const QString& text, UdpSocket* socket, const QString& sender) {
    // The announcement is read from the text without its last character
    // (the receivers end these datagrams with a terminator).
    const auto object = parseObject(text.chopped(1));
    // A text without a terminator loses its closing brace to the cut, fails to parse and ends
    // here, so a reply of that form announces nothing.
    if (!object || !object->contains(QStringLiteral("device"))) return;
    const auto name = nameAt(*object, QStringLiteral("device"));
    if (!name) return;
    systemLog(family_.foundLog.arg(*name));
    findOrCreate(*name, sender, QStringLiteral("0"), socket);
}

WirelessDevice* SennheiserJsonHandler::findOrCreate(const QString& name, const QString& sender,
                                                    const QString& channel, UdpSocket* socket) {
    // The name matters only for a new record: one that exists keeps its name and socket, and just
    // its lastSeen changes.
    WirelessDevice* d = manager_.getDevice(sender, channel);
    if (!d) {
        if (name.isEmpty()) return nullptr;
        auto rec = std::make_unique<WirelessDevice>();
        rec->name = name;
        rec->ip = sender;
        rec->socket = socket;
        rec->channel = channel;
        rec->deviceType = family_.make;
        d = manager_.addDevice(std::move(rec));
        if (!d) return nullptr;
        d->setActive(true);
        systemLog(QStringLiteral("Found new device %1, socket %2").arg(name, socket ? socket->localHost() : QString()));
        // Has to follow addDevice(), since keepAlive() walks the manager's table. The new record's
        // reports are thus requested at once, not at the next timer run.
        keepAlive();
    }
    d->lastSeen = Clock::now();
    return d;
}

std::optional<QJsonObject> SennheiserJsonHandler::parseObject(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// A number sent as a JSON string, such as "50", gives nothing, and neither does a missing value,
// which Qt returns as undefined.
std::optional<int> SennheiserJsonHandler::intValue(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    return truncSaturate(v.toDouble());
}

std::optional<QString> SennheiserJsonHandler::stringValue(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<QString> SennheiserJsonHandler::nameAt(const QJsonObject& object, const QString& key) {
    // A missing key gives an undefined value, which is no object. A null name, as in the search
    // texts, fails the string test below, so it creates no record.
    const QJsonValue entry = object.value(key);
    if (!entry.isObject()) return std::nullopt;
    auto name = stringValue(entry.toObject().value(QStringLiteral("name")));
    if (!name || name->isEmpty()) return std::nullopt;
    return name;
}

// ---------------------------------------------------------------- 6000

const QList<QByteArray>& S6000Handler::searchTexts() {
    static const QList<QByteArray> t = {
        QByteArrayLiteral(R"({"rx1":{"name":null}})"),
        QByteArrayLiteral(R"({"rx2":{"name":null}})"),
    };
    return t;
}

// The first two texts subscribe to the battery of one channel each, which readBattery() takes in;
// the third asks for "mm", the report that readMeters() reads.
const QList<QByteArray>& S6000Handler::renewTexts() {
    // Byte for byte as the receivers take them (the blank after "min":… included).
    static const QList<QByteArray> t = {
        QByteArrayLiteral(
            R"({"osc":{"state":{"subscribe":[{"#":{"min":0, "max":5000,"count":1000,"lifetime":20},"rx1":{"skx":{"battery":null}}}]}}})"),
        QByteArrayLiteral(
            R"({"osc":{"state":{"subscribe":[{"#":{"min":0, "max":5000,"count":1000,"lifetime":20},"rx2":{"skx":{"battery":null}}}]}}})"),
        QByteArrayLiteral(
            R"({"osc":{"state":{"subscribe":[{"#":{"min":200, "max":200,"lifetime":20,"count":1000},"mm":null}]}}})"),
    };
    return t;
}

S6000Handler::S6000Handler(WirelessManager& manager, QObject* parent)
    : SennheiserJsonHandler(manager,
                            {DeviceTypeSennheiser6000, WirelessPorts::s6000Local, WirelessTiming::s6000RenewMs,
                             QStringLiteral("Searching for Sennheiser 6000 from %1"),
                             QStringLiteral("FOUND S6000 with name %1"), searchTexts(), renewTexts()},
                            parent) {}

quint16 S6000Handler::receiverPort() const { return WirelessPorts::s6000Receiver; }

// Raw 100 gives a half of -77.5, then 2 * 32.5 = 65. Raw 35 or less gives 0, and 135 or more gives
// 100.
int S6000Handler::scaleRf(int raw) {
    const double half = (static_cast<double>(raw) - 255.0) * 0.5;
    const float percent = 2.0f * (static_cast<float>(half) + 110.0f);
    return static_cast<int>(std::clamp(percent, 0.0f, 100.0f));
}

// Names are read before the battery, so a datagram that carries both for a new channel finds the
// record it has just created.
void S6000Handler::parseResponse(const QString& text, UdpSocket* socket, const QString& sender) {
    const auto reply = parseObject(text);
    if (!reply) {
        systemLog(QStringLiteral("S6000 datagram from %1 is not a JSON object; dropped").arg(sender));
        return;
    }
    // 1. A meter report ends the reading.
    if (readMeters(*reply, sender)) return;

    // 2. Names: a reply naming both channels is read for channel 2.
    if (auto name = nameAt(*reply, QStringLiteral("rx2")))
        findOrCreate(*name, sender, QStringLiteral("2"), socket);
    else if (auto name1 = nameAt(*reply, QStringLiteral("rx1")))
        findOrCreate(*name1, sender, QStringLiteral("1"), socket);

    // 3. Battery.
    readBattery(*reply, sender);
}

bool S6000Handler::readMeters(const QJsonObject& reply, const QString& sender) {
    const QJsonValue mm = reply.value(QStringLiteral("mm"));
    // Any two-element "mm" array counts as a meter report, even if neither channel below can be
    // read; parseResponse() then looks for no name or battery in it.
    if (!mm.isArray() || mm.toArray().size() != 2) return false;
    const QJsonArray channels = mm.toArray();
    for (int n = 1; n <= 2; ++n) {
        const QJsonValue element = channels.at(n - 1);
        if (!element.isArray() || element.toArray().size() != 9) continue;
        const QJsonArray v = element.toArray();
        const auto a0 = intValue(v.at(0)), a2 = intValue(v.at(2)), a4 = intValue(v.at(4)), a5 = intValue(v.at(5)),
                   a6 = intValue(v.at(6));
        // All five values are checked before the record is touched, so a bad one leaves the
        // channel's previous readings whole.
        if (!a0 || !a2 || !a4 || !a5 || !a6) continue;
        WirelessDevice* d = manager_.getDevice(sender, QString::number(n));
        if (!d) continue;
        d->quality = truncSaturate(*a6 / 50.0);
        d->rfA = scaleRf(*a0);
        d->rfB = scaleRf(*a2);
        d->isA_active = *a4 >= 1;
        d->isB_active = *a5 >= 1;
        // The stronger antenna counts, whether or not it is marked active: 65 and 40 give 65.
        d->rf = std::max(d->rfA, d->rfB);
        d->lastSeen = Clock::now();
    }
    return true;
}

void S6000Handler::readBattery(const QJsonObject& reply, const QString& sender) {
    // An empty result means that the path to "battery" is missing. A battery that is present but
    // null is still returned, and is turned away later because it is no array.
    auto batteryOf = [&](const QString& key) -> std::optional<QJsonValue> {
        const QJsonValue rx = reply.value(key);
        if (!rx.isObject()) return std::nullopt;
        const QJsonValue skx = rx.toObject().value(QStringLiteral("skx"));
        if (!skx.isObject() || !skx.toObject().contains(QStringLiteral("battery"))) return std::nullopt;
        return skx.toObject().value(QStringLiteral("battery"));
    };
    QString channel = QStringLiteral("2");
    auto value = batteryOf(QStringLiteral("rx2"));
    // Channel 1 is read only if channel 2 has no "battery" key at all, so one datagram updates one
    // channel at most.
    if (!value) {
        channel = QStringLiteral("1");
        value = batteryOf(QStringLiteral("rx1"));
    }
    if (!value || !value->isArray()) return;
    WirelessDevice* d = manager_.getDevice(sender, channel);
    if (!d) return;

    const QJsonArray pair = value->toArray();
    // An array of any other size, an empty one included, marks both charge and time as unknown
    // with -1.
    if (pair.size() != 2) {
        d->battery = -1;
        d->batteryMinutes = -1;
        return;
    }
    const auto percent = stringValue(pair.first());
    const auto time = stringValue(pair.last());
    if (!percent || !time) return;
    // These two texts hold no time; they leave batteryMinutes as it was, while the percentage
    // below is still taken in.
    if (*time != u"x:xx" && *time != u"-:--") {
        const QStringList parts = time->split(QLatin1Char(':'));
        long long minutes = leadingInt(parts.last());
        // "4:30" gives 30 + 60 * 4 = 270 minutes. A text without a colon is one part and is taken
        // as minutes alone. split() returns at least one part here, so last() is valid even for an
        // empty text.
        if (parts.size() == 2) minutes += 60LL * leadingInt(parts.first());
        d->batteryMinutes = saturate(minutes);
    }
    // The sign is removed from a copy, so "70%" is read as 70; the word "low" has no digits and
    // counts as 0.
    const QString p = QString(*percent).remove(QLatin1Char('%'));
    d->battery = p == u"low" ? 0 : leadingInt(p);
}

}  // namespace ks
