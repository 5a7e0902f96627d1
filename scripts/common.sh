# Shared by run.sh and test.sh: installs what is missing from Debian's packages
# and configures and builds a tree.

KESTRUNE_PACKAGES=(
  build-essential cmake ninja-build pkg-config python3
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-image-formats-plugins
  libjack-jackd2-dev jackd2 liblo-dev liblo-tools libplist-dev
  libavahi-client-dev avahi-daemon avahi-utils dbus iproute2 util-linux
  libavcodec-dev libavutil-dev libswresample-dev libsndfile1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-roboto fonts-dejavu-core xvfb xauth socat sox
)

# For the tests only: PipeWire's daemon and its libjack, which pw-jack gives
# to one program at a time (the system's libjack stays JACK2's). No
# recommends: no session manager, nothing that starts by itself.
KESTRUNE_TEST_PACKAGES=(pipewire pipewire-bin pipewire-jack libspa-0.2-modules)

# The libFuzzer targets: clang with its fuzzer runtime (libclang-rt-14-dev).
KESTRUNE_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# kestrune_install [--tests]
kestrune_install() {
  kestrune_apt_install "${KESTRUNE_PACKAGES[@]}"
  if [ "${1:-}" = "--tests" ]; then
    kestrune_apt_install --no-install-recommends "${KESTRUNE_TEST_PACKAGES[@]}"
    # Before any test service starts: package hooks talk to D-Bus.
    kestrune_apt_install "${KESTRUNE_FUZZ_PACKAGES[@]}"
  fi
}

# kestrune_apt_install [--no-install-recommends] PACKAGE...: installs the missing ones.
kestrune_apt_install() {
  local opts=()
  if [ "${1:-}" = "--no-install-recommends" ]; then
    opts+=("$1"); shift
  fi
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${opts[@]}" "${missing[@]}"
}

# kestrune_build DIR [cmake options...]
kestrune_build() {
  local dir="$1"; shift
  cmake -S "$KESTRUNE_ROOT" -B "$dir" -G Ninja "$@"
  local jobs
  jobs=${KESTRUNE_JOBS:-$(nproc)}
  cmake --build "$dir" -j "$jobs"
}

# JACK2 keeps eight servers per machine in a registry in /dev/shm. A server
# that ends without unregistering (killed, crashed) keeps its entry until a
# server of the same name starts again: the scripts and tests name their
# servers with fixed names so that the next run takes its own entry back, and
# reclaim every entry left by a server that is gone before they start one.

# kestrune_jack_take_name BASE: sets KESTRUNE_JACK_NAME to the first of BASE,
# BASE-2 .. BASE-4 that no other run on this registry holds (a lock next to the
# registry, held by this shell and its children); false when all are held.
kestrune_jack_take_name() {
  local base="$1" i name fd
  for i in 1 2 3 4; do
    name="$base"
    [ "$i" -gt 1 ] && name="$base-$i"
    exec {fd}>>"/dev/shm/kestrune-jack-$name.lock" || continue
    if flock -n "$fd"; then
      KESTRUNE_JACK_NAME="$name"
      return 0
    fi
    exec {fd}>&-
  done
  return 1
}

# kestrune_jack_stop PID: SIGTERM (a server shuts down and unregisters; a
# SIGKILL would leave its entry behind) and up to 10 s to end; false when it
# is still there.
kestrune_jack_stop() {
  local pid="$1" i
  kill "$pid" 2>/dev/null || return 0
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  echo "JACK server $pid did not stop within 10 s" >&2
  return 1
}

# kestrune_jack_reclaim: frees the registry entries of this user's servers
# whose process is gone, each by starting and stopping a dummy server of its
# name, and says how many it freed.
kestrune_jack_reclaim() {
  local names name pid before after
  names="$(python3 "$KESTRUNE_ROOT/scripts/jack_registry.py" dead)" || names=""
  before=0
  [ -n "$names" ] && before="$(printf '%s\n' "$names" | wc -l)"
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    JACK_NO_AUDIO_RESERVATION=1 jackd -n "$name" -p 16 -r -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
    pid=$!
    JACK_NO_START_SERVER=1 jack_wait -s "$name" -w -t 10 >/dev/null 2>&1 || true
    kestrune_jack_stop "$pid" || true
  done <<<"$names"
  after="$(python3 "$KESTRUNE_ROOT/scripts/jack_registry.py" dead | wc -l)" || after=0
  echo "JACK registry: reclaimed $(( before - after )) of $before entries left by servers that are gone"
}

# kestrune_stamp: copies its input, the time each line was read in front of it.
kestrune_stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

