#!/usr/bin/env python3
"""An independent reader and writer of keyed archives, built on plistlib.

  keyed_archive.py check ARCHIVE EXPECTED.json
      Reads ARCHIVE (a binary keyed archive), checks its layout, resolves the
      UIDs and compares the root object with EXPECTED (the tagged JSON form
      below). Exit 0 when equal; otherwise the difference on stdout, exit 1.

  keyed_archive.py write DIR
      Writes hand-made archives into DIR: good_*.archive, each with its
      tagged JSON in good_*.json, and bad_*.archive that a strict reader must
      refuse.

Tagged JSON form: {"str": s}, {"int": "123"}, {"real": x}, {"bool": b},
{"data": hex}, {"date": seconds since 2001}, {"array": [...]},
{"oset": [...]}, {"dict": [[key, value], ...]}, null (the null reference),
{"object": {"classes": [...], "fields": [[name, value], ...]}}.
"""
import json
import os
import plistlib
import struct
import sys
from plistlib import UID


class ArchiveError(Exception):
    pass


def require(cond, why):
    if not cond:
        raise ArchiveError(why)


def int_widths(raw):
    """(value, bytes) of every integer object in a binary property list."""
    require(raw[:8] == b"bplist00", "not a binary property list")
    offset_size, ref_size, count, top, table = struct.unpack(">6xBBQQQ", raw[-32:])
    out = []
    for i in range(count):
        pos = table + i * offset_size
        off = int.from_bytes(raw[pos:pos + offset_size], "big")
        marker = raw[off]
        if marker >> 4 == 0x1:
            width = 1 << (marker & 0xF)
            value = int.from_bytes(raw[off + 1:off + 1 + width], "big", signed=(width >= 8))
            out.append((value, width))
    return out


def smallest_width(value):
    if value < 0:
        return 8
    for width in (1, 2, 4):
        if value < (1 << (8 * width)):
            return width
    return 8


def canonical(tagged):
    """Dictionaries and object fields compare without regard to order."""
    if isinstance(tagged, dict):
        ((kind, value),) = tagged.items()
        if kind == "dict":
            pairs = [[canonical(k), canonical(v)] for k, v in value]
            return {"dict": sorted(pairs, key=lambda p: json.dumps(p[0], sort_keys=True))}
        if kind in ("array", "oset"):
            return {kind: [canonical(v) for v in value]}
        if kind == "object":
            fields = sorted([[k, canonical(v)] for k, v in value["fields"]], key=lambda p: p[0])
            return {"object": {"classes": value["classes"], "fields": fields}}
        if kind == "real" or kind == "date":
            return {kind: float(value)}
        if kind == "int":
            return {"int": str(int(value))}
    return tagged


class Reader:
    def __init__(self, raw):
        doc = plistlib.loads(raw, fmt=plistlib.FMT_BINARY)
        require(isinstance(doc, dict), "document is not a dictionary")
        require(doc.get("$archiver") == "NSKeyedArchiver", "$archiver")
        require(doc.get("$version") == 100000 and type(doc["$version"]) is int, "$version")
        require(doc.get("$top") == {"root": UID(1)}, "$top must be {root: UID 1}")
        self.objects = doc.get("$objects")
        require(isinstance(self.objects, list) and self.objects[0] == "$null", "$objects[0] must be $null")
        self.root = doc["$top"]["root"]

    def ref(self, uid, path=()):
        require(isinstance(uid, UID), "reference expected")
        n = uid.data
        require(0 <= n < len(self.objects), "UID out of range")
        if n == 0:
            return None
        require(n not in path, "cycle")
        return self.obj(n, path + (n,))

    def refs(self, value, path):
        require(isinstance(value, list), "reference list expected")
        out = []
        for r in value:
            item = self.ref(r, path)
            require(item is not None, "null inside a collection")
            out.append(item)
        return out

    def obj(self, n, path):
        o = self.objects[n]
        if isinstance(o, bool):
            return {"bool": o}
        if isinstance(o, int):
            return {"int": str(o)}
        if isinstance(o, float):
            return {"real": o}
        if isinstance(o, str):
            return {"str": o}
        if isinstance(o, bytes):
            return {"data": o.hex()}
        require(isinstance(o, dict) and isinstance(o.get("$class"), UID), "object without $class")
        cls = self.objects[o["$class"].data]
        require(isinstance(cls, dict), "class entry is not a dictionary")
        name, chain = cls.get("$classname"), cls.get("$classes")
        require(isinstance(name, str) and isinstance(chain, list), "malformed class entry")
        require(chain[0] == name and chain[-1] == "NSObject", "class chain " + repr(chain))
        if name in ("NSDictionary", "NSMutableDictionary"):
            keys, values = self.refs(o["NS.keys"], path), self.refs(o["NS.objects"], path)
            require(len(keys) == len(values), "keys and objects differ in length")
            return {"dict": [[k, v] for k, v in zip(keys, values)]}
        if name in ("NSArray", "NSMutableArray"):
            return {"array": self.refs(o["NS.objects"], path)}
        if name in ("NSOrderedSet", "NSMutableOrderedSet"):
            return {"oset": self.refs(o["NS.objects"], path)}
        if name == "NSDate":
            require(isinstance(o["NS.time"], float), "NS.time must be a real")
            return {"date": o["NS.time"]}
        if name in ("NSString", "NSMutableString"):
            return {"str": o["NS.string"]}
        if name in ("NSData", "NSMutableData"):
            return {"data": o["NS.data"].hex()}
        fields = []
        for key, value in o.items():
            if key == "$class":
                continue
            if isinstance(value, UID):
                fields.append([key, self.ref(value, path)])
            else:
                fields.append([key, self.obj_inline(value)])
        return {"object": {"classes": chain, "fields": fields}}

    @staticmethod
    def obj_inline(v):
        if isinstance(v, bool):
            return {"bool": v}
        if isinstance(v, int):
            return {"int": str(v)}
        if isinstance(v, float):
            return {"real": v}
        raise ArchiveError("unexpected inline field " + repr(v))


