/*
 * Implements a property-list value: one variant that holds a scalar directly and an array, set or
 * dictionary through a shared pointer. Copying a value therefore shares its container, and the
 * mutable accessors detach it first when someone else holds it too. Reads of the wrong type return
 * a fallback or an empty container instead of failing, and edits of a scalar go to a throwaway
 * object. Dictionaries keep insertion order and, once large, look keys up through a hash index,
 * which relies on hash() agreeing with operator==.
 */
#include "platform/PlistValue.h"

#include <QStringList>

#include <QHash>

#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

namespace ks {

namespace {
const PlistValue::Array kEmptyArray;
const PlistValue::Dictionary kEmptyDictionary;
const PlistValue kNull;

// Dictionaries up to this many entries are searched entry by entry (cheaper
// than an index at that size); larger ones are indexed by key.
constexpr size_t kIndexFrom = 16;

// Combines two hashes so that their order matters; hash() mostly passes a small type tag first, so
// integer 1 and boolean true start from different seeds.
size_t mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }
// Used for string values and for plain text lookups alike, so a key can be found in the index
// without building a PlistValue from it.
size_t textHash(QStringView s) { return mix(4, qHash(s)); }
size_t realHash(double d) {
    // NaNs can differ in their bits, yet operator== treats two NaN reals as equal, so they need
    // one shared hash.
    if (std::isnan(d)) return 0x7ff8;
    if (d == 0) d = 0;  // -0.0 equals 0.0
    return std::hash<double>{}(d);
}
}  // namespace

struct PlistValue::DictStore {
    Dictionary entries;
    // Key hash to positions in entries; kept only from kIndexFrom entries on.
    std::unordered_multimap<size_t, uint32_t> index;
    // Once set it stays set, even when removals bring the size back to kIndexFrom or below; from
    // then on inserts and removals keep the index in step.
    bool indexed = false;

    // Takes the entries as they come, repeated keys included; lookups then see only the first of
    // them.
    explicit DictStore(Dictionary e) : entries(std::move(e)) {
        if (entries.size() > kIndexFrom) buildIndex();
    }

    void buildIndex() {
        index.clear();
        index.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].first.hash(), static_cast<uint32_t>(i));
        indexed = true;
    }

    // Position of the first entry whose key matches, or -1.
    template <typename Match>
    int64_t position(size_t hash, Match matches) const {
        if (!indexed) {
            for (size_t i = 0; i < entries.size(); ++i)
                if (matches(entries[i].first)) return static_cast<int64_t>(i);
            return -1;
        }
        // Equal hashes come back from the multimap in no useful order, so the lowest matching
        // position wins. With the same key at 3 and 20 the answer is 3, as in the linear search.
        int64_t best = -1;
        auto [b, e] = index.equal_range(hash);
        for (auto it = b; it != e; ++it) {
            const int64_t pos = it->second;
            if ((best < 0 || pos < best) && matches(entries[static_cast<size_t>(pos)].first)) best = pos;
        }
        return best;
    }
    int64_t position(const PlistValue& key) const {
        return position(key.hash(), [&](const PlistValue& k) { return k == key; });
    }
    int64_t position(QStringView key) const {
        return position(textHash(key), [&](const PlistValue& k) {
            auto s = std::get_if<QString>(&k.v_);
            return s && *s == key;
        });
    }

    // Overwrites the first entry with an equal key in place, so it keeps its position, or else
    // appends. The 17th entry triggers buildIndex(), which already covers the new entry; later
    // ones are added to the index singly.
    void insert(const PlistValue& key, const PlistValue& v) {
        const size_t h = key.hash();
        const int64_t pos = position(h, [&](const PlistValue& k) { return k == key; });
        if (pos >= 0) {
            entries[static_cast<size_t>(pos)].second = v;
            return;
        }
        entries.emplace_back(key, v);
        if (indexed)
            index.emplace(h, static_cast<uint32_t>(entries.size() - 1));
        else if (entries.size() > kIndexFrom)
            buildIndex();
    }

    bool remove(QStringView key) {
        const int64_t pos = position(key);
        if (pos < 0) return false;
        entries.erase(entries.begin() + pos);
        if (indexed) buildIndex();  // later positions moved
        return true;
    }
};

