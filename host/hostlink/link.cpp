/*
 * Cuts received bytes into frames, runs the syncs and sends queued frames, with state_ deciding
 * what happens to bytes in both directions. handle_bytes() routes input to frame assembly,
 * draining or the handshake, and pump() is the one place that hands bytes to the transport, within
 * its credit. While busy_ is set, transport events wait in deferred_ and link events in
 * pending_events_. Pulse ends, retries and the completion of a sync happen in poll(), so the user
 * has to call it when next_deadline() falls due.
 */
#include "hostlink/link.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace hostlink {

const char* link_state_text(LinkState state) {
  switch (state) {
    case LinkState::Idle: return "idle";
    case LinkState::Draining: return "draining";
    case LinkState::Syncing: return "syncing";
    case LinkState::InSync: return "in sync";
    case LinkState::Closed: return "closed";
  }
  return "unknown";
}

Link::Link(Transport& transport, const Clock& clock, LinkConfig config)
    : transport_(transport),
      clock_(clock),
      config_(config),
      handshake_(config.handshake),
      draining_detector_(config.handshake.lone_gap) {
  // Checked before set_events(): the destructor does not run when a constructor throws, so the
  // transport would be left pointing at a dead object.
  if (config_.rx_window < kFrameSize) {
    throw std::invalid_argument("the receive window must hold at least one frame");
  }
  transport_.set_events(this);
  grant(config_.rx_window);
}

Link::~Link() { transport_.set_events(nullptr); }

// Every entry point runs through here. The outermost call flushes what
// accumulated meanwhile: transport events raised from inside the engine's own
// transport calls, and link events, which reach the user only once the
// engine's state is consistent again.
template <class F>
void Link::guarded(F&& f) {
  // A nested user call, such as pop() or send() from a frame callback, runs at once rather than
  // being deferred, so pop() can return its frame directly.
  if (busy_) {
    f();
    return;
  }
  busy_ = true;
  try {
    f();
    drain_pending();
  } catch (...) {
    // An exception from a user callback also passes here. Without the reset, every later call
    // would look nested and nothing would be flushed again; what is still queued goes out with the
    // next outermost call.
    busy_ = false;
    throw;
  }
  busy_ = false;
}

void Link::defer_or_run(std::function<void()> f) {
  if (busy_) {
    deferred_.push_back(std::move(f));
    return;
  }
  guarded(f);
}

void Link::drain_pending() {
  while (!deferred_.empty() || !pending_events_.empty()) {
    // Transport work goes before link events, and the queues are checked again after each item
    // because either kind may add more. busy_ is still set here, so events raised by a callback
    // join the queue instead of recursing.
    if (!deferred_.empty()) {
      auto f = std::move(deferred_.front());
      deferred_.pop_front();
      f();
      continue;
    }
    LinkEvent event = std::move(pending_events_.front());
    pending_events_.pop_front();
    if (event_callback_) event_callback_(event);
  }
}

void Link::emit(LinkEvent::Type type, std::string detail) { pending_events_.push_back({type, std::move(detail)}); }

void Link::check_channel(uint8_t channel) const {
  if (channel >= kChannelCount) {
    throw std::invalid_argument("channel " + std::to_string(channel) + " is out of range (0 to 15)");
  }
}

// ---- transport events -------------------------------------------------------

void Link::on_transport_bytes(std::span<const uint8_t> bytes) {
  if (busy_) {
    // The work runs after this call has returned, when the caller's buffer may have been reused,
    // so it needs its own copy.
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    deferred_.push_back([this, copy = std::move(copy)] { handle_bytes(copy); });
    return;
  }
  guarded([&] { handle_bytes(bytes); });
}

void Link::on_transport_credit() {
  defer_or_run([this] { pump(); });
}

void Link::on_transport_sync_level(bool released) {
  defer_or_run([this, released] {
    // A low level that we do not cause is the device asking for a sync.
    if (!released && line_released_) device_request();
  });
}

void Link::on_transport_closed(const std::string& reason) {
  defer_or_run([this, reason] {
    if (state_ == LinkState::Closed) return;
    state_ = LinkState::Closed;
    emit(LinkEvent::Type::Closed, reason);
  });
}

// ---- receive ------------------------------------------------------------------

