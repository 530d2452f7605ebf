#!/usr/bin/env bash
# The packet bridge with real Linux stacks on both sides, in real time (reported
# only: the figures depend on how fast this machine runs the simulated chip):
# iperf3 (TCP) from "host" to "air" and back through the device, and ping's round
# trip. Needs root; see tests/system/wifi_linux_peers_lib.sh.
#   bridge_linux_peers.sh [build dir]   (default: build)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/${1:-build}"
. "$root/tests/system/wifi_linux_peers_lib.sh"
command -v iperf3 >/dev/null || skip "iperf3 is not installed (scripts/deps.sh installs it)"
peers_setup "$build/sim/device/tovi-device" "$build/host/tovi-host"
peers_lease
ip netns exec "$air" iperf3 -s -B 192.168.77.1 -1 >/dev/null 2>&1 &
pids+=($!)
wait_for 5 ip netns exec "$air" sh -c "ss -ltn | grep -q 5201"
echo "== iperf3 host -> air (10 s)"
ip netns exec "$host" iperf3 -c 192.168.77.1 -t 10 | grep -E "sender|receiver"
ip netns exec "$air" iperf3 -s -B 192.168.77.1 -1 >/dev/null 2>&1 &
pids+=($!)
wait_for 5 ip netns exec "$air" sh -c "ss -ltn | grep -q 5201"
echo "== iperf3 air -> host (10 s)"
ip netns exec "$host" iperf3 -c 192.168.77.1 -t 10 -R | grep -E "sender|receiver"
echo "== ping host -> air"
ip netns exec "$host" ping -c 20 -i 0.2 192.168.77.1 | tail -2
