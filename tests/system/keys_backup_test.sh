#!/usr/bin/env bash
# Key management across processes, as an operator does it: keys made with the
# shell's `crypto` command, a backup with `tovi-host keys backup`, a wipe, a
# restore, and a restart of the device; files and refusals of the tool.
set -u
device="$1"
tool="$2"
dir="$(mktemp -d /tmp/tovi-keys.XXXXXX)"
passed=0
failures=0
DEV_PID=""
cleanup() { [ -n "$DEV_PID" ] && kill "$DEV_PID" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT

start_device() {
  coproc DEV { exec "$device" --board-dir "$dir/board" --log "$dir/device.log" 2>&1; }
  local line ready=""
  while IFS= read -r -t 20 line <&"${DEV[0]}"; do
    case "$line" in *"board at"*) ready=yes; break ;; esac
  done
  [ -n "$ready" ] || { echo "FAIL: the device did not come up"; exit 1; }
}
stop_device() { kill "$DEV_PID" 2>/dev/null; wait "$DEV_PID" 2>/dev/null; DEV_PID=""; }
ok() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
shell() { "$tool" --board-dir "$dir/board" shell --timeout 20000 "$@" 2>&1; }

start_device
out="$(shell -c "crypto gen_csr 0 1 0 CN=Backup Test")"
[[ "$out" == *"RET: 0"* ]] && ok "gen_csr" || fail "gen_csr: $out"
before="$(shell -c "crypto read 0 8 1")"
[[ "$before" == *"key_flags: 0x00000001"* ]] && ok "the private key is stored wrapped" || fail "read: $before"

"$tool" --board-dir "$dir/board" keys backup "$dir/backup.bin" >/dev/null 2>&1 && ok "backup" || fail "backup"
[ "$(stat -c '%s %a' "$dir/backup.bin" 2>/dev/null)" = "20480 600" ] && ok "backup file: 20480 bytes, mode 0600" \
  || fail "backup file: $(stat -c '%s %a' "$dir/backup.bin" 2>&1)"

out="$(shell -c "crypto wipe 0" -c "crypto list 0")"
[[ "$out" == *"Wipe NWP flash partition_main"*"<id>"*"RET: 0"* && "$out" != *"key:"* ]] && ok "wipe" || fail "wipe: $out"

"$tool" --board-dir "$dir/board" keys restore "$dir/backup.bin" >/dev/null 2>&1 && ok "restore" || fail "restore"
[ "$(shell -c "crypto read 0 8 1")" = "$before" ] && ok "the restored slot reads as before" || fail "restored slot differs"

head -c 100 /dev/zero >"$dir/short.bin"
out="$("$tool" --board-dir "$dir/board" keys restore "$dir/short.bin" 2>&1)"; status=$?
[ "$status" -ne 0 ] && [[ "$out" == *"20480"* ]] && ok "a short file is refused" || fail "short file: $status $out"
out="$("$tool" --board-dir "$dir/board" keys backup "$dir/no/such/dir/b.bin" 2>&1)"; status=$?
[ "$status" -ne 0 ] && ! ls "$dir"/no >/dev/null 2>&1 && ok "an unwritable backup fails, leaves nothing" \
  || fail "unwritable: $status $out"

# A new process on the same board directory: the keys are still there.
stop_device
start_device
[ "$(shell -c "crypto read 0 8 1")" = "$before" ] && ok "the key survives a restart" || fail "after restart"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
