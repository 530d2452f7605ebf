/*
 * Encodes and decodes the framed messages of the intercom socket. The append functions add header
 * and payload to the end of a caller's byte vector, so several messages can leave in one write. In
 * the other direction MessageReader collects bytes in whatever pieces they arrive, checks each
 * header before waiting for its payload, and hands out complete messages; the first malformed one
 * stops it for good.
 */
#include "hostlink/wire_message.h"

#include <algorithm>
#include <cstdio>

namespace hostlink::wire {

namespace {

// The length field has two bytes, so a payload must stay below 65536; the callers here pass at
// most 4096, which is written as 00 10.
void append_message(std::vector<uint8_t>& out, uint8_t type, std::span<const uint8_t> payload) {
  out.push_back(type);
  out.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
  out.push_back(static_cast<uint8_t>(payload.size() >> 8));
  out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace

// Reads four bytes unchecked: call it only on a credit message from the reader, whose header check
// has made the length 4. Bytes 00 01 00 00 give 256.
uint32_t Message::credit() const {
  return static_cast<uint32_t>(payload[0]) | static_cast<uint32_t>(payload[1]) << 8 |
         static_cast<uint32_t>(payload[2]) << 16 | static_cast<uint32_t>(payload[3]) << 24;
}

bool Message::released() const { return payload[0] == 1; }

// 10000 bytes become messages of 4096, 4096 and 1808; empty input appends nothing.
void append_data(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    size_t n = std::min(bytes.size(), kMaxDataPayload);
    append_message(out, kTypeData, bytes.first(n));
    bytes = bytes.subspan(n);
  }
}

void append_credit(std::vector<uint8_t>& out, uint64_t bytes) {
  while (bytes > 0) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
    const uint8_t payload[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 24)};
    append_message(out, kTypeCredit, payload);
    bytes -= n;
  }
}

void append_sync(std::vector<uint8_t>& out, bool release) {
  const uint8_t payload[1] = {static_cast<uint8_t>(release ? 1 : 0)};
  append_message(out, kTypeSync, payload);
}

bool MessageReader::check_header(uint8_t type, size_t length) {
  char why[96] = "";
  switch (type) {
    case kTypeData:
      if (length > kMaxDataPayload) std::snprintf(why, sizeof why, "data message of %zu bytes (limit 4096)", length);
      break;
    case kTypeCredit:
      if (length != 4) std::snprintf(why, sizeof why, "credit message of %zu bytes (must be 4)", length);
      break;
    case kTypeSync:
      if (length != 1) std::snprintf(why, sizeof why, "sync message of %zu bytes (must be 1)", length);
      break;
    default: std::snprintf(why, sizeof why, "unknown message type 0x%02X", type); break;
  }
  if (why[0] == '\0') return true;
  error_ = why;
  return false;
}

bool MessageReader::feed(std::span<const uint8_t> bytes, std::vector<Message>& out) {
  if (!error_.empty()) return false;
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  size_t pos = 0;
  while (buffer_.size() - pos >= kHeaderSize) {
    size_t length = buffer_[pos + 1] | (buffer_[pos + 2] << 8);
    // Messages decoded ahead of a bad header stay in `out`, so a caller can still act on them.
    if (!check_header(buffer_[pos], length)) return false;
    // The payload is still on its way: the header stays in the buffer and is parsed again on the
    // next feed.
    if (buffer_.size() - pos < kHeaderSize + length) break;
    auto begin = buffer_.begin() + static_cast<long>(pos + kHeaderSize);
    Message m{buffer_[pos], std::vector<uint8_t>(begin, begin + static_cast<long>(length))};
    if (m.type == kTypeSync && m.payload[0] > 1) {
      error_ = "sync message with value " + std::to_string(m.payload[0]) + " (must be 0 or 1)";
      return false;
    }
    out.push_back(std::move(m));
    pos += kHeaderSize + length;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(pos));
  return true;
}

}  // namespace hostlink::wire
