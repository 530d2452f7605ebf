// The Wi-Fi steps the one-shot commands and the bridge share: requests that
// wait for their response, the passphrase from a file or standard input, and
// the security of a network found by a scan.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "context.h"
#include "hostlink/wifi.h"

namespace tovi_host {

// A join answers only after up to three attempts of up to 120 s each.
inline constexpr auto kWifiJoinTimeout = std::chrono::seconds(400);
inline constexpr auto kWifiRequestTimeout = std::chrono::seconds(30);

// Syncs, sends one request and waits for its response; throws on a time-out.
WifiResponse wifi_request(Context& ctx, const std::vector<uint8_t>& payload, hostlink::Duration timeout);

// The first line of `file`, or of standard input for "-" (not echoed on a terminal).
std::string read_passphrase(Context& ctx, const std::string& file);

struct JoinOptions {
  std::string ssid;
  std::optional<std::string> security;         // a name; from a scan when not given
  std::optional<std::string> passphrase_file;  // a file or "-"
};
// The --security and --passphrase-file options of a join.
JoinOptions join_options(const ParsedArgs& args, size_t ssid_index);
// Joins; throws with the status name unless Ok. Prints "joined <ssid>" to the output.
void wifi_join(Context& ctx, const JoinOptions& options, hostlink::Duration timeout);

std::array<uint8_t, 6> wifi_station_mac(Context& ctx, hostlink::Duration timeout);

}  // namespace tovi_host
