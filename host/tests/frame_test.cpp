/*
 * Checks the frame format from both sides: what encoding writes, and what validation accepts or
 * refuses. The table tests start from a valid frame or one built by hand, change a chosen byte,
 * and compare the status with the expected one. Decoding the same frame must then agree with
 * validation. Each case makes its own frame, so no state passes between cases and their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hostlink/crc16.h"
#include "hostlink/frame.h"

namespace {

using hostlink::FrameBytes;
using hostlink::FrameStatus;

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Crc16, ContinuesARunningValue) {
  // An empty input returns the running value it started from, and that value is 0 when none is
  // given.
  EXPECT_EQ(hostlink::crc16({}), 0);
  // Continuing a running value equals one pass over the whole (known answers: wire_vectors_test.cpp).
  auto digits = bytes_of("123456789");
  // The first pass covers "1234" and its result seeds the second pass over "56789". A start value
  // applied again on the second call would give another result than 0xEF6F.
  uint16_t part = hostlink::crc16(std::span(digits).first(4));
  EXPECT_EQ(hostlink::crc16(std::span(digits).subspan(4), part), 0xEF6F);
}

TEST(Frame, EncodeLeavesNothingStalePastTheData) {
  FrameBytes f = hostlink::frame_encode(4, bytes_of("abc"));
  // The header takes bytes 0 to 2 and "abc" bytes 3 to 5, so the padding runs from 6 up to the
  // check field at 1022.
  for (size_t i = 6; i < hostlink::kFrameCheckOffset; ++i) ASSERT_EQ(f[i], 0) << i;
}

TEST(Frame, EncodeRefusesOversizedData) {
  std::vector<uint8_t> max(hostlink::kFrameMaxData, 0x5A);
  EXPECT_NO_THROW(hostlink::frame_encode(1, max));
  // Grows the accepted 1019 bytes to 1020, one past the limit, so the two calls pin the boundary
  // from both sides.
  max.push_back(0);
  EXPECT_THROW(hostlink::frame_encode(1, max), std::invalid_argument);
}

struct ValidateCase {
  const char* name;
  // A function and not a finished frame, so the frame is built inside the test body and not while
  // the tests are being registered.
  std::function<FrameBytes()> make;
  FrameStatus expected;
};

void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

FrameBytes abc_frame() { return hostlink::frame_encode(4, bytes_of("abc")); }

// Builds the frame by hand because frame_encode throws on sizes above 1019. The size is stored low
// byte first: 1020 is 0x03FC, so f[1] is 0xFC and f[2] is 0x03. With fix_check false the check
// field stays zero.
FrameBytes with_size_field(uint16_t size, bool fix_check) {
  FrameBytes f{};
  f[0] = 2;
  for (size_t i = 3; i < hostlink::kFrameCheckOffset; ++i) f[i] = static_cast<uint8_t>(i * 7);
  f[1] = static_cast<uint8_t>(size & 0xFF);
  f[2] = static_cast<uint8_t>(size >> 8);
  if (fix_check) {
    // The CRC as it would be over the 1019 data bytes that exist.
    uint16_t crc = hostlink::crc16(std::span(f).first(hostlink::kFrameHeaderSize + hostlink::kFrameMaxData));
    // With a matching check over all 1022 bytes before it, a frame of size 1020 can be refused for
    // its size alone, and the one of size 1019 must pass.
    f[1022] = static_cast<uint8_t>(crc & 0xFF);
    f[1023] = static_cast<uint8_t>(crc >> 8);
  }
  return f;
}

class FrameValidate : public testing::TestWithParam<ValidateCase> {};

TEST_P(FrameValidate, Status) {
  FrameBytes f = GetParam().make();
  EXPECT_EQ(hostlink::frame_validate(f), GetParam().expected);
  // Decoding must give a frame exactly when validation says Ok, so a caller that only decodes
  // cannot get a frame that validation refuses.
  EXPECT_EQ(hostlink::frame_decode(f).has_value(), GetParam().expected == FrameStatus::Ok);
}

// The last argument turns each case name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameValidate,
    testing::Values(ValidateCase{"AllZeroIsAnEmptyFrameOnChannel0", [] { return FrameBytes{}; }, FrameStatus::Ok},
                    ValidateCase{"EncodedAbc", abc_frame, FrameStatus::Ok},
                    ValidateCase{"Size1019WithMatchingCheck", [] { return with_size_field(1019, true); },
                                 FrameStatus::Ok},
                    ValidateCase{"Size1020IsInvalidWhateverTheCheck", [] { return with_size_field(1020, true); },
                                 FrameStatus::SizeTooLarge},
                    ValidateCase{"SizeFFFF", [] { return with_size_field(0xFFFF, false); }, FrameStatus::SizeTooLarge},
                    ValidateCase{"DataPastSizeIsNotCovered",
                                 [] {
                                   FrameBytes f = abc_frame();
                                   // Offset 6 is the first byte after "abc" and 1021 the last
                                   // before the check field, so both ends of the padding are shown
                                   // to lie outside the CRC.
                                   f[3 + 3] = 0xFF;
                                   f[1021] = 0x12;
                                   return f;
                                 },
                                 FrameStatus::Ok},
                    ValidateCase{"DataByteWithinSizeChanged",
                                 [] {
                                   FrameBytes f = abc_frame();
                                   f[4] ^= 0x01;
                                   return f;
                                 },
                                 FrameStatus::ChecksumMismatch},
                    ValidateCase{"ChannelChanged",
                                 [] {
                                   FrameBytes f = abc_frame();
                                   f[0] = 5;
                                   return f;
                                 },
                                 FrameStatus::ChecksumMismatch},
                    ValidateCase{"SizeFieldChanged",
                                 [] {
                                   FrameBytes f = abc_frame();
                                   // Size 3 becomes 2, so the CRC is taken over 5 bytes instead of
                                   // 6, and over a changed header byte as well.
                                   f[1] = 2;
                                   return f;
                                 },
                                 FrameStatus::ChecksumMismatch},
                    ValidateCase{"CheckFieldChanged",
                                 [] {
                                   FrameBytes f = abc_frame();
                                   f[1023] ^= 0x80;
                                   return f;
                                 },
                                 FrameStatus::ChecksumMismatch}),
    [](const testing::TestParamInfo<ValidateCase>& info) { return std::string(info.param.name); });

}  // namespace
