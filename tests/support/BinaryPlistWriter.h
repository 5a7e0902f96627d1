#pragma once
// Writes binary property lists object by object, so that tests and
// benchmarks can build documents no ordinary writer makes: one object
// referred to many times, chains nested far too deep, keyed archives of any
// shape. References are object numbers in the order the objects were added.
#include <QByteArray>

#include <cstdint>
#include <utility>
#include <vector>

namespace kstest {

class BinaryPlistWriter {
public:
    uint32_t integer(int64_t v) {
        QByteArray o(1, char(0x13));
        appendBig(o, static_cast<uint64_t>(v), 8);
        return add(o);
    }
    uint32_t data(const QByteArray& bytes) { return add(withLength(0x4, bytes.size()) + bytes); }
    uint32_t ascii(const QByteArray& text) { return add(withLength(0x5, text.size()) + text); }
    uint32_t uid(uint32_t value) {
        QByteArray o(1, char(0x83));
        appendBig(o, value, 4);
        return add(o);
    }
    uint32_t array(std::vector<uint32_t> refs) {
        objects_.push_back({QByteArray(), std::move(refs), 0xA});
        return static_cast<uint32_t>(objects_.size() - 1);
    }
    // Keys first, then values, as the format stores them.
    uint32_t dict(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
        std::vector<uint32_t> refs;
        for (const auto& e : entries) refs.push_back(e.first);
        for (const auto& e : entries) refs.push_back(e.second);
        objects_.push_back({QByteArray(), std::move(refs), 0xD});
        return static_cast<uint32_t>(objects_.size() - 1);
    }
    uint32_t count() const { return static_cast<uint32_t>(objects_.size()); }

    // The document with the given top object; references and offsets as
    // narrow as the object count and size allow.
    QByteArray finish(uint32_t top) const {
        const int refSize = objects_.size() < 256 ? 1 : objects_.size() < 65536 ? 2 : 4;
        QByteArray out("bplist00");
        std::vector<uint64_t> offsets;
        for (const Object& o : objects_) {
            offsets.push_back(static_cast<uint64_t>(out.size()));
            if (o.kind == 0) {
                out.append(o.bytes);
                continue;
            }
            const qsizetype n = o.kind == 0xD ? qsizetype(o.refs.size() / 2) : qsizetype(o.refs.size());
            out.append(withLength(o.kind, n));
            for (uint32_t r : o.refs) appendBig(out, r, refSize);
        }
        const uint64_t table = static_cast<uint64_t>(out.size());
        const int offsetSize = table < 256 ? 1 : table < 65536 ? 2 : table < (1ull << 32) ? 4 : 8;
        for (uint64_t off : offsets) appendBig(out, off, offsetSize);
        out.append(QByteArray(6, '\0'));
        out.append(char(offsetSize));
        out.append(char(refSize));
        appendBig(out, objects_.size(), 8);
        appendBig(out, top, 8);
        appendBig(out, table, 8);
        return out;
    }

    // A keyed archive: objects[0] of the archive is "$null"; the callback adds
    // the archive's objects (archive UIDs are positions in the list it
    // returns, starting at 1 for the root).
    template <typename Fill>
    static QByteArray keyedArchive(Fill fill) {
        BinaryPlistWriter w;
        std::vector<uint32_t> objects{w.ascii("$null")};
        for (uint32_t ref : fill(w)) objects.push_back(ref);
        const uint32_t list = w.array(objects);
        const uint32_t top = w.dict({{w.ascii("root"), w.uid(1)}});
        const uint32_t doc = w.dict({{w.ascii("$archiver"), w.ascii("NSKeyedArchiver")},
                                     {w.ascii("$version"), w.integer(100000)},
                                     {w.ascii("$top"), top},
                                     {w.ascii("$objects"), list}});
        return w.finish(doc);
    }
    // A class entry {"$classname": name, "$classes": [name, "NSObject"]}.
    uint32_t classEntry(const QByteArray& name) {
        const uint32_t n = ascii(name);
        return dict({{ascii("$classname"), n}, {ascii("$classes"), array({n, ascii("NSObject")})}});
    }

private:
    struct Object {
        QByteArray bytes;  // a scalar, written as is
        std::vector<uint32_t> refs;
        int kind = 0;  // 0xA array, 0xD dictionary, 0 scalar
    };
    std::vector<Object> objects_;

    uint32_t add(const QByteArray& bytes) {
        objects_.push_back({bytes, {}, 0});
        return static_cast<uint32_t>(objects_.size() - 1);
    }
    static void appendBig(QByteArray& out, uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    static QByteArray withLength(int kind, qsizetype n) {
        QByteArray o;
        if (n < 15) {
            o.append(static_cast<char>((kind << 4) | int(n)));
            return o;
        }
        o.append(static_cast<char>((kind << 4) | 0xF));
        o.append(char(0x12));
        appendBig(o, static_cast<uint64_t>(n), 4);
        return o;
    }
};

}  // namespace kstest
