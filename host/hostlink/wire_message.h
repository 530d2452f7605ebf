// Messages on the virtual device's intercom socket, both directions:
// 1 byte type, 2 bytes little-endian payload length, payload.
//   'D'  UART bytes, at most 4096
//   'C'  credit: uint32 LE, how many more 'D' bytes the sender accepts
//   'S'  the sender's drive of the sync line: 0 pulls it low, 1 releases it
// The line is high only when both ends release it. On connect each end sends
// its current 'S' and an initial 'C'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hostlink::wire {

inline constexpr uint8_t kTypeData = 'D';
inline constexpr uint8_t kTypeCredit = 'C';
inline constexpr uint8_t kTypeSync = 'S';
inline constexpr size_t kHeaderSize = 3;
inline constexpr size_t kMaxDataPayload = 4096;

struct Message {
  uint8_t type = 0;
  std::vector<uint8_t> payload;

  uint32_t credit() const;  // for 'C'
  bool released() const;    // for 'S'
};

// Append encoded messages; data is cut into payloads of at most 4096 bytes
// and credit beyond 32 bits into several messages.
void append_data(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);
void append_credit(std::vector<uint8_t>& out, uint64_t bytes);
void append_sync(std::vector<uint8_t>& out, bool release);

// Incremental decoder. A message is refused as soon as its header shows it is
// malformed, so garbage never makes the reader wait for 64 KiB.
class MessageReader {
 public:
  // Appends complete messages to `out`; false once the stream is malformed
  // (error() says why; the reader stays failed).
  bool feed(std::span<const uint8_t> bytes, std::vector<Message>& out);
  const std::string& error() const { return error_; }

 private:
  bool check_header(uint8_t type, size_t length);

  std::vector<uint8_t> buffer_;
  std::string error_;
};

}  // namespace hostlink::wire
