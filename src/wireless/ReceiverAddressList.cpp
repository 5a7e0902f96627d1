/*
 * Keeps the operator's receiver list and moves it between memory, property lists and CSV text. The
 * functions share no state: the caller owns the list and passes it in. Loading runs file,
 * property-list value, then entries, and saving runs the same path backwards. CSV text is cut into
 * rows, and the model cell decides the make. A file that cannot be read or decoded is logged and
 * leaves the caller's list as it was.
 */
#include "wireless/ReceiverAddressList.h"

#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessText.h"

#include <QFile>

namespace ks::addresslist {

// A title's position is its make number: index 9 is the 1046 rack interface. A title inserted in
// the middle would rename every stored make after it, so new ones belong at the end.
const QStringList& makeNames() {
    static const QStringList names = {
        QStringLiteral("Shure ULX-D / QLX-D"),
        QStringLiteral("Shure Axient AXT400"),
        QStringLiteral("Shure UHF-R"),
        QStringLiteral("Sennheiser G3"),
        QStringLiteral("Wisycom MRK960"),
        QStringLiteral("Sennheiser EM"),
        QStringLiteral("Sony DWX"),
        QStringLiteral("Lectrosonics Venue 2"),
        QStringLiteral("Shure Axient Digital AD4D / AD4Q"),
        QStringLiteral("Sennheiser 1046 rack interface"),
        QStringLiteral("Sennheiser 6000"),
        QStringLiteral("Beyer"),
        QStringLiteral("Sennheiser 9000"),
        QStringLiteral("Wisycom MRK980"),
        QStringLiteral("Lectrosonics D2"),
        QStringLiteral("Sennheiser 3532 (serial bus)"),
        QStringLiteral("Sound Devices (serial)"),
    };
    return names;
}

// The range test comes first because at() must not be called outside the list; an unknown make
// gives an empty title.
QString makeName(int make) { return make >= 0 && make < makeNames().size() ? makeNames().at(make) : QString(); }

PlistValue toPlist(const ReceiverAddressList& list) {
    PlistValue arr = PlistValue::array();
    for (const ReceiverAddress& e : list)
        arr.append(PlistValue::array({PlistValue::string(e.address), PlistValue::integer(e.make)}));
    return arr;
}

std::optional<ReceiverAddressList> fromPlist(const PlistValue& value) {
    if (!value.isArray()) return std::nullopt;
    ReceiverAddressList out;
    int i = 0;
    for (const PlistValue& item : value.items()) {
        // The tests run left to right, so at(0) and at(1) are reached only once the item is known
        // to be an array of two.
        const bool shape = item.isArray() && item.size() == 2 && item.at(0).isString() &&
                           (item.at(1).isInteger() || item.at(1).isReal());
        // A wrongly shaped entry gets -1 and never has its second element read. Reals are accepted
        // beside integers.
        const int64_t make = shape ? item.at(1).toInt(-1) : -1;
        if (!shape || make < 0 || make >= kWirelessDeviceTypeCount) {
            systemLog(QStringLiteral("Receiver address entry %1 skipped: %2").arg(i).arg(item.debugString().left(120)));
        } else {
            out.append({item.at(0).toString(), static_cast<int>(make)});
        }
        // Skipped entries count too, so the number in the log is the entry's position in the
        // stored array.
        ++i;
    }
    return out;
}

QString addEntry(ReceiverAddressList& list) {
    if (list.isEmpty()) {
        list.append({QStringLiteral("192.168.0.1"), DeviceTypeSennheiserG3});
        return QStringLiteral("192.168.0.1");
    }
    // A copy, because the appends below may move the list's storage.
    ReceiverAddress last = list.last();
    const QStringList parts = last.address.split(QLatin1Char('.'));
    // Without four parts there is nothing to count up: the last entry is repeated as it is, and
    // the empty return tells the caller not to probe.
    if (parts.size() != 4) {
        list.append(last);
        return {};
    }
    const int n = wtext::leadingInt(parts[3]);
    const QString address =
        QStringLiteral("%1.%2.%3.%4").arg(parts[0], parts[1], parts[2]).arg(n < 253 ? n + 1 : n);
    list.append({address, last.make});
    return address;
}

std::optional<QString> normaliseAddress(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    QStringList out;
    for (const QString& p : parts) out.append(QString::number(wtext::leadingInt(p)));
    return out.join(QLatin1Char('.'));
}

namespace {
QString unquoted(QString s) { return s.remove(QLatin1Char('"')); }

// Matching is case-sensitive, and "QLXD4" must be the whole text while the other models may stand
// anywhere in it. The -1 makes importCsv pass over the row.
int makeForModel(const QString& model) {
    if (model == u"QLXD4") return DeviceTypeShure;
    if (model.contains(u"AD4D") || model.contains(u"AD4Q")) return DeviceTypeShureAD4;
    if (model.contains(u"AXT400")) return DeviceTypeShureAxient;
    if (model.contains(u"UR4")) return DeviceTypeShureUHF;
    if (model.contains(u"ULXD")) return DeviceTypeShure;
    return -1;
}
}  // namespace

int importCsv(ReceiverAddressList& list, const QString& csvText) {
    const QStringList rows = csvText.split(QLatin1Char('\n'));
    // One row can only be the heading, so there is nothing to import.
    if (rows.size() < 2) return 0;
    const QStringList header = rows[0].split(QLatin1Char(','));
    qsizetype modelCol = -1, ipCol = -1;
    for (qsizetype i = 0; i < header.size(); ++i) {
        const QString cell = unquoted(header[i]);
        if (cell == u"Model") modelCol = i;
        if (cell == u"IP Address") ipCol = i;
    }
    if (modelCol < 0 || ipCol < 0) {
        systemLog(QStringLiteral("CSV import: no \"Model\" or \"IP Address\" column"));
        return 0;
    }
    int added = 0;
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QStringList cells = rows[r].split(QLatin1Char(','));
        // The two columns differ, so the larger index is at least 1. The empty piece after a final
        // line feed has one cell and is skipped here, as are other short rows.
        if (cells.size() <= std::max(modelCol, ipCol)) continue;
        const int make = makeForModel(unquoted(cells[modelCol]));
        if (make < 0) continue;
        list.append({unquoted(cells[ipCol]), make});
        ++added;
    }
    return added;
}

