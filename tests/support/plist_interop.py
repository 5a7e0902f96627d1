#!/usr/bin/env python3
"""Independent property-list reader and writer for the tests (python3's plistlib).

  plist_interop.py write DIR          write the reference sample as DIR/python.xml.plist
                                      and DIR/python.binary.plist
  plist_interop.py check PATH...      read each PATH and compare it with the sample
                                      (types must match exactly; exit 1 on a difference)
"""
import datetime
import plistlib
import sys


def sample():
    return {
        "bool_true": True,
        "bool_false": False,
        "int_zero": 0,
        "int_neg": -5,
        "int_neg_big": -3000000000,
        "int_2_31": 2**31,
        "int_big": 3000000000,
        "int_max": 2**63 - 1,
        "int_min": -(2**63),
        "real": 1.5,
        "real_neg": -0.25,
        "real_whole": 2.0,
        "text": "h\u00e9llo \u2713",
        "empty_text": "",
        "data": b"\x00\x01\xff",
        "empty_data": b"",
        "date": datetime.datetime(2024, 5, 17, 12, 30, 45),
        "old_date": datetime.datetime(1990, 1, 2, 3, 4, 5),
        "nested": {"list": [1, ["x", {"deep": True}], []], "dict": {}},
    }


def same(a, b, path="root"):
    if type(a) is not type(b):
        return f"{path}: {type(a).__name__} {a!r} != {type(b).__name__} {b!r}"
    if isinstance(a, dict):
        if set(a) != set(b):
            return f"{path}: keys {sorted(a)} != {sorted(b)}"
        for k in a:
            why = same(a[k], b[k], f"{path}.{k}")
            if why:
                return why
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return f"{path}: length {len(a)} != {len(b)}"
        for i, (x, y) in enumerate(zip(a, b)):
            why = same(x, y, f"{path}[{i}]")
            if why:
                return why
        return None
    return None if a == b else f"{path}: {a!r} != {b!r}"


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        for name, fmt in (("xml", plistlib.FMT_XML), ("binary", plistlib.FMT_BINARY)):
            with open(f"{sys.argv[2]}/python.{name}.plist", "wb") as f:
                plistlib.dump(sample(), f, fmt=fmt, sort_keys=False)
        return 0
    if len(sys.argv) >= 3 and sys.argv[1] == "check":
        failed = 0
        for path in sys.argv[2:]:
            with open(path, "rb") as f:
                got = plistlib.load(f)
            why = same(sample(), got)
            if why:
                print(f"{path}: {why}")
                failed = 1
        return failed
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
