/*
 * Plays the device's side of the intercom as a state machine. A start goes through Pulsing, two
 * Step sequences and Quiet to InSync; a failed initial sequence waits in Pause and starts over,
 * while a failed re-sync ends in Failed. Host bytes enter a FIFO, which the handshake reads byte
 * by byte and drain_fifo() turns into frames once in sync; the space of bytes taken out goes back
 * to the host as credit. The owner calls poll() when next_deadline() is reached and passes wire
 * events in between.
 */
#include "device_model.h"

#include <algorithm>

namespace hostlink_test {

using namespace std::chrono_literals;

namespace {

constexpr Duration kPulse = 10us;
constexpr Duration kStepLimit = 1000ms;
constexpr Duration kRetryPause = 500ms;
constexpr Duration kQuiet = 100ms;
constexpr Duration kTxWatchdog = 1000ms;

struct Sequence {
  uint8_t leader;
  Duration interval;
  bool repeat_leader;
};
// The first leader is repeated at every step until it is answered; the second goes out once and
// later steps only look for the answer.
constexpr Sequence kSequences[2] = {{0x55, 5ms, true}, {0xAA, 1ms, false}};

}  // namespace

DeviceModel::DeviceModel(Port& port, Options options) : port_(port), options_(options) {}

void DeviceModel::boot(Time now) {
  if (state_ == State::Off) {
    // The credit offered equals the empty FIFO, so a host that keeps to it cannot overflow it.
    port_.device_grant(options_.fifo_size);
    start_attempt(now);
  }
}

void DeviceModel::drive(bool release) {
  line_released_ = release;
  port_.device_drive_sync(release);
}

void DeviceModel::fail(const std::string& why) {
  state_ = State::Failed;
  rx_running_ = false;
  error_ = why;
}

void DeviceModel::flush_grant() {
  if (grant_pending_ > 0) {
    port_.device_grant(grant_pending_);
    grant_pending_ = 0;
  }
}

// Initial attempt: pulse, then the two sequences.
void DeviceModel::start_attempt(Time now) {
  state_ = State::Pulsing;
  drive(false);
  deadline_ = now + kPulse;
}

void DeviceModel::begin_sequence(Time now, int index) {
  state_ = State::Step;
  sequence_ = index;
  sequence_start_ = now;
  if (index == 0) last_handshake_start_ = now;
  leader_to_send_ = true;
  step(now);
}

void DeviceModel::step(Time now) {
  const Sequence& seq = kSequences[sequence_];
  if (now - sequence_start_ >= kStepLimit) {
    sequence_failed(now);
    return;
  }
  if (leader_to_send_) {
    // leader_to_send_ stays set, so the next step tries again; the waiting still counts toward the
    // 1 s limit.
    if (tx_credit_ == 0) {  // held back by flow control: the send waits
      deadline_ = now + 100us;
      return;
    }
    --tx_credit_;
    port_.device_send(std::span<const uint8_t>(&seq.leader, 1));
    if (!seq.repeat_leader) leader_to_send_ = false;
  }
  // One byte is read per step and a wrong one is dropped, so three stale bytes ahead of the 0x55
  // answer cost three 5 ms intervals.
  if (!fifo_.empty()) {
    uint8_t b = fifo_.front();
    fifo_.pop_front();
    ++grant_pending_;
    flush_grant();
    if (b == seq.leader) {
      if (sequence_ == 0) {
        begin_sequence(now, 1);
      } else {
        sync_succeeded(now);
      }
      return;
    }
  }
  deadline_ = now + seq.interval;
}

void DeviceModel::sequence_failed(Time now) {
  ++failed_attempts_;
  // Before the first success a failure is retried from the pulse on; afterwards it ends in Failed.
  if (!initial_done_) {
    state_ = State::Pause;
    deadline_ = now + kRetryPause;
  } else {
    fail("Externally requested sync failed");
  }
}

void DeviceModel::sync_succeeded(Time now) {
  armed_ = true;
  // What is left in the FIFO belongs to the handshake and must not be read as the start of a
  // frame; its space still goes back to the host as credit.
  grant_pending_ += fifo_.size();
  fifo_.clear();
  flush_grant();
  initial_done_ = true;
  ++syncs_;
  state_ = State::Quiet;
  deadline_ = now + kQuiet;
}

void DeviceModel::force_in_sync(Time now) {
  // Granting only from Off keeps the first FIFO-sized credit from being given twice.
  if (state_ == State::Off) port_.device_grant(options_.fifo_size);
  initial_done_ = true;
  armed_ = true;
  state_ = State::InSync;
  rx_running_ = true;
  drain_fifo();
  pump_tx(now);
}

void DeviceModel::restart(Time now) {
  // Credit for the discarded bytes is returned, otherwise the host's window would stay smaller by
  // that much.
  grant_pending_ += fifo_.size();
  fifo_.clear();
  flush_grant();
  rx_running_ = false;
  rx_length_ = 0;
  tx_queue_.clear();
  tx_offset_ = 0;
  armed_ = false;
  resync_latched_ = false;
  resync_waiting_for_tx_ = false;
  initial_done_ = false;
  start_attempt(now);
}

void DeviceModel::request_resync(Time now) {
  if (tx_offset_ > 0) {
    resync_waiting_for_tx_ = true;  // the frame in flight finishes first
    return;
  }
  start_resync(now);
}

void DeviceModel::start_resync(Time now) {
  rx_running_ = false;
  rx_length_ = 0;  // a frame cut short by the stopped reception is gone
  begin_sequence(now, 0);
}

void DeviceModel::on_host_sync(Time now, bool released) {
  bool was_high = host_released_ && line_released_;
  host_released_ = released;
  bool is_high = host_released_ && line_released_;
  // Only a fall of the combined line counts: while the device's own side is low, a host pulling
  // low changes nothing.
  if (!(was_high && !is_high) || !armed_) return;
  armed_ = false;  // each arming serves one request
  if (state_ == State::InSync) {
    request_resync(now);
  } else if (state_ == State::Quiet) {
    // Kept until the quiet time ends, when poll() starts the re-sync before reading frames.
    resync_latched_ = true;
  }
}

void DeviceModel::on_host_bytes(Time now, std::span<const uint8_t> bytes) {
  (void)now;
  for (uint8_t b : bytes) {
    if (fifo_.size() >= options_.fifo_size) {
      ++credit_violations_;
      continue;
    }
    fifo_.push_back(b);
  }
  drain_fifo();
}

void DeviceModel::drain_fifo() {
  while (rx_running_ && !rx_hold_ && !fifo_.empty() && state_ == State::InSync) {
    rx_frame_[rx_length_++] = fifo_.front();
    fifo_.pop_front();
    ++grant_pending_;
    // A partial frame stays in rx_frame_ between calls, with rx_length_ as its fill level.
    if (rx_length_ < hostlink::kFrameSize) continue;
    rx_length_ = 0;
    auto frame = hostlink::frame_decode(rx_frame_);
    if (!frame) {
      fail("Corrupted frame received");
      break;
    }
    frames_.push_back(*frame);
  }
  flush_grant();
}

void DeviceModel::set_rx_hold(Time now, bool hold) {
  (void)now;
  rx_hold_ = hold;
  drain_fifo();
}

void DeviceModel::on_host_credit(Time now, size_t bytes) {
  tx_credit_ += bytes;
  pump_tx(now);
}

void DeviceModel::send_frame(Time now, uint8_t channel, std::span<const uint8_t> data) {
  tx_queue_.push_back(hostlink::frame_encode(channel, data));
  pump_tx(now);
}

void DeviceModel::pump_tx(Time now) {
  // A pending re-sync lets the frame in flight finish, and no other start.
  while (state_ == State::InSync && !(resync_waiting_for_tx_ && tx_offset_ == 0) && !tx_queue_.empty() &&
         tx_credit_ > 0) {
    if (options_.tx_chunk_time.count() > 0 && now < tx_next_) return;
    // The smallest of credit, chunk and rest of the frame decides: with 10 bytes of credit and a
    // chunk of 64, 10 go out and the frame continues when more credit comes.
    size_t n = std::min({tx_credit_, options_.tx_chunk, hostlink::kFrameSize - tx_offset_});
    // Runs from the frame's first byte and is not extended by later chunks, so the whole frame has
    // 1 s.
    if (tx_offset_ == 0) tx_watchdog_ = now + kTxWatchdog;
    port_.device_send(std::span<const uint8_t>(tx_queue_.front().data() + tx_offset_, n));
    tx_credit_ -= n;
    tx_offset_ += n;
    tx_next_ = now + options_.tx_chunk_time;
    if (tx_offset_ < hostlink::kFrameSize) continue;
    tx_queue_.pop_front();
    tx_offset_ = 0;
  }
  if (resync_waiting_for_tx_ && tx_offset_ == 0) {
    resync_waiting_for_tx_ = false;
    start_resync(now);
  }
}

std::optional<Time> DeviceModel::next_deadline() const {
  switch (state_) {
    case State::Off: return options_.boot_at;
    case State::Pulsing:
    case State::Step:
    case State::Pause:
    case State::Quiet: return deadline_;
    case State::InSync: {
      std::optional<Time> next;
      if (tx_offset_ > 0) next = tx_watchdog_;
      // Without credit there is no pacing deadline; on_host_credit() resumes the sending.
      bool paced = options_.tx_chunk_time.count() > 0 && !tx_queue_.empty() && tx_credit_ > 0 &&
                   !(resync_waiting_for_tx_ && tx_offset_ == 0);
      if (paced && (!next || tx_next_ < *next)) next = tx_next_;
      return next;
    }
    case State::Failed: return std::nullopt;
  }
  return std::nullopt;
}

void DeviceModel::poll(Time now) {
  switch (state_) {
    case State::Off:
      if (options_.boot_at && now >= *options_.boot_at) boot(now);
      break;
    case State::Pulsing:
      if (now < deadline_) break;
      drive(true);
      begin_sequence(now, 0);
      break;
    case State::Step:
      if (now >= deadline_) step(now);
      break;
    case State::Pause:
      if (now >= deadline_) start_attempt(now);
      break;
    case State::Quiet:
      if (now < deadline_) break;
      state_ = State::InSync;
      rx_running_ = true;
      if (resync_latched_) {
        resync_latched_ = false;
        request_resync(now);
        break;
      }
      drain_fifo();
      pump_tx(now);
      break;
    case State::InSync:
      // Checked before pump_tx(), so a frame that has run out of time is not continued.
      if (tx_offset_ > 0 && now >= tx_watchdog_) {
        fail("Other side has died");
        break;
      }
      pump_tx(now);
      break;
    case State::Failed: break;
  }
}

}  // namespace hostlink_test
