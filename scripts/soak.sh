#!/usr/bin/env bash
# Soak run (not part of CI): the desk (a RelWithDebInfo build without
# sanitizers, in build-soak/) on a dummy JACK server of its own, with
#  - a fake receiver of every network family (tests/soak/soak_peers) on the
#    families' own ports, in the desk's receiver list, their battery and RF
#    values changing every second,
#  - a MIDI device on the JACK server playing notes and control changes,
#  - CLIENTS remote clients bound to the client slots, streaming (raw and AAC,
#    mono and stereo) and chatting, and an OSC sender posting chat messages,
# for SECONDS. Prints the desk's memory over time and at the end the memory,
# message, stream, receiver and xrun figures; exits non-zero when the desk
# ended (or a chat message was lost). KESTRUNE_SOAK_WRAP: a command the desk
# runs under, e.g. "heaptrack -o /tmp/desk" to find what its memory holds.
#   ./scripts/soak.sh [SECONDS=3600] [CLIENTS=5]
# Everything runs in a network namespace of its own (unshare -n, needs root):
# the desk's client port 57576 and the receiver ports clash with nothing.
# KESTRUNE_SOAK_BUSY_US: a second reference client (soak-busy) that spins that
# many microseconds in every cycle, exposed to the machine's stalls as long as
# the desk's own cycle (the run prints the desk's figure to put here).
# KESTRUNE_SOAK_BUILD: the build folder; KESTRUNE_JOBS: build jobs;
# KESTRUNE_SOAK_KEEP=1 keeps the run folder (logs, home) at the end.
set -euo pipefail
KESTRUNE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$KESTRUNE_ROOT/scripts/common.sh"

DURATION="${1:-3600}"
CLIENTS="${2:-5}"
BUILD="${KESTRUNE_SOAK_BUILD:-$KESTRUNE_ROOT/build-soak}"
NET=10.77.0   # the desk's interface is $NET.1, the fake receivers $NET.10 ..

if [ -z "${KESTRUNE_SOAK_INSIDE:-}" ]; then
  kestrune_install
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$KESTRUNE_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_SANITIZE=OFF \
    -DKESTRUNE_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build "$BUILD" --target kestrune soak_peers -j "${KESTRUNE_JOBS:-$(nproc)}"
  exec env KESTRUNE_SOAK_INSIDE=1 unshare -n bash "$0" "$@"
fi

# In the namespace: loopback up, the desk's address, and $NET.0/24 local
# (the fakes bind there without being interfaces the desk would use).
ip link set lo up
ip addr add "$NET.1/32" dev lo
ip route add local "$NET.0/24" dev lo

RUNDIR="$(mktemp -d /tmp/kestrune-soak-XXXXXX)"
JACKD_PID=""
DESK_PID=""
PEERS_PID=""
stop() {  # SIGTERM only (a killed JACK server stays registered), then wait
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
}
cleanup() {
  stop "$DESK_PID"; stop "${WRAP_PID:-}"; stop "$PEERS_PID"; stop "$JACKD_PID"
  if [ "${KESTRUNE_SOAK_KEEP:-0}" = 1 ]; then echo "Run folder kept: $RUNDIR"; else rm -rf "$RUNDIR"; fi
}
trap cleanup EXIT

# A fixed server name (a killed run's registry entry is the next run's), the
# registry's entries of servers that are gone reclaimed first.
KESTRUNE_JACK_STAMP=1
kestrune_jack_take_name kestrune-soak || { echo "Other soak runs hold the JACK names kestrune-soak .. kestrune-soak-4"; exit 1; }
export JACK_DEFAULT_SERVER="$KESTRUNE_JACK_NAME" JACK_NO_AUDIO_RESERVATION=1
kestrune_jack_reclaim
# Realtime where the machine allows it (KESTRUNE_SOAK_RT=0: never): without
# it, any load on the machine makes clients late in a cycle and the xrun
# figures say nothing about the desk.
JACK_MODE=""
RATE=48000 PERIOD=256
if [ "${KESTRUNE_SOAK_RT:-1}" = 1 ]; then
  if kestrune_jack_start "$JACK_DEFAULT_SERVER" "$RUNDIR/jackd.log" -R -P 70 -d dummy -r "$RATE" -p "$PERIOD" -C 16 -P 8; then
    JACKD_PID=$KESTRUNE_JACKD_PID; JACK_MODE=realtime
  else
    stop "$KESTRUNE_JACKD_PID"
  fi