PlistValue PlistValue::boolean(bool b) {
    PlistValue p;
    p.v_ = b;
    return p;
}
PlistValue PlistValue::integer(int64_t i) {
    PlistValue p;
    p.v_ = i;
    return p;
}
PlistValue PlistValue::real(double d) {
    PlistValue p;
    p.v_ = d;
    return p;
}
PlistValue PlistValue::string(const QString& s) {
    PlistValue p;
    p.v_ = s;
    return p;
}
PlistValue PlistValue::data(const QByteArray& d) {
    PlistValue p;
    p.v_ = d;
    return p;
}
PlistValue PlistValue::date(double secondsSince2001) {
    PlistValue p;
    p.v_ = DateTag{secondsSince2001};
    return p;
}
PlistValue PlistValue::uid(uint64_t u) {
    PlistValue p;
    p.v_ = UidTag{u};
    return p;
}
PlistValue PlistValue::array(Array items) {
    PlistValue p;
    p.v_ = std::make_shared<Array>(std::move(items));
    return p;
}
PlistValue PlistValue::set(Array items) {
    PlistValue p;
    p.v_ = std::make_shared<SetTag>(SetTag{std::move(items)});
    return p;
}
PlistValue PlistValue::dictionary(Dictionary entries) {
    PlistValue p;
    p.v_ = std::make_shared<DictStore>(std::move(entries));
    return p;
}
// Goes through insert(), so a repeated key keeps its first position and its last value, whereas
// the overload above stores repeated entries as given.
PlistValue PlistValue::dictionary(std::initializer_list<std::pair<const char*, PlistValue>> entries) {
    PlistValue p = dictionary(Dictionary{});
    for (const auto& [k, v] : entries) p.insert(QString::fromUtf8(k), v);
    return p;
}

PlistValue::Type PlistValue::type() const {
    // The numbers are the positions of the alternatives in the variant; reordering those without
    // this switch would mislabel values.
    switch (v_.index()) {
        case 0: return Type::Null;
        case 1: return Type::Boolean;
        case 2: return Type::Integer;
        case 3: return Type::Real;
        case 4: return Type::String;
        case 5: return Type::Data;
        case 6: return Type::Date;
        case 7: return Type::Uid;
        case 8: return Type::Array;
        case 9: return Type::Set;
        default: return Type::Dictionary;
    }
}

// Numbers are true when nonzero, and NaN is false; text and other types give the fallback, so the
// string "true" is not parsed.
bool PlistValue::toBool(bool fallback) const {
    if (auto b = std::get_if<bool>(&v_)) return *b;
    if (auto i = std::get_if<int64_t>(&v_)) return *i != 0;
    if (auto d = std::get_if<double>(&v_)) return *d != 0.0 && !std::isnan(*d);
    return fallback;
}

