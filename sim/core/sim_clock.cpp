/**
 * @file sim_clock.cpp
 * Time in both clock modes, the cycle counter, and the run-time accounting of
 * host CPU time in core cycles.
 */
#include <time.h>

#include "sim_core_state.h"

namespace sim::core {

uint64_t host_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ns_to_cycles(uint64_t ns) { return ns * (CPU_CORE_CLOCK_HZ / 1000000u) / 1000u; }

uint64_t time_now() {
    CoreState& c = core_state();
    if(c.options.clock == ClockMode::Virtual) return c.clock.virtual_ns;
    return host_ns(CLOCK_MONOTONIC) - c.clock.host_boot_ns - c.clock.lag_ns;
}

void time_spin_step() {
    CoreState& c = core_state();
    if(c.options.clock == ClockMode::Virtual) c.clock.virtual_ns += c.options.spin_step_ns;
}

uint64_t boundaries_crossed() { return time_now() / kNsPerTick; }

/* The thread's CPU clock is a system call (a quarter of a microsecond); the monotonic clock is not.
 * A slice shorter than this is charged its monotonic time: the host cannot have taken the CPU away
 * for long inside it, or it would not be short. A longer slice reads the CPU clock and takes what
 * it says, less what the short slices since the last reading were charged, so the totals stay the
 * host CPU time really used. */
constexpr uint64_t kShortSliceNs = 50000;

void runtime_charge(uint32_t* counter) {
    ClockState& clock = core_state().clock;
    const uint64_t wall = host_ns(CLOCK_MONOTONIC);
    const uint64_t slice = wall - clock.host_wall_mark_ns;
    clock.host_wall_mark_ns = wall;
    uint64_t ns = slice;
    if(slice < kShortSliceNs) {
        clock.short_slices_ns += slice;
    } else {
        const uint64_t cpu = host_ns(CLOCK_THREAD_CPUTIME_ID);
        const uint64_t used = cpu - clock.host_cpu_mark_ns;
        ns = used > clock.short_slices_ns ? used - clock.short_slices_ns : 0;
        clock.host_cpu_mark_ns = cpu;
        clock.short_slices_ns = 0;
    }
    uint64_t cycles = ns_to_cycles(ns);
    clock.runtime_cycles += cycles;
    if(counter != nullptr) *counter += static_cast<uint32_t>(cycles);
}

void runtime_charge_idle(uint64_t ns, uint32_t* idle_counter) {
    uint64_t cycles = ns_to_cycles(ns);
    core_state().clock.runtime_cycles += cycles;
    if(idle_counter != nullptr) *idle_counter += static_cast<uint32_t>(cycles);
}

uint32_t runtime_total() {
    const ClockState& clock = core_state().clock;
    const uint64_t used = host_ns(CLOCK_THREAD_CPUTIME_ID) - clock.host_cpu_mark_ns;
    uint64_t live = ns_to_cycles(used > clock.short_slices_ns ? used - clock.short_slices_ns : 0);
    return static_cast<uint32_t>(clock.runtime_cycles + live);
}

}  // namespace sim::core

using namespace sim::core;

extern "C" {

void cpu_cycle_counter_init(void) {}

uint32_t cpu_cycle_counter(void) {
    poll();
    uint64_t now = time_now();
    time_spin_step();
    return static_cast<uint32_t>(ns_to_cycles(now));
}

uint32_t cpu_runtime_counter(void) { return runtime_total(); }

}  // extern "C"
