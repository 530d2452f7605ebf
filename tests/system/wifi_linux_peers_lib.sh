# The Wi-Fi network of the real-Linux scripts, sourced by them (bash). Two network
# namespaces of their own:
#   "air":  the access point's wired side (tovi-device --air-tap tap-air) at
#           192.168.77.1/24 and fd77::1/64, with dnsmasq (DHCP) and radvd (SLAAC);
#   "host": the host MCU's side (tovi-host bridge on tap-host, joined to "Home").
# peers_setup <tovi-device> <tovi-host> [air-capture] builds it (the optional
# capture: tcpdump on tap-air into $dir/air.pcap); peers_lease gets a DHCP lease
# in "host". Without root, namespaces or /dev/net/tun the caller is skipped
# (exit 77). Everything it started is ended, and removed, on exit.

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*"; echo "--- device log"; tail -n 40 "$dir/device.log" 2>/dev/null; exit 1; }

# Waits (with `timeout` seconds at most) until `command` succeeds.
wait_for() {
  local timeout="$1"; shift
  local end=$((SECONDS + timeout))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

peers_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  ip netns del "$air" 2>/dev/null
  ip netns del "$host" 2>/dev/null
  rm -rf "$dir"
}

peers_setup() {
  local device="$1" tool="$2" capture="${3:-}"
  [ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces, TAP devices)"
  [ -c /dev/net/tun ] || skip "no /dev/net/tun"
  for p in ip dnsmasq radvd udhcpc tcpdump ping; do
    command -v "$p" >/dev/null || skip "$p is not installed (scripts/deps.sh installs it)"
  done
  air="air-$$"
  host="host-$$"
  dir="$(mktemp -d /tmp/tovi-peers.XXXXXX)"
  pids=()
  trap peers_cleanup EXIT
  ip netns add "$air" 2>/dev/null || skip "cannot create network namespaces"
  ip netns add "$host" || fail "second namespace"
  ip -n "$air" link set lo up
  ip -n "$host" link set lo up

  # The air: the device, with its access point's wired side on tap-air.
  echo "ap add Home" >"$dir/world"
  ip netns exec "$air" "$device" --board-dir "$dir/board" --log "$dir/device.log" --world "$dir/world" \
    --air-tap tap-air 2>"$dir/device.err" &
  pids+=($!)
  wait_for 10 grep -q "board at" "$dir/device.err" || fail "the device did not start: $(cat "$dir/device.err")"
  ip -n "$air" addr add 192.168.77.1/24 dev tap-air
  ip -n "$air" -6 addr add fd77::1/64 dev tap-air nodad
  ip netns exec "$air" sysctl -qw net.ipv6.conf.all.forwarding=1
  if [ -n "$capture" ]; then
    ip netns exec "$air" tcpdump -i tap-air -n -U -w "$dir/air.pcap" 2>/dev/null &
    air_dump=$!
    pids+=($air_dump)
  fi
  ip netns exec "$air" dnsmasq --no-daemon --interface=tap-air --bind-interfaces --port=0 --no-resolv --no-hosts \
    --dhcp-range=192.168.77.100,192.168.77.150,255.255.255.0,1h --dhcp-leasefile="$dir/leases" \
    --pid-file="$dir/dnsmasq.pid" 2>"$dir/dnsmasq.log" &
  pids+=($!)
  cat >"$dir/radvd.conf" <<'CONF'
interface tap-air {
  AdvSendAdvert on;
  MinRtrAdvInterval 3;
  MaxRtrAdvInterval 4;
  prefix fd77::/64 { AdvOnLink on; AdvAutonomous on; };
};
CONF
  ip netns exec "$air" radvd -n -C "$dir/radvd.conf" -p "$dir/radvd.pid" -m stderr 2>"$dir/radvd.log" &
  pids+=($!)

  # The host: the bridge on tap-host, joining the network first.
  "$tool" --board-dir "$dir/board" sync >/dev/null || fail "no sync with the device"
  ip netns exec "$host" "$tool" --board-dir "$dir/board" bridge --tap tap-host --join Home --security open \
    >"$dir/bridge.out" 2>&1 &
  pids+=($!)
  wait_for 30 grep -q "^bridging" "$dir/bridge.out" || fail "the bridge did not start: $(cat "$dir/bridge.out")"
}

peers_lease() {
  cat >"$dir/udhcpc.script" <<'SCRIPT'
#!/bin/sh
case "$1" in
  bound|renew) ip addr add "$ip/${mask:-24}" dev "$interface" ;;
esac
SCRIPT
  chmod +x "$dir/udhcpc.script"
  ip netns exec "$host" udhcpc -i tap-host -n -q -f -t 5 -T 2 -s "$dir/udhcpc.script" >"$dir/udhcpc.txt" 2>&1 ||
    fail "no DHCP lease: $(cat "$dir/udhcpc.txt")"
  lease="$(ip -n "$host" -4 -o addr show dev tap-host | awk '{print $4}')"
  [ -n "$lease" ] || fail "the lease did not reach tap-host"
}
