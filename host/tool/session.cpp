/*
 * Holds one intercom connection and drives its link from a poll loop. Sync and flush are both
 * waits built on run_until, which pumps the loop until a condition holds, the time is up or the
 * link closes. A timeout comes back from run_until as false, and sync and flush turn it into an
 * exception that describes the link's state.
 */
#include "session.h"

#include <stdexcept>

namespace tovi_host {

using hostlink::Duration;

IntercomSession::IntercomSession(const std::string& socket_path, const hostlink::Clock& clock)
    : clock_(clock), transport_(hostlink::SocketTransport::connect(socket_path)), loop_(clock) {
  link_ = std::make_unique<hostlink::Link>(*transport_, clock_);
  loop_.add_link(*transport_, *link_);
}

bool IntercomSession::run_until(const std::function<bool()>& done, std::optional<Duration> timeout) {
  std::optional<hostlink::Time> until;
  if (timeout) until = clock_.now() + *timeout;
  bool closed = false;
  bool ok = loop_.run_until(
      [&] {
        closed = link_->state() == hostlink::LinkState::Closed;
        // A closed link ends the wait before done() is asked, so a lost connection is reported
        // even if the condition would have held.
        return closed || done();
      },
      until);
  if (closed) throw std::runtime_error("intercom link lost: " + transport_->close_reason());
  return ok;
}

void IntercomSession::sync(Duration timeout) {
  // This only makes the request; the handshake itself proceeds while run_until pumps the loop.
  link_->request_sync();
  if (!run_until([&] { return link_->in_sync(); }, timeout)) {
    // Duration counts microseconds, hence the division by 1000.
    throw std::runtime_error(std::string("no sync with the device within ") + std::to_string(timeout.count() / 1000) +
                             " ms (link " + hostlink::link_state_text(link_->state()) + ", " +
                             hostlink::handshake_phase_text(link_->handshake_phase()) + ")");
  }
}

// A device that goes away drops what is still on its wire, so a frame counts as sent only once
// the device has taken all of it (as a UART's transmitter empties).
bool IntercomSession::flushed() const {
  // Checks each place a frame can still be, in order: the link's queue, the transport's unwritten
  // bytes, and bytes written but not yet taken by the device.
  return link_->tx_pending() == 0 && !transport_->wants_write() && transport_->tx_drained();
}

void IntercomSession::flush(Duration timeout) {
  if (!run_until([&] { return flushed(); }, timeout)) {
    throw std::runtime_error(std::to_string(link_->tx_pending()) + " frame(s) not taken by the device (credit " +
                             std::to_string(transport_->tx_credit()) + ") within " +
                             std::to_string(timeout.count() / 1000) + " ms");
  }
}

}  // namespace tovi_host
