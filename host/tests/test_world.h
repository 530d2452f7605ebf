// Virtual time for link tests: a host Link and a DeviceModel joined by a
// wire with a small latency, run by a scheduler that jumps to the next
// deadline. Nothing here sleeps or reads the host's clock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "device_model.h"
#include "hostlink/link.h"
#include "hostlink/transport.h"

namespace hostlink_test {

using namespace std::chrono_literals;

class VirtualWorld {
 public:
  hostlink::ManualClock clock;

  Time now() const { return clock.now(); }
  void at(Time t, std::function<void()> action);
  void after(Duration d, std::function<void()> action) { at(now() + d, std::move(action)); }

  // Something with deadlines of its own (the link, the device).
  void add_actor(std::function<std::optional<Time>()> deadline, std::function<void(Time)> poll);

  // Runs until `done` holds or virtual time reaches `limit`; returns `done()`.
  bool run_until(const std::function<bool()>& done, Time limit);
  // Runs everything due up to `until`.
  void run_for(Duration d);

 private:
  struct Actor {
    std::function<std::optional<Time>()> deadline;
    std::function<void(Time)> poll;
  };
  std::multimap<Time, std::function<void()>> events_;
  std::vector<Actor> actors_;
};

// The wire between the host's Transport and the device model's port.
class VirtualWire final : public hostlink::Transport, public DeviceModel::Port {
 public:
  VirtualWire(VirtualWorld& world, Duration latency = 5us) : world_(world), latency_(latency) {}
  void attach(DeviceModel& device) { device_ = &device; }

  // hostlink::Transport (the host's end)
  void set_events(hostlink::TransportEvents* events) override { events_ = events; }
  size_t tx_credit() const override { return host_credit_; }
  void send(std::span<const uint8_t> bytes) override;
  void grant(size_t bytes) override;
  void drive_sync(bool release) override;
  bool sync_level() const override { return host_released_ && device_released_seen_; }
  bool is_open() const override { return true; }

  // DeviceModel::Port (the device's end)
  void device_send(std::span<const uint8_t> bytes) override;
  void device_grant(size_t bytes) override;
  void device_drive_sync(bool release) override;

  // Faults: the next `count` device bytes vanish; a byte appears at the host.
  void lose_device_bytes(size_t count) { lose_ = count; }
  // The host does not see the device's drive of the sync line.
  void hide_device_sync(bool hide) { hide_device_sync_ = hide; }
  void inject_to_host(std::vector<uint8_t> bytes);
  // Every byte the host put on the wire, with its time.
  struct Sent {
    Time time;
    uint8_t byte;
  };
  const std::vector<Sent>& host_sent() const { return host_sent_; }
  bool host_line_released() const { return host_released_; }
  size_t host_credit_violations() const { return host_violations_; }
  size_t device_credit_violations() const { return device_violations_; }

 private:
  VirtualWorld& world_;
  Duration latency_;
  DeviceModel* device_ = nullptr;
  hostlink::TransportEvents* events_ = nullptr;
  size_t host_credit_ = 0;    // what the device allows the host to send
  size_t device_credit_ = 0;  // what the host allows the device to send
  bool host_released_ = true;
  bool device_released_seen_ = true;
  size_t lose_ = 0;
  bool hide_device_sync_ = false;
  std::vector<Sent> host_sent_;
  size_t host_violations_ = 0;
  size_t device_violations_ = 0;
};

// A host link and a device joined by a virtual wire, everything registered
// with the scheduler.
struct LinkBench {
  explicit LinkBench(DeviceModel::Options device_options = {}, hostlink::LinkConfig config = {});

  VirtualWorld world;
  VirtualWire wire{world};
  DeviceModel device;
  std::unique_ptr<hostlink::Link> link;
  std::vector<hostlink::LinkEvent> events;

  bool run_until(const std::function<bool()>& done, Duration limit = 10s) {
    return world.run_until(done, world.now() + limit);
  }
  bool run_until_both_in_sync(Duration limit = 10s) {
    return run_until([&] { return link->in_sync() && device.in_sync(); }, limit);
  }
  bool saw(hostlink::LinkEvent::Type type) const {
    for (const auto& e : events) {
      if (e.type == type) return true;
    }
    return false;
  }
};

}  // namespace hostlink_test
