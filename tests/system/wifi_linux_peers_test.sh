#!/usr/bin/env bash
# The device's Wi-Fi against real Linux IP stacks, in real time, in two network
# namespaces of their own:
#   "air":  the access point's wired side (tovi-device --air-tap), with dnsmasq
#           (DHCP) and radvd (router advertisements for SLAAC) on it;
#   "host": the host MCU's side (tovi-host bridge on a TAP), with udhcpc.
# Passes when ping6 (also with 1452 bytes of data) reaches the device's EUI-64
# link-local and SLAAC addresses, tcpdump sees its MLD report, udhcpc gets a
# lease in "host", ping (also -s 1472, cut by the device and joined by the
# bridge) reaches "air" from there, and no IPv6 frame reaches the host's TAP.
# Without root, network namespaces or /dev/net/tun it is skipped (exit 77).
#   wifi_linux_peers_test.sh <tovi-device> <tovi-host>
set -uo pipefail
device="$1"
tool="$2"

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces, TAP devices)"
[ -c /dev/net/tun ] || skip "no /dev/net/tun"
for p in ip dnsmasq radvd udhcpc tcpdump ping; do
  command -v "$p" >/dev/null || skip "$p is not installed (scripts/deps.sh installs it)"
done

air="air-$$"
host="host-$$"
dir="$(mktemp -d /tmp/tovi-peers.XXXXXX)"
pids=()
fail() { echo "FAIL: $*"; echo "--- device log"; tail -n 40 "$dir/device.log" 2>/dev/null; exit 1; }
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  ip netns del "$air" 2>/dev/null
  ip netns del "$host" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
ip netns add "$air" 2>/dev/null || skip "cannot create network namespaces"
ip netns add "$host" || fail "second namespace"
ip -n "$air" link set lo up
ip -n "$host" link set lo up

# Waits (with `timeout` seconds at most) until `command` succeeds.
wait_for() {
  local timeout="$1"; shift
  local end=$((SECONDS + timeout))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

# ---- The air: the device with its access point's wired side on tap-air ----
cat >"$dir/world" <<'EOF'
ap add Home
EOF
ip netns exec "$air" "$device" --board-dir "$dir/board" --log "$dir/device.log" --world "$dir/world" \
  --air-tap tap-air 2>"$dir/device.err" &
pids+=($!)
wait_for 10 grep -q "board at" "$dir/device.err" || fail "the device did not start: $(cat "$dir/device.err")"
ip -n "$air" addr add 192.168.77.1/24 dev tap-air
ip -n "$air" -6 addr add fd77::1/64 dev tap-air nodad
ip netns exec "$air" sysctl -qw net.ipv6.conf.all.forwarding=1
ip netns exec "$air" tcpdump -i tap-air -n -U -w "$dir/air.pcap" 2>/dev/null &
air_dump=$!
pids+=($air_dump)
ip netns exec "$air" dnsmasq --no-daemon --interface=tap-air --bind-interfaces --port=0 --no-resolv --no-hosts \
  --dhcp-range=192.168.77.100,192.168.77.150,255.255.255.0,1h --dhcp-leasefile="$dir/leases" \
  --pid-file="$dir/dnsmasq.pid" 2>"$dir/dnsmasq.log" &
pids+=($!)
cat >"$dir/radvd.conf" <<'EOF'
interface tap-air {
  AdvSendAdvert on;
  MinRtrAdvInterval 3;
  MaxRtrAdvInterval 4;
  prefix fd77::/64 { AdvOnLink on; AdvAutonomous on; };
};
EOF
ip netns exec "$air" radvd -n -C "$dir/radvd.conf" -p "$dir/radvd.pid" -m stderr 2>"$dir/radvd.log" &
pids+=($!)

# ---- The host: the bridge on tap-host, joining the network first ----
"$tool" --board-dir "$dir/board" sync >/dev/null || fail "no sync with the device"
ip netns exec "$host" "$tool" --board-dir "$dir/board" bridge --tap tap-host --join Home --security open \
  >"$dir/bridge.out" 2>&1 &
pids+=($!)
wait_for 30 grep -q "^bridging" "$dir/bridge.out" || fail "the bridge did not start: $(cat "$dir/bridge.out")"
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
cat >"$dir/udhcpc.script" <<'EOF'
#!/bin/sh
case "$1" in
  bound|renew) ip addr add "$ip/${mask:-24}" dev "$interface" ;;
esac
EOF
chmod +x "$dir/udhcpc.script"
ip netns exec "$host" udhcpc -i tap-host -n -q -f -t 5 -T 2 -s "$dir/udhcpc.script" >"$dir/udhcpc.txt" 2>&1 ||
  fail "no DHCP lease: $(cat "$dir/udhcpc.txt")"
lease="$(ip -n "$host" -4 -o addr show dev tap-host | awk '{print $4}')"
[ -n "$lease" ] || fail "the lease did not reach tap-host"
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
