/*
 * Converts a key backup event to and from its fixed-size wire form: three 32-bit words, then the
 * data block from byte 12.
 */
#include "keys_wire.h"

#include <algorithm>

namespace tovi_host::keys {

namespace {

// Least significant byte first, whatever the host's own order: 0x01020304 is stored as 04 03 02
// 01.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(std::span<const uint8_t> in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[at + i]) << (8 * i);
  return v;
}

}  // namespace

std::vector<uint8_t> encode(const Event& event) {
  std::vector<uint8_t> out(kEventSize, 0);
  put32(out, 0, event.cmd);
  put32(out, 4, event.address);
  put32(out, 8, event.data_size);
  std::copy(event.data.begin(), event.data.end(), out.begin() + 12);
  return out;
}

std::optional<Event> decode(std::span<const uint8_t> bytes) {
  if (bytes.size() != kEventSize) return std::nullopt;
  Event e;
  e.cmd = get32(bytes, 0);
  e.address = get32(bytes, 4);
  e.data_size = get32(bytes, 8);
  // Copies everything after the header, so kEventSize must be 12 + kBlockSize for it to fit
  // e.data.
  std::copy(bytes.begin() + 12, bytes.end(), e.data.begin());
  return e;
}

}  // namespace tovi_host::keys
