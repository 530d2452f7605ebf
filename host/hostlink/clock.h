// Time for the link engine. The engine never reads a system clock itself:
// it asks the Clock it was given, so the same code runs in real time (the
// tool) and in virtual time (simulated wires, where time jumps to the next
// deadline).
#pragma once

#include <chrono>

namespace hostlink {

// Microseconds since the clock's own epoch.
using Time = std::chrono::microseconds;
using Duration = std::chrono::microseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time now() const = 0;
};

// The host's monotonic clock.
class SteadyClock final : public Clock {
 public:
  Time now() const override;
};

// A clock that moves only when told to: for virtual time.
class ManualClock final : public Clock {
 public:
  Time now() const override { return now_; }
  void set(Time t) { now_ = t; }
  void advance(Duration d) { now_ += d; }

 private:
  Time now_{0};
};

}  // namespace hostlink
