#!/usr/bin/env bash
# Compiles all firmware for the Cortex-M4F of the chip, against the same platform
# interface headers, so that nothing host-only leaks in: every directory that is
# not sim/, host/, tests/ or bench/ is firmware, and the configure stops when one
# of its sources (tests aside) is not part of a firmware library.
#   arm-check.sh [build dir]   (default: build-arm)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-build-arm}"
jobs="${JOBS:-$(nproc)}"
cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-none-eabi.cmake" \
      -DKITE_FIRMWARE_ONLY=ON -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
log="$root/$dir/arm-check.log"
cmake --build "$root/$dir" -j "$jobs" --target kite_firmware_objects >"$log" 2>&1 || { cat "$log"; exit 1; }
count=$(grep -c "\"file\":" "$root/$dir/compile_commands.json")
ours=$(grep -c "\"file\": \"$root/" "$root/$dir/compile_commands.json" || true)
echo "arm-check: $count firmware sources ($((count - ours)) of them third-party) compile for Cortex-M4F"
