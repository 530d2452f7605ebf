#!/usr/bin/env bash
# The host tool against the real virtual device (real time, its own board
# directory): synchronise, exchange frames, drive the controls, read the light
# and the log. Every wait is on an event (a line, a socket answer), bounded by
# the tool's own time-outs; no step sleeps.
set -u
device="$1"
tool="$2"
dir="$(mktemp -d /tmp/tovi-e2e.XXXXXX)"
failures=0

coproc DEV { exec "$device" --board-dir "$dir" --log "$dir/device.log" 2>&1; }
cleanup() { kill "$DEV_PID" 2>/dev/null; wait "$DEV_PID" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT

# The device says it is ready once its sockets listen.
ready=""
while IFS= read -r -t 20 line <&"${DEV[0]}"; do
  case "$line" in *"board at"*) ready=yes; break ;; esac
done
[ -n "$ready" ] || { echo "FAIL: the device did not come up"; exit 1; }

check() {  # check <name> <expected exit> <expected output substring or ""> <command...>
  local name="$1" want_status="$2" want_text="$3"; shift 3
  local out status
  out="$("$tool" --board-dir "$dir" "$@" 2>&1)"; status=$?
  if [ "$status" -ne "$want_status" ] || { [ -n "$want_text" ] && [[ "$out" != *"$want_text"* ]]; }; then
    echo "FAIL: $name (exit $status, wanted $want_status): $out"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

check "sync"                       0 "in sync"  sync
check "send a frame"               0 ""         send 15 00ff
check "light reads the PWM"        0 "0 0 0"    light
check "key tap"                    0 ""         key ok tap
check "switch"                     0 ""         switch apps
check "encoder"                    0 ""         encoder -2
check "unknown switch position"    2 "invalid"  switch sideways
check "unknown command"            2 ""         frobnicate
check "log shows the start-up"     0 "Starting" log --log-file "$dir/device.log" --no-follow --lines 50
check "preset on channel 3"        0 ""         lights preset static ff0000

# The firmware takes the frame after the tool has delivered it: read the light until it shows.
lit=""
for _ in $(seq 50); do
  [ "$("$tool" --board-dir "$dir" light 2>&1)" = "255 0 0" ] && { lit=yes; break; }
done
if [ -n "$lit" ]; then echo "ok: the light shows the preset"; else echo "FAIL: the light never showed red"; failures=$((failures + 1)); fi

echo "$(( 11 - failures )) passed, $failures failed"
[ "$failures" -eq 0 ]
