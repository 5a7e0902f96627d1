#include "platform/PropertyList.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <plist/plist.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace ks::plist {

namespace {

struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder() {
        if (node) plist_free(node);
    }
};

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
            PlistValue::Array items;
            uint32_t n = plist_array_get_size(node);
            items.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                PlistValue item;
                if (!fromNode(plist_array_get_item(node, i), depth + 1, item, error)) return false;
                items.push_back(std::move(item));
            }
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
            error = "unsupported property-list node";
            return false;
    }
}

// libplist reads binary property lists recursively and expands every
// reference anew, so a deeply nested or heavily shared object graph would run
// it out of stack or memory. This walks the object table first, without
// recursion, and refuses what it could not read safely.
uint64_t readBE(const unsigned char* p, unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

bool checkBinary(const QByteArray& bytes, QString& error) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const uint64_t len = static_cast<uint64_t>(bytes.size());
    auto fail = [&](const char* why) {
        error = QString("malformed binary property list (%1)").arg(why);
        return false;
    };
    if (len < 8 + 32) return fail("too short");
    const unsigned char* t = b + len - 32;
    const unsigned offSize = t[6], refSize = t[7];
    const uint64_t count = readBE(t + 8, 8), top = readBE(t + 16, 8), tableAt = readBE(t + 24, 8);
    if (offSize < 1 || offSize > 8 || refSize < 1 || refSize > 8) return fail("bad trailer");
    if (count == 0 || top >= count || tableAt < 8 || tableAt > len - 32) return fail("bad trailer");
    if (count > (len - 32 - tableAt) / offSize) return fail("offset table out of range");
    const uint64_t objectsEnd = tableAt;

    auto offsetOf = [&](uint64_t i) { return readBE(b + tableAt + i * offSize, offSize); };
    // The element count of the object at `at` and where its content starts;
    // false when the header runs out of range.
    auto countOf = [&](uint64_t at, uint64_t& n, uint64_t& p) -> bool {
        n = b[at] & 0x0F;
        p = at + 1;
        if (n != 0x0F) return true;
        if (p >= objectsEnd || (b[p] >> 4) != 0x1) return false;
        const unsigned w = 1u << (b[p] & 0x0F);
        if (w > 8 || p + 1 + w > objectsEnd) return false;
        n = readBE(b + p + 1, w);
        p += 1 + w;
        return true;
    };
    // Children of a container object: fills refs with (start, n) into the
    // reference list; false when the object runs out of range.
    struct Refs {
        uint64_t start = 0, n = 0;
    };
    auto refsOf = [&](uint64_t obj, Refs& refs) -> bool {
        const uint64_t at = offsetOf(obj);
        if (at < 8 || at >= objectsEnd) return false;
        const unsigned kind = b[at] >> 4;
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return true;  // not a container
        uint64_t n = 0, p = 0;
        if (!countOf(at, n, p)) return false;
        const uint64_t refsCount = kind == 0xD ? n * 2 : n;
        if (n > objectsEnd || refsCount > (objectsEnd - p) / refSize) return false;
        refs = {p, refsCount};
        return true;
    };

    // Text holding a NUL character is refused: libplist cannot hand it over whole.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = offsetOf(i);
        if (at < 8 || at >= objectsEnd) return fail("object out of range");
        const unsigned kind = b[at] >> 4;
        if (kind != 0x5 && kind != 0x6) continue;
        uint64_t n = 0, p = 0;
        if (!countOf(at, n, p)) return fail("object out of range");
        const uint64_t unitSize = kind == 0x5 ? 1 : 2;
        if (n > (objectsEnd - p) / unitSize) return fail("text out of range");
        for (uint64_t u = 0; u < n; ++u) {
            if (kind == 0x5 ? b[p + u] == 0 : (b[p + 2 * u] == 0 && b[p + 2 * u + 1] == 0))
                return fail("text holds a NUL character");
        }
    }

    // Height and expanded size per object, computed depth first without recursion.
    constexpr uint64_t kMaxNodes = 4'000'000;
    enum : uint8_t { Unseen, Open, Done };
    std::vector<uint8_t> state(count, Unseen);
    std::vector<uint16_t> height(count, 0);
    std::vector<uint64_t> nodes(count, 0);
    struct Frame {
        uint64_t obj;
        Refs refs;
        uint64_t next;
    };
    std::vector<Frame> stack;
    auto open = [&](uint64_t obj) -> bool {
        Refs r;
        if (!refsOf(obj, r)) return false;
        state[obj] = Open;
        stack.push_back({obj, r, 0});
        return true;
    };
    if (!open(top)) return fail("object out of range");
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.refs.n) {
            const uint64_t child = readBE(b + f.refs.start + f.next * refSize, refSize);
            ++f.next;
            if (child >= count) return fail("reference out of range");
            if (state[child] == Open) return fail("reference cycle");
            if (state[child] == Unseen) {
                if (stack.size() >= static_cast<size_t>(kMaxDepth)) return fail("nesting too deep");
                if (!open(child)) return fail("object out of range");
            }
            continue;
        }
        uint16_t h = 0;
        uint64_t total = 1;
        for (uint64_t i = 0; i < f.refs.n; ++i) {
            const uint64_t child = readBE(b + f.refs.start + i * refSize, refSize);
            h = std::max<uint16_t>(h, static_cast<uint16_t>(height[child] + 1));
            total += nodes[child];
            if (total > kMaxNodes) return fail("too many objects");
        }
        if (h > kMaxDepth) return fail("nesting too deep");
        height[f.obj] = h;
        nodes[f.obj] = total;
        state[f.obj] = Done;
        stack.pop_back();
    }
    return true;
}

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
            if (!std::isfinite(s)) s = 0;
            double whole = std::floor(s);
            whole = std::clamp(whole, -2147483648.0, 2147483647.0);
            auto usec = static_cast<int32_t>(std::llround((s - std::floor(s)) * 1e6));
            if (usec >= 1000000) usec = 999999;
            return plist_new_date(static_cast<int32_t>(whole), usec);
        }
        case PlistValue::Type::Uid: return plist_new_uid(v.toUid());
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

std::optional<PlistValue> parse(const QByteArray& bytes, QString* error) {
    QString err;
    auto fail = [&](const QString& why) -> std::optional<PlistValue> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (bytes.isEmpty()) return fail("empty property list");
    if (bytes.size() > std::numeric_limits<int32_t>::max()) return fail("property list too large");
    PlistHolder h;
    const auto len = static_cast<uint32_t>(bytes.size());
    if (plist_is_binary(bytes.constData(), len)) {
        if (!checkBinary(bytes, err)) return fail(err);
        plist_from_bin(bytes.constData(), len, &h.node);
    } else {
        // The XML reader wants to see the document start; anything else is not a property list.
        QByteArray head = bytes.left(64).trimmed();
        if (!head.startsWith('<')) return fail("not a property list");
        // libplist cannot hand over text holding a NUL character whole.
        static const QRegularExpression nulEntity("&#(0+|[xX]0+);");
        if (bytes.contains('\0') || QString::fromLatin1(bytes).contains(nulEntity))
            return fail("text holds a NUL character");
        plist_from_xml(bytes.constData(), len, &h.node);
    }
    if (!h.node) return fail("malformed property list");
    PlistValue out;
    if (!fromNode(h.node, 0, out, err)) return fail(err);
    return out;
}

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

std::optional<PlistValue> readFile(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return std::nullopt;
    }
    return parse(f.readAll(), error);
}

bool writeFile(const QString& path, const PlistValue& value, Format format, QString* error) {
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
    if (f.write(bytes) != bytes.size() || !f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

}  // namespace ks::plist
