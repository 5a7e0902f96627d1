#pragma once
// Keyed archives: the object-graph form that the remote client apps read and
// write (a binary property list {"$archiver": "NSKeyedArchiver", "$version":
// 100000, "$top": {"root": UID 1}, "$objects": ["$null", ...]}).
//
// Text, numbers and data sit inline in "$objects"; arrays, ordered sets,
// dictionaries and dates are objects with "NS.objects" / "NS.keys" UID lists
// or "NS.time", and a "$class" UID pointing at a class entry {"$classname",
// "$classes": [class, superclasses..., "NSObject"]}. Dictionary keys may be
// any value (numbers included). Objects of an application class (a chat
// record) are described with KeyedArchiver::object().

#include "platform/PlistValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace ks {

class KeyedArchiver {
public:
    // The archive of a value tree; empty on failure (with the reason in *error):
    // a Null inside an array, set or dictionary, a bare UID, or nesting deeper
    // than the property-list writer allows.
    static QByteArray archive(const PlistValue& root, QString* error = nullptr);

    // An object of an application class, for use anywhere inside a value tree
    // given to archive(). Fields are written in the order given: numbers and
    // booleans inline (like an integer, real or boolean encoded for a key),
    // Null as the null reference, everything else as an object reference.
    // superclasses lists the classes between the class and NSObject.
    static PlistValue object(const QString& className, PlistValue::Dictionary fields,
                             const QStringList& superclasses = {});
    // Whether v was made by object(); its class chain and fields.
    static bool isObject(const PlistValue& v);
    static QStringList objectClasses(const PlistValue& v);
    static PlistValue::Dictionary objectFields(const PlistValue& v);
};

// Archives a run of flat messages that differ only in their data values (the
// audio stream's, hundreds a second per client): the archive of the first
// message of a shape (the same keys in the same order, the same text and
// numbers) is kept taken apart into its objects, and a later message of that
// shape is those objects again with its own data objects put in, byte for
// byte what KeyedArchiver::archive() makes of it. Any other message takes
// the whole way. One thread at a time.
class PatchingArchiver {
public:
    QByteArray archive(const PlistValue& message, QString* error = nullptr);

    static constexpr size_t kMaxShapes = 16;  // kept shapes; the oldest goes first

private:
    struct Shape {
        PlistValue key;           // the message with its data emptied
        std::vector<int> sameAs;  // per data value: the first one equal to it
        std::vector<QByteArray> objects;  // in the order of their numbers
        std::vector<int> dataSlot;        // per object: which data value, or -1
        QByteArray trailerHead;           // the trailer's first six bytes
        int refSize = 1;
        uint64_t top = 0;
    };
    static bool learn(const PlistValue& message, Shape& shape);
    std::vector<Shape> shapes_;
    std::vector<int> sameAs_;
    std::vector<uint64_t> offsets_;
};

struct UnarchiveLimits {
    int maxDepth = 64;               // object nesting
    // Objects of the decoded tree, counting shared ones each time. Client
    // messages hold a few thousand at most; this bounds the time spent on one
    // (decoding is linear, some 0.25 us per object).
    uint64_t maxObjects = 1u << 17;
    // Text and data of the tree, counting shared objects once per reference.
    uint64_t maxBytes = uint64_t(4) << 20;
};

class KeyedUnarchiver {
public:
    // The kinds of object the unarchiver may admit.
    enum Class : unsigned {
        Dictionary = 1u << 0,  // NSDictionary, NSMutableDictionary
        Array = 1u << 1,       // NSArray, NSMutableArray
        String = 1u << 2,      // inline text, NSString, NSMutableString
        Number = 1u << 3,      // inline integers, reals and booleans
        Data = 1u << 4,        // inline data, NSData, NSMutableData
        Date = 1u << 5,        // NSDate
        OrderedSet = 1u << 6,  // NSOrderedSet, NSMutableOrderedSet
    };
    using Classes = unsigned;
    // What a client message may hold.
    static constexpr Classes kPropertyListClasses = Dictionary | Array | String | Number | Data | Date;

    using Limits = UnarchiveLimits;

    // The root object of an archive, or nullopt with the reason in *error:
    // anything but a well-formed binary property list in keyed-archive form,
    // a class outside `allowed`, a missing or malformed class entry, a UID out
    // of range, a null where an object is needed, a cycle, or a graph beyond
    // the limits. Never crashes on any input.
    static std::optional<PlistValue> unarchive(const QByteArray& bytes, Classes allowed = kPropertyListClasses,
                                               QString* error = nullptr, const Limits& limits = Limits());
};

}  // namespace ks
