/*
 * Turns a channel number and its data into a fixed-size wire frame and back, leaving the byte
 * layout and CRC arithmetic to the intercom_wire helpers. Decoding rests on validation, which
 * recomputes the CRC from the stored bytes and compares it with the stored check field. Nothing is
 * remembered between calls.
 */
#include "hostlink/frame.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace hostlink {

const char* frame_status_text(FrameStatus status) {
  switch (status) {
    case FrameStatus::Ok: return "valid";
    case FrameStatus::SizeTooLarge: return "size field out of range";
    case FrameStatus::ChecksumMismatch: return "checksum mismatch";
  }
  return "unknown";
}

FrameBytes frame_encode(uint8_t channel, std::span<const uint8_t> data) {
  if (data.size() > kFrameMaxData) {
    throw std::invalid_argument("frame data of " + std::to_string(data.size()) + " bytes exceeds the maximum of " +
                                std::to_string(kFrameMaxData));
  }
  FrameBytes frame{};
  intercom_wire_frame_encode(frame.data(), channel, data.data(), static_cast<uint16_t>(data.size()));
  return frame;
}

uint16_t frame_size_field(std::span<const uint8_t, kFrameSize> frame) {
  return intercom_wire_frame_data_size(frame.data());
}

uint16_t frame_check_field(std::span<const uint8_t, kFrameSize> frame) {
  return intercom_wire_get_u16(&frame[kFrameCheckOffset]);
}

uint16_t frame_checksum(std::span<const uint8_t, kFrameSize> frame) {
  // The clamp bounds the CRC even when the size field is bad: a stored 65535 is cut to 1019, so
  // the sum stops before the check field.
  size_t size = std::min<size_t>(frame_size_field(frame), kFrameMaxData);
  return intercom_wire_crc16(frame.data(), kFrameHeaderSize + size);
}

FrameStatus frame_validate(std::span<const uint8_t, kFrameSize> frame) {
  if (frame_size_field(frame) > kFrameMaxData) return FrameStatus::SizeTooLarge;
  if (frame_checksum(frame) != frame_check_field(frame)) return FrameStatus::ChecksumMismatch;
  return FrameStatus::Ok;
}

std::optional<Frame> frame_decode(std::span<const uint8_t, kFrameSize> frame) {
  // Must come before subspan(), which needs a size field within the buffer. Callers that want the
  // reason for a failure use frame_validate().
  if (frame_validate(frame) != FrameStatus::Ok) return std::nullopt;
  auto data = frame.subspan(kFrameHeaderSize, frame_size_field(frame));
  return Frame{frame[0], std::vector<uint8_t>(data.begin(), data.end())};
}

}  // namespace hostlink