fi
if [ -z "$JACK_MODE" ]; then
  kestrune_jack_start "$JACK_DEFAULT_SERVER" "$RUNDIR/jackd.log" -r -d dummy -r "$RATE" -p "$PERIOD" -C 16 -P 8 \
    || { JACKD_PID=$KESTRUNE_JACKD_PID; cat "$RUNDIR/jackd.log"; exit 1; }
  JACKD_PID=$KESTRUNE_JACKD_PID
  JACK_MODE="not realtime"
fi

# The peers: fake receivers and the MIDI device; they list the receivers.
"$BUILD/tests/soak_peers" "$NET" >"$RUNDIR/peers.log" 2>&1 &
PEERS_PID=$!
for _ in $(seq 1 200); do
  grep -q '^ready$' "$RUNDIR/peers.log" && break
  kill -0 "$PEERS_PID" 2>/dev/null || { echo "The peers ended:"; cat "$RUNDIR/peers.log"; exit 1; }
  sleep 0.1
done

# A home of its own: fresh preferences holding the receiver list, and a show
# with a strip bound to one receiver of each fake (inputs 1..), launched by
# itself as the previous show.
mkdir -p "$RUNDIR/home/.config/kestrune"
python3 - "$RUNDIR/peers.log" "$RUNDIR/home/.config/kestrune/defaults.plist" "$RUNDIR/home/soak.ksf2" <<'EOF'
import plistlib, sys
lines = open(sys.argv[1]).read().split("\n")
entries = [[w[1], int(w[2])] for w in (l.split() for l in lines) if len(w) == 3 and w[0] == "receiver"]
names = [l[len("bind "):] for l in lines if l.startswith("bind ")][:16]
strips = [{"name": f"S{i + 1} {n.strip()}", "wirelessName": n, "audioInput": i, "indexInInputStream": i,
           "csID": 1000 + i, "panel": "A", "channelEnabled": True, "rfWarnEnabled": True}
          for i, n in enumerate(names)]
with open(sys.argv[3], "wb") as f:
    plistlib.dump({"chanList": strips}, f)
with open(sys.argv[2], "wb") as f:
    plistlib.dump({"UserIPS": entries, "PreviousShowFile": sys.argv[3], "InputDeviceUID": "system",
                   "OutputDeviceUID": "system", "autoLaunch": True, "autoLaunchTime": 5}, f)
print(f"{len(entries)} fake receivers in the desk's list, {len(strips)} strips bound to them")
EOF
OSC_PORT="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
DESK_START="$EPOCHREALTIME"
HOME="$RUNDIR/home" XDG_CONFIG_HOME="$RUNDIR/home/.config" XDG_DATA_HOME="$RUNDIR/home/.local/share" \
  XDG_STATE_HOME="$RUNDIR/home/.local/state" \
  KESTRUNE_OSC_PORT="$OSC_PORT" KESTRUNE_AUTO_CONFIRM=1 QT_QPA_PLATFORM=offscreen \
  ${KESTRUNE_SOAK_WRAP:-} "$BUILD/src/kestrune" >"$RUNDIR/desk.log" 2>&1 &
DESK_PID=$!
WRAP_PID=""
if [ -n "${KESTRUNE_SOAK_WRAP:-}" ]; then
  # A wrapper (e.g. "heaptrack -o FILE") starts the desk as its child: measure
  # and stop the desk itself.
  WRAP_PID=$DESK_PID
  for _ in $(seq 1 100); do
    child="$(pgrep -P "$WRAP_PID" -x kestrune || true)"
    [ -n "$child" ] && { DESK_PID=$child; break; }
    sleep 0.1
  done
fi
for _ in $(seq 1 600); do
  (echo >/dev/tcp/127.0.0.1/57576) 2>/dev/null && break
  kill -0 "$DESK_PID" 2>/dev/null || { echo "The desk ended:"; tail -50 "$RUNDIR/desk.log"; exit 1; }
  sleep 0.1
done

# The desk's JACK thread: its CPU time over the traffic, per cycle. The desk
# names its process threads ks-audio; the one that ran most is the engine's.
audio_cpu_ns() {
  local t
  for t in /proc/"$DESK_PID"/task/*; do
    if [ "$(cat "$t/comm" 2>/dev/null)" = ks-audio ]; then
      echo "${t##*/}:$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null || true)"
    fi
  done | paste -sd' ' || true
}
AUDIO_NS0="$(audio_cpu_ns)"
TRAFFIC_START="$EPOCHREALTIME"

