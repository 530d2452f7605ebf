#!/usr/bin/env bash
# The device's Wi-Fi against real Linux IP stacks, in real time, in two network
# namespaces (wifi_linux_peers_lib.sh). Passes when ping6 (also with 1452 bytes of
# data) reaches the device's EUI-64 link-local and SLAAC addresses from "air",
# tcpdump there sees its MLD report, udhcpc gets a lease in "host", ping (also
# -s 1472, cut by the device and joined by the bridge) reaches "air" from there,
# and no IPv6 frame reaches the host's TAP. Skipped (exit 77) without root,
# network namespaces or /dev/net/tun.
#   wifi_linux_peers_test.sh <tovi-device> <tovi-host>
set -uo pipefail
. "$(dirname "$0")/wifi_linux_peers_lib.sh"
peers_setup "$1" "$2" capture
ip netns exec "$host" tcpdump -i tap-host -n -U -w "$dir/host.pcap" 2>/dev/null &
host_dump=$!
pids+=($host_dump)

# ---- IPv6 from "air" to the device's own stack ----
link_local="fe80::54:4fff:fe56:4901"
slaac="fd77::54:4fff:fe56:4901"
ip netns exec "$air" ping -6 -c 3 -w 15 "$link_local%tap-air" >"$dir/ping6.txt" ||
  fail "ping6 to the link-local address: $(cat "$dir/ping6.txt")"
ip netns exec "$air" ping -6 -c 2 -w 10 -s 1452 "$link_local%tap-air" >"$dir/ping6-big.txt" ||
  fail "ping6 -s 1452: $(cat "$dir/ping6-big.txt")"
ip netns exec "$air" ping -6 -c 3 -w 20 "$slaac" >"$dir/ping6-slaac.txt" ||
  fail "ping6 to the SLAAC address: $(cat "$dir/ping6-slaac.txt")"
echo "ok: ping6 reaches $link_local and $slaac (also with 1452 bytes)"

# ---- IPv4 from "host" through the bridge ----
peers_lease
ip netns exec "$host" ping -c 3 -w 10 192.168.77.1 >"$dir/ping.txt" || fail "ping to air: $(cat "$dir/ping.txt")"
ip netns exec "$host" ping -c 2 -w 10 -M dont -s 1472 192.168.77.1 >"$dir/ping-big.txt" ||
  fail "ping -s 1472 to air: $(cat "$dir/ping-big.txt")"
echo "ok: udhcpc leased $lease; ping reaches 192.168.77.1 (also -s 1472: cut and joined again)"

# ---- What the captures saw ----
kill -INT "$air_dump" "$host_dump"
wait "$air_dump" "$host_dump" 2>/dev/null
mld=$(tcpdump -r "$dir/air.pcap" -n -v 2>/dev/null | grep -c "multicast listener report")
[ "$mld" -gt 0 ] || fail "no MLD report from the device in air"
ipv6_at_host=$(tcpdump -r "$dir/host.pcap" -n ip6 2>/dev/null | wc -l)
[ "$ipv6_at_host" -eq 0 ] || fail "$ipv6_at_host IPv6 frames reached the host's TAP"
echo "ok: $mld MLD report(s) in air; no IPv6 frame at the host's TAP"
