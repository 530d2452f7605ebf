// Wi-Fi requests and responses on channel 1, and their names.
#include "hostlink/wifi.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "hostlink/link.h"

namespace hostlink::wifi {

namespace {

// Indexed by the status byte from the wire, so the order is part of the protocol.
const char* const kStatusNames[] = {"Ok",
                                    "Error",
                                    "NotInitialized",
                                    "AlreadyInitialized",
                                    "FailedToInitialize",
                                    "AlreadyConnected",
                                    "AccessPointNotFound",
                                    "NotValidForThisCommand"};
// Indexed by WifiSecurityMode. parse_security() and security_names() stop before
// WifiSecurityModeUnsupported, so "unsupported" is shown but cannot be chosen.
const char* const kSecurityNames[] = {"open",       "wpa", "wpa2", "wep", "wpa-wpa2", "wpa3", "wpa3-transition",
                                      "unsupported"};

std::string ip4_text(const uint8_t a[4]) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// Writes all eight groups in full without shortening zeros: 39 characters and the NUL, which fit
// in 48.
std::string ip6_text(const uint8_t a[16]) {
  char text[48];
  std::snprintf(text, sizeof text, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", a[0],
                a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
  return text;
}

// A fixed-size wire string, up to its NUL or its size.
std::string wire_string(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

// A value beyond the table is still printable: with eight names, 7 gives "NotValidForThisCommand"
// and 8 gives "Status 8".
std::string status_name(uint8_t status) {
  if (status < std::size(kStatusNames)) return kStatusNames[status];
  return "Status " + std::to_string(status);
}

std::string security_name(uint8_t mode) {
  if (mode < std::size(kSecurityNames)) return kSecurityNames[mode];
  return "security " + std::to_string(mode);
}

// Matches the exact, case-sensitive spelling; an unknown name gives nullopt.
std::optional<WifiSecurityMode> parse_security(const std::string& name) {
  for (uint8_t mode = 0; mode < WifiSecurityModeUnsupported; ++mode) {
    if (name == kSecurityNames[mode]) return static_cast<WifiSecurityMode>(mode);
  }
  return std::nullopt;
}

std::vector<std::string> security_names() {
  return {std::begin(kSecurityNames), std::begin(kSecurityNames) + WifiSecurityModeUnsupported};
}

// For requests that need nothing but their type. The payload still has the full size of
// WifiRequest, zero-filled, and the type goes into its first byte.
std::vector<uint8_t> encode_request(WifiRequestType type) {
  std::vector<uint8_t> payload(sizeof(WifiRequest), 0);
  payload[0] = static_cast<uint8_t>(type);
  return payload;
}

// Checks all lengths before anything is copied, and throws std::invalid_argument on bad input. The
// address is always requested as dynamic IPv4.
std::vector<uint8_t> encode_connect(const std::string& ssid, WifiSecurityMode security, const std::string& passphrase) {
  if (ssid.empty() || ssid.size() > WIFI_SSID_MAX_LENGTH) throw std::invalid_argument("an SSID has 1 to 32 bytes");
  // The comparison is >= so that at least one zero byte remains after the longest passphrase. It
  // applies to open networks too, although their passphrase is not sent.
  if (passphrase.size() >= WIFI_PASSPHRASE_SIZE) throw std::invalid_argument("a passphrase has at most 63 bytes");
  if (security != WifiSecurityModeOpen && passphrase.empty()) {
    throw std::invalid_argument("a " + security_name(security) + " network needs a passphrase");
  }
  WifiRequest request;
  // The whole struct is sent as raw bytes, so clearing it first gives unset fields and padding a
  // defined zero value and ends short strings with zeros.
  std::memset(&request, 0, sizeof request);
  request.type = WifiRequestTypeConnect;
  WifiCredentials& c = request.connect_request.credentials;
  std::memcpy(c.ssid, ssid.data(), ssid.size());
  if (security != WifiSecurityModeOpen) std::memcpy(c.passphrase, passphrase.data(), passphrase.size());
  c.security_mode = static_cast<uint8_t>(security);
  request.connect_request.ip.mgmt = WifiIpManagementDynamic;
  request.connect_request.ip.type = WifiIpTypeV4;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&request);
  std::vector<uint8_t> payload(bytes, bytes + sizeof request);
  std::memset(&request, 0, sizeof request);  // no copy of the passphrase stays behind
  return payload;
}

// Accepts only the exact struct size, so a cut or overlong payload gives nullopt. Copying into a
// local struct avoids reading it through a possibly misaligned pointer. The field values are not
// checked here.
std::optional<WifiResponse> decode_response(const std::vector<uint8_t>& data) {
  if (data.size() != sizeof(WifiResponse)) return std::nullopt;
  WifiResponse response;
  std::memcpy(&response, data.data(), sizeof response);
  return response;
}

// Six two-digit octets and five colons make 17 characters, plus the NUL.
std::string mac_text(const uint8_t octet[6]) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", octet[0], octet[1], octet[2], octet[3], octet[4],
                octet[5]);
  return text;
}

// Reads scan_results without looking at the response's type, so the caller must know that this is
// a scan response.
std::vector<std::string> scan_lines(const WifiResponse& response) {
  std::vector<std::string> lines;
  const WifiScanResults& results = response.scan_results;
  // The count comes from the device, so it is limited to the array's size before it is used as a
  // bound.
  size_t count = std::min<size_t>(results.count, WIFI_SCAN_RESULTS_MAX);
  for (size_t i = 0; i < count; ++i) {
    const WifiScanResult& r = results.data[i];
    char line[128];
    // The rssi of a scan result is held as a magnitude: 60 prints as -60 dBm. The SSID goes
    // through wire_string() because it may fill its field without a NUL.
    std::snprintf(line, sizeof line, "%-32s  %-15s  %4d dBm", wire_string(r.ssid, sizeof r.ssid).c_str(),
                  security_name(r.security_mode).c_str(), -static_cast<int>(r.rssi));
    lines.push_back(line);
  }
  return lines;
}

// As with scan_lines(), the caller must know the response carries info. When the state is not up,
// the other fields are not read. The address itself is shown only for a static configuration; a
// dynamic one shows just its IP version.
std::vector<std::string> info_lines(const WifiResponse& response) {
  const WifiInfo& info = response.info;
  if (info.state != WifiStateUp) return {"state: down"};
  const WifiIpConfig& ip = info.ip_config;
  std::string address = ip.type == WifiIpTypeV4 ? ip4_text(ip.ip4.address) : ip6_text(ip.ip6.global);
  return {
      "state: up",
      "ssid: " + wire_string(info.ssid, sizeof info.ssid),
      "bssid: " + mac_text(info.bssid.octet),
      "channel: " + std::to_string(info.channel),
      "rssi: " + std::to_string(info.rssi) + " dBm",
      "security: " + security_name(info.security_mode),
      std::string("ip: ") + (ip.mgmt == WifiIpManagementStatic ? "static " : "dynamic ") +
          (ip.type == WifiIpTypeV4 ? "IPv4" : "IPv6") + (ip.mgmt == WifiIpManagementStatic ? " " + address : ""),
  };
}

// The callback captures this, so the Client must stay alive and at the same address while the link
// can deliver channel-1 frames.
Client::Client(Link& link) : link_(link) {
  link_.set_rx_callback(IntercomChannelWifi, [this](const Frame& f) { on_frame(f); });
}

// Only one request is in flight at a time, because responses are matched to requests purely by
// order. Later ones wait in pending_ and go out as answers arrive.
void Client::request(std::vector<uint8_t> payload, Callback on_response) {
  pending_.push_back({std::move(payload), std::move(on_response)});
  if (!sent_) send_next();
}

// The request stays at the front of pending_ after sending, since on_frame() takes its callback
// from there.
void Client::send_next() {
  if (pending_.empty()) return;
  link_.send(IntercomChannelWifi, pending_.front().payload);
  sent_ = true;
}

void Client::on_frame(const Frame& frame) {
  std::optional<WifiResponse> response = decode_response(frame.data);
  // A payload of the wrong size, or one that arrives with nothing in flight, is counted and
  // otherwise ignored; a request in flight keeps waiting.
  if (!response || !sent_ || pending_.empty()) {
    ++stray_;
    return;
  }
  // The entry is taken out of the queue and the state updated before the callback runs, so the
  // callback may call request() itself. A request already queued is sent first; if there is none,
  // the callback's own goes out at once.
  Pending done = std::move(pending_.front());
  pending_.erase(pending_.begin());
  sent_ = false;
  std::fill(done.payload.begin(), done.payload.end(), 0);  // a Connect's passphrase
  send_next();
  done.callback(*response);
}

}  // namespace hostlink::wifi
