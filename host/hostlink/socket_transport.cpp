#include "hostlink/socket_transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstring>

#include "hostlink/unix_socket.h"

namespace hostlink {

namespace {

// How long a connected device may take to send its first message, and the
// pause before connecting again after a refusal.
constexpr int kHelloWaitMs = 1000;
constexpr int kRetryPauseMs = 20;

// True when the device closed the connection before sending anything.
bool refused_at_once(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kHelloWaitMs) <= 0) return false;  // silent so far: take it
  uint8_t b;
  ssize_t n = ::recv(fd, &b, 1, MSG_PEEK);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace

std::unique_ptr<SocketTransport> SocketTransport::connect(const std::string& path, Duration busy_retry) {
  SteadyClock clock;
  Time until = clock.now() + busy_retry;
  while (true) {
    int fd = unix_socket_connect(path);
    if (!refused_at_once(fd)) return std::make_unique<SocketTransport>(fd);
    ::close(fd);
    if (clock.now() >= until) {
      throw std::runtime_error("the device at " + path + " is busy with another host");
    }
    ::poll(nullptr, 0, kRetryPauseMs);
  }
}

SocketTransport::SocketTransport(int fd) : fd_(fd) {
  set_nonblocking(fd_);
  // The initial credit follows with the link's first grant.
  wire::append_sync(out_, released_);
  flush();
}

SocketTransport::~SocketTransport() {
  if (fd_ >= 0) ::close(fd_);
}

void SocketTransport::close(const std::string& reason) {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  out_.clear();
  close_reason_ = reason;
  if (events_) events_->on_transport_closed(reason);
}

void SocketTransport::send(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return;
  // The engine never exceeds the credit; a caller that does gets it clipped
  // rather than overrunning the device.
  size_t n = std::min<uint64_t>(bytes.size(), tx_credit_);
  tx_credit_ -= n;
  wire::append_data(out_, bytes.first(n));
  flush();
}

void SocketTransport::grant(size_t bytes) {
  if (fd_ < 0 || bytes == 0) return;
  rx_allowed_ += bytes;
  wire::append_credit(out_, bytes);
  flush();
}

void SocketTransport::drive_sync(bool release) {
  if (fd_ < 0) return;
  released_ = release;
  wire::append_sync(out_, release);
  flush();
}

void SocketTransport::flush() {
  while (fd_ >= 0 && !out_.empty()) {
    ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      out_.erase(out_.begin(), out_.begin() + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close(std::string("write to the device failed: ") + std::strerror(errno));
  }
}

void SocketTransport::handle_writable() { flush(); }

void SocketTransport::handle_readable() {
  uint8_t buffer[16384];
  // Bounded: a device that never stops writing must not starve the deadlines;
  // the poll loop calls again.
  for (int reads = 0; reads < 8 && fd_ >= 0; ++reads) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
      close("the device closed the connection");
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      close(std::string("read from the device failed: ") + std::strerror(errno));
      return;
    }
    std::vector<wire::Message> messages;
    bool ok = reader_.feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), messages);
    for (const auto& m : messages) {
      if (fd_ < 0) return;
      dispatch(m);
    }
    if (!ok) {
      close("protocol error from the device: " + reader_.error());
      return;
    }
  }
}

void SocketTransport::dispatch(const wire::Message& m) {
  switch (m.type) {
    case wire::kTypeData:
      if (m.payload.size() > rx_allowed_) {
        close("protocol error from the device: " + std::to_string(m.payload.size()) +
              " data bytes beyond its credit of " + std::to_string(rx_allowed_));
        return;
      }
      rx_allowed_ -= m.payload.size();
      if (events_ && !m.payload.empty()) events_->on_transport_bytes(m.payload);
      break;
    case wire::kTypeCredit:
      tx_credit_ += m.credit();
      tx_window_ = std::max(tx_window_, tx_credit_);
      if (events_) events_->on_transport_credit();
      break;
    case wire::kTypeSync: {
      bool before = sync_level();
      peer_released_ = m.released();
      if (events_ && sync_level() != before) events_->on_transport_sync_level(sync_level());
      break;
    }
  }
}

}  // namespace hostlink
