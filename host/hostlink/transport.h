// What the link engine needs from the wire under it: a UART with credit-based
// flow control (the model of RTS/CTS) and the shared open-drain sync line.
//
// Implementations: the socket to the virtual device (socket_transport.h) and
// in-process simulated wires. Rules for an implementation:
// - Events are delivered to the TransportEvents sink in wire order, from the
//   thread (or virtual-time scheduler) that also drives the engine.
// - send(), grant() and drive_sync() should not call back into the sink
//   synchronously; the engine tolerates it (it defers such events), but a
//   wire that queues and delivers later behaves like real hardware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hostlink {

class TransportEvents {
 public:
  virtual ~TransportEvents() = default;
  // UART bytes from the device. The device never sends more than was granted.
  virtual void on_transport_bytes(std::span<const uint8_t> bytes) = 0;
  // The device granted more transmit credit (tx_credit() grew).
  virtual void on_transport_credit() = 0;
  // The sync line changed level; `released` is true when both ends let go.
  virtual void on_transport_sync_level(bool released) = 0;
  // The wire is gone; no more events follow.
  virtual void on_transport_closed(const std::string& reason) = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual void set_events(TransportEvents* events) = 0;
  // Bytes the device accepts now; send() never gets more than this.
  virtual size_t tx_credit() const = 0;
  virtual void send(std::span<const uint8_t> bytes) = 0;
  // Tells the device it may send `bytes` more (the host consumed that many).
  virtual void grant(size_t bytes) = 0;
  // This end's drive of the sync line: false pulls it low, true releases it.
  virtual void drive_sync(bool release) = 0;
  // The line's level: released only when both ends release it.
  virtual bool sync_level() const = 0;
  virtual bool is_open() const = 0;
};

}  // namespace hostlink
