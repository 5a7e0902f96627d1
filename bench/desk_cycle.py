#!/usr/bin/env python3
"""Measures a running desk for bench/desk_cycle.sh (see there).

Five loopback clients bind to the client slots and stream; after a warm-up
the JACK process thread's switches on and off the CPUs are recorded with
perf's scheduler trace (filtered to that thread), and every thread's CPU time
is read from /proc/<pid>/task/<tid>/schedstat before and after."""
import argparse
import os
import re
import socket
import subprocess
import sys
import threading
import time
import selectors
import struct

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from soak_driver import Client  # noqa: E402

CLIENT_PORT = 57576
# Slot i streams as STREAMS[i]: (compressed, channels).
STREAMS = [(False, 1), (False, 2), (True, 1), (True, 2), (False, 1)]


def uptime_load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def threads(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                run_ns, _, slices = (int(v) for v in f.read().split())
        except OSError:
            continue
        out[int(tid)] = (name, run_ns, slices)
    return out


def faults(pid, tid):
    """(minor, major) page faults of one thread so far."""
    try:
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[7]), int(fields[9])
    except (OSError, IndexError, ValueError):
        return 0, 0


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, max(0, int(round(p / 100.0 * (len(sorted_values) - 1)))))
    return sorted_values[k]


def wait_listening(log, pid, start_ns, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(log, errors="replace") as f:
                if "Started listening" in f.read():
                    return (time.time_ns() - start_ns) / 1e9
        except OSError:
            pass
        if not os.path.exists(f"/proc/{pid}"):
            return None
        time.sleep(0.01)
    return None


def feed_clicks():
    """Feeds the desk's inputs from the metronome client (bench-metro) instead
    of the dummy server's silent capture ports, so the levels move; returns
    how many inputs it rewired."""
    env = dict(os.environ, JACK_NO_START_SERVER="1")
    listing = subprocess.run(["jack_lsp", "-c"], capture_output=True, text=True, env=env).stdout
    metro = None
    pairs = []
    port = None
    for line in listing.splitlines():
        if not line.startswith((" ", "\t")):
            port = line.strip()
            if port.startswith("bench-metro:") and metro is None:
                metro = port
        elif port and port.startswith("Kestrune:") and line.strip().startswith("system:capture_"):
            pairs.append((line.strip(), port))
    if metro is None:
        return 0
    for source, desk_port in pairs:
        subprocess.run(["jack_disconnect", source, desk_port], env=env, capture_output=True)
        subprocess.run(["jack_connect", metro, desk_port], env=env, capture_output=True)
    return len(pairs)


def ran(pid):
    """Each thread of pid over half a second: (name, CPU nanoseconds it ran,
    times it was switched in)."""
    t = threads(pid)
    time.sleep(0.5)
    u = threads(pid)
    return {tid: (u[tid][0], u[tid][1] - t[tid][1], u[tid][2] - t[tid][2]) for tid in u if tid in t}


def busiest_thread(pid):
    """The thread of pid that ran most in half a second (a plain JACK client's
    process thread)."""
    ran_ns = [(d, tid) for tid, (_, d, _) in ran(pid).items()]
    return max(ran_ns)[1] if ran_ns else None


def find_audio_thread(pid, rundir):
    """The thread named ks-audio, else the one a short CPU profile finds in
    the engine's process callback."""
    # Of the threads of that name (each JACK client the engine opened has had
    # one), the one that runs.
    named = [(slices, tid) for tid, (name, _, slices) in ran(pid).items() if name == "ks-audio"]
    if named:
        return max(named)[1]
    data = os.path.join(rundir, "find.data")
    subprocess.run(["perf", "record", "-q", "-o", data, "-e", "cpu-clock", "-F", "999", "-p", str(pid), "--",
                    "sleep", "2"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = subprocess.run(["perf", "script", "-i", data, "-F", "tid,ip,sym"], capture_output=True, text=True).stdout
    counts = {}
    for line in out.splitlines():
        w = line.split()
        if len(w) >= 2 and ("EngineCore" in line or "onProcess" in line):
            counts[int(w[0])] = counts.get(int(w[0]), 0) + 1
    return max(counts, key=counts.get) if counts else None


class Clients(threading.Thread):
    """Five clients bound to the slots, streaming; read on a thread of their own."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sel = selectors.DefaultSelector()
        self.clients = []
        for i, (compressed, channels) in enumerate(STREAMS):
            c = Client(i, CLIENT_PORT)
            c.compressed, c.channels = compressed, channels
            self.clients.append(c)
            self.sel.register(c.sock, selectors.EVENT_READ, c)
        self.stop = False
        self.lock = threading.Lock()

    def send_all(self, value_of):
        with self.lock:
            for c in self.clients:
                c.send(value_of(c))

    def run(self):
        while not self.stop:
            now = time.monotonic()
            for key, _ in self.sel.select(timeout=0.05):
                c = key.data
                try:
                    data = c.sock.recv(1 << 20)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if not data:
                    self.sel.unregister(c.sock)
                    c.closed = True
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
            with self.lock:
                for c in self.clients:
                    c.flush()


class XrunWatch(threading.Thread):
    """Counts the xrun lines of the server's log every half second from the
    moment the desk listens, for the counts per 20 s window after it."""

    def __init__(self, log, since):
        super().__init__(daemon=True)
        self.log, self.since = log, since
        self.samples = []  # (seconds since listening, xrun lines so far)
        self.stop = False

    def count(self):
        try:
            with open(self.log, errors="replace") as f:
                return sum(1 for line in f if "xrun" in line.lower())
        except OSError:
            return 0

    def run(self):
        base = self.count()
        while not self.stop:
            self.samples.append((time.monotonic() - self.since, self.count() - base))
            time.sleep(0.5)

    def windows(self, width=20.0):
        out = []
        k = 0
        while True:
            inside = [n for t, n in self.samples if k * width <= t < (k + 1) * width]
            if len(inside) < 2 or self.samples[-1][0] < (k + 1) * width - 1.0:
                return out
            before = [n for t, n in self.samples if t < k * width]
            out.append((k * width, inside[-1] - (before[-1] if before else 0)))
            k += 1


SWITCH = re.compile(r"^\s*(\d+\.\d+):.*prev_pid=(\d+) .*prev_state=(\S+) ==> .*next_pid=(\d+) ")


def cycles_from_trace(text, tid):
    """Per cycle: (CPU ns, wall ns from the first switch-in to the sleep)."""
    out = []
    on_since = None
    cpu = 0
    first_in = None
    started = False  # the first cycle is cut by the start of the trace
    for line in text.splitlines():
        m = SWITCH.match(line)
        if not m:
            continue
        t = int(round(float(m.group(1)) * 1e9))
        prev, state, nxt = int(m.group(2)), m.group(3), int(m.group(4))
        if nxt == tid:
            on_since = t
            if first_in is None:
                first_in = t
        elif prev == tid and on_since is not None:
            cpu += t - on_since
            on_since = None
            if not state.startswith("R"):  # went to sleep: the cycle's work is done
                if started:
                    out.append((cpu, t - first_in))
                started = True
                cpu = 0
                first_in = None
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--start-ns", type=int, required=True)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--warmup", type=float, default=5)
    ap.add_argument("--rate", type=int, default=96000)
    ap.add_argument("--period", type=int, default=128)
    ap.add_argument("--rundir", required=True)
    ap.add_argument("--profile", type=int, default=0)
    ap.add_argument("--reference-pid", type=int, default=0)
    ap.add_argument("--levels", type=int, default=0)
    a = ap.parse_args()
    period_ns = a.period / a.rate * 1e9
    desk_log = os.path.join(a.rundir, "desk.log")
    jack_log = os.path.join(a.rundir, "jackd.log")

    to_listen = wait_listening(desk_log, a.pid, a.start_ns, 120)
    if to_listen is None:
        print("The desk did not start listening:")
        with open(desk_log, errors="replace") as f:
            print("".join(f.readlines()[-40:]))
        return 1
    print(f"start to listening: {to_listen:.2f} s (of it the auto launch's 5 s countdown), load {uptime_load()}")
    if a.levels:
        print(f"inputs: clicks, {feed_clicks()} of the desk's inputs fed by the metronome instead of the silent capture")
    watch = XrunWatch(jack_log, time.monotonic())
    watch.start()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", CLIENT_PORT), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)

    clients = Clients()
    clients.start()
    clients.send_all(lambda c: {"Command": "iOSClientVersion", "Value": "1.0"})
    clients.send_all(lambda c: {"Command": "RegisterToChat", "Value": c.name})
    time.sleep(0.5)  # not a wait on a result: the order of the commands is all that matters
    clients.send_all(lambda c: {"Command": "ClientID", "Value": c.index, "WantsToStream": True})
    clients.send_all(lambda c: {"Command": "StreamingMode", "Value": 1 if c.compressed else 0})
    clients.send_all(lambda c: {"Command": "StreamingChannels", "Value": c.channels})
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not all(c.stream_packets > 0 for c in clients.clients):
        time.sleep(0.05)
    streaming = sum(1 for c in clients.clients if c.stream_packets > 0)
    print(f"clients streaming: {streaming} of {len(clients.clients)}")
    time.sleep(a.warmup)

    tid = find_audio_thread(a.pid, a.rundir)
    if tid is None:
        print("No JACK process thread found")
        return 1
    ref_tid = busiest_thread(a.reference_pid) if a.reference_pid else None
    traced = f"prev_pid == {tid} || next_pid == {tid}"
    if ref_tid is not None:
        traced += f" || prev_pid == {ref_tid} || next_pid == {ref_tid}"
    with open(jack_log, errors="replace") as f:
        xruns_before = sum(1 for line in f if "xrun" in line.lower())
    before = threads(a.pid)
    faults_before = faults(a.pid, tid)
    packets_before = [c.stream_packets for c in clients.clients]
    bytes_before = [c.stream_bytes for c in clients.clients]
    t0 = time.monotonic()
    trace = os.path.join(a.rundir, "sched.data")
    rc = subprocess.run(["perf", "record", "-q", "-o", trace, "-a", "-e", "sched:sched_switch",
                         "--filter", traced, "--", "sleep", str(a.seconds)],
                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.monotonic() - t0
    after = threads(a.pid)
    faults_after = faults(a.pid, tid)
    packets = [c.stream_packets - p for c, p in zip(clients.clients, packets_before)]
    stream_bytes = [c.stream_bytes - b for c, b in zip(clients.clients, bytes_before)]
    with open(jack_log, errors="replace") as f:
        xruns = sum(1 for line in f if "xrun" in line.lower()) - xruns_before
    load = uptime_load()
    if rc.returncode != 0:
        print("perf record failed:", rc.stderr.strip())
        return 1
    text = subprocess.run(["perf", "script", "-i", trace, "-F", "time,trace"], capture_output=True,
                          text=True).stdout
    cycles = cycles_from_trace(text, tid)
    if not cycles:
        print("No cycle in the trace")
        return 1
    cpu = sorted(c for c, _ in cycles)
    wall = sorted(w for _, w in cycles)
    expected = elapsed * a.rate / a.period

    def pct(v):
        return 100.0 * v / period_ns

    print(f"\n=== audio cycle, {a.seconds:.0f} s, {len(cycles)} cycles of {expected:.0f} expected, "
          f"period {period_ns / 1e6:.3f} ms, load {load}")
    print(f"JACK process thread CPU time per cycle, % of the period: median {pct(percentile(cpu, 50)):.2f}, "
          f"p99 {pct(percentile(cpu, 99)):.2f}, p99.9 {pct(percentile(cpu, 99.9)):.2f}, max {pct(cpu[-1]):.2f}, "
          f"mean {pct(sum(cpu) / len(cpu)):.2f}")
    print(f"  wall time from wake-up to sleep, % of the period: median {pct(percentile(wall, 50)):.2f}, "
          f"p99 {pct(percentile(wall, 99)):.2f}, p99.9 {pct(percentile(wall, 99.9)):.2f}, max {pct(wall[-1]):.2f}; "
          f"cycles over one period of CPU {sum(1 for c in cpu if c > period_ns)}, of wall "
          f"{sum(1 for w in wall if w > period_ns)}")
    ref = sorted(c for c, _ in cycles_from_trace(text, ref_tid)) if ref_tid is not None else []
    if ref:
        ref_wall = sorted(w for _, w in cycles_from_trace(text, ref_tid))
        print(f"  reference, a client that only writes a sine (jack_simple_client) on the same server in the same "
              f"window, CPU time % of the period: median {pct(percentile(ref, 50)):.2f}, "
              f"p99 {pct(percentile(ref, 99)):.2f}, p99.9 {pct(percentile(ref, 99.9)):.2f}, max {pct(ref[-1]):.2f}; "
              f"wall median {pct(percentile(ref_wall, 50)):.2f}, p99 {pct(percentile(ref_wall, 99)):.2f}")
    print(f"JACK process thread: {tid} ({before.get(tid, ('?',))[0]}); "
          f"xrun lines in the server's log during the window: {xruns}; its page faults in the window: "
          f"{faults_after[0] - faults_before[0]} minor, {faults_after[1] - faults_before[1]} major")

    shares = []
    total = 0
    for t, (name, run_ns, _) in after.items():
        d = run_ns - before.get(t, (name, 0, 0))[1]
        total += d
        role = "main" if t == a.pid else ("audio" if t == tid else name)
        shares.append((d, role, t))
    shares.sort(reverse=True)
    print("share of a core: process {:.1f} %; ".format(100.0 * total / (elapsed * 1e9))
          + ", ".join(f"{role} ({t}) {100.0 * d / (elapsed * 1e9):.1f} %" for d, role, t in shares[:8]))
    print("stream packets in the window per client: "
          + ", ".join(f"{c.kind()} {p} ({b / elapsed / 1000:.1f} kB/s)"
                      for c, p, b in zip(clients.clients, packets, stream_bytes))
          )

    if a.profile:
        prof = os.path.join(a.rundir, "profile.data")
        subprocess.run(["perf", "record", "-q", "-o", prof, "-F", "2999", "-g", "-p", str(a.pid), "--", "sleep",
                        str(min(a.seconds, 20))], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print(f"profile: perf report -i {prof} --no-children --sort comm,tid,dso,sym")
    watch.stop = True
    print("xrun lines in the server's log per 20 s after listening: "
          + ", ".join(f"{int(t)}-{int(t) + 20} s {n}" for t, n in watch.windows()))
    clients.stop = True
    return 0


if __name__ == "__main__":
    sys.exit(main())
