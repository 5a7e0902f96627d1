#!/usr/bin/env bash
# Program-level benchmark of the audio cycle (run by hand, not part of CI).
#
# The desk (a RelWithDebInfo build without sanitizers, in build-rel/) starts
# offscreen on a dummy JACK server of its own at RATE Hz / PERIOD frames, with
# a show of STRIPS strips, each with a five-minute audio history and soloed
# (auto solo), one input per strip. Five loopback clients bind to the five
# client slots and stream (raw mono, raw stereo, AAC mono, AAC stereo, raw
# mono). After WARMUP seconds of streaming the benchmark records, for SECONDS:
#  - the JACK process thread's CPU time per cycle (every switch of that thread
#    on and off a CPU, from the kernel's scheduler trace through perf: the sum
#    of its on-CPU stretches between two sleeps is one cycle), as median, p99,
#    p99.9 and max in % of the period, and the wall time from its wake-up to
#    its sleep (what preemption adds); beside them the same figures of a
#    reference client on the same server that does next to nothing
#    (jack_simple_client), what the server and the machine cost any client;
#  - the share of a core of the main thread, the pass worker and the process
#    (from /proc/<pid>/task/<tid>/schedstat);
#  - the time from the desk's start to "Started listening" (the show's auto
#    launch counts down its 5 s minimum first) and the xruns the server logged.
# Every figure is printed with the machine's load (uptime).
#
#   ./bench/desk_cycle.sh [SECONDS=30] [STRIPS=128] [RATE=96000] [PERIOD=128]
# Needs root (private network, IPC and /dev/shm namespaces, perf's scheduler
# trace), jackd, perf and python3. STRIPS histories of 115 MB each at 96 kHz
# are paged in while it runs: with less memory available than they need plus
# 2 GB it takes 64 strips and says so. Environment: KESTRUNE_BENCH_BUILD (the
# build folder), KESTRUNE_JOBS (build jobs, default 3), KESTRUNE_BENCH_RT=1
# (JACK in realtime), KESTRUNE_BENCH_LEVELS=1 (the desk's inputs fed by a
# metronome, jack_metro, instead of the silent capture ports: the levels and
# curves move and the AAC streams carry sound), KESTRUNE_BENCH_WARMUP
# (seconds, default 5),
# KESTRUNE_BENCH_PROFILE=1 (also a perf call-graph profile of the desk, kept
# in the run folder), KESTRUNE_BENCH_KEEP=1 (keep the run folder),
# KESTRUNE_BENCH_WRAP (a command the desk runs under, e.g. a debugger).
set -euo pipefail
KESTRUNE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

DURATION="${1:-30}"
STRIPS="${2:-128}"
RATE="${3:-96000}"
PERIOD="${4:-128}"
BUILD="${KESTRUNE_BENCH_BUILD:-$KESTRUNE_ROOT/build-rel}"

