// wifi: scan, join, leave, status and the MAC address over channel 1.
#include <ostream>
#include <stdexcept>

#include "commands.h"
#include "wifi_ops.h"

namespace tovi_host {

namespace {

using hostlink::wifi::encode_request;
using hostlink::wifi::status_name;

// Prints `lines`; a status other than Ok fails the command with its name.
int finish(Context& ctx, const WifiResponse& answer, const std::vector<std::string>& lines) {
  // The lines are printed before the status is tested, so whatever the device did deliver is shown
  // even when the command then fails.
  for (const auto& line : lines) ctx.io.out << line << "\n";
  if (answer.status != WifiStatusOk) throw std::runtime_error(status_name(answer.status));
  return 0;
}

int cmd_wifi(Context& ctx, const ParsedArgs& args) {
  // Must come first, since the next line reads positional[0].
  if (args.positional.empty()) throw UsageError("wifi scan|join|leave|status|mac ...");
  const std::string& verb = args.positional[0];
  // Joining has its own, longer default (400000 ms against 30000, per the help text). Both
  // constants are converted to Duration so that the two arms of the conditional have one type.
  auto timeout = *timeout_option(
      args, verb == "join" ? hostlink::Duration(kWifiJoinTimeout) : hostlink::Duration(kWifiRequestTimeout));
  // Handled ahead of the common check below because join is the one action that takes a second
  // word, the SSID.
  if (verb == "join") {
    expect_positional(args, 2, 2, "wifi join <ssid> [--security M] [--passphrase-file F|-]");
    // No status comes back from wifi_join, so a failed join gives a non-zero exit only if it
    // throws.
    wifi_join(ctx, join_options(args, 1), timeout);
    return 0;
  }
  // The word count is checked before the action is known to exist, so "wifi foo bar" is reported
  // as wrong usage of "wifi foo" and only "wifi foo" reaches the unknown-command error at the end.
  expect_positional(args, 1, 1, "wifi " + verb);
  if (verb == "scan") {
    WifiResponse answer = wifi_request(ctx, encode_request(WifiRequestTypeScan), timeout);
    std::vector<std::string> lines = hostlink::wifi::scan_lines(answer);
    // Said only when the status is Ok; a failed scan with no results must not look like an empty
    // neighbourhood, and finish() reports it by its status instead.
    if (lines.empty() && answer.status == WifiStatusOk) lines.push_back("no networks");
    return finish(ctx, answer, lines);
  }
  if (verb == "leave") {
    WifiResponse answer = wifi_request(ctx, encode_request(WifiRequestTypeDisconnect), timeout);
    // On any other status the list is empty, so finish() prints nothing and throws the status
    // name. The status and mac actions below follow the same pattern.
    return finish(ctx, answer,
                  answer.status == WifiStatusOk ? std::vector<std::string>{"left"} : std::vector<std::string>{});
  }
  if (verb == "status") {
    WifiResponse answer = wifi_request(ctx, encode_request(WifiRequestTypeGetInfo), timeout);
    // Only the chosen arm of the conditional is evaluated, so info_lines never sees an answer
    // whose status is not Ok.
    return finish(ctx, answer,
                  answer.status == WifiStatusOk ? hostlink::wifi::info_lines(answer) : std::vector<std::string>{});
  }
  if (verb == "mac") {
    WifiResponse answer = wifi_request(ctx, encode_request(WifiRequestTypeGetHwAddress), timeout);
    // As above, the address field is read only from an Ok answer.
    return finish(ctx, answer,
                  answer.status == WifiStatusOk
                      ? std::vector<std::string>{hostlink::wifi::mac_text(answer.hw_address.octet)}
                      : std::vector<std::string>{});
  }
  throw UsageError("unknown wifi command '" + verb + "' (scan, join, leave, status, mac)");
}

// Options belong to the row, not to one action, so --security and --passphrase-file are declared
// for all five although only the join branch uses them.
const CommandRegistration kRegistration{
    {"Wi-Fi",
     40,
     {
         {"wifi",
          "scan|join|leave|status|mac [<ssid>] [--security M] [--passphrase-file F|-] [--timeout MS]",
          "the device's Wi-Fi station: scan, join and leave a network, its state and MAC address",
          "wifi scan              the networks in reach: SSID, security, signal in dBm\n"
          "wifi join <ssid>       join a network; its security comes from a scan unless\n"
          "                       --security M gives it (open, wpa, wpa2, wep, wpa-wpa2, wpa3,\n"
          "                       wpa3-transition); a secured network reads its passphrase\n"
          "                       from --passphrase-file F, or from standard input with '-'\n"
          "                       (never from the command line)\n"
          "wifi leave             leave the network\n"
          "wifi status            up or down; when up the SSID, BSSID, channel, signal,\n"
          "                       security and IP settings\n"
          "wifi mac               the station's MAC address\n"
          "Exit status 1 unless the device answers Ok (its status is printed).\n"
          "--timeout MS  how long to wait for the answer (default 30000; join: 400000)",
          {{"security", true}, {"passphrase-file", true}, {"timeout", true}},
          cmd_wifi,
          {"scan", "join", "leave", "status", "mac"}},
     }}};

}  // namespace

}  // namespace tovi_host