status=0
python3 "$KESTRUNE_ROOT/scripts/soak_driver.py" "$DESK_PID" "$DURATION" "$CLIENTS" 57576 "$OSC_PORT" \
  "$(( DURATION >= 600 ? 60 : 10 ))" || status=$?
RUN_END="$EPOCHREALTIME"  # what the server logs after this is the run's end (disconnects)
AUDIO_NS1="$(audio_cpu_ns)"
if [ -n "$AUDIO_NS1" ]; then
  python3 -c 'import sys
parse = lambda a: {t: int(v) for t, v in (w.split(":") for w in a.split() if w.split(":")[1])}
before, after = parse(sys.argv[1]), parse(sys.argv[2])
ns = max(after[t] - before.get(t, 0) for t in after)
s = float(sys.argv[4]) - float(sys.argv[3])
cycles = s * int(sys.argv[5]) / int(sys.argv[6])
print(f"desk JACK thread: {ns / 1000 / cycles:.0f} us of CPU per cycle on average over the traffic"
      f" ({100 * ns / 1e9 / s:.2f} % of a core); KESTRUNE_SOAK_BUSY_US={ns / 1000 / cycles:.0f} gives soak-busy as much")' \
    "$AUDIO_NS0" "$AUDIO_NS1" "$TRAFFIC_START" "$RUN_END" "$RATE" "$PERIOD"
fi

desk_alive=1
kill -0 "$DESK_PID" 2>/dev/null || desk_alive=0
echo "receivers: the desk found $(grep -c 'Found new .*device ' "$RUNDIR/desk.log" || true) records," \
  "dropped $(grep -c ' - timeout' "$RUNDIR/desk.log" || true) for a time-out"
sed -n 's/.*Found new \(.* \)\?device \(.*\)$/\2/p' "$RUNDIR/desk.log" | sed 's/, socket .*//' | sort -u \
  | paste -sd ';' | sed 's/;/; /g; s/^/receivers found: /'
echo "MIDI: $(grep -c 'connecting to soak-midi' "$RUNDIR/desk.log" || true) connection(s) of the desk's MIDI input to the device"
stop "$PEERS_PID"; PEERS_PID=""
grep '^peer ' "$RUNDIR/peers.log" || true
# "Triggered": the client's thread was not even woken in time (the machine);
# "Running": it was still working when the cycle ended (the client itself).
# Counted from the desk's start to the end of the traffic (the disconnects at
# the end are left out), per client: the desk beside soak-trivial, a
# pass-through client on the same server; with their count in each minute
# after the desk's start.
for state in Triggered Running; do
  echo "JACK ($JACK_MODE): not finished in a cycle, state $state:" \
    "$(awk -v s="$DESK_START" -v e="$RUN_END" -v st="$state" '
         $1 >= s && $1 <= e && index($0, "was not finished, state = " st) {
           c = $0; sub(/.*XRun: client = /, "", c); sub(/ was not finished.*/, "", c)
           n[c]++; m = int(($1 - s) / 60); if (!((c, m) in k)) order[c] = order[c] " " m; k[c, m]++ }
         END { for (c in n) {
                 split(substr(order[c], 2), ms, " "); by = ""
                 for (i = 1; i in ms; i++) by = by (i > 1 ? " " : "") ms[i] ":" k[c, ms[i]]
                 printf "%s%s x%d (minute:count %s)", sep, c, n[c], by; sep = ", " } }' \
       "$RUNDIR/jackd.log")"
done
echo "JACK: $(awk -v s="$DESK_START" -v e="$RUN_END" '$1 >= s && $1 <= e && tolower($0) ~ /xrun/' "$RUNDIR/jackd.log" \
  | wc -l) xrun lines from the desk's start to the end of the traffic," \
  "$(awk -v s="$DESK_START" -v e="$RUN_END" '$1 >= s && $1 <= e && /JackTimedDriver::Process XRun/' "$RUNDIR/jackd.log" \
  | wc -l) cycles the dummy driver itself began late; $(grep -ci xrun "$RUNDIR/jackd.log" || true) xrun lines in all"
if [ "$desk_alive" = 0 ]; then
  echo "The desk ended early:"; tail -50 "$RUNDIR/desk.log"; exit 1
fi
echo "The desk is still running."
exit "$status"
