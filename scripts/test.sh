#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts the services the tests need (a dummy JACK
# server, a D-Bus system bus and an Avahi daemon confined to loopback), runs
# every test with CTest and stops what it started.
set -euo pipefail
KESTRUNE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$KESTRUNE_ROOT/scripts/common.sh"

kestrune_install --tests

BUILD="${KESTRUNE_TEST_BUILD:-$KESTRUNE_ROOT/build-test}"
kestrune_build "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DKESTRUNE_SANITIZE=ON -DKESTRUNE_BENCH=ON

RUNDIR="$(mktemp -d /tmp/kestrune-services-XXXXXX)"
PIDS=()
JACKD_PID=""
# Waits up to $2 seconds for process $1 to end; false when it is still there.
wait_gone() {
  local pid="$1" i
  for i in $(seq 1 $(( $2 * 10 ))); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  ! kill -0 "$pid" 2>/dev/null
}
cleanup() {
  # JACK gets SIGTERM only and up to 10 s to shut down: a killed server
  # stays in JACK's registry, which holds eight servers per machine.
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    if ! wait_gone "$pid" 10; then
      if [ "$pid" = "$JACKD_PID" ]; then
        echo "JACK server $pid did not stop within 10 s" >&2
      else
        kill -9 "$pid" 2>/dev/null || true
      fi
    fi
  done
  rm -rf "$RUNDIR"
}
trap cleanup EXIT

# JACK with the dummy driver, no realtime, a fixed name (kestrune-test), the
# registry's entries of servers that are gone reclaimed first.
JACK_STARTED=0
kestrune_test_jack_start "$RUNDIR" && JACK_STARTED=1
if [ -n "$KESTRUNE_JACKD_PID" ]; then
  PIDS+=("$KESTRUNE_JACKD_PID")
  JACKD_PID="$KESTRUNE_JACKD_PID"
fi
[ "$JACK_STARTED" = 1 ] || exit 1
export KESTRUNE_TEST_JACKD_PID="$JACKD_PID"

# D-Bus system bus and Avahi in a network namespace that has only loopback.
if command -v dbus-daemon >/dev/null && command -v avahi-daemon >/dev/null; then
  mkdir -p /run/dbus
  if [ ! -S /run/dbus/system_bus_socket ] || ! dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    rm -f /run/dbus/pid /run/dbus/system_bus_socket
    dbus-daemon --system --fork --print-pid >"$RUNDIR/dbus.pid"
    PIDS+=("$(cat "$RUNDIR/dbus.pid")")
  fi
  if ! avahi-daemon --check 2>/dev/null; then
    cat >"$RUNDIR/avahi.conf" <<CONF
[server]
allow-interfaces=lo
use-ipv6=no
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
    rm -f /run/avahi-daemon/pid
    unshare -n sh -c "ip link set lo up && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f $RUNDIR/avahi.conf" >"$RUNDIR/avahi.log" 2>&1 &
    PIDS+=($!)
    for _ in $(seq 1 50); do avahi-daemon --check 2>/dev/null && break; sleep 0.1; done
  fi
  export KESTRUNE_TEST_AVAHI=1
fi

# PipeWire for the CTest entries that run the engine's JACK tests under pw-jack:
# a daemon with null nodes at 48000 Hz named "pipewire-0" in a runtime dir of
# this run's own (the tests start more daemons there, each with a unique name),
# so it never meets a desktop's PipeWire or another run's.
if command -v pipewire >/dev/null && command -v pw-jack >/dev/null; then
  export PIPEWIRE_RUNTIME_DIR="$RUNDIR/pipewire"
  mkdir -m 700 "$PIPEWIRE_RUNTIME_DIR"
  sed -e 's/@NAME@/pipewire-0/' -e 's/@RATES@/48000 96000/' -e 's/@RATE@/48000/g' \
    "$KESTRUNE_ROOT/tests/support/pipewire-test.conf.in" >"$RUNDIR/pipewire.conf"
  env -u PIPEWIRE_REMOTE pipewire -c "$RUNDIR/pipewire.conf" >"$RUNDIR/pipewire.log" 2>&1 &
  PIDS+=($!)
  pw_ready=""
  for _ in $(seq 1 100); do
    ports="$(env -u JACK_DEFAULT_SERVER -u PIPEWIRE_REMOTE pw-jack jack_lsp 2>/dev/null || true)"
    case "$ports" in
      *null-in:capture_AUX3*null-out:playback_AUX3*|*null-out:playback_AUX3*null-in:capture_AUX3*) pw_ready=1; break ;;
    esac
    sleep 0.1
  done
  if [ -z "$pw_ready" ]; then
    echo "PipeWire did not start:"; cat "$RUNDIR/pipewire.log"; exit 1
  fi
fi

# Leaks are looked for; scripts/lsan.supp holds leaks inside libraries only.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$KESTRUNE_LSAN_SUPP:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen

# The libFuzzer targets (a clang build of their own): a short fixed run each
# from the seed corpora under fuzz/corpus, each in a network namespace with
# only loopback; ./scripts/fuzz.sh runs them longer.
FUZZ_BUILD="${KESTRUNE_FUZZ_BUILD:-$KESTRUNE_ROOT/build-fuzz}"
kestrune_fuzz_build "$FUZZ_BUILD"
mkdir -p "$RUNDIR/fuzz"
kestrune_fuzz_run "$FUZZ_BUILD" "$RUNDIR/fuzz" -runs=2000

# ThreadSanitizer: a build of its own holding only the engine tests, and the
# stress test (JACK cycles while the main thread changes strips, histories,
# playback and client slots) with the real-time checks under it.
TSAN_BUILD="${KESTRUNE_TSAN_BUILD:-$KESTRUNE_ROOT/build-tsan}"
cmake -S "$KESTRUNE_ROOT" -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_TSAN=ON \
  -DKESTRUNE_SANITIZE=OFF -DKESTRUNE_BENCH=OFF
cmake --build "$TSAN_BUILD" --target test_audio -j "${KESTRUNE_JOBS:-$(nproc)}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$KESTRUNE_ROOT/scripts/tsan.supp" \
  "$TSAN_BUILD/tests/test_audio" --gtest_filter='EngineStress.*:RealTimeSafety.*'

# Every test of the main build; its summary closes the run.
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 600

