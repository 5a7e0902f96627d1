#pragma once
// A property-list value: every property-list type (boolean, signed 64-bit
// integer, real, text, data, date, array, dictionary) plus what keyed archives
// carry (UIDs, ordered sets, dictionaries whose keys are not text).
// Containers are shared and copied on write, so copies are cheap.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace ks {

class PlistValue {
public:
    enum class Type { Null, Boolean, Integer, Real, String, Data, Date, Uid, Array, Set, Dictionary };

    using Array = std::vector<PlistValue>;
    // Insertion-ordered; keys are usually text but may be any value. Inside a
    // value, a dictionary of more than a few entries is also indexed by key, so
    // that finding and inserting do not search the entries one by one.
    using Dictionary = std::vector<std::pair<PlistValue, PlistValue>>;

    PlistValue() = default;
    // Text is the common case; the other kinds use the named makers below.
    PlistValue(const QString& s) : v_(s) {}
    PlistValue(const char* s) : v_(QString::fromUtf8(s)) {}

    static PlistValue boolean(bool b);
    static PlistValue integer(int64_t i);
    static PlistValue real(double d);
    static PlistValue string(const QString& s);
    static PlistValue data(const QByteArray& d);
    // Seconds since 2001-01-01 00:00:00 UTC.
    static PlistValue date(double secondsSince2001);
    static PlistValue uid(uint64_t u);
    static PlistValue array(Array items = {});
    static PlistValue set(Array items = {});
    static PlistValue dictionary(Dictionary entries = {});
    // A dictionary built from text keys, in the order given.
    static PlistValue dictionary(std::initializer_list<std::pair<const char*, PlistValue>> entries);

    Type type() const;
    bool isNull() const { return type() == Type::Null; }
    bool isBoolean() const { return type() == Type::Boolean; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isInteger() || isReal() || isBoolean(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isUid() const { return type() == Type::Uid; }
    bool isArray() const { return type() == Type::Array; }
    bool isSet() const { return type() == Type::Set; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Loose readers: numbers of any kind convert to each other (booleans and
    // integers travel as numbers); anything else gives the fallback.
    bool toBool(bool fallback = false) const;
    int64_t toInt(int64_t fallback = 0) const;  // reals truncate and saturate; NaN gives fallback
    double toReal(double fallback = 0.0) const;
    QString toString(const QString& fallback = {}) const;  // text only
    QByteArray toData() const;                              // data only
    double toDate(double fallback = 0.0) const;
    uint64_t toUid() const;

    // Array and set access (empty for other kinds).
    const Array& items() const;
    int size() const;  // items of an array or set, entries of a dictionary
    const PlistValue& at(int i) const;  // Null when out of range
    void append(const PlistValue& v);   // turns Null into an array

    // Dictionary access (empty / Null for other kinds).
    const Dictionary& entries() const;
    const PlistValue* find(QStringView key) const;
    const PlistValue* find(const QString& key) const { return find(QStringView(key)); }
    const PlistValue* find(const char* key) const { return find(QString::fromUtf8(key)); }
    const PlistValue* find(const PlistValue& key) const;
    PlistValue value(QStringView key) const;  // Null when missing
    PlistValue value(const QString& key) const { return value(QStringView(key)); }
    PlistValue value(const char* key) const { return value(QString::fromUtf8(key)); }
    bool contains(QStringView key) const { return find(key) != nullptr; }
    void insert(const QString& key, const PlistValue& v);  // replaces; turns Null into a dictionary
    void insert(const PlistValue& key, const PlistValue& v);
    void insert(const char* key, const PlistValue& v) { insert(QString::fromUtf8(key), v); }
    bool remove(QStringView key);
    QStringList keys() const;  // text keys, in order

    bool operator==(const PlistValue& o) const;
    bool operator!=(const PlistValue& o) const { return !(*this == o); }
    // Consistent with ==: equal values hash alike.
    size_t hash() const;

    // A short readable form for logs and test failures.
    QString debugString() const;

private:
    struct DateTag {
        double seconds;
        bool operator==(const DateTag&) const = default;
    };
    struct UidTag {
        uint64_t value;
        bool operator==(const UidTag&) const = default;
    };
    struct SetTag {
        Array items;
    };
    struct DictStore;
    using Storage = std::variant<std::monostate, bool, int64_t, double, QString, QByteArray, DateTag, UidTag,
                                 std::shared_ptr<Array>, std::shared_ptr<SetTag>, std::shared_ptr<DictStore>>;
    Storage v_;

    Array& mutableItems();
    DictStore& mutableDict();
};

}  // namespace ks
