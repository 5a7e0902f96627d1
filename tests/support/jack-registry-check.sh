#!/usr/bin/env bash
# JACK2's registry (eight servers per machine, in /dev/shm) full of entries of
# servers killed with SIGKILL, as interrupted runs leave it:
#  1. the test run's JACK start (scripts/test.sh) reclaims all eight, says so,
#     starts its server, and the server's stop leaves the registry empty;
#  2. with seven dead entries beside the run's live server, a test's own
#     server (TEST_AUDIO, when given) starts: it takes back its own slot's entry.
# Runs in namespaces of its own with a fresh /dev/shm: it never touches the
# machine's registry. Exit 77 (skipped) where no namespace can be made.
#   jack-registry-check.sh [TEST_AUDIO]
set -euo pipefail
if [ -z "${KS_REGISTRY_CHECK_INSIDE:-}" ]; then
  ns=(unshare --mount --ipc --net --fork --propagation private)
  [ "$(id -u)" -ne 0 ] && ns=(unshare --user --map-root-user --mount --ipc --net --fork --propagation private)
  if ! "${ns[@]}" true 2>/dev/null; then
    echo "SKIP: no private mount and IPC namespace can be made here (${ns[*]})"
    exit 77
  fi
  exec env KS_REGISTRY_CHECK_INSIDE=1 "${ns[@]}" bash "$0" "$@"
fi
mount -t tmpfs tmpfs /dev/shm
ip link set lo up
KESTRUNE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$KESTRUNE_ROOT/scripts/common.sh"
unset JACK_DEFAULT_SERVER KESTRUNE_TEST_JACKD_PID
export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
RUNDIR="$(mktemp -d /tmp/ks-registry-check-XXXXXX)"
LIVE=()
cleanup() {
  local pid
  for pid in "${LIVE[@]}"; do kestrune_jack_stop "$pid" || true; done
  rm -rf "$RUNDIR"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; python3 "$KESTRUNE_ROOT/scripts/jack_registry.py" list; exit 1; }

# Starts a server of NAME and kills it with SIGKILL once it answers: its
# registry entry stays.
leave_dead() {
  kestrune_jack_start "$1" "$RUNDIR/dead-$1.log" -p 16 -r -d dummy -r 48000 -p 256 \
    || { cat "$RUNDIR/dead-$1.log"; fail "server $1 did not start"; }
  kill -KILL "$KESTRUNE_JACKD_PID"
  wait "$KESTRUNE_JACKD_PID" 2>/dev/null || true
}
dead_count() { python3 "$KESTRUNE_ROOT/scripts/jack_registry.py" dead | wc -l; }

# The registry is full: a ninth server does not start.
full_check() {
  if kestrune_jack_start ninth "$RUNDIR/ninth.log" -p 16 -r -d dummy -r 48000 -p 256; then
    kestrune_jack_stop "$KESTRUNE_JACKD_PID" || true
    fail "a ninth server started beside eight registry entries"
  fi
  kestrune_jack_stop "$KESTRUNE_JACKD_PID" || true
}

# 1. Eight dead entries: the run's own name and a second run's, the tests'
# own servers, the session's and the soak run's, and names no run uses now.
for name in kestrune-test kestrune-test-2 kestrune-own-0 kestrune-own-1 kestrune kestrune-soak \
            ks-pairs-4242 kestrune-test-31337; do
  leave_dead "$name"
done
[ "$(dead_count)" = 8 ] || fail "expected 8 dead entries, found $(dead_count)"
full_check
echo "registry: 8 entries of killed servers, a ninth server does not start"

out="$RUNDIR/start.out"
rc=0
kestrune_test_jack_start "$RUNDIR" >"$out" 2>&1 || rc=$?
pid="$KESTRUNE_JACKD_PID"
[ -n "$pid" ] && LIVE+=("$pid")
cat "$out"
[ "$rc" = 0 ] || fail "the test run's JACK start failed"
grep -qx "JACK registry: reclaimed 8 of 8 entries left by servers that are gone" "$out" \
  || fail "no line saying eight entries were reclaimed"
jack_wait -s kestrune-test -c 2>/dev/null | grep -qx running || fail "kestrune-test does not answer"
[ "$(python3 "$KESTRUNE_ROOT/scripts/jack_registry.py" list | wc -l)" = 1 ] || fail "more than the run's server registered"
kestrune_jack_stop "$pid" || fail "the run's server did not stop on SIGTERM"
LIVE=()
[ -z "$(python3 "$KESTRUNE_ROOT/scripts/jack_registry.py" list)" ] || fail "entries left after the run's server stopped"
[ -z "$(ls /dev/shm | grep -v '^kestrune-jack-.*\.lock$' | grep -v '^jack-shm-registry$')" ] \
  || fail "shared memory left behind: $(ls /dev/shm | tr '\n' ' ')"
echo "the test run's JACK start reclaimed the eight entries and started"

# 2. A test's own server beside the run's live one and seven dead entries,
# two of them the tests' own slots.
[ $# -ge 1 ] || exit 0
kestrune_jack_start kestrune-test "$RUNDIR/shared.log" -r -d dummy -r 48000 -p 256 -C 16 -P 8 \
  || { LIVE+=("$KESTRUNE_JACKD_PID"); cat "$RUNDIR/shared.log"; fail "the shared server did not start"; }
LIVE+=("$KESTRUNE_JACKD_PID")
for name in kestrune-own-0 kestrune-own-1 a b c d e; do leave_dead "$name"; done
[ "$(dead_count)" = 7 ] || fail "expected 7 dead entries, found $(dead_count)"
full_check
JACK_DEFAULT_SERVER=kestrune-test JACK_NO_START_SERVER= "$1" --gtest_filter='JackEngine.RatesOtherThan48000And96000AreRefused' \
  || fail "a test's own server did not start in a full registry"
[ "$(dead_count)" = 6 ] || fail "the test's own server did not take its entry back: $(dead_count) dead"
echo "a test's own server took its slot's entry back"
