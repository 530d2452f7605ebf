// A model of the device's end of the intercom, for tests: the handshake
// exactly as the device runs it (pulse at start, 0x55 every 5 ms until a 0x55
// is read, one 0xAA then a poll every 1 ms until a 0xAA is read, 1 s per
// step, 500 ms between initial attempts, re-sync on a falling edge of the
// sync line while in sync), a receive FIFO of fixed size whose free space is
// the credit given to the host, frame reception by "DMA" that stops while a
// sync runs, and frame transmission that honours the host's credit.
//
// It has no clock of its own: events and poll() carry the time, so it runs
// in virtual time (test_world.h) and in real time (fake_device.h) alike.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hostlink/clock.h"
#include "hostlink/frame.h"

namespace hostlink_test {

using hostlink::Duration;
using hostlink::Time;

class DeviceModel {
 public:
  class Port {
   public:
    virtual ~Port() = default;
    virtual void device_send(std::span<const uint8_t> bytes) = 0;
    virtual void device_grant(size_t bytes) = 0;
    virtual void device_drive_sync(bool release) = 0;
  };

  struct Options {
    size_t fifo_size = 64;
    // When the device starts (pulse and first attempt); none: call boot().
    std::optional<Time> boot_at = Time{0};
    // Transmission pace: `tx_chunk` bytes every `tx_chunk_time`.
    size_t tx_chunk = hostlink::kFrameSize;
    Duration tx_chunk_time{0};
  };

  DeviceModel(Port& port, Options options);

  // Wire inputs.
  void on_host_bytes(Time now, std::span<const uint8_t> bytes);
  void on_host_credit(Time now, size_t bytes);
  void on_host_sync(Time now, bool released);

  std::optional<Time> next_deadline() const;
  void poll(Time now);

  // Device-side controls.
  void boot(Time now);
  void send_frame(Time now, uint8_t channel, std::span<const uint8_t> data);
  // A slow receive callback: the FIFO fills and holds the host back.
  void set_rx_hold(Time now, bool hold);
  // As if synced with an earlier host: frames flow, the edge is armed.
  void force_in_sync(Time now);
  // A reset: everything in flight is lost, then the initial sync starts again.
  void restart(Time now);

  // Observations.
  bool in_sync() const { return state_ == State::InSync; }
  bool failed() const { return state_ == State::Failed; }
  const std::vector<hostlink::Frame>& frames() const { return frames_; }
  unsigned syncs() const { return syncs_; }
  unsigned failed_attempts() const { return failed_attempts_; }
  const std::string& error() const { return error_; }
  size_t credit_violations() const { return credit_violations_; }
  size_t tx_pending() const { return tx_queue_.size(); }
  // When the latest handshake began (its reception stopped).
  std::optional<Time> last_handshake_start() const { return last_handshake_start_; }

 private:
  enum class State { Off, Pulsing, Step, Pause, Quiet, InSync, Failed };

  void start_attempt(Time now);
  void begin_sequence(Time now, int index);
  void step(Time now);
  void sequence_failed(Time now);
  void sync_succeeded(Time now);
  void request_resync(Time now);
  void start_resync(Time now);
  void drain_fifo();
  void pump_tx(Time now);
  void drive(bool release);
  void fail(const std::string& why);
  void flush_grant();

  Port& port_;
  Options options_;
  State state_ = State::Off;

  bool line_released_ = true;
  bool host_released_ = true;
  bool armed_ = false;
  bool resync_latched_ = false;
  bool resync_waiting_for_tx_ = false;
  bool initial_done_ = false;

  Time deadline_{0};  // of the current state's next step
  int sequence_ = 0;
  Time sequence_start_{0};
  bool leader_to_send_ = false;

  std::deque<uint8_t> fifo_;
  bool rx_running_ = false;
  bool rx_hold_ = false;
  hostlink::FrameBytes rx_frame_{};
  size_t rx_length_ = 0;
  size_t grant_pending_ = 0;

  size_t tx_credit_ = 0;
  std::deque<hostlink::FrameBytes> tx_queue_;
  size_t tx_offset_ = 0;
  Time tx_next_{0};
  Time tx_watchdog_{0};

  std::optional<Time> last_handshake_start_;
  std::vector<hostlink::Frame> frames_;
  unsigned syncs_ = 0;
  unsigned failed_attempts_ = 0;
  std::string error_;
  size_t credit_violations_ = 0;
};

}  // namespace hostlink_test
