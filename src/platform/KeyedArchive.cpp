/*
 * Converts property-list values to and from the NSKeyedArchiver format, in which a tree is stored
 * as one flat object list whose members refer to each other by index (UID). Encoder flattens a
 * value into that list, and KeyedArchiver writes the result as a binary property list.
 * KeyedUnarchiver checks the raw bytes, parses them and lets Decoder rebuild the tree from the
 * root under a class list and size limits. PatchingArchiver speeds up repeated flat messages: it
 * takes one finished archive apart, keeps the pieces as a template and later puts new data bytes
 * between them.
 */
#include "platform/KeyedArchive.h"

#include "platform/BinaryPlistCheck.h"
#include "platform/PropertyList.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace ks {

namespace {

// Written into each archive, and also the highest version that unarchive() accepts.
constexpr int64_t kArchiveVersion = 100000;
// Ends each class chain, both for the built-in classes and for those made by
// KeyedArchiver::object().
const QString kNSObject = QStringLiteral("NSObject");

// An application-class object is a dictionary whose first key is this UID
// (which no decoded archive or property list can hold as a key) and whose
// value is the class chain; the other entries are its fields.
const PlistValue kObjectMarker = PlistValue::uid(0x4b534f42);  // "KSOB"

// Nesting of the value tree accepted by the archiver (the archive itself is flat).
constexpr int kMaxEncodeDepth = 256;

// Flattens one value tree. An object's UID is its index in objects_, and a parent takes its number
// before its children. For {"a": 5} the dictionary gets 1, "a" gets 2, 5 gets 3 and the
// NSDictionary class entry gets 4. One instance serves one root, since document() names UID 1 as
// the root.
class Encoder {
public:
    // Index 0 is the null object of the format, so the first real object gets 1. It is not entered
    // in strings_: a text "$null" in the data gets a number of its own.
    Encoder() { objects_.push_back(PlistValue("$null")); }

    // A null root is refused here because encode() would give it UID 0 and add no object, while
    // document() would still point to UID 1.
    bool encodeRoot(const PlistValue& root, QString& error) {
        if (root.isNull()) {
            error = "nothing to archive";
            return false;
        }
        uint64_t uid = 0;
        return encode(root, 0, uid, error);
    }

    PlistValue document() const {
        return PlistValue::dictionary({
            {"$version", PlistValue::integer(kArchiveVersion)},
            {"$archiver", PlistValue("NSKeyedArchiver")},
            {"$top", PlistValue::dictionary({{"root", PlistValue::uid(1)}})},
            {"$objects", PlistValue::array(objects_)},
        });
    }

private:
    PlistValue::Array objects_;
    QHash<QString, uint64_t> classes_;
    QHash<QString, uint64_t> strings_;
    std::unordered_map<int64_t, uint64_t> integers_;
    std::unordered_map<uint64_t, uint64_t> reals_;  // by bit pattern
    // 0 means not written yet, which is unambiguous because UID 0 is taken by "$null".
    uint64_t booleans_[2] = {0, 0};

    uint64_t append(const PlistValue& v) {
        objects_.push_back(v);
        return objects_.size() - 1;
    }
    // Claims the number with a null that the caller overwrites once the children are encoded.
    // After a failure the null stays in the list, but archive() then drops the whole encoder.
    uint64_t reserve() { return append(PlistValue()); }

    uint64_t classEntry(const QStringList& chain) {
        // One entry per distinct chain, shared by all its objects. The NUL between the names keeps
        // different chains apart: {"A", "B"} and {"AB"} would otherwise give the same key. The
        // chain must not be empty, as first() is taken below.
        const QString key = chain.join(QChar(0));
        auto it = classes_.constFind(key);
        if (it != classes_.constEnd()) return *it;
        PlistValue::Array names;
        for (const QString& c : chain) names.push_back(PlistValue(c));
        uint64_t uid = append(PlistValue::dictionary({
            {"$classes", PlistValue::array(std::move(names))},
            {"$classname", PlistValue(chain.first())},
        }));
        classes_.insert(key, uid);
        return uid;
    }
    uint64_t classEntry(const char* name) { return classEntry(QStringList{QString::fromLatin1(name), kNSObject}); }

