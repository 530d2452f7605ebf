// Wi-Fi requests that wait for their response, passphrases and joins.
#include "wifi_ops.h"

#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "commands.h"

namespace tovi_host {

namespace {

// Removes every trailing CR and LF, so a line from a file with CRLF ends yields the same text as
// one with LF.
std::string strip_line_end(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// One line from `fd`, byte by byte: nothing after it is consumed.
std::string read_line_from(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return strip_line_end(line);
}

// Reads one line with echo off when the input is a terminal. For a pipe or file there is no prompt
// and no settings change.
std::string read_line_quietly(Context& ctx) {
  int fd = ctx.io.in_fd;
  termios saved{};
  bool terminal = ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    // Only echo is cleared; the other terminal settings, line editing included, stay as they were.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSANOW, &quiet);
    // The prompt goes to the error stream, which keeps it out of the command's regular output.
    ctx.io.err << "passphrase: ";
    ctx.io.err.flush();
  }
  std::string line = read_line_from(fd);
  if (terminal) {
    ::tcsetattr(fd, TCSANOW, &saved);
    // The user's own Enter was not echoed, so the line is ended here.
    ctx.io.err << "\n";
  }
  return line;
}

}  // namespace

// Turns the callback interface into a blocking call: the callback stores the response in a local,
// and the session's loop runs until that local is filled or the time is up. The sync before it has
// its own limit, so the whole call can take longer than `timeout`.
WifiResponse wifi_request(Context& ctx, const std::vector<uint8_t>& payload, hostlink::Duration timeout) {
  IntercomSession& s = ctx.intercom();
  s.sync(kDefaultSyncTimeout);
  hostlink::wifi::Client client(s.link());
  std::optional<WifiResponse> answer;
  client.request(payload, [&](const WifiResponse& r) { answer = r; });
  if (!s.run_until([&] { return answer.has_value(); }, timeout)) {
    // The cast drops fractions: a limit of 1500 ms is reported as "1 s".
    throw std::runtime_error("no answer from the device's Wi-Fi service in " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s");
  }
  return *answer;
}

std::string read_passphrase(Context& ctx, const std::string& file) {
  if (file == "-") return read_line_quietly(ctx);
  std::ifstream in(file);
  if (!in) throw std::runtime_error(file + ": " + std::strerror(errno));
  std::string line;
  std::getline(in, line);
  return strip_line_end(line);
}

// Checks the security name up front, so a typo is reported before any exchange with the device.
// ssid_index says which positional argument holds the network's name; at() throws if it is absent.
JoinOptions join_options(const ParsedArgs& args, size_t ssid_index) {
  JoinOptions options;
  options.ssid = args.positional.at(ssid_index);
  options.security = args.value("security");
  options.passphrase_file = args.value("passphrase-file");
  if (options.security && !hostlink::wifi::parse_security(*options.security)) {
    std::string names;
    for (const auto& n : hostlink::wifi::security_names()) names += (names.empty() ? "" : ", ") + n;
    throw UsageError("unknown security '" + *options.security + "' (" + names + ")");
  }
  return options;
}

// Settles the security first, because it decides whether a passphrase is needed, then reads the
// passphrase, encodes the request and waits for the answer. `timeout` covers the connect request;
// the scan has its own limit.
void wifi_join(Context& ctx, const JoinOptions& options, hostlink::Duration timeout) {
  WifiSecurityMode security;
  if (options.security) {
    security = *hostlink::wifi::parse_security(*options.security);
  } else {
    // The network's own security, as a scan reports it.
    WifiResponse scan = wifi_request(ctx, hostlink::wifi::encode_request(WifiRequestTypeScan), kWifiRequestTimeout);
    std::optional<uint8_t> found;
    // The count comes from the device, so it is capped at the size of the results array.
    for (size_t i = 0; i < std::min<size_t>(scan.scan_results.count, WIFI_SCAN_RESULTS_MAX); ++i) {
      const WifiScanResult& r = scan.scan_results.data[i];
      // strnlen stops at the array's end, as a name that fills the whole field has no terminator.
      // With several entries of the same name, the last one decides.
      if (options.ssid == std::string(r.ssid, strnlen(r.ssid, sizeof r.ssid))) found = r.security_mode;
    }
    if (!found) throw std::runtime_error("no network '" + options.ssid + "' in a scan (give --security)");
    // Tested on the raw number, before the cast to the enum.
    if (*found >= WifiSecurityModeUnsupported) {
      throw std::runtime_error("'" + options.ssid + "' uses a security the device does not support");
    }
    security = static_cast<WifiSecurityMode>(*found);
  }
  std::string passphrase;
  // An open network skips this block, so a passphrase file given for one is not read.
  if (security != WifiSecurityModeOpen) {
    if (!options.passphrase_file) {
      throw UsageError("a " + hostlink::wifi::security_name(security) + " network needs --passphrase-file F|-");
    }
    passphrase = read_passphrase(ctx, *options.passphrase_file);
  }
  std::vector<uint8_t> request;
  try {
    request = hostlink::wifi::encode_connect(options.ssid, security, passphrase);
  } catch (const std::invalid_argument& e) {
    // The passphrase is overwritten on this path too, since the throw skips the fill below.
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    throw UsageError(e.what());
  }
  std::fill(passphrase.begin(), passphrase.end(), '\0');
  WifiResponse answer = wifi_request(ctx, request, timeout);
  // The encoded request holds the passphrase as well, so it is cleared once the answer is in.
  std::fill(request.begin(), request.end(), 0);
  if (answer.status != WifiStatusOk) throw std::runtime_error(hostlink::wifi::status_name(answer.status));
  ctx.io.out << "joined " << options.ssid << "\n";
}

// Asks the device for its hardware address and copies the six octets out of the response; a status
// other than Ok throws with its name.
std::array<uint8_t, 6> wifi_station_mac(Context& ctx, hostlink::Duration timeout) {
  WifiResponse answer = wifi_request(ctx, hostlink::wifi::encode_request(WifiRequestTypeGetHwAddress), timeout);
  if (answer.status != WifiStatusOk) throw std::runtime_error(hostlink::wifi::status_name(answer.status));
  std::array<uint8_t, 6> mac;
  std::memcpy(mac.data(), answer.hw_address.octet, mac.size());
  return mac;
}

}  // namespace tovi_host