if [ -z "${KESTRUNE_BENCH_INSIDE:-}" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$KESTRUNE_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_SANITIZE=OFF \
    "${launcher[@]}" >/dev/null
  cmake --build "$BUILD" --target kestrune -j "${KESTRUNE_JOBS:-3}"
  exec unshare --mount --ipc --net --fork --propagation private env KESTRUNE_BENCH_INSIDE=1 bash "$0" "$@"
fi

mount -t tmpfs tmpfs /dev/shm
ip link set lo up

# Memory: every history is paged in while the desk runs.
avail_kb="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)"
need_kb=$(( STRIPS * (RATE * 300 / 4096 + 1) * 4096 * 4 / 1024 + 2 * 1024 * 1024 ))
if [ "$STRIPS" -gt 64 ] && [ "$avail_kb" -lt "$need_kb" ]; then
  echo "Only $(( avail_kb / 1024 )) MB available, $(( need_kb / 1024 )) MB needed for $STRIPS strips: taking 64 strips."
  STRIPS=64
fi

RUNDIR="$(mktemp -d /tmp/kestrune-bench-XXXXXX)"
JACKD_PID=""
DESK_PID=""
REF_PID=""
METRO_PID=""
stop() {  # SIGTERM only (a killed JACK server stays registered), then wait
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
}
cleanup() {
  stop "$DESK_PID"; stop "$REF_PID"; stop "$METRO_PID"; stop "$JACKD_PID"
  if [ "${KESTRUNE_BENCH_KEEP:-0}" = 1 ] || [ "${KESTRUNE_BENCH_PROFILE:-0}" = 1 ]; then
    echo "Run folder kept: $RUNDIR"
  else
    rm -rf "$RUNDIR"
  fi
}
trap cleanup EXIT

export JACK_DEFAULT_SERVER="kestrune-bench-$$" JACK_NO_AUDIO_RESERVATION=1
JACK_MODE="not realtime"
jack_args=(-r)
if [ "${KESTRUNE_BENCH_RT:-0}" = 1 ]; then jack_args=(-R -P 70); JACK_MODE=realtime; fi
jackd -n "$JACK_DEFAULT_SERVER" "${jack_args[@]}" -d dummy -r "$RATE" -p "$PERIOD" -C "$STRIPS" -P 8 \
  >"$RUNDIR/jackd.log" 2>&1 &
JACKD_PID=$!
jack_wait -w -t 10 >/dev/null || { cat "$RUNDIR/jackd.log"; exit 1; }

# The reference: a client that does next to nothing (it writes a sine to two
# ports), timed in the same trace, shows what the server and the machine
# cost any client.
JACK_NO_START_SERVER=1 jack_simple_client >"$RUNDIR/reference.log" 2>&1 &
REF_PID=$!
if [ "${KESTRUNE_BENCH_LEVELS:-0}" = 1 ]; then
  JACK_NO_START_SERVER=1 jack_metro -n bench-metro -b 200 -D 120 -A 0.5 >"$RUNDIR/metro.log" 2>&1 &
  METRO_PID=$!
fi

# A home of its own: the show (every strip with history and auto solo) as
# the previous show, launched by itself on the dummy server's ports.
mkdir -p "$RUNDIR/home/.config/kestrune"
python3 - "$STRIPS" "$RUNDIR/home/.config/kestrune/defaults.plist" "$RUNDIR/home/bench.ksf2" <<'EOF'
import plistlib, sys
n = int(sys.argv[1])
strips = [{"name": f"S{i + 1}", "audioInput": i, "indexInInputStream": i, "csID": 1000 + i, "panel": "A",
           "channelEnabled": True, "audioHistory": True, "autoSolo": True} for i in range(n)]
with open(sys.argv[3], "wb") as f:
    plistlib.dump({"chanList": strips}, f)
with open(sys.argv[2], "wb") as f:
    plistlib.dump({"PreviousShowFile": sys.argv[3], "InputDeviceUID": "system", "OutputDeviceUID": "system",
                   "autoLaunch": True, "autoLaunchTime": 5}, f)
EOF

START_NS="$(date +%s%N)"
HOME="$RUNDIR/home" XDG_CONFIG_HOME="$RUNDIR/home/.config" XDG_DATA_HOME="$RUNDIR/home/.local/share" \
  XDG_STATE_HOME="$RUNDIR/home/.local/state" KESTRUNE_AUTO_CONFIRM=1 QT_QPA_PLATFORM=offscreen \
  ${KESTRUNE_BENCH_WRAP:-} "$BUILD/src/kestrune" >"$RUNDIR/desk.log" 2>&1 &
DESK_PID=$!

echo "machine: $(nproc) cores, load $(uptime | sed 's/.*load average: //'); JACK $JACK_MODE," \
  "$RATE Hz / $PERIOD frames, $STRIPS strips"
status=0
python3 "$KESTRUNE_ROOT/bench/desk_cycle.py" --pid "$DESK_PID" --start-ns "$START_NS" --seconds "$DURATION" \
  --warmup "${KESTRUNE_BENCH_WARMUP:-5}" --rate "$RATE" --period "$PERIOD" --rundir "$RUNDIR" \
  --profile "${KESTRUNE_BENCH_PROFILE:-0}" --reference-pid "$REF_PID" \
  --levels "${KESTRUNE_BENCH_LEVELS:-0}" || status=$?
echo "machine after: load $(uptime | sed 's/.*load average: //')"
exit "$status"
