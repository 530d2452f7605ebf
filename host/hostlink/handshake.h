// The host's side of the byte handshake that aligns the intercom's frames.
//
// What the device does (and why the host acts as it does):
// - Step one: the device sends 0x55 about every 5 ms and reads one byte per
//   poll, dropping anything but 0x55, until it reads a 0x55 (1 s limit).
// - Step two: it sends one 0xAA and reads one byte per millisecond, dropping
//   anything but 0xAA, until it reads a 0xAA (1 s limit).
// - On success it clears its FIFOs, stays quiet for 100 ms, and from then on
//   every 1024 bytes are a frame. It sends no acknowledgement.
// - Its frame reception keeps running after the host pulls the sync line until
//   the handshake starts, and the FIFOs are not cleared between the steps.
//
// The host therefore:
// 1. Sends nothing until it is sure that the device is in step one: a byte
//    sent while the device still receives frames would become frame data and
//    break the link. Sure means: the device pulsed the sync line (it is at
//    its initial sync, no reception runs), or a 0x55 arrived where a frame
//    would start (a channel byte is never 0x55), or two 0x55 arrived at least
//    2 ms apart with nothing between them (frame bytes come back to back;
//    step one's leaders come 5 ms apart).
// 2. Answers each 0x55 of the device with one 0x55 (at most one per
//    millisecond), so at most a few unread leaders wait in the device's FIFO
//    and step two drains them long before its 1 s limit.
// 3. Answers the device's 0xAA with exactly one 0xAA and then stays silent:
//    the 0xAA is proof that the device read a 0x55 and is in step two. Any
//    byte after the 0xAA could land behind the device's FIFO clear and shift
//    every frame that follows.
// 4. Waits 40 ms (less than the device's 100 ms quiet time). Two or more 0x55
//    in that window mean the device is still in step one (the 0xAA the host
//    answered was a stray byte and the device dropped the answer): the host
//    goes back to step 2. One stray 0x55 alone does not undo a sync. Silence
//    means the device is in sync.
//
// This is a pure state machine: bytes and times go in, bytes to send come
// out. The link engine (link.h) owns the wire and the sync line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hostlink/clock.h"

namespace hostlink {

inline constexpr uint8_t kSyncLeader = 0x55;
inline constexpr uint8_t kSyncAnswer = 0xAA;

struct HandshakeTiming {
  // Two leaders at least this far apart, nothing between: the device polls in step one.
  Duration lone_gap = std::chrono::milliseconds(2);
  // At most one answered leader per interval.
  Duration echo_interval = std::chrono::milliseconds(1);
  // Silence after the host's 0xAA that means success.
  Duration settle = std::chrono::milliseconds(40);
  // Leaders during the settle time that mean the device is still in step one.
  unsigned fallback_leaders = 2;
};

// Recognises the device's step-one pattern in a byte stream whose frame
// alignment is unknown: two 0x55 separated by at least `gap` and by no other byte.
class LeaderDetector {
 public:
  explicit LeaderDetector(Duration gap) : gap_(gap) {}
  // One received byte at `now`; true when it completes the pattern.
  bool feed(Time now, uint8_t byte);
  void reset() { have_last_ = false; }

 private:
  Duration gap_;
  bool have_last_ = false;
  uint8_t last_byte_ = 0;
  Time last_time_{0};
};

class Handshake {
 public:
  enum class Phase {
    Inactive,
    Confirming,  // waiting for proof that the device is in step one; sending nothing
    Answering,   // answering leaders; waiting for the device's 0xAA
    Settling,    // our 0xAA is out; watching for step-one leaders
    Done,
  };

  explicit Handshake(HandshakeTiming timing = {}) : timing_(timing), detector_(timing.lone_gap) {}

  // `confirmed`: the device is known to be in step one already.
  void start(bool confirmed);
  void stop() { phase_ = Phase::Inactive; }

  // Handles received bytes; bytes to send are appended to `out`, in order.
  void receive(Time now, std::span<const uint8_t> bytes, std::vector<uint8_t>& out);
  // The host's 0xAA has left (the settle time runs from here).
  void answer_sent(Time now);
  // Moves Settling to Done once the settle time has passed in silence.
  void advance(Time now);
  std::optional<Time> deadline() const;

  Phase phase() const { return phase_; }
  bool done() const { return phase_ == Phase::Done; }
  // Times the device turned out to be still in step one after our 0xAA.
  unsigned fallbacks() const { return fallbacks_; }

 private:
  void answer_leader(Time now, std::vector<uint8_t>& out);

  HandshakeTiming timing_;
  LeaderDetector detector_;
  Phase phase_ = Phase::Inactive;
  std::optional<Time> last_echo_;
  std::optional<Time> settle_deadline_;
  unsigned settle_leaders_ = 0;
  unsigned fallbacks_ = 0;
};

const char* handshake_phase_text(Handshake::Phase phase);

}  // namespace hostlink
