#!/usr/bin/env bash
# The Cortex-M4F images: builds every firmware library for the chip (which keeps
# host-only code out of the firmware), links the firmware image and the QEMU
# smoke images with their map files, proves the C library link, prints the size
# report, and boots the smoke images on QEMU's mps2-an386.
#   cm4f.sh [build dir]   (default: build-cm4f)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-build-cm4f}"
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
jobs="${JOBS:-$(nproc)}"

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-none-eabi.cmake" \
      -DKITE_CHIP_IMAGES=ON -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
log="$dir/cm4f-build.log"
cmake --build "$dir" -j "$jobs" >"$log" 2>&1 || { cat "$log"; exit 1; }
firmware="$dir/chip/siwx917/tovi-firmware.elf"
smoke="$dir/chip/qemu/kite-smoke.elf"
crash="$dir/chip/qemu/kite-smoke-crash.elf"
count=$(grep -c "\"file\":" "$dir/compile_commands.json")
echo "cm4f: $count sources built for Cortex-M4F; images linked"

# newlib-nano links, but its allocator and stdio stay out: the firmware has its own.
for image in "$firmware" "$smoke"; do
  pulled=$(sed -n '/^Archive member included/,/^Discarded input sections/p' "${image%.elf}.map" |
           grep -oE 'lib(c|g)_nano\.a\((lib_a-)?[a-z_]+\.o\)' |
           grep -E 'malloc|free|sbrk|stdio|printf|puts|putc|fflush|fwrite|findfp|refill|makebuf|wsetup|fvwrite' || true)
  if [ -n "$pulled" ]; then
    echo "cm4f: $(basename "$image") links newlib's allocator or stdio:"; echo "$pulled"; exit 1
  fi
done
echo "cm4f: no newlib malloc or stdio object in the images"

python3 "$root/scripts/cm4f_size_report.py" "$firmware" "$smoke"

qemu() {
  timeout 60 qemu-system-arm -M mps2-an386 -nographic -monitor none -serial none \
    -semihosting-config enable=on,target=native -icount shift=3,align=off,sleep=off -kernel "$1"
}
out="$dir/smoke"
mkdir -p "$out"
for run in 1 2; do
  status=0
  qemu "$smoke" >"$out/run$run.txt" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then cat "$out/run$run.txt"; echo "cm4f: smoke exited $status"; exit 1; fi
done
cmp -s "$out/run1.txt" "$out/run2.txt" || { diff "$out/run1.txt" "$out/run2.txt"; echo "cm4f: smoke runs differ"; exit 1; }
expect=(
  '^kite core up'
  '^printf: -42 text 3\.14'
  '\[I\]\[Smoke\] .*log line at tick'
  '^kite_delay_ms\(20\): 21 ticks'
  '^queue: 10 messages, sum 55'
  '^float threads: ([4-9]|[1-9][0-9]+) switches, results ([0-9a-f]{8}) \2, expected \2'
  '^heap total 156792 free [0-9]+ min free [0-9]+'
  '^SMOKE PASS'
)
for line in "${expect[@]}"; do
  grep -qE "$line" "$out/run1.txt" || { cat "$out/run1.txt"; echo "cm4f: smoke output lacks /$line/"; exit 1; }
done
cat "$out/run1.txt"
echo "cm4f: smoke boot passes, two runs byte for byte the same"

status=0
qemu "$crash" >"$out/crash.txt" 2>&1 || status=$?
if [ "$status" -eq 0 ] || ! grep -q '\[CRASH\]\[Smoke\] kite_check failed' "$out/crash.txt" ||
   ! grep -q 'System halted' "$out/crash.txt"; then
  cat "$out/crash.txt"; echo "cm4f: the crash image must print its report and exit non-zero (exit $status)"; exit 1
fi
echo "cm4f: crash image reports and exits $status"
