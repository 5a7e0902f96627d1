/*
 * Converts between property-list bytes and PlistValue, with libplist's node tree as the stage in
 * between. Reading tells binary from XML, checks size and structure, lets libplist build the tree,
 * then copies it into values with fromNode. Writing goes the other way: toNode builds a tree and
 * libplist prints it. A failure on either path gives up the whole document instead of returning
 * part of it. The structure checks must stay ahead of the libplist calls, because fromNode applies
 * its own depth limit after the tree has been built.
 */
#include "platform/PropertyList.h"

#include "platform/BinaryPlistCheck.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <plist/plist.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace ks::plist {

namespace {

// Owns the root of a libplist tree, and with it the nodes below. parse and serialize have several
// ways out, and the destructor frees the tree on each; a null node is skipped. It must not be
// copied, since two holders of one root would free it twice.
struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder() {
        if (node) plist_free(node);
    }
};

// Copies the tree under node into out, calling itself for the contents of arrays and dictionaries.
// The nodes stay with the tree. The top value has depth 0, so with kMaxDepth at 256 a value 256
// containers down is read and one at 257 is refused. On false, error holds the reason and out is
// not to be used.
bool fromNode(plist_t node, int depth, PlistValue& out, QString& error) {
    if (!node) {
        error = "empty node";
        return false;
    }
    if (depth > kMaxDepth) {
        error = "nesting too deep";
        return false;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            out = PlistValue::boolean(b != 0);
            return true;
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // libplist keeps signed values in the same node; the bits are the
            // two's complement form of a negative number.
            out = PlistValue::integer(static_cast<int64_t>(u));
            return true;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            out = PlistValue::real(d);
            return true;
        }
        case PLIST_STRING: {
            uint64_t len = 0;
            const char* s = plist_get_string_ptr(node, &len);
            // The node keeps this buffer, so it is not freed here, unlike the key and data copies
            // below.
            out = PlistValue::string(s ? QString::fromUtf8(s, static_cast<qsizetype>(len)) : QString());
            return true;
        }
        case PLIST_KEY: {
            char* s = nullptr;
            plist_get_key_val(node, &s);
            out = PlistValue::string(s ? QString::fromUtf8(s) : QString());
            free(s);
            return true;
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            // QByteArray makes its own copy, so libplist's buffer can be freed next. The length is
            // passed along because data may hold zero bytes.
            out = PlistValue::data(QByteArray(d ? d : "", static_cast<qsizetype>(d ? len : 0)));
            free(d);
            return true;
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            out = PlistValue::date(static_cast<double>(sec) + static_cast<double>(usec) / 1e6);
            return true;
        }
        case PLIST_UID: {
            uint64_t u = 0;
            plist_get_uid_val(node, &u);
            out = PlistValue::uid(u);
            return true;
        }
        case PLIST_ARRAY: {
            // Walked with an iterator: reading items by index starts from the
            // front every time in libplist, which makes long arrays quadratic.
            PlistValue::Array items;
            items.reserve(plist_array_get_size(node));
            plist_array_iter it = nullptr;
            plist_array_new_iter(node, &it);
            // Leaving the loop with a flag, not a return, keeps a single place that frees the
            // iterator for success and failure alike.
            bool ok = true;
            for (;;) {
                plist_t itemNode = nullptr;
                if (it) plist_array_next_item(node, it, &itemNode);
                // A null item marks the end. Without an iterator that happens on the first turn
                // and gives an empty array.
                if (!itemNode) break;
                PlistValue item;
                if (!fromNode(itemNode, depth + 1, item, error)) {
                    ok = false;
                    break;
                }
                items.push_back(std::move(item));
            }
            free(it);
            if (!ok) return false;
            out = PlistValue::array(std::move(items));
            return true;
        }
        case PLIST_DICT: {
            PlistValue::Dictionary entries;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            if (!it) {
                out = PlistValue::dictionary(std::move(entries));
                return true;
            }
            bool ok = true;
            for (;;) {
                char* key = nullptr;
                plist_t val = nullptr;
                plist_dict_next_item(node, it, &key, &val);
                // The key is a fresh copy for each entry, so all three ways out of a turn free it:
                // the end, a failed value and the normal path. The null value marks the end, not
                // the key.
                if (!val) {
                    free(key);
                    break;
                }
                PlistValue v;
                if (!fromNode(val, depth + 1, v, error)) {
                    free(key);
                    ok = false;
                    break;
                }
                entries.emplace_back(PlistValue::string(QString::fromUtf8(key ? key : "")), std::move(v));
                free(key);
            }
            free(it);
            if (!ok) return false;
            out = PlistValue::dictionary(std::move(entries));
            return true;
        }
        default:
            // An unlisted node kind fails the whole parse, so a caller does not get a document
            // with values silently left out.
            error = "unsupported property-list node";
            return false;
    }
}

