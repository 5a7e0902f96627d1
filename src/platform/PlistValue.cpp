#include "platform/PlistValue.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace ks {

namespace {
const PlistValue::Array kEmptyArray;
const PlistValue::Dictionary kEmptyDictionary;
const PlistValue kNull;
}  // namespace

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
    p.v_ = std::make_shared<Dictionary>(std::move(entries));
    return p;
}
PlistValue PlistValue::dictionary(std::initializer_list<std::pair<const char*, PlistValue>> entries) {
    PlistValue p = dictionary(Dictionary{});
    for (const auto& [k, v] : entries) p.insert(QString::fromUtf8(k), v);
    return p;
}

PlistValue::Type PlistValue::type() const {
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

const PlistValue& PlistValue::at(int i) const {
    const Array& a = items();
    if (i < 0 || static_cast<size_t>(i) >= a.size()) return kNull;
    return a[static_cast<size_t>(i)];
}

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
    if (auto d = std::get_if<std::shared_ptr<Dictionary>>(&v_)) return **d;
    return kEmptyDictionary;
}

PlistValue::Dictionary& PlistValue::mutableEntries() {
    if (isNull()) v_ = std::make_shared<Dictionary>();
    if (auto d = std::get_if<std::shared_ptr<Dictionary>>(&v_)) {
        if (d->use_count() > 1) *d = std::make_shared<Dictionary>(**d);
        return **d;
    }
    static thread_local Dictionary scratch;
    scratch.clear();
    return scratch;
}

const PlistValue* PlistValue::find(QStringView key) const {
    for (const auto& [k, v] : entries()) {
        if (auto s = std::get_if<QString>(&k.v_); s && *s == key) return &v;
    }
    return nullptr;
}

const PlistValue* PlistValue::find(const PlistValue& key) const {
    for (const auto& [k, v] : entries()) {
        if (k == key) return &v;
    }
    return nullptr;
}

PlistValue PlistValue::value(QStringView key) const {
    const PlistValue* p = find(key);
    return p ? *p : PlistValue();
}

void PlistValue::insert(const QString& key, const PlistValue& v) { insert(PlistValue(key), v); }

void PlistValue::insert(const PlistValue& key, const PlistValue& v) {
    Dictionary& d = mutableEntries();
    for (auto& [k, old] : d) {
        if (k == key) {
            old = v;
            return;
        }
    }
    d.emplace_back(key, v);
}

bool PlistValue::remove(QStringView key) {
    if (!isDictionary()) return false;
    Dictionary& d = mutableEntries();
    for (auto it = d.begin(); it != d.end(); ++it) {
        if (auto s = std::get_if<QString>(&it->first.v_); s && *s == key) {
            d.erase(it);
            return true;
        }
    }
    return false;
}

QStringList PlistValue::keys() const {
    QStringList out;
    for (const auto& [k, v] : entries())
        if (k.isString()) out << k.toString();
    return out;
}

bool PlistValue::operator==(const PlistValue& o) const {
    if (v_.index() != o.v_.index()) return false;
    switch (type()) {
        case Type::Array: return items() == o.items();
        case Type::Set: return items() == o.items();
        case Type::Dictionary: {
            const Dictionary& a = entries();
            const Dictionary& b = o.entries();
            if (a.size() != b.size()) return false;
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

QString PlistValue::debugString() const {
    switch (type()) {
        case Type::Null: return "null";
        case Type::Boolean: return toBool() ? "true" : "false";
        case Type::Integer: return QString::number(toInt());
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
