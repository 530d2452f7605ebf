#!/usr/bin/env bash
# SIGKILL of the device while it writes: the NVM store (through nvm_test) and
# the key slots (through `crypto write`). After every kill and restart each
# acknowledged value is there (the one in flight may be either), and earlier
# slots are intact. kill_loop_test.sh DEVICE TOOL [ROUNDS]
set -u
device="$1"
tool="$2"
rounds="${3:-3}"
dir="$(mktemp -d /tmp/tovi-kill.XXXXXX)"
dev_pid=""
failures=0
cleanup() { [ -n "$dev_pid" ] && kill -9 "$dev_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT

start_device() {
  coproc DEV { exec "$device" --board-dir "$dir/board" --log "$dir/device.log" 2>&1; }
  dev_pid=$DEV_PID  # bash forgets DEV_PID once the process is gone
  local line ready=""
  while IFS= read -r -t 20 line <&"${DEV[0]}"; do
    case "$line" in *"board at"*) ready=yes; break ;; esac
  done
  [ -n "$ready" ] || { echo "FAIL: the device did not come up"; exit 1; }
}
shell() { "$tool" --board-dir "$dir/board" shell --timeout 20000 "$@" 2>/dev/null; }
hex_of() { printf '%02x%02x%02x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )) $(( $1 & 255 )) 7; }
upper_nopad() { local h="$1" out="" i; for ((i = 0; i < ${#h}; i += 2)); do out+="$(printf '%X' "0x${h:i:2}")"; done; echo "$out"; }

acked=0   # last value the device acknowledged
slots=0   # key slots written and acknowledged (ids 1..slots)
for round in $(seq "$rounds"); do
  start_device
  # Check what the previous round left: the value is the acknowledged one or the one after it.
  if [ "$acked" -gt 0 ]; then
    got="$(shell -c nvm_test -c "read 7" -c exit | tr -d '\r' | grep '^Read [0-9]')"
    if [ "$got" = "Read 4 bytes: $(upper_nopad "$(hex_of $((acked + 1)))")" ]; then
      acked=$((acked + 1))  # the write in flight had reached the store
    elif [ "$got" != "Read 4 bytes: $(upper_nopad "$(hex_of "$acked")")" ]; then
      echo "FAIL: round $round: key 7 holds '$got' after value $acked was acknowledged"; failures=$((failures + 1))
    fi
  fi
  if [ "$slots" -gt 0 ] || [ "$round" -gt 1 ]; then
    list="$(shell -c "crypto list 1" | tr -d '\r')"
    for id in $(seq "$slots"); do
      [[ "$list" == *"$(printf 'key:\t1\t2\t0x%08X' "$id")"* ]] || { echo "FAIL: round $round: slot $id lost"; failures=$((failures + 1)); }
    done
    # The slot in flight may have been written: count what is there.
    slots=$(grep -c '^key:' <<<"$list")
  fi
  # Write until the kill lands: one store value and one key slot per step.
  ( sleep "0.$(( RANDOM % 9 + 1 ))"; kill -9 "$dev_pid" 2>/dev/null ) &
  killer=$!
  while kill -0 "$dev_pid" 2>/dev/null; do
    next=$((acked + 1))
    if shell -c nvm_test -c "write 7 $(hex_of "$next")" -c exit | grep -q "Wrote 4 bytes"; then acked=$next; fi
    sid=$((slots + 1))
    if [ "$sid" -le 40 ] && shell -c "crypto write 1 2 $(printf '%x' "$sid") 1 32 $(printf '%064x' "$sid")" | grep -q "RET: 0"; then
      slots=$sid
    fi
  done
  wait "$killer" 2>/dev/null
  wait "$dev_pid" 2>/dev/null
  dev_pid=""
  echo "round $round: killed after value $acked and $slots slots"
done
start_device
got="$(shell -c nvm_test -c "read 7" -c exit | tr -d '\r' | grep '^Read [0-9]')"
echo "last: $got"
[ "$failures" -eq 0 ] && echo "$rounds passed, 0 failed" || echo "$((rounds - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