// Builds a new node that the caller owns, or returns null. Adding a child hands it over to its
// container, so freeing the container on failure also frees the children added so far. One Null
// value or non-text key anywhere inside therefore makes the whole value unwritable. The depth
// limit is the one fromNode uses.
plist_t toNode(const PlistValue& v, int depth, QString& error) {
    if (depth > kMaxDepth) {
        error = "nesting too deep";
        return nullptr;
    }
    switch (v.type()) {
        case PlistValue::Type::Null: error = "null value"; return nullptr;
        case PlistValue::Type::Boolean: return plist_new_bool(v.toBool() ? 1 : 0);
        case PlistValue::Type::Integer: return plist_new_uint(static_cast<uint64_t>(v.toInt()));
        case PlistValue::Type::Real: return plist_new_real(v.toReal());
        case PlistValue::Type::String: {
            QByteArray u = v.toString().toUtf8();
            return plist_new_string(u.constData());
        }
        case PlistValue::Type::Data: {
            QByteArray d = v.toData();
            return plist_new_data(d.constData(), static_cast<uint64_t>(d.size()));
        }
        case PlistValue::Type::Date: {
            double s = v.toDate();
            // Infinity and NaN cannot be converted to a 32-bit integer, so such a date is written
            // as second 0.
            if (!std::isfinite(s)) s = 0;
            // Rounding down, not towards zero, keeps the microseconds positive: -0.25 becomes
            // second -1 plus 750,000 microseconds, which fromNode adds up to -0.25 again. The
            // clamp keeps the cast in range, so 3,000,000,000 is written as 2,147,483,647.
            double whole = std::floor(s);
            whole = std::clamp(whole, -2147483648.0, 2147483647.0);
            auto usec = static_cast<int32_t>(std::llround((s - std::floor(s)) * 1e6));
            // A fraction such as 0.9999999 rounds to 1,000,000 microseconds, a full second. It is
            // held at 999,999 and not carried, so the seconds stay as computed.
            if (usec >= 1000000) usec = 999999;
            return plist_new_date(static_cast<int32_t>(whole), usec);
        }
        case PlistValue::Type::Uid: return plist_new_uid(v.toUid());
        // Property lists have no set type, so a set is written as an array in item order and reads
        // back as an array.
        case PlistValue::Type::Array:
        case PlistValue::Type::Set: {
            plist_t arr = plist_new_array();
            for (const auto& item : v.items()) {
                plist_t n = toNode(item, depth + 1, error);
                if (!n) {
                    plist_free(arr);
                    return nullptr;
                }
                plist_array_append_item(arr, n);
            }
            return arr;
        }
        case PlistValue::Type::Dictionary: {
            plist_t dict = plist_new_dict();
            for (const auto& [k, item] : v.entries()) {
                if (!k.isString()) {
                    plist_free(dict);
                    error = "dictionary key is not text";
                    return nullptr;
                }
                plist_t n = toNode(item, depth + 1, error);
                if (!n) {
                    plist_free(dict);
                    return nullptr;
                }
                QByteArray key = k.toString().toUtf8();
                plist_dict_set_item(dict, key.constData(), n);
            }
            return dict;
        }
    }
    return nullptr;
}

}  // namespace

// Makes one pass with a counter and no recursion, so deep nesting costs it no stack. A start tag
// adds one, an end tag takes one off and a self-closing tag changes nothing: a self-closing value
// in an array in the document element peaks at 2. Whether the tag names match is left to the XML
// reader.
bool xmlNestingWithin(const QByteArray& bytes, int maxDepth) {
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    // Gives the position just after the marker, or end when it is missing, which stops the outer
    // loop.
    auto skipPast = [&](const char* from, const char* marker) -> const char* {
        const size_t n = std::strlen(marker);
        const QByteArrayView rest(from, end - from);
        const qsizetype at = rest.indexOf(QByteArrayView(marker, static_cast<qsizetype>(n)));
        return at < 0 ? end : from + at + n;
    };
    int depth = 0;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!p) break;
        const QByteArrayView tag(p, end - p);
        if (tag.startsWith("<!--")) {
            p = skipPast(p + 4, "-->");
        } else if (tag.startsWith("<![CDATA[")) {
            p = skipPast(p + 9, "]]>");
        } else if (tag.startsWith("<?")) {
            p = skipPast(p + 2, "?>");
        } else if (tag.startsWith("<!")) {
            // A document type declaration, possibly with an internal subset in brackets.
            const char* q = p + 2;
            int brackets = 0;
            // A declaration inside the brackets has its own '>', which must not end the outer one,
            // so a '>' counts only when no bracket is open.
            while (q < end && (*q != '>' || brackets > 0)) {
                if (*q == '[') ++brackets;
                else if (*q == ']' && brackets > 0) --brackets;
                ++q;
            }
            p = q < end ? q + 1 : end;
        } else {
            const char* close = static_cast<const char*>(std::memchr(p, '>', static_cast<size_t>(end - p)));
            if (!close) break;  // unterminated: the reader refuses it
            // Quotes are allowed only in pairs, so that no reader can take a
            // '>' inside an attribute value for the tag's end.
            const QByteArrayView inner(p, close - p);
            if (inner.count('"') % 2 != 0 || inner.count('\'') % 2 != 0) return false;
            if (p[1] == '/') {
                // Stopping at zero keeps stray end tags from driving the counter negative, which
                // would make later start tags count short.
                if (depth > 0) --depth;
            } else if (close[-1] != '/' && ++depth > maxDepth) {
                return false;
            }
            p = close + 1;
        }
    }
    return true;
}

