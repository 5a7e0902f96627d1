#!/usr/bin/env bash
# Installs what is missing, builds and starts Kestrune.
#
# When no JACK server is running, a dummy one (4 capture and 4 playback
# channels at 48000 Hz, no audio hardware needed) is started for the session
# under a fixed name ("kestrune") and stopped when Kestrune quits. Without a display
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
    # SIGTERM only: a killed server would keep its registry entry.
    kestrune_jack_stop "$JACKD_PID" || true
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
  # A fixed name ("kestrune"; "kestrune-2" .. when other sessions hold it):
  # a session that was killed leaves its entry in JACK's registry, and the
  # next one takes it back.
  if ! kestrune_jack_take_name kestrune; then
    echo "Four other sessions hold the JACK server names kestrune .. kestrune-4."
    exit 1
  fi
  export JACK_DEFAULT_SERVER="$KESTRUNE_JACK_NAME"
  export JACK_NO_AUDIO_RESERVATION=1
  kestrune_jack_reclaim
  JACKD_LOG="$(mktemp /tmp/kestrune-jackd-XXXXXX.log)"
  echo "No JACK server is running: starting a dummy one (\"$JACK_DEFAULT_SERVER\", 4 in, 4 out, 48000 Hz) for this session."
  started=0
  kestrune_jack_start "$JACK_DEFAULT_SERVER" "$JACKD_LOG" -r -d dummy -r 48000 -p 256 -C 4 -P 4 && started=1
  JACKD_PID="$KESTRUNE_JACKD_PID"
  if [ "$started" = 0 ]; then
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
