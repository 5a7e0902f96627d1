#!/usr/bin/env bash
# Runs every libFuzzer target for a while: ./scripts/fuzz.sh [SECONDS-PER-TARGET] [TARGET-NAME...]
# (default 60 s). The seed corpora under fuzz/corpus/ stay as they are; new
# inputs and crashes go to build-fuzz/work/. Add a crash's input to the
# target's corpus once its fault is fixed. Each target runs in a network
# namespace of its own with only loopback (unshare; root or user namespaces),
# so nothing a target sends leaves this machine; leaks count as failures.
set -euo pipefail
KESTRUNE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$KESTRUNE_ROOT/scripts/common.sh"

SECONDS_PER_TARGET="${1:-60}"
shift || true
BUILD="${KESTRUNE_FUZZ_BUILD:-$KESTRUNE_ROOT/build-fuzz}"
kestrune_fuzz_build "$BUILD"
WORK="$BUILD/work"
mkdir -p "$WORK"
if [ $# -gt 0 ]; then
  # Only the named targets: hide the others from the runner.
  SEL="$WORK/selected"; rm -rf "$SEL"; mkdir -p "$SEL/fuzz"
  for n in "$@"; do ln -s "$BUILD/fuzz/fuzz_$n" "$SEL/fuzz/fuzz_$n"; done
  BUILD="$SEL"
fi
kestrune_fuzz_run "$BUILD" "$WORK" -max_total_time="$SECONDS_PER_TARGET"
