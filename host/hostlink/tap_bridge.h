// Intercom channel 2 to and from a Linux TAP device, so that the host's own IP
// stack (the kernel's) runs over the device's Wi-Fi station:
//
// - the TAP carries the station's MAC address and an MTU of 1005, so that every
//   frame the host sends fits one channel-2 frame (14 + 1005 = 1019 bytes);
//   its IPv6 is off, since the device answers IPv6 itself (its link-local
//   address would be the device's too);
// - the device cuts frames longer than 1019 bytes into 1019 and the rest,
//   back to back and unmarked; an IPv4 frame of 1019 bytes whose header says
//   it is longer continues in the next one, and is joined again here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hostlink {

class Link;
class PollLoop;

// Rejoins the device's channel-2 frames into Ethernet frames.
class FrameRejoiner {
 public:
  // Zero or more complete frames for this channel-2 payload.
  std::vector<std::vector<uint8_t>> feed(const std::vector<uint8_t>& data);
  // Frames dropped because they did not fit together.
  uint64_t dropped() const { return dropped_; }

 private:
  std::vector<uint8_t> partial_;
  size_t expected_ = 0;  // the whole frame's length while `partial_` waits for its rest
  uint64_t dropped_ = 0;
};

struct TapBridgeStats {
  uint64_t to_device = 0;     // frames from the TAP sent on channel 2
  uint64_t to_tap = 0;        // whole frames written to the TAP
  uint64_t too_long = 0;      // TAP frames over 1019 bytes, dropped
  uint64_t ipv6_dropped = 0;  // IPv6 frames, which are the device's business
  uint64_t tap_errors = 0;    // writes the TAP refused
};

class TapBridge {
 public:
  static constexpr int kMtu = 1005;

  // Creates (or attaches to) TAP `name` with `mac`, MTU 1005, IPv6 off, and brings it up.
  // Throws std::runtime_error with the reason (no /dev/net/tun, no permission, ...).
  TapBridge(const std::string& name, const std::array<uint8_t, 6>& mac);
  ~TapBridge();
  TapBridge(const TapBridge&) = delete;
  TapBridge& operator=(const TapBridge&) = delete;

  // Serves the TAP from `loop` and channel 2 of `link`; frames to the device wait
  // (the TAP is not read) while more than a few are queued on the link.
  void attach(PollLoop& loop, Link& link);
  void detach(PollLoop& loop, Link& link);

  const std::string& name() const { return name_; }
  const TapBridgeStats& stats() const { return stats_; }
  uint64_t rejoin_dropped() const { return rejoiner_.dropped(); }

 private:
  void read_tap(Link& link);
  void write_tap(const std::vector<uint8_t>& frame);

  std::string name_;
  int fd_ = -1;
  FrameRejoiner rejoiner_;
  TapBridgeStats stats_;
};

}  // namespace hostlink
