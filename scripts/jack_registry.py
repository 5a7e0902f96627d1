#!/usr/bin/env python3
"""Reads JACK2's machine-wide server registry (/dev/shm/jack-shm-registry).

  jack_registry.py dead   the names of this user's servers whose process is gone
  jack_registry.py list   every entry: "pid alive|gone uid name"

JACK2 keeps eight server entries per machine. A server that ends without
unregistering (killed, crashed) keeps its entry until a server of the same
name and user starts again, so the caller reclaims a dead entry by starting
and stopping a server of that name. Nothing here writes to the registry.

The registry starts with a header: magic "KCAJ" (u32), protocol (u16, padded),
shm type, total size, header length and entry length (u32 each), then the
eight server entries: a pid (i32) and a name "jack-<uid>:<server>:".
"""
import os
import struct
import sys

REGISTRY = os.environ.get("KESTRUNE_JACK_REGISTRY", "/dev/shm/jack-shm-registry")
MAGIC = 0x4A41434B
MAX_SERVERS = 8
SERVERS_AT = 24


def entries(path=REGISTRY):
    try:
        with open(path, "rb") as f:
            data = f.read(1 << 20)
    except OSError:
        return []
    if len(data) < SERVERS_AT:
        return []
    magic, = struct.unpack_from("<I", data, 0)
    hdr_len, = struct.unpack_from("<I", data, 16)
    if magic != MAGIC or hdr_len > len(data) or hdr_len < SERVERS_AT + MAX_SERVERS * 8:
        return []
    size = (hdr_len - SERVERS_AT) // MAX_SERVERS
    found = []
    for i in range(MAX_SERVERS):
        at = SERVERS_AT + i * size
        pid, = struct.unpack_from("<i", data, at)
        raw = data[at + 4:at + size].split(b"\0", 1)[0].decode("utf-8", "replace")
        if pid <= 0 or not raw.startswith("jack-") or not raw.endswith(":") or raw.count(":") < 2:
            continue
        uid_text, name = raw[len("jack-"):-1].split(":", 1)
        if not uid_text.isdigit() or not name:
            continue
        found.append((pid, int(uid_text), name))
    return found


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def main(argv):
    what = argv[1] if len(argv) > 1 else "list"
    uid = os.getuid()
    for pid, owner, name in entries():
        if what == "dead":
            # Only this user's: a server started by this user under that name
            # is what frees the entry.
            if owner == uid and not alive(pid) and "\n" not in name:
                print(name)
        elif what == "list":
            print(pid, "alive" if alive(pid) else "gone", owner, name)
        else:
            print(__doc__, file=sys.stderr)
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
