/*
 * Runs descriptor and timer work on the caller's thread. Descriptors are kept with callbacks for
 * their wanted and returned events, deadline sources with a callback for when they fall due.
 * run_until cycles through both: it fires what is due, sleeps in poll(2) until the nearest
 * deadline, then calls the handlers. Sources are asked again on each pass, so one changes its
 * interest simply by answering differently next time.
 */
#include "hostlink/poll_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "hostlink/link.h"
#include "hostlink/socket_transport.h"

namespace hostlink {

void PollLoop::watch(int fd, std::function<short()> events, std::function<void(short)> handler) {
  unwatch(fd);
  watches_.push_back({fd, std::move(events), std::move(handler)});
}

void PollLoop::unwatch(int fd) {
  std::erase_if(watches_, [fd](const Watch& w) { return w.fd == fd; });
}

void PollLoop::add_deadline(std::function<std::optional<Time>()> deadline, std::function<void()> on_due) {
  deadlines_.push_back({std::move(deadline), std::move(on_due)});
}

// The lambdas refer to both objects and a deadline cannot be removed, so transport and link must
// outlive any further run of the loop.
void PollLoop::add_link(SocketTransport& transport, Link& link) {
  SocketTransport* t = &transport;
  watch(
      transport.fd(),
      [t] {
        if (!t->is_open()) return short{0};
        return static_cast<short>(POLLIN | (t->wants_write() ? POLLOUT : 0));
      },
      [t](short revents) {
        if (revents & POLLOUT) t->handle_writable();
        if (revents & (POLLIN | POLLHUP | POLLERR)) t->handle_readable();
      });
  add_deadline([&link] { return link.next_deadline(); }, [&link] { link.poll(); });
}

bool PollLoop::run_until(const std::function<bool()>& done, std::optional<Time> until) {
  while (!done()) {
    Time now = clock_.now();
    for (auto& d : deadlines_) {
      auto t = d.deadline();
      if (t && *t <= now) d.on_due();
    }
    if (done()) return true;
    // The clock is read again because the on_due callbacks may have taken time.
    now = clock_.now();
    if (until && now >= *until) return false;

    std::optional<Time> wake = until;
    for (auto& d : deadlines_) {
      auto t = d.deadline();
      if (t && (!wake || *t < *wake)) wake = t;
    }
    int timeout_ms = -1;
    if (wake) {
      // An overdue deadline gives 0, which polls without sleeping; 1500 gives (1500 + 999) / 1000
      // = 2 ms. A wait beyond 60 s is cut there and the next pass computes the remainder.
      auto wait = std::max<Duration>(*wake - now, Duration{0});
      // Round up: waking early would only spin.
      timeout_ms = static_cast<int>(std::min<long long>((wait.count() + 999) / 1000, 60'000));
    }

    std::vector<pollfd> fds;
    std::vector<Watch*> owners;
    // owners[i] belongs to fds[i] and points into watches_, so an events callback must not add or
    // remove watches.
    for (auto& w : watches_) {
      short events = w.events();
      if (w.fd < 0 || events == 0) continue;  // a closed descriptor is not waited on
      fds.push_back({w.fd, events, 0});
      owners.push_back(&w);
    }
    if (fds.empty() && timeout_ms < 0) return done();  // nothing could ever happen
    int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
    }
    // Handlers may change the watch list; act on a copy of the handlers.
    std::vector<std::pair<std::function<void(short)>, short>> ready;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents) ready.emplace_back(owners[i]->handler, fds[i].revents);
    }
    for (auto& [handler, revents] : ready) handler(revents);
  }
  return true;
}

}  // namespace hostlink
