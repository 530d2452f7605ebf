#!/usr/bin/env bash
# Compiles the firmware core (not the simulator) for the Cortex-M4F of the chip,
# against the same platform interface headers, so nothing host-only leaks in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cxx=arm-none-eabi-g++
flags=(-std=gnu++20 -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard -fno-exceptions -fno-rtti
       -Os -Wall -Wextra -Werror -c -o /dev/null)
cache="${TOVI_THIRD_PARTY:-$HOME/.cache/tovi-third-party}"
mbedtls="$cache/mbedtls-2.28.3"
flags+=(-DMBEDTLS_CONFIG_FILE='"tovi_mbedtls_config.h"')
includes=(-I "$root/lib/mbedtls_q7" -I "$mbedtls/include" -I "$mbedtls/library")
for d in platform/kernel/include platform/cpu/include platform/chip/include core_libs/lib/kite/core \
         core_libs/lib/print core_libs/lib/version lib/toolbox_q7 lib/sl_glue targets/q7/kite_hal \
         lib/firmware_applications_q7 lib/cli \
         platform/matter lib/matter_glue/platform/tovi \
         platform/radio/include; do
  includes+=(-I "$root/$d")
done
count=0
while IFS= read -r -d '' src; do
  case "$src" in *_test.cpp | *_fuzz.cpp) continue ;; esac
  "$cxx" "${flags[@]}" "${includes[@]}" "$src"
  count=$((count + 1))
done < <(find "$root/core_libs" "$root/lib/toolbox_q7" "$root/lib/sl_glue" "$root/lib/firmware_applications_q7" \
              "$root/platform/matter" "$root/lib/matter_glue" \
              "$root/platform/radio/src" \
              -name '*.cpp' -print0 | sort -z)
# mbedTLS with the firmware's configuration (C, in parallel: it is the bulk).
cflags=(-std=gnu11 -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard -Os -Wall -Wextra -Werror
        -DMBEDTLS_CONFIG_FILE='"tovi_mbedtls_config.h"' -c -o /dev/null)
mbedtls_count=$(find "$mbedtls/library" -name '*.c' ! -name psa_its_file.c ! -name net_sockets.c ! -name timing.c | wc -l)
find "$mbedtls/library" -name '*.c' ! -name psa_its_file.c ! -name net_sockets.c ! -name timing.c -print0 |
  xargs -0 -n 1 -P "${JOBS:-6}" arm-none-eabi-gcc "${cflags[@]}" "${includes[@]}"
echo "arm-check: $count firmware sources and $mbedtls_count mbedTLS sources compile for Cortex-M4F"