void Link::handle_bytes(std::span<const uint8_t> bytes) {
  if (state_ == LinkState::Closed) return;
  stats_.bytes_received += bytes.size();
  Time now = clock_.now();
  size_t i = 0;
  // The state may change part way through (a frame error, the handshake
  // starting at a frame boundary), so each step takes what its state can use.
  while (i < bytes.size()) {
    auto rest = bytes.subspan(i);
    switch (state_) {
      case LinkState::Idle:
        // Discarded bytes still used up credit. Without this grant the device would fall silent
        // after one receive window, 4096 bytes by default.
        grant(rest.size());
        i = bytes.size();
        break;
      case LinkState::InSync: i += feed_frames(rest); break;
      // This may consume nothing when the first byte is a leader. The loop still advances, because
      // the state is then Syncing and the next pass takes that byte.
      case LinkState::Draining: i += feed_draining(now, rest); break;
      case LinkState::Syncing: {
        std::vector<uint8_t> out;
        handshake_.receive(now, rest, out);
        handshake_out_.insert(handshake_out_.end(), out.begin(), out.end());
        grant(rest.size());
        i = bytes.size();
        break;
      }
      case LinkState::Closed: return;
    }
  }
  pump();
}

size_t Link::feed_frames(std::span<const uint8_t> bytes) {
  // Stops at the frame's end so that the state is looked at again before the next frame: with 1000
  // bytes held and 100 arriving, 24 are taken and 76 go back to handle_bytes().
  size_t n = std::min(bytes.size(), kFrameSize - rx_length_);
  std::copy_n(bytes.begin(), n, rx_frame_.begin() + rx_length_);
  rx_length_ += n;
  if (rx_length_ == kFrameSize) deliver_frame();
  return n;
}

// After a host request made in sync: frames keep coming until the device
// starts its handshake, which shows as a leader where a frame would begin or
// as the step-one pattern (the device may have cut a frame short).
size_t Link::feed_draining(Time now, std::span<const uint8_t> bytes) {
  for (size_t k = 0; k < bytes.size(); ++k) {
    uint8_t b = bytes[k];
    bool leader_at_boundary = rx_length_ == 0 && b == kSyncLeader;
    bool pattern = draining_detector_.feed(now, b);
    if (leader_at_boundary || pattern) {
      // For a pattern hit, the partial frame includes the earlier leader, stored as if it were
      // data. The current leader is not in it; its credit is granted by the Syncing branch.
      drop_partial_rx();
      start_handshake(true);
      return k;  // the handshake takes this leader
    }
    rx_frame_[rx_length_++] = b;
    if (rx_length_ == kFrameSize) {
      deliver_frame();
      // Returns at once because a corrupted frame has moved the state to Syncing, and the
      // remaining bytes belong to the handshake.
      return k + 1;
    }
  }
  return bytes.size();
}

void Link::deliver_frame() {
  // Reset before anything else: the error path grants the whole frame and then reaches
  // drop_partial_rx(), which would otherwise grant the same bytes twice.
  rx_length_ = 0;
  FrameStatus status = frame_validate(rx_frame_);
  if (status != FrameStatus::Ok) {
    ++stats_.frame_errors;
    grant(kFrameSize);
    char detail[128];
    std::snprintf(detail, sizeof detail, "%s (channel %u, size %u, check 0x%04X)", frame_status_text(status),
                  static_cast<unsigned>(rx_frame_[0]), static_cast<unsigned>(frame_size_field(rx_frame_)),
                  static_cast<unsigned>(frame_check_field(rx_frame_)));
    emit(LinkEvent::Type::FrameError, detail);
    // The alignment is lost: what follows is not frames either.
    if (state_ == LinkState::InSync) {
      begin_request(false, "received a corrupted frame");
    } else if (state_ == LinkState::Draining) {
      // No new pull is needed, since entering Draining already made one or left it pending. With
      // the alignment gone, a leader at a supposed boundary proves nothing, so the handshake
      // starts unconfirmed.
      start_handshake(false);
    }
    return;
  }
  Frame frame = *frame_decode(rx_frame_);
  if (frame.channel >= kChannelCount) {
    grant(kFrameSize);
    emit(LinkEvent::Type::UnknownChannel, "dropped a frame on channel " + std::to_string(frame.channel));
    return;
  }
  ++stats_.frames_received;
  ChannelSlot& slot = channels_[frame.channel];
  if (slot.callback) {
    FrameCallback callback = slot.callback;  // it may replace itself
    callback(frame);
    grant(kFrameSize);
  } else if (slot.queue_enabled) {
    // No grant here: a queued frame keeps its credit until pop(). The window is shared by all
    // channels, so with the default of four frames, four unpopped ones stop the device altogether.
    slot.queue.push_back(std::move(frame));
  } else {
    grant(kFrameSize);
  }
}

