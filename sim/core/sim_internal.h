/**
 * @file sim_internal.h
 * Shared state of the simulated CPU core and its kernel. Everything here runs on
 * the one host thread that owns the simulation; firmware contexts are fibers on
 * that thread, so at most one of them executes at any moment.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim_context.h"

namespace sim::core {

/* ---- CPU state ---------------------------------------------------------- */

struct CpuState {
    uint32_t primask = 0;
    uint32_t basepri = 0;
    uint32_t ipsr = 0;  // innermost active exception
    bool halted = false;
    bool pendsv = false;         // a context switch is requested
    Context* running = nullptr;  // the CPU context executing now (null: the world)
};
CpuState& cpu();

/**
 * A point where the CPU takes what is due: hardware events whose time has come,
 * tick interrupts, pending interrupts the current mask allows, and a requested
 * context switch. Called on entry to every kernel call and register access.
 */
void poll();
/** True when an interrupt of hardware priority `priority` could be taken now. */
bool interrupt_allowed(uint32_t priority);

/** Simulated nanoseconds since power-on (reads the host clock in real time). */
uint64_t time_now();
/** Advances virtual time by a busy-wait step (no effect in real time). */
void time_spin_step();

/* ---- Run-time accounting (host CPU time, in core cycles) ---------------- */

/** Charges the host CPU time since the last call to `counter`. */
void runtime_charge(uint32_t* counter);
uint32_t runtime_total();
/** Charges idle waiting time (ns) to the idle task's counter. */
void runtime_charge_idle(uint64_t ns, uint32_t* idle_counter);

/* ---- Hooks from the core into the kernel -------------------------------- */
namespace kernel {
/** Kernel tick handler (the SysTick exception when no vector table is set). */
void tick_handler();
/** Steps `ticks` ticks at once after an idle period (tickless idle). */
void step_ticks(uint64_t ticks);
/** The kernel's tick count as processed so far. */
uint64_t processed_ticks();
/** Absolute tick of the earliest timed wake-up, or UINT64_MAX. */
uint64_t next_wake_tick();
/** Performs a requested context switch (PendSV). */
void switch_context();
bool scheduler_started();
/** True when a task other than the running one is ready. */
bool has_ready_task();
bool scheduler_suspended();
/** The running task's runtime counter, or null (reset context). */
uint32_t* current_runtime_counter();
uint32_t* idle_runtime_counter();
}  // namespace kernel

}  // namespace sim::core
