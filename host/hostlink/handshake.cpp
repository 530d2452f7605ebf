/*
 * Decides, byte by byte, which handshake bytes the host sends back and when the sync counts as
 * complete. receive() moves the phase forward and appends answers to the caller's buffer. The
 * caller must report through answer_sent() that they have left and then call advance() once
 * deadline() is reached, or Settling never ends.
 */
#include "hostlink/handshake.h"

namespace hostlink {

bool LeaderDetector::feed(Time now, uint8_t byte) {
  // With a 2 ms gap, leaders at 0 ms and 1 ms do not hit, but the second becomes the new
  // reference, so one at 3 ms does.
  bool hit = byte == kSyncLeader && have_last_ && last_byte_ == kSyncLeader && now - last_time_ >= gap_;
  have_last_ = true;
  last_byte_ = byte;
  last_time_ = now;
  return hit;
}

void Handshake::start(bool confirmed) {
  phase_ = confirmed ? Phase::Answering : Phase::Confirming;
  detector_.reset();
  last_echo_.reset();
  settle_deadline_.reset();
  settle_leaders_ = 0;
}

void Handshake::answer_leader(Time now, std::vector<uint8_t>& out) {
  // Leaders handed over in one batch share the same time, so only the first of them is answered.
  if (last_echo_ && now - *last_echo_ < timing_.echo_interval) return;
  out.push_back(kSyncLeader);
  last_echo_ = now;
}

void Handshake::receive(Time now, std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  for (uint8_t b : bytes) {
    switch (phase_) {
      case Phase::Confirming:
        if (detector_.feed(now, b)) {
          phase_ = Phase::Answering;
          answer_leader(now, out);
        }
        break;
      case Phase::Answering:
        if (b == kSyncLeader) {
          answer_leader(now, out);
        } else if (b == kSyncAnswer) {
          out.push_back(kSyncAnswer);
          phase_ = Phase::Settling;
          settle_deadline_.reset();
          settle_leaders_ = 0;
        }
        break;
      case Phase::Settling:
        // Other bytes neither count nor reset the count. With the limit of 2, the second leader
        // returns to Answering and is itself answered.
        if (b == kSyncLeader && ++settle_leaders_ >= timing_.fallback_leaders) {
          ++fallbacks_;
          phase_ = Phase::Answering;
          answer_leader(now, out);
        }
        break;
      case Phase::Inactive:
      case Phase::Done: return;
    }
  }
}

void Handshake::answer_sent(Time now) {
  // Only the first call sets the deadline; repeated calls must not push it back.
  if (phase_ == Phase::Settling && !settle_deadline_) settle_deadline_ = now + timing_.settle;
}

void Handshake::advance(Time now) {
  if (phase_ == Phase::Settling && settle_deadline_ && now >= *settle_deadline_) phase_ = Phase::Done;
}

std::optional<Time> Handshake::deadline() const {
  if (phase_ == Phase::Settling) return settle_deadline_;
  return std::nullopt;
}

const char* handshake_phase_text(Handshake::Phase phase) {
  switch (phase) {
    case Handshake::Phase::Inactive: return "inactive";
    case Handshake::Phase::Confirming: return "waiting for the device";
    case Handshake::Phase::Answering: return "answering";
    case Handshake::Phase::Settling: return "settling";
    case Handshake::Phase::Done: return "done";
  }
  return "unknown";
}

}  // namespace hostlink
