#pragma once
// Reading and writing property lists (XML and binary) through libplist.
// Input from outside is never trusted: malformed, truncated or absurdly deep
// documents give an error text, never a crash.

#include "platform/PlistValue.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace ks::plist {

enum class Format { Xml, Binary };

// Nesting deeper than this is refused when reading.
constexpr int kMaxDepth = 256;
// Text and data a binary document may expand to through shared objects (each
// counted once per reference), on top of the document's own size.
constexpr uint64_t kExpandedBytesBudget = uint64_t(32) << 20;

// Parses XML or binary (detected from the bytes). Empty optional on error,
// with the reason in *error when given.
std::optional<PlistValue> parse(const QByteArray& bytes, QString* error = nullptr);

// Serialises; empty on failure (a Null value cannot be written).
QByteArray serialize(const PlistValue& value, Format format);
inline QByteArray toXml(const PlistValue& v) { return serialize(v, Format::Xml); }
inline QByteArray toBinary(const PlistValue& v) { return serialize(v, Format::Binary); }

// Whether an XML document nests its elements at most maxDepth deep. Counts
// without building anything; comments, CDATA sections, processing
// instructions and the document type declaration are skipped. A tag with an
// unpaired quote counts as too deep (no property list has one).
bool xmlNestingWithin(const QByteArray& bytes, int maxDepth);

// Reads a whole file.
std::optional<PlistValue> readFile(const QString& path, QString* error = nullptr);
// Writes a whole file atomically (temporary file, then rename).
bool writeFile(const QString& path, const PlistValue& value, Format format = Format::Xml, QString* error = nullptr);

}  // namespace ks::plist
