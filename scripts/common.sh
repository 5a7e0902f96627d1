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

kestrune_install() {
  local missing=()
  for p in "${KESTRUNE_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
}

# kestrune_build DIR [cmake options...]
kestrune_build() {
  local dir="$1"; shift
  cmake -S "$KESTRUNE_ROOT" -B "$dir" -G Ninja "$@"
  local jobs
  jobs=${KESTRUNE_JOBS:-$(nproc)}
  cmake --build "$dir" -j "$jobs"
}
