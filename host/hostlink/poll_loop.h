// A small poll(2) loop for running links in real time: file descriptors with
// handlers, and deadline sources (a Link's next_deadline/poll). The engine
// itself never waits; this is the one place that does.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "hostlink/clock.h"

namespace hostlink {

class Link;
class SocketTransport;

class PollLoop {
 public:
  explicit PollLoop(const Clock& clock) : clock_(clock) {}

  // `events` is asked before every wait (POLLIN, POLLOUT ...; 0 leaves the fd
  // out, e.g. once it is closed); `handler` gets the returned events.
  // Replaces an earlier watch of the same fd.
  void watch(int fd, std::function<short()> events, std::function<void(short)> handler);
  void unwatch(int fd);
  void add_deadline(std::function<std::optional<Time>()> deadline, std::function<void()> on_due);

  // A link over a socket: its fd and its deadlines.
  void add_link(SocketTransport& transport, Link& link);

  // Runs until `done()` holds or `until` passes; returns `done()`.
  bool run_until(const std::function<bool()>& done, std::optional<Time> until);
  const Clock& clock() const { return clock_; }

 private:
  struct Watch {
    int fd;
    std::function<short()> events;
    std::function<void(short)> handler;
  };
  struct Deadline {
    std::function<std::optional<Time>()> deadline;
    std::function<void()> on_due;
  };

  const Clock& clock_;
  std::vector<Watch> watches_;
  std::vector<Deadline> deadlines_;
};

}  // namespace hostlink