    // Gives equal scalars one shared object. Each type has its own table, so integer 1, real 1.0
    // and true stay three objects and keep their types.
    uint64_t inlineScalar(const PlistValue& v) {
        switch (v.type()) {
            case PlistValue::Type::String: {
                const QString s = v.toString();
                auto it = strings_.constFind(s);
                if (it != strings_.constEnd()) return *it;
                uint64_t uid = append(v);
                strings_.insert(s, uid);
                return uid;
            }
            case PlistValue::Type::Integer: {
                auto [it, fresh] = integers_.try_emplace(v.toInt(), 0);
                if (fresh) it->second = append(v);
                return it->second;
            }
            case PlistValue::Type::Real: {
                double d = v.toReal();
                uint64_t bits = 0;
                // Keyed by bits, not by value: 0.0 and -0.0 compare equal but remain separate
                // objects, and a NaN, which never equals itself, can still be found again.
                std::memcpy(&bits, &d, sizeof bits);
                auto [it, fresh] = reals_.try_emplace(bits, 0);
                if (fresh) it->second = append(v);
                return it->second;
            }
            case PlistValue::Type::Boolean: {
                uint64_t& slot = booleans_[v.toBool() ? 1 : 0];
                if (!slot) slot = append(v);
                return slot;
            }
            default: return append(v);  // data: not shared
        }
    }

    bool encodeList(const PlistValue::Array& items, int depth, PlistValue::Array& uids, QString& error) {
        uids.reserve(items.size());
        for (const PlistValue& item : items) {
            // A null would become UID 0, which Decoder refuses as a list member, so it is stopped
            // while writing.
            if (item.isNull()) {
                error = "a collection cannot hold a null";
                return false;
            }
            uint64_t uid = 0;
            if (!encode(item, depth + 1, uid, error)) return false;
            uids.push_back(PlistValue::uid(uid));
        }
        return true;
    }

    bool encode(const PlistValue& v, int depth, uint64_t& uid, QString& error) {
        // The root is at depth 0, so 257 levels pass. The limit bounds the recursion, and with it
        // the stack.
        if (depth > kMaxEncodeDepth) {
            error = "nesting too deep";
            return false;
        }
        switch (v.type()) {
            case PlistValue::Type::Null: uid = 0; return true;
            // A UID in the input could not be told from the references that the encoder writes
            // itself. This also stops a marker-keyed dictionary that isObject() does not accept.
            case PlistValue::Type::Uid: error = "a UID cannot be archived"; return false;
            case PlistValue::Type::String:
            case PlistValue::Type::Integer:
            case PlistValue::Type::Real:
            case PlistValue::Type::Boolean:
            case PlistValue::Type::Data: uid = inlineScalar(v); return true;
            case PlistValue::Type::Date: {
                uid = reserve();
                // classEntry() may append to objects_ and move its storage. The assignment
                // evaluates its right side first, so objects_[uid] is looked up only afterwards; a
                // reference taken before the call could dangle. The other container cases depend
                // on the same order.
                objects_[uid] = PlistValue::dictionary({
                    {"NS.time", PlistValue::real(v.toDate())},
                    {"$class", PlistValue::uid(classEntry("NSDate"))},
                });
                return true;
            }
            case PlistValue::Type::Array:
            case PlistValue::Type::Set: {
                uid = reserve();
                PlistValue::Array uids;
                if (!encodeList(v.items(), depth, uids, error)) return false;
                objects_[uid] = PlistValue::dictionary({
                    {"NS.objects", PlistValue::array(std::move(uids))},
                    {"$class", PlistValue::uid(classEntry(v.isSet() ? "NSOrderedSet" : "NSArray"))},
                });
                return true;
            }
            case PlistValue::Type::Dictionary: {
                // Has to come before the plain dictionary path, which would try to encode the
                // marker key and fail on its UID.
                if (KeyedArchiver::isObject(v)) return encodeObject(v, depth, uid, error);
                uid = reserve();
                PlistValue::Array keys, values;
                keys.reserve(v.entries().size());
                values.reserve(v.entries().size());
                for (const auto& [k, item] : v.entries()) {
                    if (k.isNull() || item.isNull()) {
                        error = "a dictionary cannot hold a null";
                        return false;
                    }
                    // Keys and values go into two parallel lists: entry i of NS.keys belongs to
                    // entry i of NS.objects, and Decoder pairs them by position.
                    uint64_t ku = 0, vu = 0;
                    if (!encode(k, depth + 1, ku, error) || !encode(item, depth + 1, vu, error)) return false;
                    keys.push_back(PlistValue::uid(ku));
                    values.push_back(PlistValue::uid(vu));
                }
                objects_[uid] = PlistValue::dictionary({
                    {"NS.keys", PlistValue::array(std::move(keys))},
                    {"NS.objects", PlistValue::array(std::move(values))},
                    {"$class", PlistValue::uid(classEntry("NSDictionary"))},
                });
                return true;
            }
        }
        error = "unknown value";
        return false;
    }

