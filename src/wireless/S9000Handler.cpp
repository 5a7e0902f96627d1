/*
 * Turns the JSON replies of Sennheiser 9000 receivers into fields of WirelessDevice records, and
 * hands the shared SennheiserJsonHandler the request texts and settings it is constructed with.
 * parseResponse is the entry: a "mates" object goes to readTransmitters, then an "m" member goes
 * to readMeters, and a reply without "m" is tried as a list of channel names. parseNames passes
 * each name to findOrCreate, while the other two readers skip channels that have no record yet.
 * The antenna flags link the two reports: readMeters sets them, and readTransmitters accepts
 * battery values for a channel when at least one is set.
 */
#include "wireless/S9000Handler.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "wireless/WirelessConfig.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"
#include "wireless/WirelessText.h"

#include <QJsonArray>

#include <algorithm>
#include <array>
#include <cmath>

namespace ks {

using namespace wtext;

// A function-local static, because the constructor passes the list to the base class before this
// object is fully built.
const QList<QByteArray>& S9000Handler::searchTexts() {
    static const QList<QByteArray> t = {
        QByteArrayLiteral(R"({"rx*":{"name":null}})"),
        QByteArrayLiteral(R"({"m":{"sources":null}})"),
    };
    return t;
}

const QList<QByteArray>& S9000Handler::renewTexts() {
    static const QList<QByteArray> t = {
        QByteArrayLiteral(R"({"mates":{"*":{"bat_lifetime":null}}})"),
        QByteArrayLiteral(R"({"mates":{"*":{"carrier_frequency":null}}})"),
        QByteArrayLiteral(R"({"osc":{"state":{"subscribe":[{"m":{"*":null}}]}}})"),
        QByteArrayLiteral(R"({"mates":{"*":{"bat_gauge":null}}})"),
        QByteArrayLiteral(R"({"mates":{"*":{"bat_bars":null}}})"),
    };
    return t;
}

S9000Handler::S9000Handler(WirelessManager& manager, QObject* parent)
    : SennheiserJsonHandler(manager,
                            {DeviceTypeSennheiser9000, WirelessPorts::s9000Local, WirelessTiming::s9000RenewMs,
                             QStringLiteral("Searching for Sennheiser 9000 from %1"),
                             QStringLiteral("FOUND S9000 with name %1"), searchTexts(), renewTexts()},
                            parent) {}

quint16 S9000Handler::receiverPort() const { return WirelessPorts::s9000Receiver; }

// For example, raw -80 gives x = 20 and 0.4^1.5 = 0.253, so 25 percent; raw -50 already reaches
// 100.
int S9000Handler::scaleRf(int raw) {
    // Below -100 the base would be negative (no real power): no signal.
    if (raw <= -100) return 0;
    const float x = static_cast<float>(raw) + 100.0f;
    const float percent = 100.0f * std::pow(2.0f * x / 100.0f, 1.5f);
    if (!(percent > 0.0f)) return 0;
    // The limit comes before the cast, since a very large raw level would give a float beyond the
    // range of int.
    return static_cast<int>(std::min(percent, 100.0f));
}

void S9000Handler::parseResponse(const QString& text, UdpSocket* socket, const QString& sender) {
    const auto reply = parseObject(text);
    if (!reply) {
        systemLog(QStringLiteral("S9000 datagram from %1 is not a JSON object; dropped").arg(sender));
        return;
    }
    const QJsonValue mates = reply->value(QStringLiteral("mates"));
    // When one reply holds both parts, the batteries are judged by the antenna flags of the
    // previous meter report, because readMeters runs afterwards.
    if (mates.isObject()) readTransmitters(mates.toObject(), sender);
    if (reply->contains(QStringLiteral("m")))
        readMeters(reply->value(QStringLiteral("m")), sender);
    else
        parseNames(*reply, sender, socket);
}

void S9000Handler::readTransmitters(const QJsonObject& mates, const QString& sender) {
    for (int n = 1; n <= kChannels; ++n) {
        WirelessDevice* d = manager_.getDevice(sender, QString::number(n));
        if (!d) continue;
        // A missing or malformed entry leaves only the antenna rule.
        const QJsonValue entry = mates.value(QStringLiteral("tx%1").arg(n));
        const QJsonObject e = entry.isObject() ? entry.toObject() : QJsonObject();

        // The frequency is taken even with no active antenna; an absent, zero or negative value
        // keeps the old one.
        if (auto f = intValue(e.value(QStringLiteral("carrier_frequency"))); f && *f > 0) d->freq = *f;
        if (!d->isA_active && !d->isB_active) {
            d->battery = -1;
            d->batteryMinutes = -1;
            continue;
        }
        // Seconds become minutes, so 5400 gives 90. Zero sets battery to -2, which a gauge or bars
        // value in the same entry can still replace below.
        if (auto seconds = intValue(e.value(QStringLiteral("bat_lifetime")))) {
            if (*seconds != 0) {
                d->batteryMinutes = truncSaturate(*seconds / 60.0);
            } else {
                d->batteryMinutes = -1;
                d->battery = -2;
            }
        }
        if (auto gauge = intValue(e.value(QStringLiteral("bat_gauge"))); gauge && *gauge > 0) d->battery = *gauge;
        // Bars come last and so win over the gauge: 1, 2 and 3 bars give 34, 67 and 100, and 0
        // bars gives -1.
        if (auto bars = intValue(e.value(QStringLiteral("bat_bars"))))
            d->battery = *bars == 0 ? -1 : saturate(std::min(33LL * *bars + 1, 100LL));
    }
}

void S9000Handler::readMeters(const QJsonValue& m, const QString& sender) {
    if (!m.isObject()) return;
    const QJsonObject meters = m.toObject();
    // Every array must hold one number per channel, or nothing is read.
    static const std::array<const char*, 7> keys = {"af_level", "rssi_a", "rssi_b", "divi_a",
                                                    "divi_b",   "rsqi_a", "rsqi_b"};
    // Values are collected here first, so a malformed report returns before any device has been
    // changed.
    std::array<std::array<int, kChannels>, 7> v{};
    for (size_t k = 0; k < keys.size(); ++k) {
        const QJsonValue a = meters.value(QLatin1String(keys[k]));
        if (!a.isArray() || a.toArray().size() != kChannels) return;
        const QJsonArray array = a.toArray();
        for (int i = 0; i < kChannels; ++i) {
            if (k == 0) continue;  // audio levels are not used
            auto x = intValue(array.at(i));
            if (!x) return;
            v[k][i] = *x;
        }
    }
    // The indexes follow the order of keys; changing one means changing the other.
    const auto &rssiA = v[1], &rssiB = v[2], &diviA = v[3], &diviB = v[4], &rsqiA = v[5], &rsqiB = v[6];
    for (int i = 0; i < kChannels; ++i) {
        WirelessDevice* d = manager_.getDevice(sender, QString::number(i + 1));
        if (!d) continue;
        const int q = std::max(rsqiA[i], rsqiB[i]);
        d->rfA = scaleRf(rssiA[i]);
        d->rfB = scaleRf(rssiB[i]);
        // The better of the two values counts: 9 gives 0, 10 gives 1, 20 gives 2 and 100 gives 6.
        d->quality = q < 10 ? 0 : q / 20 + 1;
        d->rf = std::max(d->rfA, d->rfB);
        // The level test matches scaleRf, where -100 and below means no signal.
        d->isA_active = diviA[i] == 1 && rssiA[i] >= -99;
        d->isB_active = diviB[i] == 1 && rssiB[i] >= -99;
        d->lastSeen = Clock::now();
    }
}

void S9000Handler::parseNames(const QJsonObject& reply, const QString& sender, UdpSocket* socket) {
    for (int n = 1; n <= kChannels; ++n) {
        const auto name = nameAt(reply, QStringLiteral("rx%1").arg(n));
        if (!name) return;
        findOrCreate(*name, sender, QString::number(n), socket);
    }
}

}  // namespace ks
