// The host side's encoders and decoders against the link's known-answer vectors
// (lib/intercom_wire): frames, the channel-0 events, the Wi-Fi requests and
// responses and Ethernet frames of channels 1 and 2, the channel-3 commands and
// the channel-4 messages. The firmware checks the same vectors in its services'
// tests, so both ends agree on every byte.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hostlink/crc16.h"
#include "hostlink/frame.h"
#include "hostlink/tap_bridge.h"
#include "hostlink/wifi.h"
#include "intercom_wire_cli_vectors.h"
#include "intercom_wire_crypto_backup_vectors.h"
#include "intercom_wire_frame_vectors.h"
#include "intercom_wire_input_vectors.h"
#include "intercom_wire_status_lights_vectors.h"
#include "intercom_wire_wifi_vectors.h"
#include "keys_wire.h"
#include "lights_mode.h"
#include "shell_mode.h"

namespace {

using hostlink::FrameBytes;

// Checks the checksum apart from any frame, so that a failure of the frame tests can be put down
// to either the sum or the layout.
TEST(WireVectors, Crc16OfTheDigits) {
  std::span<const uint8_t> digits(INTERCOM_WIRE_VECTOR_CRC_DIGITS);
  EXPECT_EQ(hostlink::crc16(digits), INTERCOM_WIRE_VECTOR_CRC_DIGITS_CHECK);
}

// Runs once for each known frame. The encoder and the decoder are each held against the vector and
// not against each other, because a mistake they shared would cancel out in a round trip.
class FrameVector : public testing::TestWithParam<IntercomWireFrameVector> {};

TEST_P(FrameVector, EncodeAndDecode) {
  const IntercomWireFrameVector& v = GetParam();
  // The covered bytes begin with a header of three, the first of which is the channel; the data is
  // what follows.
  std::vector<uint8_t> data(v.covered + 3, v.covered + v.covered_size);
  FrameBytes encoded = hostlink::frame_encode(v.covered[0], data);
  FrameBytes expected{};
  std::copy(v.covered, v.covered + v.covered_size, expected.begin());
  // The check takes the last two of the frame's 1024 bytes. Whatever lies between the data and the
  // check stays zero from the initialisation above.
  expected[1022] = v.check[0];
  expected[1023] = v.check[1];
  EXPECT_EQ(encoded, expected);
  // Decodes the expected bytes, not the encoder's result, so the decoder is tested even when the
  // encoder is wrong.
  auto decoded = hostlink::frame_decode(expected);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->channel, v.covered[0]);
  EXPECT_EQ(decoded->data, data);
}

INSTANTIATE_TEST_SUITE_P(Vectors, FrameVector, testing::ValuesIn(INTERCOM_WIRE_FRAME_VECTORS),
                         [](const testing::TestParamInfo<IntercomWireFrameVector>& info) {
                           // The vector's name becomes part of the test's name, so it must be
                           // unique and made of letters, digits and underscores, as GoogleTest
                           // demands.
                           return std::string(info.param.name);
                         });

TEST(WireVectors, FullFrame) {
  // The largest payload, filled from each byte's index so that its content can be computed instead
  // of stored.
  std::vector<uint8_t> data(hostlink::kFrameMaxData);
  for (size_t i = 0; i < data.size(); i++) data[i] = INTERCOM_WIRE_VECTOR_FULL_BYTE(i);
  FrameBytes encoded = hostlink::frame_encode(INTERCOM_WIRE_VECTOR_FULL_CHANNEL, data);
  // Only the check is compared with known bytes; the decode below confirms that the rest is
  // consistent with it.
  EXPECT_EQ(encoded[1022], INTERCOM_WIRE_VECTOR_FULL_CHECK[0]);
  EXPECT_EQ(encoded[1023], INTERCOM_WIRE_VECTOR_FULL_CHECK[1]);
  EXPECT_TRUE(hostlink::frame_decode(encoded));
}

// `tovi-host input --watch` shows each channel-0 event in words.
TEST(WireVectors, InputEventsInWords) {
  const std::map<std::string, std::string> words = {
      {"KeyOkPress", "key ok press"},
      {"KeyStartRelease", "key start release"},
      {"SwitchSettings", "switch settings"},
      {"EncoderBackThree", "encoder -3"},
      {"EncoderForwardThousand", "encoder 1000"},
  };
  for (const IntercomWireInputVector& v : INTERCOM_WIRE_INPUT_VECTORS) {
    // A vector added without its words here fails with its name, where at() alone would throw an
    // exception that does not tell which one it was.
    ASSERT_TRUE(words.count(v.name)) << v.name;
    std::vector<uint8_t> bytes(v.bytes, v.bytes + sizeof(v.bytes));
    EXPECT_EQ(tovi_host::input_event_text(bytes), words.at(v.name)) << v.name;
  }
}

