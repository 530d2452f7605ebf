#include "hostlink/frame.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "hostlink/crc16.h"

namespace hostlink {

namespace {

uint16_t read_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void write_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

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
  frame[0] = channel;
  write_le16(&frame[1], static_cast<uint16_t>(data.size()));
  std::copy(data.begin(), data.end(), frame.begin() + kFrameHeaderSize);
  write_le16(&frame[kFrameCheckOffset], frame_checksum(frame));
  return frame;
}

uint16_t frame_size_field(std::span<const uint8_t, kFrameSize> frame) { return read_le16(&frame[1]); }

uint16_t frame_check_field(std::span<const uint8_t, kFrameSize> frame) { return read_le16(&frame[kFrameCheckOffset]); }

uint16_t frame_checksum(std::span<const uint8_t, kFrameSize> frame) {
  size_t size = std::min<size_t>(frame_size_field(frame), kFrameMaxData);
  return crc16(frame.first(kFrameHeaderSize + size));
}

FrameStatus frame_validate(std::span<const uint8_t, kFrameSize> frame) {
  if (frame_size_field(frame) > kFrameMaxData) return FrameStatus::SizeTooLarge;
  if (frame_checksum(frame) != frame_check_field(frame)) return FrameStatus::ChecksumMismatch;
  return FrameStatus::Ok;
}

std::optional<Frame> frame_decode(std::span<const uint8_t, kFrameSize> frame) {
  if (frame_validate(frame) != FrameStatus::Ok) return std::nullopt;
  auto data = frame.subspan(kFrameHeaderSize, frame_size_field(frame));
  return Frame{frame[0], std::vector<uint8_t>(data.begin(), data.end())};
}

}  // namespace hostlink
