#!/usr/bin/env bash
# The board directory across processes: a flash image of the wrong size stops
# the device (exit 1, the file named and left untouched); a second device on
# the same directory is refused while the first runs.
set -u
device="$1"
dir="$(mktemp -d /tmp/tovi-storage.XXXXXX)"
failures=0
cleanup() { [ -n "${DEV_PID:-}" ] && kill "$DEV_PID" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

head -c 1000 /dev/urandom >"$dir/nvm-flash.bin"
before="$(sha256sum <"$dir/nvm-flash.bin")"
out="$("$device" --board-dir "$dir" --virtual 2>&1 </dev/null)"; status=$?
[ "$status" -eq 1 ] || fail "wrong-size image: exit $status"
[[ "$out" == *"nvm-flash.bin"* ]] || fail "wrong-size image not named: $out"
[ "$(sha256sum <"$dir/nvm-flash.bin")" = "$before" ] || fail "wrong-size image was changed"
rm -f "$dir/nvm-flash.bin"

coproc DEV { exec "$device" --board-dir "$dir" --log "$dir/device.log" 2>&1; }
ready=""
while IFS= read -r -t 20 line <&"${DEV[0]}"; do
  case "$line" in *"board at"*) ready=yes; break ;; esac
done
[ -n "$ready" ] || fail "the first device did not come up"
[ "$(stat -c %s "$dir/nvm-flash.bin")" = 40960 ] || fail "nvm-flash.bin not created at 40960 bytes"
out="$("$device" --board-dir "$dir" --virtual 2>&1 </dev/null)"; status=$?
[ "$status" -eq 1 ] || fail "second device: exit $status"
[[ "$out" == *"in use"* ]] || fail "second device: $out"

[ "$failures" -eq 0 ] && echo "board storage: all checks passed"
exit "$failures"
