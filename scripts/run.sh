#!/usr/bin/env bash
# Installs what is missing, builds and starts Kestrune.
set -euo pipefail
KESTRUNE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$KESTRUNE_ROOT/scripts/common.sh"

kestrune_install
BUILD="$KESTRUNE_ROOT/build"
kestrune_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF

exec "$BUILD/src/kestrune" "$@"
