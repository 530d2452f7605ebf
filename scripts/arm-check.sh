#!/usr/bin/env bash
# Compiles all firmware for the Cortex-M4F of the chip, against the same platform
# interface headers, so that nothing host-only leaks in: every directory that is
# not sim/, host/, tests/ or bench/ is firmware, and the configure stops when one
# of its sources (tests aside) is not part of a firmware library.
#   arm-check.sh [build dir]   (default: build-arm)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-build-arm}"
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
jobs="${JOBS:-$(nproc)}"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-none-eabi.cmake" \
      -DKITE_FIRMWARE_ONLY=ON -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
log="$dir/arm-check.log"
cmake --build "$dir" -j "$jobs" --target kite_firmware_objects >"$log" 2>&1 || { cat "$log"; exit 1; }
count=$(grep -c "\"file\":" "$dir/compile_commands.json")
# Ours: the tree's sources and those the build generates from it.
ours=$(grep -c -e "\"file\": \"$root/" -e "\"file\": \"$dir/" "$dir/compile_commands.json" || true)
echo "arm-check: $count firmware sources ($((count - ours)) of them third-party) compile for Cortex-M4F"