// On success *error is left as it was, so callers should test the optional and not the text.
std::optional<PlistValue> parse(const QByteArray& bytes, QString* error) {
    QString err;
    auto fail = [&](const QString& why) -> std::optional<PlistValue> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (bytes.isEmpty()) return fail("empty property list");
    // libplist takes the length as a 32-bit number; this limit keeps the cast below from cutting
    // it short.
    if (bytes.size() > std::numeric_limits<int32_t>::max()) return fail("property list too large");
    PlistHolder h;
    const auto len = static_cast<uint32_t>(bytes.size());
    if (plist_is_binary(bytes.constData(), len)) {
        // libplist reads binary property lists recursively and expands every
        // reference anew: a deeply nested or heavily shared object graph would
        // run it out of stack or memory, so the structure is checked first.
        BinaryLimits limits;
        limits.maxDepth = kMaxDepth;
        // Writers share only scalars, never containers, so a document holds
        // at most about one node per byte (each node but the top needs a
        // reference to it). Twice that is allowed, and at least 65,536 nodes
        // (some 10 MB once built) for a small document.
        limits.maxNodes = std::clamp<uint64_t>(2 * static_cast<uint64_t>(bytes.size()), 1u << 16, 4'000'000);
        // The node limit just set works out as follows: 10,000 bytes would give 20,000 and is
        // raised to 65,536, 1,000,000 bytes give 2,000,000, and 3,000,000 bytes would give
        // 6,000,000 and are held at 4,000,000.
        limits.maxBytes = kExpandedBytesBudget + static_cast<uint64_t>(bytes.size());
        if (!checkBinary(bytes, limits, &err)) return fail(QString("malformed binary property list (%1)").arg(err));
        plist_from_bin(bytes.constData(), len, &h.node);
    } else {
        // The XML reader wants to see the document start; anything else is not a property list.
        QByteArray head = bytes.left(64).trimmed();
        // White space before the first '<' is accepted as long as that '<' lies within the first
        // 64 bytes.
        if (!head.startsWith('<')) return fail("not a property list");
        // libplist cannot hand over text holding a NUL character whole.
        static const QRegularExpression nulEntity("&#(0+|[xX]0+);");
        // Catches both a raw zero byte and a character reference to zero, decimal or hexadecimal;
        // a reference to 10 passes. Latin-1 turns each byte into one character, so the search also
        // works on bytes that are not valid UTF-8.
        if (bytes.contains('\0') || QString::fromLatin1(bytes).contains(nulEntity))
            return fail("text holds a NUL character");
        // libplist builds and frees XML documents recursively: a document of
        // a few MB nesting hundreds of thousands of elements would run it out
        // of stack, so the nesting is checked first (the document element and
        // the innermost value count as levels too).
        if (!xmlNestingWithin(bytes, kMaxDepth + 3)) return fail("nesting too deep");
        plist_from_xml(bytes.constData(), len, &h.node);
    }
    // The node stays null when libplist cannot read the bytes, so this test covers both formats.
    if (!h.node) return fail("malformed property list");
    PlistValue out;
    if (!fromNode(h.node, 0, out, err)) return fail(err);
    return out;
}

// The reason for a failure is dropped here; the caller sees just an empty array, which writeFile
// turns into a general error text.
QByteArray serialize(const PlistValue& value, Format format) {
    QString err;
    PlistHolder h;
    h.node = toNode(value, 0, err);
    if (!h.node) return {};
    char* out = nullptr;
    uint32_t len = 0;
    if (format == Format::Xml)
        plist_to_xml(h.node, &out, &len);
    else
        plist_to_bin(h.node, &out, &len);
    QByteArray result(out ? out : "", out ? static_cast<qsizetype>(len) : 0);
    free(out);
    return result;
}

// An empty file opens without error and is then refused by parse.
std::optional<PlistValue> readFile(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return std::nullopt;
    }
    return parse(f.readAll(), error);
}

bool writeFile(const QString& path, const PlistValue& value, Format format, QString* error) {
    // Serialising before the file is opened means that a value that cannot be written leaves an
    // existing file untouched.
    QByteArray bytes = serialize(value, format);
    if (bytes.isEmpty()) {
        if (error) *error = "value cannot be written as a property list";
        return false;
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error) *error = f.errorString();
        return false;
    }
    // A short write skips commit(), and QSaveFile then discards its temporary file when f goes out
    // of scope, so the old file stays as it was.
    if (f.write(bytes) != bytes.size() || !f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

}  // namespace ks::plist