    bool encodeObject(const PlistValue& v, int depth, uint64_t& uid, QString& error) {
        const QStringList chain = KeyedArchiver::objectClasses(v);
        uid = reserve();
        PlistValue out = PlistValue::dictionary(PlistValue::Dictionary{});
        for (const auto& [key, field] : KeyedArchiver::objectFields(v)) {
            // Fields share one dictionary with the "$class" entry added below, so names beginning
            // with "$" are kept for the format.
            if (!key.isString() || key.toString().startsWith('$')) {
                error = "an object field needs a plain text key";
                return false;
            }
            // Numbers and booleans stand directly in the object's dictionary; the other field
            // types become references. A null field is allowed here, unlike in a collection, and
            // becomes a reference to UID 0.
            if (field.isInteger() || field.isReal() || field.isBoolean()) {
                out.insert(key, field);
            } else {
                uint64_t fu = 0;
                if (!encode(field, depth + 1, fu, error)) return false;
                out.insert(key, PlistValue::uid(fu));
            }
        }
        out.insert(QStringLiteral("$class"), PlistValue::uid(classEntry(chain)));
        objects_[uid] = out;
        return true;
    }
};

// ---------------------------------------------------------------------------

class Decoder {
public:
    // The object list is held by reference and must outlive the decoder. memo_ gets one entry per
    // object and keeps that size, so references to its entries stay valid through the recursion.
    Decoder(const PlistValue::Array& objects, KeyedUnarchiver::Classes allowed, const KeyedUnarchiver::Limits& limits)
        : objects_(objects), allowed_(allowed), limits_(limits), memo_(objects.size()) {}

    bool decode(const PlistValue& ref, int depth, PlistValue& out, QString& error) {
        uint64_t size = 0;
        int height = 0;
        return decodeRef(ref, depth, out, size, height, error);
    }

private:
    // Keeps the result of each object, so one that is referred to many times is decoded once. Size
    // and height describe the tree with shared parts written out: an array of ten references to
    // one array of ten strings has size 1 + 10 * 11 = 111, though only a few objects are stored.
    struct Entry {
        uint8_t state = 0;  // 0 unseen, 1 being decoded, 2 done
        uint64_t size = 0;  // objects of the expanded tree
        int height = 0;     // levels of the expanded tree
        PlistValue value;
    };
    const PlistValue::Array& objects_;
    KeyedUnarchiver::Classes allowed_;
    KeyedUnarchiver::Limits limits_;
    std::vector<Entry> memo_;

    bool allowed(KeyedUnarchiver::Class c, const QString& name, QString& error) const {
        if (allowed_ & c) return true;
        error = QStringLiteral("class %1 is not allowed").arg(name);
        return false;
    }

    // Resolves one reference and reports the size and height of what it stands for, which the
    // caller adds to its own. A failure ends the whole decoding, so an entry left in state 1 is
    // not met again.
    bool decodeRef(const PlistValue& ref, int depth, PlistValue& out, uint64_t& size, int& height, QString& error) {
        if (!ref.isUid()) {
            error = "object reference expected";
            return false;
        }
        const uint64_t uid = ref.toUid();
        if (uid >= objects_.size()) {
            error = QStringLiteral("UID %1 out of range").arg(uid);
            return false;
        }
        if (uid == 0) {
            error = "null reference where an object is needed";
            return false;
        }
        Entry& e = memo_[uid];
        // State 1 means that this object is still being decoded further up the call chain, so it
        // contains itself. Without this test the recursion would run until the depth limit or,
        // with the memo, read an unfinished value.
        if (e.state == 1) {
            error = "reference cycle";
            return false;
        }
        if (e.state == 0) {
            if (depth > limits_.maxDepth) {
                error = "nesting too deep";
                return false;
            }
            e.state = 1;
            PlistValue value;
            // The object counts itself as one; decodeObject() adds its children. A scalar
            // therefore ends with size 1 and height 1.
            uint64_t objectSize = 1;
            int below = 0;
            if (!decodeObject(objects_[uid], depth, value, objectSize, below, error)) return false;
            Entry& done = memo_[uid];
            done.value = std::move(value);
            done.size = objectSize;
            done.height = below + 1;
            done.state = 2;
        }
        // Checks the deepest level that the object reaches from here. With a limit of 5, a tree of
        // height 3 fits at depth 3 (3 + 3 - 1 = 5) but not at depth 4, where it would reach 6.
        const Entry& done = memo_[uid];
        // A shared object may be met again deeper down than where it was decoded.
        if (depth + done.height - 1 > limits_.maxDepth) {
            error = "nesting too deep";
            return false;
        }
        out = done.value;
        size = done.size;
        height = done.height;
        return true;
    }

