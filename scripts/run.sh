#!/usr/bin/env bash
# Builds the firmware and the virtual device, starts the device in real time and
# attaches the host console to it. Installs what it needs first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/fetch-sources.sh"
"$root/scripts/build.sh" build
board_dir="${TOVI_BOARD_DIR:-/tmp/tovi-hub}"
mkdir -p "$board_dir"
log="$board_dir/device.log"
"$root/build/sim/device/tovi-device" --board-dir "$board_dir" --log "$log" &
device=$!
trap 'kill $device 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -S "$board_dir/intercom.sock" ] && break; sleep 0.05; done
echo "Virtual device running (pid $device); its log: $log"
echo "In another terminal: $root/build/host/tovi-host --board-dir $board_dir log --log-file $log"
"$root/build/host/tovi-host" --board-dir "$board_dir" console
