// The intercom over the virtual device's Unix stream socket (wire_message.h).
//
// Non-blocking: outgoing messages are buffered and written as the socket
// takes them; the owner's event loop calls handle_readable() and
// handle_writable() when poll() says so (poll_loop.h). A device that breaks
// the protocol (a malformed message, more data than its credit) is
// disconnected with a reason; nothing it sends can make the host crash or wait.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostlink/clock.h"
#include "hostlink/transport.h"
#include "hostlink/wire_message.h"

namespace hostlink {

class SocketTransport final : public Transport {
 public:
  // Connects to `path`; throws std::runtime_error with a readable reason.
  // A device serves one host at a time and closes a second connection at
  // once, before sending anything; that is retried for `busy_retry` (the
  // previous host may just be leaving).
  static std::unique_ptr<SocketTransport> connect(const std::string& path,
                                                  Duration busy_retry = std::chrono::seconds(2));
  // Takes over a connected stream socket.
  explicit SocketTransport(int fd);
  ~SocketTransport() override;
  SocketTransport(const SocketTransport&) = delete;
  SocketTransport& operator=(const SocketTransport&) = delete;

  int fd() const { return fd_; }
  bool wants_write() const { return fd_ >= 0 && !out_.empty(); }
  void handle_readable();
  void handle_writable();
  // Ends the connection; the sink hears `reason` once.
  void close(const std::string& reason);
  const std::string& close_reason() const { return close_reason_; }

  // Transport
  void set_events(TransportEvents* events) override { events_ = events; }
  size_t tx_credit() const override { return tx_credit_; }
  // True once the device has taken every byte sent so far off the wire: its credit is back at
  // the largest window it ever granted (the wire buffer is empty).
  bool tx_drained() const { return tx_credit_ >= tx_window_; }
  void send(std::span<const uint8_t> bytes) override;
  void grant(size_t bytes) override;
  void drive_sync(bool release) override;
  bool sync_level() const override { return released_ && peer_released_; }
  bool is_open() const override { return fd_ >= 0; }

 private:
  void flush();
  void dispatch(const wire::Message& m);

  int fd_ = -1;
  TransportEvents* events_ = nullptr;
  std::vector<uint8_t> out_;
  wire::MessageReader reader_;
  uint64_t tx_credit_ = 0;
  uint64_t tx_window_ = 0;
  uint64_t rx_allowed_ = 0;  // granted and not yet received
  bool released_ = true;
  bool peer_released_ = true;
  std::string close_reason_;
};

}  // namespace hostlink
