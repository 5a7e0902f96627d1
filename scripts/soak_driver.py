#!/usr/bin/env python3
"""Drives a running desk for a soak run.

CLIENTS remote clients (each from a loopback address of its own) register to
the chat, bind to the client slots 0.. and ask for the audio stream (raw and
AAC, mono and stereo in turn); once every client is registered, each sends a
chat message every second and an OSC sender posts a chat message every half
second. The desk's resident memory is sampled every INTERVAL seconds.

At the end: the memory figures (start, max, end, slope over the last half),
per client the chat messages it should have got from the desk and got (every
client gets every client's message and every OSC message: clients x messages
+ OSC messages), the once-a-second state messages, every frame received by
command, and the stream packets and bytes.

soak_driver.py PID DURATION CLIENTS CLIENT_PORT OSC_PORT [INTERVAL]
Exits 1 when the desk ended or a client lost a chat message, else 0."""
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

# Slot i streams as STREAMS[i % len]: (compressed, channels).
STREAMS = [(False, 1), (False, 2), (True, 1), (True, 2)]
STREAM_COMMANDS = ("StreamData", "AACStreamDataMono", "AACStreamDataStereo")
# Sent once a second to every bound client by the warnings tick.
PER_SECOND = ("ChannelWarnings", "BatteryData", "BatteryTimeData", "AntennaData")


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


def decode(body):
    """The root dictionary's top-level entries (nested values unresolved
    except text and data), or None."""
    try:
        doc = plistlib.loads(body)
        objs = doc["$objects"]
        root = objs[doc["$top"]["root"].data]
        out = {}
        for k, o in zip(root.get("NS.keys", []), root.get("NS.objects", [])):
            v = objs[o.data]
            if isinstance(v, dict) and "NS.data" in v:
                v = v["NS.data"]
            out[objs[k.data]] = v
        return out
    except Exception:
        return None


def frame(value):
    body = archive(value)
    return struct.pack("<iI", 123, len(body)) + body


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def slope_mb_per_100s(samples):
    """Least-squares slope of (t, kB) samples, in MB per 100 s."""
    if len(samples) < 2:
        return 0.0
    n = len(samples)
    mt = sum(t for t, _ in samples) / n
    mv = sum(v for _, v in samples) / n
    den = sum((t - mt) ** 2 for t, _ in samples)
    if den == 0:
        return 0.0
    return sum((t - mt) * (v - mv) for t, v in samples) / den * 100 / 1024


class Client:
    def __init__(self, index, port):
        self.index = index
        self.name = f"Soak{index}"
        self.address = f"127.0.0.{10 + index}"
        self.compressed, self.channels = STREAMS[index % len(STREAMS)]
        self.sock = socket.socket()
        self.sock.bind((self.address, 0))
        self.sock.connect(("127.0.0.1", port))
        self.sock.setblocking(False)
        self.buf = bytearray()
        self.counts = {}
        self.stream_packets = 0
        self.stream_bytes = 0
        self.first_stream = None
        self.last_stream = None
        self.closed = False
        self.out = bytearray()

    def send(self, value):
        self.out += frame(value)
        self.flush()

    def flush(self):
        while self.out:
            try:
                n = self.sock.send(self.out)
            except BlockingIOError:
                return
            del self.out[:n]

    def kind(self):
        return f"{'AAC' if self.compressed else 'raw'} {'stereo' if self.channels == 2 else 'mono'}"

    def take(self, body, now):
        msg = decode(body)
        cmd = msg.get("Command") if msg else None
        if not isinstance(cmd, str):
            cmd = "undecodable" if msg is None else "?"
        self.counts[cmd] = self.counts.get(cmd, 0) + 1
        if cmd in STREAM_COMMANDS:
            self.stream_packets += 1
            for key in ("LeftValue", "RightValue"):
                v = msg.get(key)
                if isinstance(v, (bytes, bytearray)):
                    self.stream_bytes += len(v)
            if self.first_stream is None:
                self.first_stream = now
            self.last_stream = now


