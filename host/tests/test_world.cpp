/*
 * Simulates a link by moving a manual clock straight from one deadline to the next, so no real
 * time is spent waiting. Timed closures and polled actors feed one loop, which picks the earliest
 * of both. Whatever crosses the wire becomes a closure due one latency later, while credit is
 * spent at the moment of sending and added to the other end only on arrival. The bench attaches
 * the device to the wire and registers both ends as actors; its closures hold its address, so it
 * must stay where it was built.
 */
#include "test_world.h"

#include <algorithm>
#include <stdexcept>

namespace hostlink_test {

// A time in the past becomes now. Events with equal times keep their order of insertion, so bytes
// sent in the same instant arrive in order.
void VirtualWorld::at(Time t, std::function<void()> action) { events_.emplace(std::max(t, now()), std::move(action)); }

void VirtualWorld::add_actor(std::function<std::optional<Time>()> deadline, std::function<void(Time)> poll) {
  actors_.push_back({std::move(deadline), std::move(poll)});
}

bool VirtualWorld::run_until(const std::function<bool()>& done, Time limit) {
  // A deadline that its owner does not move on would spin here for ever.
  Time last = now();
  // Counts rounds in a row that leave the clock where it was.
  unsigned spins = 0;
  while (!done()) {
    spins = now() == last ? spins + 1 : 0;
    last = now();
    if (spins > 100000) throw std::runtime_error("virtual time makes no progress");
    std::optional<Time> next;
    if (!events_.empty()) next = events_.begin()->first;
    for (auto& actor : actors_) {
      auto t = actor.deadline();
      if (t && (!next || *t < *next)) next = t;
    }
    // With nothing due in range the clock still moves to the limit, so run_for covers its whole
    // duration on an idle link.
    if (!next || *next > limit) {
      clock.set(limit);
      return done();
    }
    clock.set(std::max(*next, now()));
    while (!events_.empty() && events_.begin()->first <= now()) {
      // Taken out before it runs, so the action is free to schedule more. Anything it adds for the
      // current time runs in this same loop.
      auto action = std::move(events_.begin()->second);
      events_.erase(events_.begin());
      action();
    }
    for (auto& actor : actors_) {
      // Asked again because the events above, or an earlier actor's poll, may have moved the
      // deadline.
      auto t = actor.deadline();
      if (t && *t <= now()) actor.poll(now());
    }
  }
  return true;
}

void VirtualWorld::run_for(Duration d) {
  run_until([] { return false; }, now() + d);
}

void VirtualWire::send(std::span<const uint8_t> bytes) {
  // Sending beyond the credit is counted but still delivered. With credit 4 and 6 bytes there is
  // one violation, the credit stops at 0 instead of wrapping, and all 6 bytes arrive.
  if (bytes.size() > host_credit_) ++host_violations_;
  host_credit_ -= std::min(host_credit_, bytes.size());
  for (uint8_t b : bytes) host_sent_.push_back({world_.now(), b});
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  world_.after(latency_, [this, copy] { device_->on_host_bytes(world_.now(), copy); });
}

void VirtualWire::grant(size_t bytes) {
  world_.after(latency_, [this, bytes] {
    device_credit_ += bytes;
    device_->on_host_credit(world_.now(), bytes);
  });
}

void VirtualWire::drive_sync(bool release) {
  host_released_ = release;
  world_.after(latency_, [this, release] { device_->on_host_sync(world_.now(), release); });
}

void VirtualWire::device_send(std::span<const uint8_t> bytes) {
  if (bytes.size() > device_credit_) ++device_violations_;
  device_credit_ -= std::min(device_credit_, bytes.size());
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  // The loss carries over between sends: with 3 to lose, a send of 2 bytes vanishes and the next
  // one lacks its first byte. Lost bytes have already used up credit.
  while (lose_ > 0 && !copy.empty()) {
    copy.erase(copy.begin());
    --lose_;
  }
  if (copy.empty()) return;
  world_.after(latency_, [this, copy] {
    if (events_) events_->on_transport_bytes(copy);
  });
}

void VirtualWire::device_grant(size_t bytes) {
  world_.after(latency_, [this, bytes] {
    host_credit_ += bytes;
    if (events_) events_->on_transport_credit();
  });
}

void VirtualWire::device_drive_sync(bool release) {
  if (hide_device_sync_) return;
  world_.after(latency_, [this, release] {
    bool before = sync_level();
    device_released_seen_ = release;
    // The line is released only when both ends release it, so a device release while the host
    // still holds it is no change and raises no event.
    if (events_ && sync_level() != before) events_->on_transport_sync_level(sync_level());
  });
}

void VirtualWire::inject_to_host(std::vector<uint8_t> bytes) {
  if (events_) events_->on_transport_bytes(bytes);
}

LinkBench::LinkBench(DeviceModel::Options device_options, hostlink::LinkConfig config) : device(wire, device_options) {
  wire.attach(device);
  link = std::make_unique<hostlink::Link>(wire, world.clock, config);
  link->set_event_callback([this](const hostlink::LinkEvent& e) { events.push_back(e); });
  world.add_actor([this] { return link->next_deadline(); }, [this](Time) { link->poll(); });
  world.add_actor([this] { return device.next_deadline(); }, [this](Time t) { device.poll(t); });
}

}  // namespace hostlink_test