void Link::drop_partial_rx() {
  grant(rx_length_);
  rx_length_ = 0;
}

// ---- syncs ----------------------------------------------------------------------

void Link::request_sync() {
  guarded([this] {
    switch (state_) {
      case LinkState::Idle: begin_request(false, "host request"); break;
      case LinkState::InSync: begin_request(true, "host request"); break;
      case LinkState::Draining:
      case LinkState::Syncing:
      case LinkState::Closed: break;
    }
  });
}

void Link::begin_request(bool aligned, const char* why) {
  // Must precede the state change, because the SyncLost event is raised only while state_ is still
  // InSync.
  leave_in_sync(why);
  if (aligned) {
    state_ = LinkState::Draining;
    draining_detector_.reset();
  } else {
    drop_partial_rx();
    start_handshake(false);
  }
  emit(LinkEvent::Type::SyncStarted, why);
  pull_pending_ = true;
  maybe_pull();
}

void Link::maybe_pull() {
  // Waits for a half-sent frame. With 600 of 1024 bytes gone, pump() first sends the other 424 and
  // then calls this again.
  if (!pull_pending_ || tx_offset_ != 0) return;
  pull_pending_ = false;
  pull_line(clock_.now());
}

void Link::pull_line(Time now) {
  drive_line(false);
  pulse_end_ = now + config_.request_pulse;
  retry_deadline_ = now + config_.request_retry;
}

void Link::device_request() {
  if (state_ == LinkState::Closed) return;
  leave_in_sync("device requested a sync");
  drop_partial_rx();
  // The device's reception is not running: the tail of a half-sent frame
  // would be lost, so the frame goes again, whole, after the sync.
  tx_offset_ = 0;
  // The device is already asking for a sync, so a pull of ours that was still waiting is dropped.
  pull_pending_ = false;
  start_handshake(true);
  emit(LinkEvent::Type::SyncStarted, "device request");
}

void Link::start_handshake(bool confirmed) {
  state_ = LinkState::Syncing;
  // Answers left over from an earlier handshake must not leak into the new one.
  handshake_out_.clear();
  handshake_.start(confirmed);
  // An unconfirmed start keeps the retry deadline, so that poll() can pull again if the device
  // stays silent.
  if (confirmed) retry_deadline_.reset();
}

void Link::enter_in_sync() {
  state_ = LinkState::InSync;
  rx_length_ = 0;
  retry_deadline_.reset();
  ++stats_.syncs;
  emit(LinkEvent::Type::InSync);
}

void Link::leave_in_sync(const char* why) {
  if (state_ == LinkState::InSync) emit(LinkEvent::Type::SyncLost, why);
}

void Link::drive_line(bool release) {
  // While this is false, on_transport_sync_level() ignores a low level, which keeps our own pulse
  // from being taken for a device request.
  line_released_ = release;
  transport_.drive_sync(release);
}

// ---- transmit ---------------------------------------------------------------------

void Link::send(uint8_t channel, std::span<const uint8_t> data) {
  check_channel(channel);
  if (state_ == LinkState::Closed) throw std::runtime_error("the link is closed");
  // Encoded before anything is queued, so oversized data throws and leaves the link unchanged.
  FrameBytes frame = frame_encode(channel, data);
  guarded([&] {
    tx_queue_.push_back(frame);
    pump();
  });
}

