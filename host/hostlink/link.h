// The host's intercom engine: sync handshake, frames both ways, per-channel
// delivery and credit-based flow control, over an abstract Transport.
//
// The engine has no threads and never waits. It runs on three kinds of input:
// transport events (bytes, credit, sync-line level), calls from its user, and
// poll() at or after next_deadline(). The Clock it is given is its only
// notion of time, so it runs as well in virtual time as over a real socket.
//
// Syncs:
// - Host request (request_sync): the host pulses the sync line low. When the
//   link was in sync, it keeps assembling frames until the device's first
//   0x55 arrives at a frame boundary, so frames the device finishes before
//   its handshake are still delivered. A frame that the host is half way
//   through sending is finished first: cutting it would leave its tail to be
//   read as frame data. If the device shows no sign of a handshake within
//   `request_retry`, the host pulls the line again.
// - Device request (the device pulls the line while the host does not): the
//   device is at its initial sync; the host drops any partial frame, starts
//   the handshake at once and sends a partly sent frame again, whole, later.
// - A corrupted frame means the frame alignment is lost: the host reports it
//   and requests a sync.
// The byte handshake itself is described in handshake.h.
//
// Flow control: the host grants the device `rx_window` bytes at start and
// grants again as it consumes bytes: a frame when its callback returns, when
// it is popped from its queue, or when it is dropped; handshake bytes at once.
// It never sends more than the device's credit.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hostlink/clock.h"
#include "hostlink/frame.h"
#include "hostlink/handshake.h"
#include "hostlink/transport.h"

namespace hostlink {

struct LinkConfig {
  // Receive credit; at least one frame, or no frame could ever complete.
  size_t rx_window = 4 * kFrameSize;
  // How long the host holds the sync line low to request a sync.
  Duration request_pulse = std::chrono::microseconds(100);
  // Pull again when the device has not begun its handshake by then.
  Duration request_retry = std::chrono::seconds(2);
  HandshakeTiming handshake;
};

enum class LinkState {
  Idle,      // never synced; received bytes are discarded
  Draining,  // host requested a sync while in sync; frames still delivered
  Syncing,   // byte handshake running
  InSync,
  Closed,  // the transport is gone
};

const char* link_state_text(LinkState state);

struct LinkEvent {
  enum class Type {
    SyncStarted,  // detail: who asked
    InSync,
    SyncLost,        // detail: why
    FrameError,      // a received frame failed validation; detail describes it
    UnknownChannel,  // a valid frame on channel 16 or above was dropped
    Closed,          // detail: the transport's reason
  };
  Type type;
  std::string detail;
};

struct LinkStats {
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  uint64_t frames_sent = 0;
  uint64_t frames_received = 0;
  uint64_t frame_errors = 0;
  uint64_t syncs = 0;
  uint64_t granted = 0;  // receive credit granted in total, including the initial window
};

using FrameCallback = std::function<void(const Frame&)>;
using LinkEventCallback = std::function<void(const LinkEvent&)>;

class Link final : private TransportEvents {
 public:
  // Grants the initial receive window through `transport`. Throws
  // std::invalid_argument for a window smaller than one frame.
  Link(Transport& transport, const Clock& clock, LinkConfig config = {});
  ~Link() override;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Asks the device for a sync. Does nothing while one is already running.
  void request_sync();

  LinkState state() const { return state_; }
  bool in_sync() const { return state_ == LinkState::InSync; }
  Handshake::Phase handshake_phase() const { return handshake_.phase(); }

  // Queues one frame; it leaves once the link is in sync and the device has
  // credit. Throws std::invalid_argument for a channel of 16 or above or more
  // than kFrameMaxData bytes, std::runtime_error once the link is closed.
  void send(uint8_t channel, std::span<const uint8_t> data);
  // Frames queued or partly sent.
  size_t tx_pending() const { return tx_queue_.size(); }

  // A frame for `channel` goes to its callback if one is set (the frame is
  // consumed when it returns), else to its queue if enabled, else it is dropped.
  void set_rx_callback(uint8_t channel, FrameCallback callback);
  void set_rx_queue(uint8_t channel, bool enabled);
  std::optional<Frame> pop(uint8_t channel);
  size_t queued(uint8_t channel) const;

  void set_event_callback(LinkEventCallback callback) { event_callback_ = std::move(callback); }

  // When poll() next has something to do, if ever.
  std::optional<Time> next_deadline() const;
  // Runs what is due at the clock's current time.
  void poll();

  const LinkStats& stats() const { return stats_; }
  unsigned handshake_fallbacks() const { return handshake_.fallbacks(); }

 private:
  struct ChannelSlot {
    FrameCallback callback;
    bool queue_enabled = false;
    std::deque<Frame> queue;
  };

  // TransportEvents
  void on_transport_bytes(std::span<const uint8_t> bytes) override;
  void on_transport_credit() override;
  void on_transport_sync_level(bool released) override;
  void on_transport_closed(const std::string& reason) override;

  // Runs `f` now, or after the current engine call when the transport calls
  // back from inside one.
  template <class F>
  void guarded(F&& f);
  void defer_or_run(std::function<void()> f);
  void drain_pending();

  void handle_bytes(std::span<const uint8_t> bytes);
  size_t feed_frames(std::span<const uint8_t> bytes);
  size_t feed_draining(Time now, std::span<const uint8_t> bytes);
  void deliver_frame();
  void begin_request(bool aligned, const char* why);
  void maybe_pull();
  void pull_line(Time now);
  void device_request();
  void start_handshake(bool confirmed);
  void enter_in_sync();
  void leave_in_sync(const char* why);
  void drop_partial_rx();
  void drive_line(bool release);
  void pump();
  void grant(size_t bytes);
  void emit(LinkEvent::Type type, std::string detail = {});
  void check_channel(uint8_t channel) const;

  Transport& transport_;
  const Clock& clock_;
  LinkConfig config_;
  LinkState state_ = LinkState::Idle;
  Handshake handshake_;
  LeaderDetector draining_detector_;

  bool line_released_ = true;
  std::optional<Time> pulse_end_;
  std::optional<Time> retry_deadline_;
  bool pull_pending_ = false;  // a request waits for the frame being sent to finish

  FrameBytes rx_frame_{};
  size_t rx_length_ = 0;
  std::deque<uint8_t> handshake_out_;
  std::deque<FrameBytes> tx_queue_;
  size_t tx_offset_ = 0;  // bytes of tx_queue_.front() already sent

  std::array<ChannelSlot, kChannelCount> channels_;
  LinkEventCallback event_callback_;
  LinkStats stats_;

  bool busy_ = false;
  std::deque<std::function<void()>> deferred_;
  std::deque<LinkEvent> pending_events_;
};

}  // namespace hostlink