def check(archive_path, expected_path):
    raw = open(archive_path, "rb").read()
    try:
        reader = Reader(raw)
        got = reader.ref(reader.root)
        for value, width in int_widths(raw):
            require(width == smallest_width(value), "integer %d written in %d bytes" % (value, width))
    except (ArchiveError, KeyError, plistlib.InvalidFileException) as e:
        print("not a valid keyed archive:", e)
        return 1
    expected = json.load(open(expected_path, encoding="utf-8"))
    if canonical(got) != canonical(expected):
        print("got:     ", json.dumps(canonical(got), sort_keys=True))
        print("expected:", json.dumps(canonical(expected), sort_keys=True))
        return 1
    return 0


# --- hand-made archives ----------------------------------------------------

class Builder:
    def __init__(self):
        self.objects = ["$null"]
        self.classes = {}

    def add(self, o):
        self.objects.append(o)
        return UID(len(self.objects) - 1)

    def reserve(self):
        return self.add(None)

    def set(self, uid, o):
        self.objects[uid.data] = o

    def cls(self, name, chain=None):
        if name not in self.classes:
            self.classes[name] = self.add({"$classname": name, "$classes": chain or [name, "NSObject"]})
        return self.classes[name]

    def archive(self, root=UID(1)):
        doc = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": root},
               "$objects": self.objects}
        return plistlib.dumps(doc, fmt=plistlib.FMT_BINARY, sort_keys=False)


def good_message():
    b = Builder()
    root = b.reserve()
    keys = [b.add("Command"), b.add("Value"), b.add("flags"), b.add("blob"), b.add("when"),
            b.add("nested"), b.add("text"), b.add("again")]
    command = b.add("ChannelClicked")
    value = b.add(4294967297)
    flags = b.reserve()
    flag_items = [b.add(True), b.add(False), b.add(1.5), b.add(-7)]
    b.set(flags, {"NS.objects": flag_items, "$class": b.cls("NSMutableArray", ["NSMutableArray", "NSArray", "NSObject"])})
    blob = b.add(b"\x00\x01\xfe")
    when = b.add({"NS.time": 750000000.25, "$class": b.cls("NSDate")})
    nested = b.reserve()
    b.set(nested, {"NS.keys": [b.add(1), b.add(2)], "NS.objects": [b.add("one"), b.add("two")],
                   "$class": b.cls("NSMutableDictionary", ["NSMutableDictionary", "NSDictionary", "NSObject"])})
    text = b.add({"NS.string": "h\u00e9llo \u2713", "$class": b.cls("NSMutableString", ["NSMutableString", "NSString", "NSObject"])})
    # "again" shares the nested dictionary: a graph, not a cycle.
    b.set(root, {"NS.keys": keys, "NS.objects": [command, value, flags, blob, when, nested, text, nested],
                 "$class": b.cls("NSDictionary")})
    nested_json = {"dict": [[{"int": "1"}, {"str": "one"}], [{"int": "2"}, {"str": "two"}]]}
    expected = {"dict": [
        [{"str": "Command"}, {"str": "ChannelClicked"}],
        [{"str": "Value"}, {"int": "4294967297"}],
        [{"str": "flags"}, {"array": [{"bool": True}, {"bool": False}, {"real": 1.5}, {"int": "-7"}]}],
        [{"str": "blob"}, {"data": "0001fe"}],
        [{"str": "when"}, {"date": 750000000.25}],
        [{"str": "nested"}, nested_json],
        [{"str": "text"}, {"str": "h\u00e9llo \u2713"}],
        [{"str": "again"}, nested_json],
    ]}
    return b.archive(), expected


