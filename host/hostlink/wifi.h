// Intercom channel 1 on the host side: Wi-Fi requests and responses (the
// layout is the link's wire facts, intercom_wire_wifi.h), their names as people read them,
// and a client that sends requests one at a time and matches each response
// to its request (the device answers in order).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostlink/frame.h"
#include "intercom_wire_wifi.h"

namespace hostlink {

class Link;

namespace wifi {

// "Ok", "Error", "NotInitialized", ... ("Status 9" for a value outside the table).
std::string status_name(uint8_t status);
// open, wpa, wpa2, wep, wpa-wpa2, wpa3, wpa3-transition, unsupported.
std::string security_name(uint8_t mode);
// A security name as above (not "unsupported"); nullopt for anything else.
std::optional<WifiSecurityMode> parse_security(const std::string& name);
std::vector<std::string> security_names();

std::vector<uint8_t> encode_request(WifiRequestType type);
// A Connect with dynamic IPv4 settings. Throws std::invalid_argument for an
// SSID of 0 or more than 32 bytes, a passphrase over 63 bytes, or a secured
// network without one.
std::vector<uint8_t> encode_connect(const std::string& ssid, WifiSecurityMode security, const std::string& passphrase);
// nullopt unless exactly 1016 bytes.
std::optional<WifiResponse> decode_response(const std::vector<uint8_t>& data);

std::string mac_text(const uint8_t octet[6]);
// One line per network: SSID, security, dBm.
std::vector<std::string> scan_lines(const WifiResponse& response);
// "state: up", then the link's fields when up.
std::vector<std::string> info_lines(const WifiResponse& response);

// Takes channel 1 of `link`. Requests queue and leave one at a time.
class Client {
 public:
  using Callback = std::function<void(const WifiResponse&)>;
  explicit Client(Link& link);

  void request(std::vector<uint8_t> payload, Callback on_response);
  bool idle() const { return pending_.empty(); }
  // Responses that did not decode or that nobody asked for.
  uint64_t stray_responses() const { return stray_; }

 private:
  void on_frame(const Frame& frame);
  void send_next();

  struct Pending {
    std::vector<uint8_t> payload;
    Callback callback;
  };
  Link& link_;
  std::vector<Pending> pending_;  // front: sent, waiting for its response
  bool sent_ = false;
  uint64_t stray_ = 0;
};

}  // namespace wifi
}  // namespace hostlink