    // Follows a list of references, adding the decoded objects' sizes to size
    // and raising height to the tallest of them.
    bool decodeList(const PlistValue& list, int depth, PlistValue::Array& out, uint64_t& size, int& height,
                    QString& error) {
        if (!list.isArray()) {
            error = "reference list expected";
            return false;
        }
        out.reserve(list.items().size());
        for (const PlistValue& ref : list.items()) {
            PlistValue item;
            uint64_t itemSize = 0;
            int itemHeight = 0;
            if (!decodeRef(ref, depth + 1, item, itemSize, itemHeight, error)) return false;
            // Shared items are counted at each reference, and the limit is tested after each one,
            // so a small archive whose lists refer to each other repeatedly is stopped before the
            // copies pile up.
            size += itemSize;
            height = std::max(height, itemHeight);
            if (size > limits_.maxObjects) {
                error = "archive expands too far";
                return false;
            }
            out.push_back(std::move(item));
        }
        return true;
    }

    bool decodeObject(const PlistValue& obj, int depth, PlistValue& out, uint64_t& size, int& height,
                      QString& error) {
        // Scalars may stand in the object list as they are, and are still held to the class list
        // under their Foundation names. Everything else has to be a dictionary with a class
        // reference.
        switch (obj.type()) {
            case PlistValue::Type::String:
                if (!allowed(KeyedUnarchiver::String, "NSString", error)) return false;
                out = obj;
                return true;
            case PlistValue::Type::Integer:
            case PlistValue::Type::Real:
            case PlistValue::Type::Boolean:
                if (!allowed(KeyedUnarchiver::Number, "NSNumber", error)) return false;
                out = obj;
                return true;
            case PlistValue::Type::Data:
                if (!allowed(KeyedUnarchiver::Data, "NSData", error)) return false;
                out = obj;
                return true;
            case PlistValue::Type::Dictionary: break;
            default: error = "unexpected object in the archive"; return false;
        }

        const PlistValue* classRef = obj.find(u"$class");
        if (!classRef || !classRef->isUid() || classRef->toUid() == 0 || classRef->toUid() >= objects_.size()) {
            error = "object without a valid class reference";
            return false;
        }
        const PlistValue& classEntry = objects_[classRef->toUid()];
        const PlistValue* classNameValue = classEntry.find(u"$classname");
        if (!classEntry.isDictionary() || !classNameValue || !classNameValue->isString()) {
            error = "malformed class entry";
            return false;
        }
        // Only "$classname" decides how the object is read; the "$classes" chain is not consulted.
        // Each branch asks for permission before it touches the contents.
        const QString className = classNameValue->toString();

        if (className == "NSDictionary" || className == "NSMutableDictionary") {
            if (!allowed(KeyedUnarchiver::Dictionary, className, error)) return false;
            const PlistValue keyRefs = obj.value(u"NS.keys");
            const PlistValue valueRefs = obj.value(u"NS.objects");
            if (!keyRefs.isArray() || !valueRefs.isArray() || keyRefs.size() != valueRefs.size()) {
                error = "malformed dictionary";
                return false;
            }
            PlistValue::Array keys, values;
            // Both lists add to the same size and height. A dictionary with two text pairs has
            // size 1 + 2 + 2 = 5 and height 2.
            if (!decodeList(keyRefs, depth, keys, size, height, error) ||
                !decodeList(valueRefs, depth, values, size, height, error))
                return false;
            PlistValue dict = PlistValue::dictionary(PlistValue::Dictionary{});
            for (size_t i = 0; i < keys.size(); ++i) dict.insert(keys[i], values[i]);
            out = std::move(dict);
            return true;
        }
        if (className == "NSArray" || className == "NSMutableArray" || className == "NSOrderedSet" ||
            className == "NSMutableOrderedSet") {
            const bool ordered = className.endsWith("OrderedSet");
            if (!allowed(ordered ? KeyedUnarchiver::OrderedSet : KeyedUnarchiver::Array, className, error))
                return false;
            PlistValue::Array items;
            if (!decodeList(obj.value(u"NS.objects"), depth, items, size, height, error)) return false;
            // An ordered set becomes a set value, which Encoder writes as NSOrderedSet again.
            // Mutable classes lose that distinction and come back under the immutable name when
            // archived.
            out = ordered ? PlistValue::set(std::move(items)) : PlistValue::array(std::move(items));
            return true;
        }
        // The object form of a text. Encoder itself writes plain strings, which the scalar cases
        // above accept.
        if (className == "NSString" || className == "NSMutableString") {
            if (!allowed(KeyedUnarchiver::String, className, error)) return false;
            const PlistValue s = obj.value(u"NS.string");
            if (!s.isString()) {
                error = "malformed string object";
                return false;
            }
            out = s;
            return true;
        }
        if (className == "NSData" || className == "NSMutableData") {
            if (!allowed(KeyedUnarchiver::Data, className, error)) return false;
            const PlistValue d = obj.value(u"NS.data");
            if (!d.isData()) {
                error = "malformed data object";
                return false;
            }
            out = d;
            return true;
        }
        if (className == "NSDate") {
            if (!allowed(KeyedUnarchiver::Date, className, error)) return false;
            const PlistValue t = obj.value(u"NS.time");
            if (!t.isReal() && !t.isInteger()) {
                error = "malformed date object";
                return false;
            }
            out = PlistValue::date(t.toReal());
            return true;
        }
        // Application classes made with KeyedArchiver::object() end here too: they can be written
        // but not read back by this decoder.
        error = QStringLiteral("class %1 is not allowed").arg(className);
        return false;
    }
};

}  // namespace

