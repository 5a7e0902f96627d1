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

# kestrune_fuzz_run DIR WORKDIR LIBFUZZER-OPTIONS...: runs every target from
# its seed corpus (fuzz/corpus/<target>, read only; new inputs go to
# WORKDIR/corpus/<target>), crashes to WORKDIR/crashes/. Each input has 5 s.
# Prints one summary line per target; false when any target failed.
kestrune_fuzz_run() {
  local dir="$1" work="$2"; shift 2
  local failed=0 t name
  mkdir -p "$work/crashes"
  for t in "$dir"/fuzz/fuzz_*; do
    [ -f "$t" ] && [ -x "$t" ] || continue
    name="$(basename "$t")"; name="${name#fuzz_}"
    mkdir -p "$work/corpus/$name" "$KESTRUNE_ROOT/fuzz/corpus/$name"
    if ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      QT_QPA_PLATFORM=offscreen \
      "$t" -timeout=5 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$work/crashes/$name-" "$@" \
        "$work/corpus/$name" "$KESTRUNE_ROOT/fuzz/corpus/$name" >"$work/$name.log" 2>&1; then
      echo "fuzz $name: ok, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$') runs, $(grep -o 'cov: [0-9]*' "$work/$name.log" | tail -1), $(grep -o 'corp: [0-9]*' "$work/$name.log" | tail -1)"
    else
      echo "fuzz $name: FAILED (log $work/$name.log)"; tail -40 "$work/$name.log"
      failed=1
    fi
  done
  return $failed
}
