// A host link over the board's intercom socket, run in real time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hostlink/clock.h"
#include "hostlink/link.h"
#include "hostlink/poll_loop.h"
#include "hostlink/socket_transport.h"

namespace tovi_host {

class IntercomSession {
 public:
  // Connects; throws std::runtime_error with a readable reason.
  IntercomSession(const std::string& socket_path, const hostlink::Clock& clock);

  hostlink::Link& link() { return *link_; }
  hostlink::PollLoop& loop() { return loop_; }
  hostlink::SocketTransport& transport() { return *transport_; }

  // Requests a sync and runs until the link is in sync. Throws on time-out
  // or when the device goes away.
  void sync(hostlink::Duration timeout);
  // Runs until everything queued has been handed to the socket.
  void flush(hostlink::Duration timeout);
  // Runs until `done` or the time-out (none: no limit); returns `done()`.
  // Throws when the device closes the link.
  bool run_until(const std::function<bool()>& done, std::optional<hostlink::Duration> timeout);
  bool flushed() const;

 private:
  const hostlink::Clock& clock_;
  std::unique_ptr<hostlink::SocketTransport> transport_;
  std::unique_ptr<hostlink::Link> link_;
  hostlink::PollLoop loop_;
};

}  // namespace tovi_host