void Link::pump() {
  if (state_ == LinkState::Closed || !transport_.is_open()) return;
  size_t credit = transport_.tx_credit();
  if (!handshake_out_.empty() && credit > 0) {
    size_t n = std::min(credit, handshake_out_.size());
    std::vector<uint8_t> chunk(handshake_out_.begin(), handshake_out_.begin() + static_cast<long>(n));
    handshake_out_.erase(handshake_out_.begin(), handshake_out_.begin() + static_cast<long>(n));
    transport_.send(chunk);
    stats_.bytes_sent += n;
    credit -= n;
  }
  // The settle time starts when the last answer is handed to the transport, not when it is queued,
  // as credit may hold it back. Outside Settling, or once the deadline is set, the call has no
  // effect.
  if (state_ == LinkState::Syncing && handshake_out_.empty()) handshake_.answer_sent(clock_.now());

  // Out of sync, only the rest of a half-sent frame may go, ahead of a pull.
  bool finishing_only = state_ != LinkState::InSync;
  if (finishing_only && !(pull_pending_ && tx_offset_ > 0)) return;
  while (credit > 0 && !tx_queue_.empty()) {
    const FrameBytes& frame = tx_queue_.front();
    // With credit for 1500 bytes and two frames waiting, the first goes whole and the second stops
    // at offset 476, to continue from there on the next credit.
    size_t n = std::min(credit, kFrameSize - tx_offset_);
    transport_.send(std::span<const uint8_t>(frame.data() + tx_offset_, n));
    stats_.bytes_sent += n;
    tx_offset_ += n;
    credit -= n;
    if (tx_offset_ < kFrameSize) break;
    tx_queue_.pop_front();
    tx_offset_ = 0;
    ++stats_.frames_sent;
    // The offset is now 0, so the waiting pull goes ahead; the break keeps another queued frame
    // from starting out of sync.
    if (finishing_only) {
      maybe_pull();
      break;
    }
  }
}

// ---- channels ---------------------------------------------------------------------

void Link::set_rx_callback(uint8_t channel, FrameCallback callback) {
  check_channel(channel);
  channels_[channel].callback = std::move(callback);
}

void Link::set_rx_queue(uint8_t channel, bool enabled) {
  check_channel(channel);
  guarded([&] {
    ChannelSlot& slot = channels_[channel];
    slot.queue_enabled = enabled;
    if (!enabled) {
      // The discarded frames still hold their credit; three of them give back 3072 bytes.
      grant(slot.queue.size() * kFrameSize);
      slot.queue.clear();
    }
  });
}

std::optional<Frame> Link::pop(uint8_t channel) {
  check_channel(channel);
  std::optional<Frame> frame;
  guarded([&] {
    ChannelSlot& slot = channels_[channel];
    if (slot.queue.empty()) return;
    frame = std::move(slot.queue.front());
    slot.queue.pop_front();
    grant(kFrameSize);
  });
  return frame;
}

size_t Link::queued(uint8_t channel) const {
  check_channel(channel);
  return channels_[channel].queue.size();
}

void Link::grant(size_t bytes) {
  // Checked before counting, so stats_.granted holds only what was really passed to the transport.
  if (bytes == 0 || state_ == LinkState::Closed || !transport_.is_open()) return;
  stats_.granted += bytes;
  transport_.grant(bytes);
}

// ---- time -------------------------------------------------------------------------

std::optional<Time> Link::next_deadline() const {
  if (state_ == LinkState::Closed) return std::nullopt;
  std::optional<Time> next;
  auto consider = [&](std::optional<Time> t) {
    if (t && (!next || *t < *next)) next = t;
  };
  consider(pulse_end_);
  consider(retry_deadline_);
  // There is no handshake deadline until our 0xAA has been handed over. A pull waiting for a frame
  // has none either; transport credit drives it.
  if (state_ == LinkState::Syncing) consider(handshake_.deadline());
  return next;
}

void Link::poll() {
  guarded([this] {
    if (state_ == LinkState::Closed) return;
    Time now = clock_.now();
    if (pulse_end_ && now >= *pulse_end_) {
      pulse_end_.reset();
      drive_line(true);
      // Still low: the device holds the line itself.
      if (!transport_.sync_level()) device_request();
    }
    if (retry_deadline_ && now >= *retry_deadline_) {
      // Draining or Confirming means that no leader has been recognised yet. Any other state shows
      // that the device has begun, so the retry is cancelled.
      bool no_sign_yet = state_ == LinkState::Draining ||
                         (state_ == LinkState::Syncing && handshake_.phase() == Handshake::Phase::Confirming);
      if (!no_sign_yet) {
        retry_deadline_.reset();
      } else if (!pulse_end_) {
        // Reached only when no pulse of ours is running, and it sets a new retry deadline, so
        // pulls repeat every 2 s by default until the device reacts.
        pull_line(now);
      }
    }
    if (state_ == LinkState::Syncing) {
      // Runs before pump(), so frames queued during the sync start to leave in the same poll()
      // that completes it.
      handshake_.advance(now);
      if (handshake_.done()) enter_in_sync();
    }
    pump();
  });
}

}  // namespace hostlink