QByteArray KeyedArchiver::archive(const PlistValue& root, QString* error) {
    // A new encoder for each call, since the root has to receive UID 1. On failure the result is
    // empty, and *error is written only then.
    Encoder enc;
    QString err;
    if (!enc.encodeRoot(root, err)) {
        if (error) *error = err;
        return {};
    }
    QByteArray bytes = plist::toBinary(enc.document());
    if (bytes.isEmpty() && error) *error = "property-list writer failed";
    return bytes;
}

namespace {

// The data values of a flat dictionary in order, and the dictionary with
// them emptied; false when the message is not flat (or is an object).
bool splitData(const PlistValue& message, PlistValue& shape, std::vector<QByteArray>& data) {
    // Flat means scalars and data only. The data values are collected in entry order, and their
    // position there is the slot number used by learn() and archive() below.
    if (!message.isDictionary() || KeyedArchiver::isObject(message)) return false;
    PlistValue::Dictionary entries;
    entries.reserve(message.entries().size());
    for (const auto& [k, v] : message.entries()) {
        switch (v.type()) {
            case PlistValue::Type::String:
            case PlistValue::Type::Integer:
            case PlistValue::Type::Real:
            case PlistValue::Type::Boolean: entries.emplace_back(k, v); break;
            case PlistValue::Type::Data:
                data.push_back(v.toData());
                // The empty data value keeps the place and type of the entry, so messages that
                // differ only in their data bytes or lengths give equal shapes.
                entries.emplace_back(k, PlistValue::data(QByteArray()));
                break;
            // Nested values, dates and nulls send the message to KeyedArchiver::archive(), which
            // also reports the error where one is due.
            default: return false;
        }
    }
    shape = PlistValue::dictionary(std::move(entries));
    return true;
}

// Bytes that stand in for data value `slot` while a shape is archived: a
// sequence no text, number or header of the archive reproduces.
QByteArray placeholder(size_t slot, qsizetype size) {
    QByteArray b(size, Qt::Uninitialized);
    // The bytes depend on the slot alone, so asking twice for one slot gives the same sequence.
    // learn() uses this to make two data values equal on purpose.
    uint32_t x = 0x9e3779b9u * uint32_t(slot + 1) ^ 0xa5a5f00du;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x >> 24);
    }
    return b;
}

}  // namespace