# kestrune_jack_start NAME LOG JACKD-OPTIONS...: starts jackd -n NAME with the
# options (output to LOG; with KESTRUNE_JACK_STAMP=1 each line timed), sets
# KESTRUNE_JACKD_PID and waits up to 10 s for it to answer; false when it does
# not (KESTRUNE_JACKD_PID is then still to stop).
kestrune_jack_start() {
  local name="$1" log="$2"; shift 2
  if [ "${KESTRUNE_JACK_STAMP:-}" = 1 ]; then
    # Every line of the server's log gets the time it was written (seconds).
    JACK_NO_AUDIO_RESERVATION=1 jackd -n "$name" "$@" > >(kestrune_stamp >"$log") 2>&1 &
  else
    JACK_NO_AUDIO_RESERVATION=1 jackd -n "$name" "$@" >"$log" 2>&1 &
  fi
  KESTRUNE_JACKD_PID=$!
  JACK_NO_START_SERVER=1 jack_wait -s "$name" -w -t 10 >/dev/null 2>&1
}

# kestrune_test_jack_start RUNDIR: the test run's JACK server: a fixed name
# (JACK_DEFAULT_SERVER, kestrune-test unless another run holds it), the
# registry's dead entries reclaimed first, the dummy driver, no realtime.
# Sets KESTRUNE_JACKD_PID; false with the server's output when it did not start.
kestrune_test_jack_start() {
  local rundir="$1"
  KESTRUNE_JACKD_PID=""
  if ! kestrune_jack_take_name kestrune-test; then
    echo "JACK did not start: four other test runs hold the names kestrune-test .. kestrune-test-4"
    return 1
  fi
  export JACK_DEFAULT_SERVER="$KESTRUNE_JACK_NAME"
  export JACK_NO_AUDIO_RESERVATION=1
  kestrune_jack_reclaim
  if ! kestrune_jack_start "$JACK_DEFAULT_SERVER" "$rundir/jackd.log" -r -d dummy -r 48000 -p 256 -C 16 -P 8; then
    echo "JACK did not start:"; cat "$rundir/jackd.log"
    return 1
  fi
}

# kestrune_fuzz_build DIR: configures and builds the fuzz targets with clang.
kestrune_fuzz_build() {
  local dir="$1"
  kestrune_apt_install "${KESTRUNE_FUZZ_PACKAGES[@]}"
  cmake -S "$KESTRUNE_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DKESTRUNE_FUZZ=ON -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF
  cmake --build "$dir" --target fuzz_all -j "${KESTRUNE_JOBS:-$(nproc)}"
}

# kestrune_loopback_only COMMAND...: runs COMMAND in a network namespace of
# its own with only loopback up (as root, else in a user namespace too), so
# nothing it sends leaves this machine; false when no namespace can be made.
kestrune_loopback_only() {
  local ns=(unshare --net)
  [ "$(id -u)" -ne 0 ] && ns=(unshare --user --map-root-user --net)
  "${ns[@]}" sh -c 'ip link set lo up && exec "$@"' kestrune-loopback-only "$@"
}

# The leak checker's suppressions: leaks inside libraries only.
KESTRUNE_LSAN_SUPP="$KESTRUNE_ROOT/scripts/lsan.supp"

# kestrune_fuzz_run DIR WORKDIR LIBFUZZER-OPTIONS...: runs every target from
# its seed corpus (fuzz/corpus/<target>, read only; new inputs go to
# WORKDIR/corpus/<target>) with its dictionary (fuzz/dict/<target>.dict, when
# there is one), crashes and leaks to WORKDIR/crashes/. Each input has 5 s.
# Every target runs in a network namespace with only loopback
# (kestrune_loopback_only) and with leak detection on.
# Prints one summary line per target; false when any target failed.
kestrune_fuzz_run() {
  local dir="$1" work="$2"; shift 2
  local failed=0 t name dict
  mkdir -p "$work/crashes"
  if ! kestrune_loopback_only true; then
    echo "fuzz: no network namespace can be made here (unshare --net); the targets do not run outside one"
    return 1
  fi
  for t in "$dir"/fuzz/fuzz_*; do
    [ -f "$t" ] && [ -x "$t" ] || continue
    name="$(basename "$t")"; name="${name#fuzz_}"
    mkdir -p "$work/corpus/$name" "$KESTRUNE_ROOT/fuzz/corpus/$name"
    dict=()
    [ -f "$KESTRUNE_ROOT/fuzz/dict/$name.dict" ] && dict=(-dict="$KESTRUNE_ROOT/fuzz/dict/$name.dict")
    if ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" LSAN_OPTIONS="suppressions=$KESTRUNE_LSAN_SUPP:print_suppressions=0" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" QT_QPA_PLATFORM=offscreen \
      kestrune_loopback_only "$t" -timeout=5 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$work/crashes/$name-" "${dict[@]}" "$@" \
        "$work/corpus/$name" "$KESTRUNE_ROOT/fuzz/corpus/$name" >"$work/$name.log" 2>&1; then
      echo "fuzz $name: ok, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$') runs, $(grep -o 'cov: [0-9]*' "$work/$name.log" | tail -1), $(grep -o 'corp: [0-9]*' "$work/$name.log" | tail -1)"
    else
      echo "fuzz $name: FAILED (log $work/$name.log)"; tail -40 "$work/$name.log"
      failed=1
    fi
  done
  return $failed
}
