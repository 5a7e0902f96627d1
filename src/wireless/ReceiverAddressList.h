#pragma once
// The operator's receiver address list: entries [IPv4 address text, make
// number], in the operator's order, duplicates allowed. Stored under
// "UserIPS" in the user defaults and in kip files (an XML property-list
// array of [text, integer] pairs); filled from a wireless planning tool's
// CSV inventory export.

#include "platform/PlistValue.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ks {

struct ReceiverAddress {
    QString address;
    int make = 0;  // WirelessDeviceType
    bool operator==(const ReceiverAddress&) const = default;
};

using ReceiverAddressList = QList<ReceiverAddress>;

namespace addresslist {

// The make popup's titles, one per make number in order.
const QStringList& makeNames();
QString makeName(int make);

PlistValue toPlist(const ReceiverAddressList& list);
// An array of [text, number] entries; entries of another shape, or with a
// make outside 0..16, are logged and skipped. nullopt when the value is not
// an array.
std::optional<ReceiverAddressList> fromPlist(const PlistValue& value);

// Appends the entry the Add button makes (first 192.168.0.1 as G3, then the
// last entry's address plus one in its last part, up to 253, with its make);
// returns the address to probe, or an empty text when none.
QString addEntry(ReceiverAddressList& list);

// Checks and normalises an edited address: four parts at "." each written as
// its leading integer ("010.001.002.003" -> "10.1.2.3"); nullopt unless there
// are exactly four parts.
std::optional<QString> normaliseAddress(const QString& text);

// Appends the receivers of a CSV inventory (columns "Model" and "IP Address")
// in file order; returns how many were appended.
int importCsv(ReceiverAddressList& list, const QString& csvText);
// Reads a CSV file as UTF-8 and imports it; -1 when unreadable.
int importCsvFile(ReceiverAddressList& list, const QString& path);

// Replaces the list by a kip file's entries; false (list unchanged) when the
// file is not a property-list array.
bool loadKip(ReceiverAddressList& list, const QString& path);
// Writes the list as an XML property list, whole and atomically.
bool saveKip(const ReceiverAddressList& list, const QString& path);

}  // namespace addresslist
}  // namespace ks
