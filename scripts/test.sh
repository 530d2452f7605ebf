#!/usr/bin/env bash
# Builds and runs the whole test suite: the Cortex-M4F images (all firmware
# built for the chip, link checks, size report, QEMU smoke boot), the normal
# build with its tests, and the AddressSanitizer +
# UndefinedBehaviorSanitizer build with its tests. Installs what it needs first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/fetch-sources.sh"
jobs="${JOBS:-$(nproc)}"

echo "== Cortex-M4F images: build, link checks, size report, QEMU smoke boot"
"$root/scripts/cm4f.sh"

echo "== build and test (RelWithDebInfo)"
"$root/scripts/build.sh" build
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

echo "== build and test (AddressSanitizer + UndefinedBehaviorSanitizer)"
"$root/scripts/build.sh" build-asan -DKITE_SANITIZE=ON -DKITE_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure

echo "== fuzz the Matter stack's decoders briefly (libFuzzer)"
"$root/scripts/fuzz.sh" 10