// `tovi-host lights preset|brightness` builds the channel-3 commands.
TEST(WireVectors, LightsCommands) {
  struct Typed {
    const char* preset;  // or nullptr for a brightness
    std::optional<std::string> argument;
  };
  // One colour is in small letters and the other in capitals, so both spellings must be accepted.
  // Off has a preset but no argument.
  const std::map<std::string, Typed> typed = {
      {"StaticRed", {"static", "ff0000"}},  {"BlinkOrange", {"blink", "FF8000"}}, {"Off", {"off", std::nullopt}},
      {"HalfBrightness", {nullptr, "0.5"}}, {"FullBrightness", {nullptr, "1"}},
  };
  for (const IntercomWireStatusLightsVector& v : INTERCOM_WIRE_STATUS_LIGHTS_VECTORS) {
    ASSERT_TRUE(typed.count(v.name)) << v.name;
    const Typed& t = typed.at(v.name);
    // A null preset selects the brightness command, which dereferences the argument, so such an
    // entry must have one.
    std::vector<uint8_t> command = t.preset ? tovi_host::lights_preset_command(t.preset, t.argument)
                                            : tovi_host::lights_brightness_command(*t.argument);
    EXPECT_EQ(command, std::vector<uint8_t>(v.bytes, v.bytes + sizeof(v.bytes))) << v.name;
  }
}

// The shell mode's Data messages, and the status bytes it reads.
TEST(WireVectors, ShellMessages) {
  for (const IntercomWireCliVector& v : INTERCOM_WIRE_CLI_VECTORS) {
    // The first byte of a message carries both its type and its length.
    EXPECT_EQ(intercom_wire_cli_status_type(v.bytes[0]), v.type) << v.name;
    // The length leaves out the status byte itself, hence size - 1.
    EXPECT_EQ(intercom_wire_cli_status_length(v.bytes[0]), v.size - 1) << v.name;
    // shell_data_messages builds Data messages only, so for the other types the status byte is all
    // there is to compare.
    if (v.type != CliIntercomMessageTypeData) continue;
    auto messages = tovi_host::shell_data_messages(v.payload);
    // The payload of each vector must fit one message; a second one would mean that it was split.
    ASSERT_EQ(messages.size(), 1u) << v.name;
    EXPECT_EQ(messages[0], std::vector<uint8_t>(v.bytes, v.bytes + v.size)) << v.name;
  }
}

// The tool's events against the wire facts' vectors, both ways.
TEST(WireVectors, KeyBackupEvents) {
  for (const IntercomWireCryptoBackupVector& v : INTERCOM_WIRE_CRYPTO_BACKUP_VECTORS) {
    tovi_host::keys::Event e;
    e.cmd = v.cmd;
    e.address = v.address;
    e.data_size = v.data_size;
    // The data counts up from the vector's first byte and wraps from 255 to 0, so the vector need
    // not hold it all.
    for (size_t i = 0; i < e.data.size(); ++i) e.data[i] = static_cast<uint8_t>(v.data0 + i);
    std::vector<uint8_t> bytes = tovi_host::keys::encode(e);
    // Stops here on a wrong size, because the next step reads the first 16 bytes.
    ASSERT_EQ(bytes.size(), CRYPTO_BACKUP_EVENT_SIZE) << v.name;
    // The vector holds only these 16 bytes; the data beyond them is checked by decoding the event
    // again below.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16), std::vector<uint8_t>(v.head, v.head + 16))
        << v.name;
    auto back = tovi_host::keys::decode(bytes);
    ASSERT_TRUE(back) << v.name;
    EXPECT_EQ(back->cmd, v.cmd);
    EXPECT_EQ(back->address, v.address);
    EXPECT_EQ(back->data, e.data);
  }
  // One byte less than a whole event must be refused, not filled up.
  std::vector<uint8_t> short_event(CRYPTO_BACKUP_EVENT_SIZE - 1);
  EXPECT_FALSE(tovi_host::keys::decode(short_event)) << "523 bytes are no event";
  EXPECT_FALSE(tovi_host::keys::decode({}));
}

}  // namespace

/* ---- Channels 1 and 2 ---- */

