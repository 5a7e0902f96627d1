#!/usr/bin/env python3
"""Drives a running desk for a soak run: CLIENTS remote clients (each from a
loopback address of its own) register to the chat and send a chat message
every second, an OSC sender posts a chat message every half second, and the
desk's resident memory is printed every INTERVAL seconds. At the end: frames
each client received, by command (every client should get each client's
chat message relayed, and each chat message as the desk's own: clients x
messages + OSC messages), and what was sent.

soak_driver.py PID DURATION CLIENTS CLIENT_PORT OSC_PORT [INTERVAL]"""
import os
import plistlib
import selectors
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from keyed_archive import Builder  # noqa: E402
import osc_send  # noqa: E402
from plistlib import UID  # noqa: E402


def archive(value):
    b = Builder()

    def enc(v):
        if isinstance(v, dict):
            u = b.reserve()
            keys = [enc(k) for k in v]
            objs = [enc(x) for x in v.values()]
            b.set(u, {"NS.keys": keys, "NS.objects": objs, "$class": b.cls("NSDictionary")})
            return u
        return b.add(v)

    root = enc(value)
    return b.archive(root)


def command_of(body):
    try:
        doc = plistlib.loads(body)
        objs = doc["$objects"]
        root = objs[doc["$top"]["root"].data]
        for k, o in zip(root.get("NS.keys", []), root.get("NS.objects", [])):
            if objs[k.data] == "Command":
                c = objs[o.data]
                return c if isinstance(c, str) else "?"
    except Exception:
        return "undecodable"
    return "?"


def frame(value):
    body = archive(value)
    return struct.pack("<iI", 123, len(body)) + body


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def main():
    pid, duration, nclients, cport, oport = (int(a) for a in sys.argv[1:6])
    interval = int(sys.argv[6]) if len(sys.argv) > 6 else 10
    sel = selectors.DefaultSelector()
    clients = []
    for i in range(nclients):
        s = socket.socket()
        s.bind((f"127.0.0.{10 + i}", 0))
        s.connect(("127.0.0.1", cport))
        s.setblocking(False)
        c = {"sock": s, "buf": b"", "counts": {}, "name": f"Soak{i}"}
        clients.append(c)
        sel.register(s, selectors.EVENT_READ, c)
        s.sendall(frame({"Command": "iOSClientVersion", "Value": "1.0"}))
        s.sendall(frame({"Command": "RegisterToChat", "Value": c["name"]}))
    osc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sent_chat = sent_osc = 0
    start = time.monotonic()
    next_chat = next_osc = next_mem = start
    print(f"t=0s rss={rss_kb(pid)} kB", flush=True)
    # After the duration, two more seconds of reading only: what is in flight arrives.
    while time.monotonic() - start < duration + 2:
        now = time.monotonic()
        sending = now - start < duration
        if sending and now >= next_chat:
            for c in clients:
                c["sock"].sendall(frame({"Command": "ChatMessageFromClient",
                                         "Value": {"message": f"m{sent_chat}", "sender": c["name"], "recipient": "All"}}))
            sent_chat += 1
            next_chat += 1.0
        if sending and now >= next_osc:
            osc.sendto(osc_send.message("/kschat/OSC/All", [f"osc{sent_osc}"]), ("127.0.0.1", oport))
            sent_osc += 1
            next_osc += 0.5
        if now >= next_mem + interval:
            next_mem += interval
            print(f"t={int(now - start)}s rss={rss_kb(pid)} kB", flush=True)
        for key, _ in sel.select(timeout=0.05):
            c = key.data
            data = c["sock"].recv(1 << 16)
            if not data:
                sel.unregister(c["sock"])
                print(f"{c['name']}: the desk closed the connection", flush=True)
                continue
            c["buf"] += data
            while len(c["buf"]) >= 8:
                n = struct.unpack_from("<I", c["buf"], 4)[0]
                if len(c["buf"]) < 8 + n:
                    break
                cmd = command_of(c["buf"][8:8 + n])
                c["counts"][cmd] = c["counts"].get(cmd, 0) + 1
                c["buf"] = c["buf"][8 + n:]
    print(f"end rss={rss_kb(pid)} kB; sent {sent_chat} chat messages per client, {sent_osc} OSC chat messages")
    for c in clients:
        print(f"{c['name']}: " + ", ".join(f"{k} {v}" for k, v in sorted(c["counts"].items())))


if __name__ == "__main__":
    main()
