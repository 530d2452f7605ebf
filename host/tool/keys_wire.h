// The key backup channel's message (channel 6): one 524-byte event, little
// endian: cmd, address, data_size (u32 each), then 512 data bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tovi_host::keys {

inline constexpr size_t kEventSize = 524;
inline constexpr size_t kBlockSize = 512;
inline constexpr size_t kFlashSize = 20480;
inline constexpr size_t kBlocks = kFlashSize / kBlockSize;

enum class Cmd : uint32_t {
  Read = 0,
  Write = 1,
  UserDataWipe = 4,
  Ask = 5,
  Nack = 6,
  Error = 0xFFFFFFFF,
};

struct Event {
  uint32_t cmd = 0;
  uint32_t address = 0;
  uint32_t data_size = 0;
  std::array<uint8_t, kBlockSize> data{};
};

std::vector<uint8_t> encode(const Event& event);
// Nothing when `bytes` is not exactly one event.
std::optional<Event> decode(std::span<const uint8_t> bytes);

}  // namespace tovi_host::keys
