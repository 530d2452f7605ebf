// Channels 1 and 2 on the host side: the Wi-Fi request and response layout,
// its names, and the rejoining of frames the device cut.
#include "hostlink/wifi.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hostlink/tap_bridge.h"

namespace {

using hostlink::FrameRejoiner;
using namespace hostlink::wifi;
using Bytes = std::vector<uint8_t>;

// The whole request is compared, so every byte not set here must be zero. The offsets leave 34
// bytes for the SSID (4 to 37) and 64 for the passphrase (38 to 101), so the longest accepted
// values, 32 and 63 bytes, are still followed by a zero.
TEST(WifiCodec, ConnectPutsEachFieldAtItsOffset) {
  Bytes request = encode_connect("Home", WifiSecurityModeWpa2, "correct horse");
  ASSERT_EQ(request.size(), 168u);
  Bytes expected(168, 0);
  expected[0] = WifiRequestTypeConnect;
  std::memcpy(&expected[4], "Home", 4);             // ssid
  std::memcpy(&expected[38], "correct horse", 13);  // passphrase
  expected[102] = WifiSecurityModeWpa2;             // security_mode
  expected[104] = WifiIpManagementDynamic;          // ip.mgmt
  expected[105] = WifiIpTypeV4;                     // ip.type
  EXPECT_EQ(request, expected);
  // A request without arguments has the same 168 bytes, with nothing but its type set.
  EXPECT_EQ(encode_request(WifiRequestTypeGetInfo), [] {
    Bytes b(168, 0);
    b[0] = 3;
    return b;
  }());
}

TEST(WifiCodec, ConnectRefusesWhatTheDeviceWouldRefuse) {
  struct Case {
    std::string ssid;
    WifiSecurityMode security;
    std::string passphrase;
    const char* error;
  };
  // The lengths are one past their limits, 33 for 32 and 64 for 63; the last case is a secured
  // network with an empty passphrase.
  const Case cases[] = {
      {"", WifiSecurityModeOpen, "", "an SSID has 1 to 32 bytes"},
      {std::string(33, 's'), WifiSecurityModeOpen, "", "an SSID has 1 to 32 bytes"},
      {"Home", WifiSecurityModeWpa2, std::string(64, 'p'), "a passphrase has at most 63 bytes"},
      {"Home", WifiSecurityModeWpa3, "", "a wpa3 network needs a passphrase"},
  };
  for (const Case& c : cases) {
    try {
      encode_connect(c.ssid, c.security, c.passphrase);
      // Reached only when nothing was thrown. An exception of another type passes the handler
      // below and fails the test as well.
      ADD_FAILURE() << c.error;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // The longest SSID and passphrase together are still accepted, so the limits are inclusive.
  EXPECT_EQ(encode_connect(std::string(32, 's'), WifiSecurityModeWpa2, std::string(63, 'p')).size(), 168u);
  // An open network carries no passphrase, whatever was given.
  Bytes open = encode_connect("Cafe", WifiSecurityModeOpen, "secret");
  // Bytes 38 to 101 are the whole passphrase field.
  EXPECT_TRUE(std::all_of(open.begin() + 38, open.begin() + 102, [](uint8_t b) { return b == 0; }));
}

TEST(WifiCodec, ResponsesReadAsPeopleReadThem) {
  // One byte short of the 1016 that a response has.
  EXPECT_FALSE(decode_response(Bytes(1015)));
  Bytes raw(1016, 0);
  raw[0] = WifiRequestTypeScan;
  std::memcpy(&raw[4], "Home", 4);
  // A scan record takes 36 bytes: the SSID at 0, the security at 34 and the signal at 35. The
  // first starts at 4 and the second at 40.
  raw[4 + 34] = WifiSecurityModeWpa2;
  // The signal is stored without its sign: 61 reads as -61 dBm.
  raw[4 + 35] = 61;
  std::memcpy(&raw[40], std::string(34, 'x').data(), 34);  // no NUL in its 34 bytes: still 34 characters at most
  raw[40 + 34] = 9;
  raw[40 + 35] = 90;
  // The number of records, which follows room for 28 of them: 4 + 28 * 36 = 1012. Only the first
  // two are filled and listed.
  raw[1012] = 2;
  std::optional<WifiResponse> scan = decode_response(raw);
  ASSERT_TRUE(scan);
  std::vector<std::string> lines = scan_lines(*scan);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Home                              wpa2              -61 dBm");
  // A security value without a name is shown as its number instead of being refused.
  EXPECT_EQ(lines[1], std::string(34, 'x') + "  security 9        -90 dBm");

  WifiResponse info{};
  info.info.state = WifiStateUp;
  std::strcpy(info.info.ssid, "Home");
  const uint8_t bssid[6] = {2, 0xa1, 0, 0, 0, 1};
  std::memcpy(info.info.bssid.octet, bssid, 6);
  info.info.rssi = -61;
  info.info.channel = 11;
  info.info.security_mode = WifiSecurityModeWpa3Transition;
  info.info.ip_config.mgmt = WifiIpManagementStatic;
  const uint8_t address[4] = {192, 168, 1, 20};
  std::memcpy(info.info.ip_config.ip4.address, address, 4);
  EXPECT_EQ(info_lines(info),
            (std::vector<std::string>{"state: up", "ssid: Home", "bssid: 02:a1:00:00:00:01", "channel: 11",
                                      "rssi: -61 dBm", "security: wpa3-transition", "ip: static IPv4 192.168.1.20"}));
  // The other fields stay filled, which shows that a station that is down hides them.
  info.info.state = WifiStateDown;
  EXPECT_EQ(info_lines(info), std::vector<std::string>{"state: down"});

  EXPECT_EQ(status_name(WifiStatusAccessPointNotFound), "AccessPointNotFound");
  // A status without a name falls back to its number.
  EXPECT_EQ(status_name(8), "Status 8");
  EXPECT_EQ(parse_security("wpa-wpa2"), WifiSecurityModeWpaWpa2Mixed);
  EXPECT_FALSE(parse_security("unsupported"));
  // Names are matched with their case.
  EXPECT_FALSE(parse_security("WPA2"));
}

/* ---- Rejoining channel 2 ---- */

Bytes ethernet(uint16_t type, size_t size, uint16_t ip_total = 0) {
  Bytes f(size, 0);
  // Neighbouring bytes differ, so a part joined at the wrong place shows up in the comparison.
  for (size_t i = 0; i < size; ++i) f[i] = static_cast<uint8_t>(i * 7 + 3);
  f[12] = static_cast<uint8_t>(type >> 8);
  f[13] = static_cast<uint8_t>(type);
  // The length field ends at byte 17, so a frame shorter than 18 bytes has no room for it.
  if (type == 0x0800 && size >= 18) {
    f[16] = static_cast<uint8_t>(ip_total >> 8);
    f[17] = static_cast<uint8_t>(ip_total);
  }
  return f;
}

Bytes part(const Bytes& f, size_t from, size_t to) { return Bytes(f.begin() + from, f.begin() + to); }

// The total length in the IPv4 header excludes the 14 bytes of the Ethernet header. For big, 14 +
// 1500 = 1514, so a first part of 1019 bytes leaves 495 to wait for; for exact, 14 + 1005 = 1019,
// so nothing is missing.
TEST(FrameRejoin, JoinsOnlyIpv4FramesTheirHeaderSaysContinue) {
  const Bytes big = ethernet(0x0800, 1514, 1500);
  const Bytes exact = ethernet(0x0800, 1019, 1005);
  // As long as a cut frame, but not IPv4, so no length says that more follows and it must come out
  // at once.
  const Bytes odd = ethernet(0x88cc, 1019);
  const Bytes arp = ethernet(0x0806, 60);
  struct Case {
    const char* what;
    std::vector<Bytes> chunks;
    std::vector<Bytes> frames;
    uint64_t dropped;
  };
  const Case cases[] = {
      {"ARP, padded to 60", {arp}, {arp}, 0},
      {"1514 in two", {part(big, 0, 1019), part(big, 1019, 1514)}, {big}, 0},
      {"exactly 1019", {exact}, {exact}, 0},
      {"1019 of another type", {odd}, {odd}, 0},
      {"two cut frames back to back",
       {part(big, 0, 1019), part(big, 1019, 1514), part(big, 0, 1019), part(big, 1019, 1514)},
       {big, big},
       0},
      {"a rest too long: that frame is lost, the payload starts afresh",
       {part(big, 0, 1019), Bytes(600, 1), arp},
       {Bytes(600, 1), arp},
       1},
      {"a runt", {Bytes(10, 0), arp}, {arp}, 1},
      {"a length past any frame is taken as it is", {ethernet(0x0800, 1019, 9000)}, {ethernet(0x0800, 1019, 9000)}, 0},
  };
  for (const Case& c : cases) {
    // A new rejoiner for each case, so that neither a waiting part nor the drop count carries
    // over.
    FrameRejoiner rejoiner;
    std::vector<Bytes> frames;
    for (const Bytes& chunk : c.chunks) {
      // One chunk may yield no frame, as the first part of a cut one does, so the results are
      // gathered over all chunks.
      for (auto& f : rejoiner.feed(chunk)) frames.push_back(f);
    }
    EXPECT_EQ(frames, c.frames) << c.what;
    EXPECT_EQ(rejoiner.dropped(), c.dropped) << c.what;
  }
}

}  // namespace
