// Channel 2 and a TAP device: rejoining cut frames, the TAP's set-up, the forwarding.
#include "hostlink/tap_bridge.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "hostlink/frame.h"
#include "hostlink/link.h"
#include "hostlink/poll_loop.h"

namespace hostlink {

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kMaxFrame = 1514;
// Frames queued on the link before the TAP is left unread (its own queue then holds or drops).
constexpr size_t kMaxQueued = 8;

// Reads the big-endian type at offset 12, so the frame must hold at least the 14-byte Ethernet
// header.
uint16_t ethertype(const std::vector<uint8_t>& frame) { return static_cast<uint16_t>(frame[12] << 8 | frame[13]); }

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// On failure this closes socket_fd before throwing, so the caller must not use it again. errno is
// kept across close(), which may overwrite it before fail() reads it.
void interface_ioctl(int socket_fd, unsigned long request, ifreq* ifr, const std::string& what) {
  if (::ioctl(socket_fd, request, ifr) < 0) {
    int saved = errno;
    ::close(socket_fd);
    errno = saved;
    fail(what);
  }
}

}  // namespace

// Works as a two-state machine: expected_ is 0 between frames and the full length while partial_
// collects. For example, a 1019-byte IPv4 payload with a total length of 1500 gives whole = 14 +
// 1500 = 1514, so it is held back; the next payload of 495 bytes completes it and the joined frame
// is returned.
std::vector<std::vector<uint8_t>> FrameRejoiner::feed(const std::vector<uint8_t>& data) {
  std::vector<std::vector<uint8_t>> frames;
  if (expected_ != 0) {
    if (partial_.size() + data.size() <= expected_) {
      partial_.insert(partial_.end(), data.begin(), data.end());
      if (partial_.size() == expected_) {
        frames.push_back(std::move(partial_));
        partial_.clear();
        expected_ = 0;
      }
      return frames;
    }
    // The rest does not fit: that frame is lost; this payload starts afresh.
    ++dropped_;
    partial_.clear();
    expected_ = 0;
  }
  // Only a payload that starts a frame gets here, so the short tail of a cut frame is not mistaken
  // for a runt.
  if (data.size() < kEthernetHeader) {
    ++dropped_;
    return frames;
  }
  if (data.size() == kFrameMaxData && ethertype(data) == 0x0800) {
    size_t whole = kEthernetHeader + static_cast<size_t>(data[16] << 8 | data[17]);
    // A length of 1019 or less means the frame is already complete, and one above 1514 is not
    // believed; both pass through unchanged below.
    if (whole > kFrameMaxData && whole <= kMaxFrame) {
      partial_ = data;
      expected_ = whole;
      return frames;
    }
  }
  frames.push_back(data);
  return frames;
}

TapBridge::TapBridge(const std::string& name, const std::array<uint8_t, 6>& mac) : name_(name) {
  if (name.empty() || name.size() >= IFNAMSIZ) throw std::runtime_error("a TAP name has 1 to 15 characters");
  // O_NONBLOCK is what lets read_tap() read until nothing is left without stalling the poll loop.
  fd_ = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) fail("/dev/net/tun");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  // IFF_NO_PI leaves out the packet-information prefix, so reads and writes carry bare Ethernet
  // frames and the header offsets used here hold.
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (::ioctl(fd_, TUNSETIFF, &ifr) < 0) {
    int saved = errno;
    ::close(fd_);
    errno = saved;
    fail("TAP " + name);
  }
  // IPv6 off before the interface comes up: it would make up a link-local address of its own.
  std::ofstream(("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6").c_str()) << "1\n";

  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail("socket");
  ifreq req{};
  std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
  req.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  std::memcpy(req.ifr_hwaddr.sa_data, mac.data(), mac.size());
  interface_ioctl(s, SIOCSIFHWADDR, &req, "MAC address of " + name);
  // The ifreq members share a union, so the request is cleared and named again before another one
  // is filled in.
  req = ifreq{};
  std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
  req.ifr_mtu = kMtu;
  interface_ioctl(s, SIOCSIFMTU, &req, "MTU of " + name);
  req = ifreq{};
  std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
  // The current flags are fetched first so that setting IFF_UP leaves the others as they were.
  interface_ioctl(s, SIOCGIFFLAGS, &req, "flags of " + name);
  req.ifr_flags |= IFF_UP;
  interface_ioctl(s, SIOCSIFFLAGS, &req, "bringing " + name + " up");
  ::close(s);
}

TapBridge::~TapBridge() {
  if (fd_ >= 0) ::close(fd_);
}

// Both callbacks capture this bridge and the link, so call detach() before either is destroyed. At
// 8 pending frames the events callback answers 0, which takes the TAP out of the wait until the
// link has drained below that.
void TapBridge::attach(PollLoop& loop, Link& link) {
  link.set_rx_callback(IntercomChannelWifiData, [this](const Frame& f) {
    for (const auto& frame : rejoiner_.feed(f.data)) write_tap(frame);
  });
  loop.watch(
      fd_, [&link] { return link.tx_pending() < kMaxQueued ? short{POLLIN} : short{0}; },
      [this, &link](short) { read_tap(link); });
}

void TapBridge::detach(PollLoop& loop, Link& link) {
  loop.unwatch(fd_);
  link.set_rx_callback(IntercomChannelWifiData, nullptr);
}

void TapBridge::read_tap(Link& link) {
  uint8_t buffer[65536];
  // The queue is checked before each read, since every frame sent may fill it; unread frames stay
  // in the TAP.
  while (link.tx_pending() < kMaxQueued) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return;  // nothing more now (or the TAP went away: the watch stays quiet)
    std::vector<uint8_t> frame(buffer, buffer + n);
    if (frame.size() < kEthernetHeader) continue;
    // Length is tested before type, so an oversized IPv6 frame counts as too_long and not as
    // ipv6_dropped.
    if (frame.size() > kFrameMaxData) {
      ++stats_.too_long;
      continue;
    }
    if (ethertype(frame) == 0x86DD) {
      ++stats_.ipv6_dropped;
      continue;
    }
    link.send(IntercomChannelWifiData, frame);
    ++stats_.to_device;
  }
}

void TapBridge::write_tap(const std::vector<uint8_t>& frame) {
  if (::write(fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size())) {
    ++stats_.to_tap;
  } else {
    ++stats_.tap_errors;
  }
}

}  // namespace hostlink
