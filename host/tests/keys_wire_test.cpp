/*
 * Encodes an Event, compares the bytes with an answer written out by hand, then decodes them
 * again, so a mistake shared by both directions cannot hide.
 */
#include "keys_wire.h"

#include <gtest/gtest.h>

namespace {

using tovi_host::keys::decode;
using tovi_host::keys::encode;
using tovi_host::keys::Event;

// The firmware's CryptoBackupEvent, byte for byte: little-endian cmd, address, data_size, 512 data bytes.
TEST(KeysWire, EventLayoutKnownAnswer) {
  Event e;
  e.cmd = 1;
  e.address = 0x1234;
  e.data_size = 512;
  for (size_t i = 0; i < e.data.size(); ++i) e.data[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> bytes = encode(e);
  ASSERT_EQ(bytes.size(), 524u);
  const std::vector<uint8_t> head = {0x01, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00,
                                     0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16), head);
  // The data starts at offset 12, after three 4-byte fields, so byte 523 is data[511], and 511 cut
  // to 8 bits is 0xFF.
  EXPECT_EQ(bytes[523], 0xFF);
  auto back = decode(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->address, 0x1234u);
  EXPECT_EQ(back->data, e.data);
  Event error;
  error.cmd = 0xFFFFFFFF;
  std::vector<uint8_t> error_bytes = encode(error);
  EXPECT_EQ(std::vector<uint8_t>(error_bytes.begin(), error_bytes.begin() + 4),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  // decode takes the exact length only: one byte short of 524 is refused, as is an empty input.
  bytes.pop_back();
  EXPECT_FALSE(decode(bytes)) << "523 bytes are no event";
  EXPECT_FALSE(decode({}));
}

}  // namespace