def bad_archives():
    out = {}

    b = Builder()  # an array that holds itself
    a = b.reserve()
    b.set(a, {"NS.objects": [a], "$class": b.cls("NSArray")})
    out["cycle"] = b.archive()

    b = Builder()  # a longer cycle through a dictionary
    a, d = b.reserve(), b.reserve()
    b.set(a, {"NS.objects": [d], "$class": b.cls("NSArray")})
    b.set(d, {"NS.keys": [b.add("k")], "NS.objects": [a], "$class": b.cls("NSDictionary")})
    out["cycle_via_dictionary"] = b.archive()

    b = Builder()
    a = b.reserve()
    b.set(a, {"NS.objects": [UID(99)], "$class": b.cls("NSArray")})
    out["uid_out_of_range"] = b.archive()

    b = Builder()
    b.add({"NS.objects": []})
    out["no_class"] = b.archive()

    b = Builder()
    b.add({"NS.objects": [], "$class": UID(42)})
    out["class_out_of_range"] = b.archive()

    b = Builder()
    a = b.reserve()
    b.set(a, {"NS.objects": [], "$class": b.add({"$classes": ["NSArray", "NSObject"]})})
    out["class_without_name"] = b.archive()

    b = Builder()
    a = b.reserve()
    b.set(a, {"NS.relative": b.add("x"), "$class": b.cls("NSURL")})
    out["class_not_allowed"] = b.archive()

    b = Builder()
    a = b.reserve()
    b.set(a, {"name": b.add("x"), "$class": b.cls("ChatMessage")})
    out["custom_class"] = b.archive()

    b = Builder()  # 200 arrays inside each other
    uids = [b.reserve() for _ in range(200)]
    for i, u in enumerate(uids):
        inner = [uids[i + 1]] if i + 1 < len(uids) else []
        b.set(u, {"NS.objects": inner, "$class": b.cls("NSArray")})
    out["deep"] = b.archive()

    b = Builder()
    a = b.reserve()
    b.set(a, {"NS.objects": [UID(0)], "$class": b.cls("NSArray")})
    out["null_in_array"] = b.archive()

    b = Builder()
    a = b.reserve()
    b.set(a, {"NS.keys": [b.add("a"), b.add("b")], "NS.objects": [b.add(1)], "$class": b.cls("NSDictionary")})
    out["keys_and_objects_differ"] = b.archive()

    b = Builder()
    b.add("text")
    out["root_is_null"] = b.archive(root=UID(0))

    b = Builder()
    b.add([UID(0)])
    out["bare_array_object"] = b.archive()

    b = Builder()
    b.add(UID(1))
    out["uid_as_object"] = b.archive()

    out["not_keyed"] = plistlib.dumps({"Command": "x"}, fmt=plistlib.FMT_BINARY)
    out["no_top"] = plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000,
                                    "$objects": ["$null", "x"]}, fmt=plistlib.FMT_BINARY)
    b = Builder()
    b.add("text")
    # The XML form of an archive (UIDs as {"CF$UID": n}); client bodies are binary.
    out["xml"] = plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": {"CF$UID": 1}},
                                 "$objects": b.objects}, fmt=plistlib.FMT_XML)
    return out


def write(directory):
    os.makedirs(directory, exist_ok=True)
    raw, expected = good_message()
    open(os.path.join(directory, "good_message.archive"), "wb").write(raw)
    json.dump(expected, open(os.path.join(directory, "good_message.json"), "w", encoding="utf-8"))
    for name, raw in bad_archives().items():
        open(os.path.join(directory, "bad_%s.archive" % name), "wb").write(raw)
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == "write":
        return write(argv[2])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