namespace {

uint64_t readBigEndian(const char* p, int n) {
    uint64_t v = 0;
    // The cast to an unsigned byte matters: a negative char would be sign-extended and set all the
    // higher bits. The bytes 01 2c give 300.
    for (int i = 0; i < n; ++i) v = (v << 8) | uint8_t(p[i]);
    return v;
}

void appendBigEndian(QByteArray& out, uint64_t v, int n) {
    // Writes only the low n bytes, so the caller has to choose a width that holds the value: 300
    // with n = 2 gives 01 2c, with n = 1 it would give 2c.
    for (int i = n - 1; i >= 0; --i) out.append(char(uint8_t(v >> (8 * i))));
}

// Bytes an unsigned number takes in a binary property list (1, 2, 4 or 8).
int neededBytes(uint64_t v) {
    if (v < (uint64_t(1) << 8)) return 1;
    if (v < (uint64_t(1) << 16)) return 2;
    if (v < (uint64_t(1) << 32)) return 4;
    return 8;
}

// A data object: its marker with the length inline, or followed by the
// length as an integer object, then the bytes.
void appendDataObject(QByteArray& out, const QByteArray& data) {
    const uint64_t n = uint64_t(data.size());
    // Lengths up to 14 fit in the low half of the marker: 14 bytes start with 4e. The value 15
    // there says that an integer object follows, so 64 bytes start with 4f 10 40 and 300 bytes
    // with 4f 11 01 2c. The longest such prefix is 1 + 1 + 8 = 10 bytes.
    if (n < 15) {
        out.append(char(0x40 | n));
    } else {
        out.append(char(0x4f));
        const int w = neededBytes(n);
        out.append(char(0x10 | (w == 1 ? 0 : w == 2 ? 1 : w == 4 ? 2 : 3)));
        appendBigEndian(out, n, w);
    }
    out.append(data);
}

}  // namespace

bool PatchingArchiver::learn(const PlistValue& message, Shape& shape) {
    // Archived once with distinct stand-in data of one size; then taken apart
    // into its objects (written in order of their numbers), the data objects
    // found by their stand-in bytes.
    constexpr qsizetype kStandIn = 64;
    constexpr int kHeader = 8, kTrailer = 32;
    auto archiveWith = [&](bool equalAsGiven, std::vector<QByteArray>& stand) {
        stand.clear();
        for (size_t i = 0; i < shape.sameAs.size(); ++i)
            stand.push_back(placeholder(equalAsGiven ? size_t(shape.sameAs[i]) : i, kStandIn));
        PlistValue::Dictionary entries;
        size_t slot = 0;
        for (const auto& [k, v] : message.entries())
            entries.emplace_back(k, v.type() == PlistValue::Type::Data ? PlistValue::data(stand[slot++]) : v);
        return KeyedArchiver::archive(PlistValue::dictionary(std::move(entries)));
    };
    std::vector<QByteArray> stand;
    const QByteArray a = archiveWith(false, stand);
    if (a.size() < kHeader + kTrailer || !a.startsWith("bplist00")) return false;
    // Equal data values: the layout holds only when the writer keeps each
    // copy (the same number of objects as with distinct values).
    bool anyEqual = false;
    // An entry that differs from its own index marks a repeated value: for data A, B, A the list
    // is 0, 1, 0.
    for (size_t i = 0; i < shape.sameAs.size(); ++i) anyEqual = anyEqual || shape.sameAs[i] != int(i);
    if (anyEqual) {
        std::vector<QByteArray> equalStand;
        const QByteArray e = archiveWith(true, equalStand);
        // Compares the eight-byte object counts in the two trailers. If the writer merges equal
        // values, the second archive has fewer objects and a template with separate copies would
        // not match it.
        if (e.size() < kTrailer ||
            std::memcmp(e.constData() + e.size() - kTrailer + 8, a.constData() + a.size() - kTrailer + 8, 8) != 0)
            return false;  // the object counts differ
    }
    const char* t = a.constData() + a.size() - kTrailer;
    const int offsetSize = uint8_t(t[6]);
    const uint64_t count = readBigEndian(t + 8, 8);
    const uint64_t tableAt = readBigEndian(t + 24, 8);
    // The offset table and the trailer must end exactly at the end of the bytes. A result laid out
    // in another way is not used as a template, and the caller then archives in full.
    if (offsetSize < 1 || offsetSize > 8 || count == 0 || count > 4096 ||
        tableAt + count * uint64_t(offsetSize) + kTrailer != uint64_t(a.size()))
        return false;
    // One more entry than there are objects: the last is the table's position, so each object ends
    // where the next entry begins.
    std::vector<uint64_t> offsets;
    for (uint64_t i = 0; i <= count; ++i)
        offsets.push_back(i < count ? readBigEndian(a.constData() + tableAt + i * uint64_t(offsetSize), offsetSize)
                                    : tableAt);
    // Strictly rising offsets from the header up to the table also mean that each slice cut below
    // lies within the archive and is not empty.
    for (uint64_t i = 0; i < count; ++i)
        if (offsets[i] < kHeader || offsets[i] >= offsets[i + 1]) return false;  // not in order
    shape.objects.clear();
    shape.dataSlot.assign(count, -1);
    for (uint64_t i = 0; i < count; ++i)
        shape.objects.push_back(a.mid(qsizetype(offsets[i]), qsizetype(offsets[i + 1] - offsets[i])));
    for (size_t j = 0; j < stand.size(); ++j) {
        QByteArray expected;
        appendDataObject(expected, stand[j]);
        int found = 0;
        for (uint64_t i = 0; i < count; ++i)
            if (shape.objects[i] == expected) {
                shape.dataSlot[i] = int(j);
                ++found;
            }
        if (found != 1) return false;
    }
    // These values survive a change of the data lengths. Objects in a binary property list refer
    // to each other by object number, not by byte position, so the copied pieces stay valid while
    // the count and order are unchanged; only the offsets are computed anew.
    shape.trailerHead = QByteArray(t, 6);
    shape.refSize = uint8_t(t[7]);
    shape.top = readBigEndian(t + 16, 8);
    return true;
}

