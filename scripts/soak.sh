#!/usr/bin/env bash
# Soak run (not part of CI): the desk on a dummy JACK server of its own, with
# remote clients chatting and an OSC sender, for a while; prints the desk's
# memory over time and what each client received.
#   ./scripts/soak.sh [SECONDS=3600] [CLIENTS=5]
# Uses the client port 57576 (the desk's own): run it where no other desk runs.
set -euo pipefail
KESTRUNE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$KESTRUNE_ROOT/scripts/common.sh"

DURATION="${1:-3600}"
CLIENTS="${2:-5}"
BUILD="${KESTRUNE_SOAK_BUILD:-$KESTRUNE_ROOT/build}"
kestrune_install
cmake -S "$KESTRUNE_ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target kestrune -j "${KESTRUNE_JOBS:-$(nproc)}"

RUNDIR="$(mktemp -d /tmp/kestrune-soak-XXXXXX)"
JACKD_PID=""
DESK_PID=""
cleanup() {
  # SIGTERM only: a killed JACK server stays registered.
  for pid in $DESK_PID $JACKD_PID; do
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$RUNDIR"
}
trap cleanup EXIT

export JACK_DEFAULT_SERVER="kestrune-soak-$$" JACK_NO_AUDIO_RESERVATION=1
jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p 256 -C 16 -P 8 >"$RUNDIR/jackd.log" 2>&1 &
JACKD_PID=$!
jack_wait -w -t 10 >/dev/null || { cat "$RUNDIR/jackd.log"; exit 1; }

# A home of its own: fresh preferences, nothing of the user's touched.
mkdir -p "$RUNDIR/home"
OSC_PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
HOME="$RUNDIR/home" XDG_CONFIG_HOME="$RUNDIR/home/.config" XDG_DATA_HOME="$RUNDIR/home/.local/share" \
  KESTRUNE_OSC_PORT="$OSC_PORT" KESTRUNE_AUTO_CONFIRM=1 QT_QPA_PLATFORM=offscreen \
  ASAN_OPTIONS="detect_leaks=0" "$BUILD/src/kestrune" >"$RUNDIR/desk.log" 2>&1 &
DESK_PID=$!
for _ in $(seq 1 300); do
  (echo >/dev/tcp/127.0.0.1/57576) 2>/dev/null && break
  kill -0 "$DESK_PID" 2>/dev/null || { echo "The desk ended:"; tail -50 "$RUNDIR/desk.log"; exit 1; }
  sleep 0.1
done

python3 "$KESTRUNE_ROOT/scripts/soak_driver.py" "$DESK_PID" "$DURATION" "$CLIENTS" 57576 "$OSC_PORT" \
  "$(( DURATION >= 600 ? 60 : 10 ))"
kill -0 "$DESK_PID" 2>/dev/null && echo "The desk is still running." || { echo "The desk ended early:"; tail -50 "$RUNDIR/desk.log"; exit 1; }
echo "JACK: $(grep -ci xrun "$RUNDIR/jackd.log" || true) xrun lines in the server's log"