def main():
    pid, duration, nclients, cport, oport = (int(a) for a in sys.argv[1:6])
    interval = int(sys.argv[6]) if len(sys.argv) > 6 else 10
    sel = selectors.DefaultSelector()
    clients = [Client(i, cport) for i in range(nclients)]
    for c in clients:
        sel.register(c.sock, selectors.EVENT_READ, c)
        c.send({"Command": "iOSClientVersion", "Value": "1.0"})
        c.send({"Command": "RegisterToChat", "Value": c.name})
    osc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def read(timeout):
        now = time.monotonic()
        for key, _ in sel.select(timeout=timeout):
            c = key.data
            try:
                data = c.sock.recv(1 << 20)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError as e:
                data = b""
                print(f"{c.name}: {e}", flush=True)
            if not data:
                sel.unregister(c.sock)
                c.closed = True
                print(f"{c.name}: the desk closed the connection", flush=True)
                continue
            c.buf += data
            pos = 0
            while len(c.buf) - pos >= 8:
                n = struct.unpack_from("<I", c.buf, pos + 4)[0]
                if len(c.buf) - pos < 8 + n:
                    break
                c.take(bytes(c.buf[pos + 8:pos + 8 + n]), now)
                pos += 8 + n
            del c.buf[:pos]
        for c in clients:
            c.flush()

    # Registration: every client's RegisterToChat answered (the desk sends
    # ChatClients to everyone on each registration) before any message goes,
    # so that every client is in the chat when the first message is relayed.
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        read(0.05)
        if all(c.counts.get("ChatClients", 0) >= nclients for c in clients):
            break
    else:
        print("Not every client saw every registration: "
              + ", ".join(f"{c.name} {c.counts.get('ChatClients', 0)}" for c in clients), flush=True)
    # Binding to the slots, with the stream each asks for.
    for c in clients:
        c.send({"Command": "ClientID", "Value": c.index, "WantsToStream": True})
        c.send({"Command": "StreamingMode", "Value": 1 if c.compressed else 0})
        c.send({"Command": "StreamingChannels", "Value": c.channels})

    sent_chat = sent_osc = 0
    start = time.monotonic()
    next_chat = next_osc = start
    next_mem = start
    samples = []
    died = False

    def sample(now):
        kb = rss_kb(pid)
        if kb > 0:
            samples.append((now - start, kb))
        print(f"t={int(now - start)}s rss={kb} kB", flush=True)

    sample(start)
    next_mem += interval
    while time.monotonic() - start < duration:
        now = time.monotonic()
        if now >= next_chat:
            for c in clients:
                if not c.closed:
                    c.send({"Command": "ChatMessageFromClient",
                            "Value": {"message": f"m{sent_chat}", "sender": c.name, "recipient": "All"}})
            sent_chat += 1
            next_chat += 1.0
        if now >= next_osc:
            osc.sendto(osc_send.message("/kschat/OSC/All", [f"osc{sent_osc}"]), ("127.0.0.1", oport))
            sent_osc += 1
            next_osc += 0.5
        if now >= next_mem:
            next_mem += interval
            sample(now)
            if not alive(pid):
                died = True
                print("The desk has ended.", flush=True)
                break
        read(max(0.0, min(next_chat, next_osc, next_mem) - time.monotonic()))
    end_sending = time.monotonic()
    sample(end_sending)

    # What is in flight arrives: read until every client has its chat
    # messages, at most 15 s.
    expected_chat = nclients * sent_chat + sent_osc
    quiet_until = time.monotonic() + 15
    while time.monotonic() < quiet_until and not died:
        read(0.05)
        if all(c.closed or c.counts.get("ChatMessageFromServer", 0) >= expected_chat for c in clients):
            break
    end = time.monotonic()
    if alive(pid):
        sample(end)
    else:
        died = True

    # Figures.
    kbs = [v for _, v in samples]
    half = [(t, v) for t, v in samples if t >= (end_sending - start) / 2]
    print()
    print(f"=== soak figures ({end_sending - start:.0f} s of traffic, {nclients} clients)")
    if kbs:
        print(f"memory: start {kbs[0] / 1024:.1f} MB, max {max(kbs) / 1024:.1f} MB, end {kbs[-1] / 1024:.1f} MB, "
              f"slope over the last half {slope_mb_per_100s(half):+.2f} MB/100 s "
              f"({len(half)} samples)")
    print(f"sent: {sent_chat} chat messages per client, {sent_osc} OSC chat messages")
    lost = 0
    for c in clients:
        got = c.counts.get("ChatMessageFromServer", 0)
        lost += max(0, expected_chat - got)
        per_second = ", ".join(f"{k} {c.counts.get(k, 0)}" for k in PER_SECOND)
        span = (c.last_stream - c.first_stream) if c.first_stream is not None else 0.0
        rate = c.stream_bytes / span if span > 0 else 0.0
        print(f"{c.name} (slot {c.index}, {c.kind()}): ChatMessageFromServer expected {expected_chat} got {got}; "
              f"once a second (~{duration} expected): {per_second}; "
              f"stream {c.stream_packets} packets {c.stream_bytes} bytes over {span:.0f} s ({rate / 1000:.1f} kB/s)"
              f"{'; CLOSED' if c.closed else ''}")
    for c in clients:
        print(f"{c.name} frames: " + ", ".join(f"{k} {v}" for k, v in sorted(c.counts.items())))
    print(f"chat messages lost: {lost}")
    print(f"desk: {'ENDED' if died else 'running'}")
    sys.exit(1 if died or lost else 0)


if __name__ == "__main__":
    main()