// Uses sameAs_ and offsets_ as scratch space and may change shapes_, so one archiver must not
// serve two threads at once. *error is written only through the fallback to
// KeyedArchiver::archive(), which can be taken for a message that is not flat, holds no data or
// cannot be learned.
QByteArray PatchingArchiver::archive(const PlistValue& message, QString* error) {
    PlistValue shapeKey;
    std::vector<QByteArray> data;
    data.reserve(2);
    if (!splitData(message, shapeKey, data) || data.empty()) return KeyedArchiver::archive(message, error);
    // Equal data values are written once by the property-list writer: which
    // values equal an earlier one is part of the shape.
    sameAs_.resize(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        // Each value points to the first one equal to it, or to itself, so the same pattern of
        // repeats gives the same list whatever the bytes are.
        sameAs_[i] = int(i);
        for (size_t j = 0; j < i; ++j)
            if (data[j] == data[i]) {
                sameAs_[i] = int(j);
                break;
            }
    }
    auto matches = [&](const Shape& s) {
        // The scalar values are part of the key as well, because their bytes are copied from the
        // template. A message with a field that changes each time therefore needs a new shape each
        // time and gains nothing from the cache.
        return s.sameAs == sameAs_ && s.key.entries() == shapeKey.entries();  // in order: the order is the layout
    };
    auto it = std::find_if(shapes_.begin(), shapes_.end(), matches);
    if (it == shapes_.end()) {
        Shape shape;
        shape.key = shapeKey;
        shape.sameAs = sameAs_;
        if (!learn(message, shape)) return KeyedArchiver::archive(message, error);
        // Drops the shape learned longest ago, even if it was used just now. Erasing and appending
        // invalidate the iterator, so it is set again below.
        if (shapes_.size() >= kMaxShapes) shapes_.erase(shapes_.begin());
        shapes_.push_back(std::move(shape));
        it = shapes_.end() - 1;
    }
    // The objects in order with the new data, then the offset table (its
    // entries as wide as the table's own offset needs) and the trailer.
    const Shape& s = *it;
    // An upper estimate for one allocation: header and trailer, up to 10 bytes before each data
    // value, and 8 bytes per offset.
    qsizetype total = 8 + 32;
    for (size_t i = 0; i < s.objects.size(); ++i)
        total += s.dataSlot[i] >= 0 ? data[size_t(s.dataSlot[i])].size() + 10 : s.objects[i].size();
    QByteArray out;
    out.reserve(total + qsizetype(s.objects.size()) * 8);
    out.append("bplist00", 8);
    offsets_.resize(s.objects.size());
    for (size_t i = 0; i < s.objects.size(); ++i) {
        // Taken before the object is appended, so it is the position of the object's marker byte.
        offsets_[i] = uint64_t(out.size());
        if (s.dataSlot[i] >= 0)
            appendDataObject(out, data[size_t(s.dataSlot[i])]);
        else
            out.append(s.objects[i]);
    }
    const uint64_t tableAt = uint64_t(out.size());
    // The writer packs offsets in 1, 2, 3, 4 or 8 bytes.
    const int packed = tableAt < (uint64_t(1) << 24) && tableAt >= (uint64_t(1) << 16) ? 3 : neededBytes(tableAt);
    for (uint64_t o : offsets_) appendBigEndian(out, o, packed);
    // The parts add up to the 32 trailer bytes: 6 kept, 1 offset width, 1 reference width, then
    // object count, top object and table position with 8 each.
    out.append(s.trailerHead);
    out.append(char(packed));
    out.append(char(s.refSize));
    appendBigEndian(out, s.objects.size(), 8);
    appendBigEndian(out, s.top, 8);
    appendBigEndian(out, tableAt, 8);
    return out;
}

