#!/usr/bin/env python3
"""Writes a property list with python3's plistlib (an independent writer).

  plist_from_json.py OUT xml|binary     the JSON document on stdin becomes OUT
"""
import json
import plistlib
import sys

value = json.load(sys.stdin)
fmt = plistlib.FMT_BINARY if sys.argv[2] == "binary" else plistlib.FMT_XML
with open(sys.argv[1], "wb") as f:
    plistlib.dump(value, f, fmt=fmt)