int importCsvFile(ReceiverAddressList& list, const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        systemLog(QStringLiteral("CSV import: cannot read %1").arg(path));
        return -1;
    }
    auto text = wtext::decodeUtf8(f.readAll());
    if (!text) {
        systemLog(QStringLiteral("CSV import: %1 is not UTF-8 text").arg(path));
        // -1 keeps a failed read apart from 0, a readable file that held no usable row.
        return -1;
    }
    return importCsv(list, *text);
}

bool loadKip(ReceiverAddressList& list, const QString& path) {
    QString error;
    auto value = plist::readFile(path, &error);
    if (!value) {
        systemLog(QStringLiteral("Receiver list %1 not read: %2").arg(path, error));
        return false;
    }
    auto entries = fromPlist(*value);
    if (!entries) {
        systemLog(QStringLiteral("Receiver list %1 is not a list").arg(path));
        return false;
    }
    // Reached only after both steps succeeded. An array whose entries were all skipped still
    // counts as loaded and empties the list.
    list = *entries;
    return true;
}

bool saveKip(const ReceiverAddressList& list, const QString& path) {
    QString error;
    if (!plist::writeFile(path, toPlist(list), plist::Format::Xml, &error)) {
        systemLog(QStringLiteral("Receiver list %1 not written: %2").arg(path, error));
        return false;
    }
    return true;
}

}  // namespace ks::addresslist
