#pragma once
// Reading and writing property lists (XML and binary) through libplist.
// Input from outside is never trusted: malformed, truncated or absurdly deep
// documents give an error text, never a crash.

#include "platform/PlistValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ks::plist {

enum class Format { Xml, Binary };

// Nesting deeper than this is refused when reading.
constexpr int kMaxDepth = 256;

// Parses XML or binary (detected from the bytes). Empty optional on error,
// with the reason in *error when given.
std::optional<PlistValue> parse(const QByteArray& bytes, QString* error = nullptr);

// Serialises; empty on failure (a Null value cannot be written).
QByteArray serialize(const PlistValue& value, Format format);
inline QByteArray toXml(const PlistValue& v) { return serialize(v, Format::Xml); }
inline QByteArray toBinary(const PlistValue& v) { return serialize(v, Format::Binary); }

// Reads a whole file.
std::optional<PlistValue> readFile(const QString& path, QString* error = nullptr);
// Writes a whole file atomically (temporary file, then rename).
bool writeFile(const QString& path, const PlistValue& value, Format format = Format::Xml, QString* error = nullptr);

}  // namespace ks::plist
