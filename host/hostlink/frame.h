// The intercom frame as the host handles it: exactly 1024 bytes on the wire in
// both directions, laid out as intercom_wire.h says (channel, data_size, data,
// CRC-16 check). There is no start marker: after a sync every run of 1024 bytes
// is a frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "intercom_wire.h"

namespace hostlink {

// The wire facts are the firmware's (intercom_wire.h); these are their C++ names.
inline constexpr size_t kFrameSize = INTERCOM_FRAME_SIZE;
inline constexpr size_t kFrameHeaderSize = INTERCOM_FRAME_HEADER_SIZE;
inline constexpr size_t kFrameMaxData = INTERCOM_FRAME_DATA_SIZE;
inline constexpr size_t kFrameCheckOffset = INTERCOM_FRAME_CHECK_OFFSET;
inline constexpr size_t kChannelCount = INTERCOM_CHANNEL_COUNT;

using FrameBytes = std::array<uint8_t, kFrameSize>;

// A received or to-be-sent frame, decoded.
struct Frame {
  uint8_t channel = 0;
  std::vector<uint8_t> data;

  bool operator==(const Frame&) const = default;
};

enum class FrameStatus {
  Ok,
  SizeTooLarge,      // data_size field of 1020 or more
  ChecksumMismatch,  // check field differs from the computed CRC
};

const char* frame_status_text(FrameStatus status);

// Builds the wire form of one frame; bytes past the data are zero so that a
// frame never carries stale memory. Throws std::invalid_argument when `data`
// exceeds kFrameMaxData. The channel byte is not range-checked: the wire
// carries any value and the receiver decides.
FrameBytes frame_encode(uint8_t channel, std::span<const uint8_t> data);

// CRC-16 over the header and the first `data_size` data bytes, as stored.
// `data_size` must already be known to be below 1020.
uint16_t frame_checksum(std::span<const uint8_t, kFrameSize> frame);

// data_size is tested first (a huge value must never drive the CRC past the
// buffer), then the checksum. Nothing else is tested.
FrameStatus frame_validate(std::span<const uint8_t, kFrameSize> frame);

// The decoded frame when valid, nothing otherwise.
std::optional<Frame> frame_decode(std::span<const uint8_t, kFrameSize> frame);

// data_size and check fields as stored, for diagnostics of invalid frames.
uint16_t frame_size_field(std::span<const uint8_t, kFrameSize> frame);
uint16_t frame_check_field(std::span<const uint8_t, kFrameSize> frame);

}  // namespace hostlink
