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

# kestrune_install [--tests]
kestrune_install() {
  kestrune_apt_install "${KESTRUNE_PACKAGES[@]}"
  if [ "${1:-}" = "--tests" ]; then
    kestrune_apt_install --no-install-recommends "${KESTRUNE_TEST_PACKAGES[@]}"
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
