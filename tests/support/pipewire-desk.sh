#!/usr/bin/env bash
# The desk under pw-jack on a PipeWire daemon of its own at RATE Hz (null
# nodes, its socket in the private PIPEWIRE_RUNTIME_DIR): the program confirms
# the preselected devices, starts the engine and keeps running, its JACK node
# asks for the buffer-length setting (128 frames) at the daemon's rate; when
# the daemon stops, the program reports the lost device. Everything started
# here is stopped by its process id.
# Usage: pipewire-desk.sh KESTRUNE_BINARY RATE   (exit 77: skipped)
set -uo pipefail
BIN="$1"
RATE="$2"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ -z "${PIPEWIRE_RUNTIME_DIR:-}" ] || ! command -v pw-jack >/dev/null; then
  echo "no private PipeWire runtime dir (PIPEWIRE_RUNTIME_DIR) or no pw-jack"
  exit 77
fi
WORK="$(mktemp -d /tmp/kestrune-pwdesk-XXXXXX)"
NAME="ks-desk-$RATE-$$"
PW_PID=""
APP_PID=""

# SIGTERM, then up to 10 s to end.
stop_pid() {
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
    sleep 0.1
  done
  echo "process $pid did not end after SIGTERM"
  kill -9 "$pid" 2>/dev/null
  return 1
}
cleanup() {
  stop_pid "$APP_PID"
  stop_pid "$PW_PID"
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- program log"; cat "$WORK/app.log" 2>/dev/null
  echo "--- daemon log"; cat "$WORK/pw.log" 2>/dev/null
  exit 1
}
# wait_for SECONDS PATTERN: the program's log shows the pattern.
wait_for() {
  for _ in $(seq 1 $(( $1 * 10 ))); do
    grep -q "$2" "$WORK/app.log" && return 0
    sleep 0.1
  done
  return 1
}
# A property of the program's JACK node, as pw-dump shows it.
node_property() {
  pw-dump -r "$NAME" 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    if o.get("type") == "PipeWire:Interface:Node":
        info = o.get("info") or {}
        props = info.get("props") or {}
        if props.get("node.name") == "Kestrune":
            print(info.get("state") if sys.argv[1] == "state" else props.get(sys.argv[1], ""))
' "$1" 2>/dev/null
}

sed -e "s/@NAME@/$NAME/" -e 's/@RATES@/48000 96000/' -e "s/@RATE@/$RATE/g" \
  "$HERE/pipewire-test.conf.in" >"$WORK/pw.conf"
env -u PIPEWIRE_REMOTE pipewire -c "$WORK/pw.conf" >"$WORK/pw.log" 2>&1 &
PW_PID=$!
ready=""
for _ in $(seq 1 100); do
  case "$(env -u JACK_DEFAULT_SERVER -u PIPEWIRE_REMOTE pw-jack jack_lsp -s "$NAME" 2>/dev/null || true)" in
    *null-in:capture_AUX3*) ready=1; break ;;
  esac
  sleep 0.1
done
[ -n "$ready" ] || fail "the PipeWire daemon did not start"

mkdir -p "$WORK/home/.config"
env -u JACK_DEFAULT_SERVER -u PIPEWIRE_LATENCY HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" \
  XDG_RUNTIME_DIR="$WORK/home" QT_QPA_PLATFORM=offscreen KESTRUNE_AUTO_CONFIRM=1 PIPEWIRE_REMOTE="$NAME" \
  pw-jack "$BIN" >"$WORK/app.log" 2>&1 &
APP_PID=$!

wait_for 60 "Started listening" || fail "the engine did not start"
grep -q "Using null-in as input device" "$WORK/app.log" || fail "null-in is not the input device"
latency=""
for _ in $(seq 1 100); do
  [ "$(node_property state)" = "running" ] && latency="$(node_property node.latency)" && break
  sleep 0.1
done
[ "$latency" = "128/$RATE" ] || fail "node.latency is \"$latency\", not 128/$RATE"
grep -q "Audio device lost" "$WORK/app.log" && fail "the engine stopped after it started"
kill -0 "$APP_PID" 2>/dev/null || fail "the program ended"
echo "running at $RATE Hz, node.latency $latency"

# The daemon goes away: the program notices.
stop_pid "$PW_PID" || fail "the PipeWire daemon did not stop"
PW_PID=""
wait_for 20 "Audio device lost: the JACK server shut down" || fail "the lost server was not reported"
kill -0 "$APP_PID" 2>/dev/null || fail "the program ended when the server went away"
stop_pid "$APP_PID" || fail "the program did not end after SIGTERM"
APP_PID=""
echo "server loss reported"
exit 0