PlistValue KeyedArchiver::object(const QString& className, PlistValue::Dictionary fields,
                                 const QStringList& superclasses) {
    PlistValue::Array chain;
    chain.push_back(PlistValue(className));
    for (const QString& s : superclasses) chain.push_back(PlistValue(s));
    chain.push_back(PlistValue(kNSObject));
    PlistValue::Dictionary entries;
    entries.reserve(fields.size() + 1);
    // The marker has to stay the first entry, as isObject() looks only there. The chain runs from
    // the class itself through the given superclasses to NSObject, which is added here and should
    // not be passed in.
    entries.emplace_back(kObjectMarker, PlistValue::array(std::move(chain)));
    for (auto& f : fields) entries.push_back(std::move(f));
    return PlistValue::dictionary(std::move(entries));
}

bool KeyedArchiver::isObject(const PlistValue& v) {
    const auto& e = v.entries();
    // The test for a non-empty chain is what lets Encoder::classEntry() take the first name
    // without checking.
    return !e.empty() && e.front().first == kObjectMarker && e.front().second.isArray() &&
           e.front().second.size() > 0;
}

QStringList KeyedArchiver::objectClasses(const PlistValue& v) {
    QStringList out;
    if (!isObject(v)) return out;
    for (const PlistValue& c : v.entries().front().second.items()) out << c.toString();
    return out;
}

PlistValue::Dictionary KeyedArchiver::objectFields(const PlistValue& v) {
    if (!isObject(v)) return {};
    const auto& e = v.entries();
    // Skips the marker entry and returns the fields as a copy in their original order.
    return PlistValue::Dictionary(e.begin() + 1, e.end());
}

// Runs from cheap checks to costly ones and returns nothing at the first failure. The class list
// applies to the objects reached from the root; an entry that nothing refers to is not decoded and
// so not checked against it.
std::optional<PlistValue> KeyedUnarchiver::unarchive(const QByteArray& bytes, Classes allowed, QString* error,
                                                     const Limits& limits) {
    auto fail = [&](const QString& why) -> std::optional<PlistValue> {
        if (error) *error = why;
        return std::nullopt;
    };
    QString err;
    // An archive is shallow (object graphs are flat lists of references), and
    // its writers share only scalars, so a document expands to at most about
    // one node per byte. Checked tightly before libplist builds anything.
    plist::BinaryLimits shape;
    // Eight levels are enough for deep values too, since nesting is expressed by references: the
    // document, its object list, one object, its reference list and a reference make five. For the
    // node limit below, 500 bytes with maxObjects at 1000 give min(564, 3024) = 564.
    shape.maxDepth = 8;
    // Nor can it hold many more nodes than the objects it may decode to: two
    // per object (the object and a reference to it), plus the class entries.
    shape.maxNodes = std::min<uint64_t>(static_cast<uint64_t>(bytes.size()) + 64, 2 * limits.maxObjects + 1024);
    // libplist copies a shared object once per reference: a short archive
    // referring to one large text or data object many times would expand
    // far beyond its own size.
    shape.maxBytes = limits.maxBytes;
    // Has to stay ahead of plist::parse(), which builds the whole document in memory.
    if (!plist::checkBinary(bytes, shape, &err)) return fail(err);
    std::optional<PlistValue> doc = plist::parse(bytes, &err);
    if (!doc) return fail(err);
    if (!doc->isDictionary()) return fail("archive is not a dictionary");
    if (doc->value(u"$archiver").toString() != "NSKeyedArchiver") return fail("not a keyed archive");
    const PlistValue version = doc->value(u"$version");
    // Older versions pass; only a newer one or a value that is not an integer is refused.
    if (!version.isInteger() || version.toInt() > kArchiveVersion) return fail("unsupported archive version");
    const PlistValue objects = doc->value(u"$objects");
    if (!objects.isArray() || objects.size() == 0) return fail("archive has no objects");
    const PlistValue top = doc->value(u"$top");
    const PlistValue* root = top.find(u"root");
    if (!root) return fail("archive has no root");
    // The decoder refers to this list, so objects has to live until decode() returns. The root
    // starts at depth 0, so a maxDepth of n permits n + 1 levels.
    Decoder dec(objects.items(), allowed, limits);
    PlistValue out;
    if (!dec.decode(*root, 0, out, err)) return fail(err);
    return out;
}

}  // namespace ks
