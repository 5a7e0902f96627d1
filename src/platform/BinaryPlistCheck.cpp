#include "platform/BinaryPlistCheck.h"

#include <algorithm>
#include <vector>

namespace ks::plist {

namespace {

constexpr qsizetype kHeaderSize = 8;
constexpr qsizetype kTrailerSize = 32;

uint64_t readBigEndian(const uchar* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

struct Node {
    uint64_t refsStart = 0;  // byte offset of the reference list
    uint64_t refCount = 0;   // references held (a dictionary holds two per entry)
    uint64_t size = 0;       // nodes of the expanded tree below and including this one
    uint64_t ownBytes = 0;   // text or data bytes of this object itself
    uint64_t bytes = 0;      // text and data bytes of the expanded tree below and including this one
    uint32_t height = 0;     // nodes on the longest expanded path down, this one included
    uint8_t state = 0;       // 0 unseen, 1 on the walk's path, 2 done
};

}  // namespace

bool checkBinary(const QByteArray& bytes, const BinaryLimits& limits, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const qsizetype total = bytes.size();
    if (total < kHeaderSize + kTrailerSize + 1) return fail("binary property list too short");
    if (!bytes.startsWith("bplist00")) return fail("not a binary property list");
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    const uchar* trailer = b + total - kTrailerSize;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const uint64_t topObject = readBigEndian(trailer + 16, 8);
    const uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    const auto objectsEnd = static_cast<uint64_t>(total - kTrailerSize);

    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return fail("bad trailer sizes");
    if (objectCount == 0 || topObject >= objectCount) return fail("bad object count or top object");
    if (tableOffset < static_cast<uint64_t>(kHeaderSize) || tableOffset >= objectsEnd)
        return fail("offset table out of range");
    if (objectCount > (objectsEnd - tableOffset) / static_cast<uint64_t>(offsetSize))
        return fail("offset table does not fit");

    auto offsetOf = [&](uint64_t index) { return readBigEndian(b + tableOffset + index * offsetSize, offsetSize); };

    std::vector<Node> nodes(objectCount);

    // Reads one object's header: its text is checked, its reference list
    // recorded; false (with the reason) when something does not fit.
    auto scan = [&](uint64_t index, QString& why) {
        const uint64_t off = offsetOf(index);
        if (off < static_cast<uint64_t>(kHeaderSize) || off >= tableOffset) {
            why = "object offset out of range";
            return false;
        }
        const uchar marker = b[off];
        const int kind = marker >> 4;
        Node& n = nodes[index];
        const bool container = kind == 0xA || kind == 0xB || kind == 0xC || kind == 0xD;
        const bool text = kind == 0x5 || kind == 0x6;
        const bool data = kind == 0x4;
        if (!container && !text && !data) return true;
        uint64_t count = marker & 0x0F;
        uint64_t pos = off + 1;
        if (count == 0x0F) {
            if (pos >= tableOffset) {
                why = "object length out of range";
                return false;
            }
            const uchar intMarker = b[pos];
            if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) {
                why = "bad object length";
                return false;
            }
            const int width = 1 << (intMarker & 0x0F);
            if (pos + 1 + static_cast<uint64_t>(width) > tableOffset) {
                why = "object length out of range";
                return false;
            }
            count = readBigEndian(b + pos + 1, width);
            pos += 1 + static_cast<uint64_t>(width);
        }
        if (data) {
            if (count > tableOffset - pos) {
                why = "data out of range";
                return false;
            }
            n.ownBytes = count;
            return true;
        }
        if (text) {
            // libplist keeps text as C strings (and asserts on a NUL inside).
            const uint64_t unit = kind == 0x6 ? 2 : 1;
            if (count > (tableOffset - pos) / unit) {
                why = "text out of range";
                return false;
            }
            for (uint64_t i = 0; i < count; ++i) {
                const uchar* u = b + pos + i * unit;
                if (u[0] == 0 && (unit == 1 || u[1] == 0)) {
                    why = "text holds a NUL character";
                    return false;
                }
            }
            n.ownBytes = count * unit;
            return true;
        }
        const uint64_t perEntry = kind == 0xD ? 2 : 1;
        const uint64_t room = (tableOffset - pos) / static_cast<uint64_t>(refSize);
        if (count > room / perEntry) {
            why = "container references out of range";
            return false;
        }
        n.refsStart = pos;
        n.refCount = count * perEntry;
        for (uint64_t i = 0; i < n.refCount; ++i) {
            if (readBigEndian(b + pos + i * refSize, refSize) >= objectCount) {
                why = "object reference out of range";
                return false;
            }
        }
        return true;
    };

    // Every object in the table, reachable or not, must be sound.
    QString why;
    for (uint64_t i = 0; i < objectCount; ++i)
        if (!scan(i, why)) return fail(why);

    // Depth first over the references, without recursion: a node is done once
    // all its children are, and a shared node is counted (not walked) again.
    const auto maxDepth = static_cast<uint32_t>(std::max(limits.maxDepth, 1));
    struct Frame {
        uint64_t index;
        uint64_t next;  // next reference to follow
    };
    std::vector<Frame> path;
    auto enter = [&](uint64_t index) {
        nodes[index].state = 1;
        nodes[index].size = 1;
        nodes[index].height = 1;
        nodes[index].bytes = nodes[index].ownBytes;
        path.push_back({index, 0});
    };
    enter(topObject);
    while (!path.empty()) {
        Frame& f = path.back();
        Node& n = nodes[f.index];
        if (f.next == n.refCount) {
            n.state = 2;
            const uint64_t size = n.size;
            const uint32_t height = n.height;
            const uint64_t bytes = n.bytes;
            path.pop_back();
            if (!path.empty()) {
                Node& parent = nodes[path.back().index];
                parent.size += size;
                parent.bytes += bytes;
                parent.height = std::max(parent.height, height + 1);
                if (parent.size > limits.maxNodes) return fail("property list expands too far");
                if (parent.bytes > limits.maxBytes) return fail("property list expands to too much text and data");
                if (parent.height > maxDepth) return fail("nesting too deep");
            }
            continue;
        }
        const uint64_t child = readBigEndian(b + n.refsStart + f.next * refSize, refSize);
        ++f.next;
        Node& c = nodes[child];
        if (c.state == 1) return fail("reference cycle");
        if (c.state == 2) {  // shared: its expanded tree counts again here
            n.size += c.size;
            n.bytes += c.bytes;
            n.height = std::max(n.height, c.height + 1);
            if (n.size > limits.maxNodes) return fail("property list expands too far");
            if (n.bytes > limits.maxBytes) return fail("property list expands to too much text and data");
            if (n.height > maxDepth) return fail("nesting too deep");
            continue;
        }
        if (path.size() >= maxDepth) return fail("nesting too deep");
        enter(child);  // f and n are not used after this
    }
    if (nodes[topObject].size > limits.maxNodes) return fail("property list expands too far");
    if (nodes[topObject].bytes > limits.maxBytes) return fail("property list expands to too much text and data");
    return true;
}

}  // namespace ks::plist
