// bridge: channel 2 to a TAP device, so that the host's kernel runs IPv4 over the device's Wi-Fi.
#include <csignal>
#include <ostream>
#include <stdexcept>

#include "commands.h"
#include "hostlink/tap_bridge.h"
#include "wifi_ops.h"

namespace tovi_host {

namespace {

// The type the language lets a signal handler write; the handler does nothing else.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int cmd_bridge(Context& ctx, const ParsedArgs& args) {
  expect_positional(args, 0, 0, "bridge --tap NAME [--join SSID [--security M] [--passphrase-file F|-]]");
  auto tap = args.value("tap");
  if (!tap) throw UsageError("bridge needs --tap NAME");
  if (auto ssid = args.value("join")) {
    // The copy carries --security and --passphrase-file along, while the SSID takes the positional
    // place it has in "wifi join".
    ParsedArgs join = args;
    join.positional = {*ssid};
    wifi_join(ctx, join_options(join, 0), kWifiJoinTimeout);
  }
  // Asked for before the bridge is built, since the TAP takes the station's address.
  std::array<uint8_t, 6> mac = wifi_station_mac(ctx, kWifiRequestTimeout);
  hostlink::TapBridge bridge(*tap, mac);
  IntercomSession& s = ctx.intercom();
  bridge.attach(s.loop(), s.link());
  ctx.io.out << "bridging " << *tap << " (" << hostlink::wifi::mac_text(mac.data()) << ", MTU "
             << hostlink::TapBridge::kMtu << ") to the device's Wi-Fi\n";
  // The run may last for hours, so the line must not wait in a buffer.
  ctx.io.out.flush();
  // Cleared before the handlers are installed, so that a signal that comes right after them is not
  // wiped out.
  g_stop = 0;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // Wakes up at least every 200 ms to see a signal.
  s.loop().add_deadline([&] { return std::optional<hostlink::Time>(ctx.clock.now() + std::chrono::milliseconds(200)); },
                        [] {});
  // The handler cannot wake the loop by itself; the deadline above makes it come round and test
  // the flag.
  s.run_until([] { return g_stop != 0; }, std::nullopt);
  // A reference into the bridge, used while the bridge still exists.
  const auto& st = bridge.stats();
  ctx.io.out << "bridge stopped: " << st.to_device << " frames to the device, " << st.to_tap << " to " << *tap << ", "
             << st.too_long << " too long, " << st.ipv6_dropped << " IPv6 dropped\n";
  // Detached before the bridge goes out of scope, because the session's loop and link outlive it.
  bridge.detach(s.loop(), s.link());
  return 0;
}

// The option list must also name what the join reads, since parse_args refuses an option that is
// not listed.
const CommandRegistration kRegistration{
    {"Wi-Fi",
     40,
     {
         {"bridge",
          "--tap NAME [--join SSID [--security M] [--passphrase-file F|-]]",
          "carry Ethernet frames between a TAP device and the device's Wi-Fi (channel 2)",
          "Creates the TAP device NAME (or takes the one that exists) with the station's MAC\n"
          "address and an MTU of 1005, so that every frame fits one channel-2 frame, turns\n"
          "its IPv6 off (the device answers IPv6 itself) and brings it up; then forwards\n"
          "frames both ways, joining the device's cut frames again, until SIGINT or SIGTERM.\n"
          "Give the TAP an address, or run a DHCP client on it. Needs CAP_NET_ADMIN.\n"
          "--join SSID   join that network first (as wifi join)",
          {{"tap", true}, {"join", true}, {"security", true}, {"passphrase-file", true}},
          cmd_bridge},
     }}};

}  // namespace

}  // namespace tovi_host