namespace wifi_vectors {

std::vector<uint8_t> bytes_of(const IntercomWireWifiVector& v) {
  std::vector<uint8_t> b(v.size);
  // The helper is given no size, so the buffer must already have all v.size bytes.
  intercom_wire_wifi_vector_bytes(&v, b.data());
  return b;
}

// For vectors that hold a whole response: the decoded value is taken without a test for an empty
// result.
WifiResponse response_of(const IntercomWireWifiVector& v) { return *hostlink::wifi::decode_response(bytes_of(v)); }

TEST(WireVectors, WifiRequestsEncodeAsTheVectors) {
  using namespace hostlink::wifi;
  EXPECT_EQ(encode_connect("Home", WifiSecurityModeWpa2, "correct horse"), bytes_of(INTERCOM_WIRE_WIFI_CONNECT_HOME));
  EXPECT_EQ(encode_request(WifiRequestTypeScan), bytes_of(INTERCOM_WIRE_WIFI_SCAN));
  EXPECT_EQ(encode_request(WifiRequestTypeGetInfo), bytes_of(INTERCOM_WIRE_WIFI_GET_INFO));
  EXPECT_EQ(encode_request(WifiRequestTypeGetHwAddress), bytes_of(INTERCOM_WIRE_WIFI_GET_HW_ADDRESS));
}

TEST(WireVectors, WifiResponsesReadAsTheirWorld) {
  using namespace hostlink::wifi;
  EXPECT_EQ(scan_lines(response_of(INTERCOM_WIRE_WIFI_SCAN_RESULTS)),
            (std::vector<std::string>{"Home                              wpa2              -61 dBm",
                                      "Cafe                              open              -70 dBm"}));
  EXPECT_EQ(info_lines(response_of(INTERCOM_WIRE_WIFI_INFO_UP)),
            (std::vector<std::string>{"state: up", "ssid: Home", "bssid: 02:a1:00:00:00:01", "channel: 11",
                                      "rssi: -61 dBm", "security: wpa2", "ip: dynamic IPv4"}));
  EXPECT_EQ(info_lines(response_of(INTERCOM_WIRE_WIFI_INFO_DOWN)), std::vector<std::string>{"state: down"});
  EXPECT_EQ(mac_text(response_of(INTERCOM_WIRE_WIFI_HW_ADDRESS).hw_address.octet), "02:54:4f:56:49:01");
  WifiResponse refused = response_of(INTERCOM_WIRE_WIFI_REFUSED_TYPE);
  // An unknown type does not stop the decoding: the number is kept as it came, so the status that
  // explains the refusal can be read.
  EXPECT_EQ(refused.type, 9);
  EXPECT_EQ(status_name(refused.status), "NotValidForThisCommand");
}

// Builds the frame from its size alone, cuts it where the vector says and expects the rejoiner to
// give back that one frame.
TEST(WireVectors, WifiDataPayloadsJoinIntoTheirFrame) {
  for (const IntercomWireWifiDataVector& v : INTERCOM_WIRE_WIFI_DATA_VECTORS) {
    std::vector<uint8_t> frame(v.frame_size, 0x11);
    frame[12] = 0x08;  // IPv4, its total length after the Ethernet header
    frame[13] = 0x00;
    // For a frame of 1514 bytes the length is 1500, which is 0x05DC: 0x05 goes to byte 16 and 0xDC
    // to byte 17.
    frame[16] = static_cast<uint8_t>((v.frame_size - 14) >> 8);
    frame[17] = static_cast<uint8_t>(v.frame_size - 14);
    // Padding comes after the length is written, so the header still tells the unpadded size: a
    // frame of 42 bytes says 28 but is sent as 60.
    frame.resize(std::max<size_t>(frame.size(), 60), 0);  // what the device sends of a short frame
    hostlink::FrameRejoiner rejoiner;
    std::vector<std::vector<uint8_t>> joined;
    size_t at = 0;
    for (size_t i = 0; i < v.payload_count; ++i) {
      std::vector<uint8_t> payload(frame.begin() + static_cast<long>(at),
                                   frame.begin() + static_cast<long>(at + v.payloads[i]));
      at += v.payloads[i];
      for (auto& f : rejoiner.feed(payload)) joined.push_back(f);
    }
    // The vector's payload sizes must add up to the padded frame, or bytes were left out of the
    // test.
    EXPECT_EQ(at, frame.size()) << v.name;
    ASSERT_EQ(joined.size(), 1u) << v.name;
    EXPECT_EQ(joined[0], frame) << v.name;
  }
}

}  // namespace wifi_vectors
