#!/usr/bin/env bash
# Installs what is missing, builds and starts Kestrune.
#
# When no JACK server is running, a dummy one (4 capture and 4 playback
# channels at 48000 Hz, no audio hardware needed) is started for the session
# under a name of its own and stopped when Kestrune quits. Without a display
# Kestrune runs on a virtual display (Xvfb).
set -euo pipefail
KESTRUNE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$KESTRUNE_ROOT/scripts/common.sh"

kestrune_install
BUILD="$KESTRUNE_ROOT/build"
kestrune_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF

JACKD_PID=""
JACKD_LOG=""
cleanup() {
  if [ -n "$JACKD_PID" ]; then
    kill "$JACKD_PID" 2>/dev/null || true
    for _ in $(seq 1 30); do
      kill -0 "$JACKD_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$JACKD_PID" 2>/dev/null || true
    echo "Stopped the dummy JACK server \"$JACK_DEFAULT_SERVER\"."
  fi
  if [ -n "$JACKD_LOG" ]; then rm -f "$JACKD_LOG"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

jack_running() {
  JACK_NO_START_SERVER=1 jack_wait -c 2>/dev/null | grep -qx running
}

if jack_running; then
  echo "Using the running JACK server${JACK_DEFAULT_SERVER:+ \"$JACK_DEFAULT_SERVER\"}."
else
  export JACK_DEFAULT_SERVER="kestrune-$$"
  export JACK_NO_AUDIO_RESERVATION=1
  JACKD_LOG="$(mktemp /tmp/kestrune-jackd-XXXXXX.log)"
  echo "No JACK server is running: starting a dummy one (\"$JACK_DEFAULT_SERVER\", 4 in, 4 out, 48000 Hz) for this session."
  jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p 256 -C 4 -P 4 >"$JACKD_LOG" 2>&1 &
  JACKD_PID=$!
  if ! jack_wait -w -t 10 >/dev/null 2>&1; then
    echo "The dummy JACK server did not start:"
    cat "$JACKD_LOG"
    exit 1
  fi
fi

rc=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty): running Kestrune on a virtual display (Xvfb)."
  # Nobody can click on a virtual display: the device window confirms the
  # preselected devices by itself after 5 seconds.
  export KESTRUNE_AUTO_CONFIRM="${KESTRUNE_AUTO_CONFIRM:-5}"
  echo "The audio device window confirms the preselected devices after ${KESTRUNE_AUTO_CONFIRM} s."
  xvfb-run -a -s "-screen 0 1600x1000x24" "$BUILD/src/kestrune" "$@" || rc=$?
else
  "$BUILD/src/kestrune" "$@" || rc=$?
fi
exit "$rc"