int64_t PlistValue::toInt(int64_t fallback) const {
    if (auto i = std::get_if<int64_t>(&v_)) return *i;
    if (auto b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (auto d = std::get_if<double>(&v_)) {
        if (std::isnan(*d)) return fallback;
        // The bound is 2^63, as int64_t's maximum has no exact double. Casting a value outside the
        // range is undefined, so such values are clamped; those inside are truncated toward zero,
        // -2.7 to -2.
        if (*d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
        if (*d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(*d);
    }
    return fallback;
}

double PlistValue::toReal(double fallback) const {
    if (auto d = std::get_if<double>(&v_)) return *d;
    if (auto i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
    if (auto b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
    return fallback;
}

QString PlistValue::toString(const QString& fallback) const {
    if (auto s = std::get_if<QString>(&v_)) return *s;
    return fallback;
}

QByteArray PlistValue::toData() const {
    if (auto d = std::get_if<QByteArray>(&v_)) return *d;
    return {};
}

double PlistValue::toDate(double fallback) const {
    if (auto d = std::get_if<DateTag>(&v_)) return d->seconds;
    return fallback;
}

uint64_t PlistValue::toUid() const {
    if (auto u = std::get_if<UidTag>(&v_)) return u->value;
    return 0;
}

const PlistValue::Array& PlistValue::items() const {
    if (auto a = std::get_if<std::shared_ptr<Array>>(&v_)) return **a;
    if (auto s = std::get_if<std::shared_ptr<SetTag>>(&v_)) return (*s)->items;
    return kEmptyArray;
}

int PlistValue::size() const {
    if (isDictionary()) return static_cast<int>(entries().size());
    return static_cast<int>(items().size());
}

// A dictionary has a size() but no items(), so at() gives null for it at any index, just as it
// does for an index out of range.
const PlistValue& PlistValue::at(int i) const {
    const Array& a = items();
    if (i < 0 || static_cast<size_t>(i) >= a.size()) return kNull;
    return a[static_cast<size_t>(i)];
}

// Gives a list that this value alone owns. Null turns into an empty array; a container held by
// others is copied first, one level deep, so nested containers stay shared until they are edited
// themselves.
PlistValue::Array& PlistValue::mutableItems() {
    if (isNull()) v_ = std::make_shared<Array>();
    if (auto a = std::get_if<std::shared_ptr<Array>>(&v_)) {
        if (a->use_count() > 1) *a = std::make_shared<Array>(**a);
        return **a;
    }
    if (auto s = std::get_if<std::shared_ptr<SetTag>>(&v_)) {
        if (s->use_count() > 1) *s = std::make_shared<SetTag>(**s);
        return (*s)->items;
    }
    static thread_local Array scratch;  // appending to a scalar does nothing
    scratch.clear();
    return scratch;
}

void PlistValue::append(const PlistValue& v) { mutableItems().push_back(v); }

const PlistValue::Dictionary& PlistValue::entries() const {
    if (auto d = std::get_if<std::shared_ptr<DictStore>>(&v_)) return (*d)->entries;
    return kEmptyDictionary;
}

// The dictionary counterpart of mutableItems(); the copy takes the index along, whose positions
// hold for the copied entries too.
PlistValue::DictStore& PlistValue::mutableDict() {
    if (isNull()) v_ = std::make_shared<DictStore>(Dictionary{});
    if (auto d = std::get_if<std::shared_ptr<DictStore>>(&v_)) {
        if (d->use_count() > 1) *d = std::make_shared<DictStore>(**d);
        return **d;
    }
    static thread_local DictStore scratch{Dictionary{}};  // inserting into a scalar does nothing
    scratch = DictStore{Dictionary{}};
    return scratch;
}

// The pointer leads into the dictionary's storage, so an insert or remove may invalidate it;
// value() returns a copy instead.
const PlistValue* PlistValue::find(QStringView key) const {
    auto d = std::get_if<std::shared_ptr<DictStore>>(&v_);
    if (!d) return nullptr;
    const int64_t pos = (*d)->position(key);
    return pos < 0 ? nullptr : &(*d)->entries[static_cast<size_t>(pos)].second;
}

const PlistValue* PlistValue::find(const PlistValue& key) const {
    auto d = std::get_if<std::shared_ptr<DictStore>>(&v_);
    if (!d) return nullptr;
    const int64_t pos = (*d)->position(key);
    return pos < 0 ? nullptr : &(*d)->entries[static_cast<size_t>(pos)].second;
}

PlistValue PlistValue::value(QStringView key) const {
    const PlistValue* p = find(key);
    return p ? *p : PlistValue();
}

void PlistValue::insert(const QString& key, const PlistValue& v) { insert(PlistValue(key), v); }

void PlistValue::insert(const PlistValue& key, const PlistValue& v) {
    // The key and the value may live inside this very dictionary: copied
    // (cheaply) before it may be copied or grow.
    const PlistValue k = key, value = v;
    // Inserting a dictionary into itself stores its earlier contents: the copy above raises the
    // use count, so mutableDict() detaches and no pointer cycle forms.
    mutableDict().insert(k, value);
}

bool PlistValue::remove(QStringView key) {
    // Looked up first because mutableDict() would copy shared storage, or turn null into a
    // dictionary, even when there is nothing to remove.
    if (!isDictionary() || !find(key)) return false;
    return mutableDict().remove(key);
}

QStringList PlistValue::keys() const {
    QStringList out;
    for (const auto& [k, v] : entries())
        if (k.isString()) out << k.toString();
    return out;
}

bool PlistValue::operator==(const PlistValue& o) const {
    // No conversion between types: integer 1 and real 1.0 are different values, and different
    // dictionary keys.
    if (v_.index() != o.v_.index()) return false;
    switch (type()) {
        case Type::Array: return items() == o.items();
        case Type::Set: return items() == o.items();
        case Type::Dictionary: {
            const Dictionary& a = entries();
            const Dictionary& b = o.entries();
            if (a.size() != b.size()) return false;
            // With equal sizes, each key of one side is looked up in the other, so {a: 1, b: 2}
            // equals {b: 2, a: 1}.
            for (const auto& [k, v] : a) {
                const PlistValue* ov = o.find(k);
                if (!ov || !(*ov == v)) return false;
            }
            return true;
        }
        case Type::Real: {
            double x = std::get<double>(v_), y = std::get<double>(o.v_);
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        default: return v_ == o.v_;
    }
}

// Must give equal hashes for values that operator== calls equal, or indexed dictionaries miss keys
// that small ones find. Containers are hashed through their whole contents on each call; nothing
// is cached.
size_t PlistValue::hash() const {
    switch (type()) {
        case Type::Null: return 0;
        case Type::Boolean: return mix(1, std::get<bool>(v_) ? 1 : 0);
        case Type::Integer: return mix(2, std::hash<int64_t>{}(std::get<int64_t>(v_)));
        case Type::Real: return mix(3, realHash(std::get<double>(v_)));
        case Type::String: return textHash(std::get<QString>(v_));
        case Type::Data: return mix(5, qHash(std::get<QByteArray>(v_)));
        case Type::Date: return mix(6, realHash(std::get<DateTag>(v_).seconds));
        case Type::Uid: return mix(7, std::hash<uint64_t>{}(std::get<UidTag>(v_).value));
        case Type::Array:
        case Type::Set: {
            size_t h = isSet() ? 9 : 8;
            for (const auto& item : items()) h = mix(h, item.hash());
            return h;
        }
        case Type::Dictionary: {
            // Entry order does not count for equality, so not for the hash either.
            size_t sum = 0;
            for (const auto& [k, v] : entries()) sum += mix(k.hash(), v.hash());
            return mix(10, sum);
        }
    }
    return 0;
}

QString PlistValue::debugString() const {
    switch (type()) {
        case Type::Null: return "null";
        case Type::Boolean: return toBool() ? "true" : "false";
        case Type::Integer: return QString::number(toInt());
        // 17 significant digits are enough to tell any two different doubles apart.
        case Type::Real: return QString::number(toReal(), 'g', 17);
        case Type::String: return '"' + toString() + '"';
        case Type::Data: return "<" + toData().toHex() + ">";
        case Type::Date: return "date(" + QString::number(toDate(), 'f', 3) + ")";
        case Type::Uid: return "uid(" + QString::number(toUid()) + ")";
        case Type::Array:
        case Type::Set: {
            QStringList parts;
            for (const auto& v : items()) parts << v.debugString();
            return (isSet() ? "set(" : "[") + parts.join(", ") + (isSet() ? ")" : "]");
        }
        case Type::Dictionary: {
            QStringList parts;
            for (const auto& [k, v] : entries()) parts << k.debugString() + ": " + v.debugString();
            return "{" + parts.join(", ") + "}";
        }
    }
    return {};
}

}  // namespace ks
