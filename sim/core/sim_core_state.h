/**
 * @file sim_core_state.h
 * The state of the simulated core, one part per concern, and what the core's
 * files share with each other: the clock (sim_clock.cpp), the exceptions and the
 * NVIC (sim_exceptions.cpp), the hardware events and the inbox from other host
 * threads (sim_events.cpp), the bus (sim_bus.cpp) and the world loop that runs
 * the chip (sim_world.cpp). Everything runs on the simulation's host thread
 * except the inbox, which its mutex guards.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "cpu/cpu.h"
#include "sim/sim.h"
#include "sim_internal.h"

namespace sim::core {

constexpr uint64_t kNsPerTick = 1000000;  // 1 kHz kernel tick
constexpr uint32_t kThreadLevel = 256;    // execution priority in thread mode
constexpr uint32_t kSysTick = 15;
constexpr uint32_t kPendSv = 14;
constexpr uint32_t kBusFault = 5;

/* ---- Clock and run-time accounting ---- */
struct ClockState {
    uint64_t virtual_ns = 0;
    uint64_t host_boot_ns = 0;
    // Real time: how far simulated time trails the host's clock. A wake-up comes late by the
    // host's scheduling delay; the chip then resumes at the deadline it slept for (so a UART's
    // 16-character FIFO is served as on the chip) and catches up whenever it idles.
    uint64_t lag_ns = 0;
    uint64_t run_limit_ns = kForever;
    uint64_t world_checked_tick = 0;
    uint64_t runtime_cycles = 0;     // everything charged so far
    uint64_t host_cpu_mark_ns = 0;   // the thread's CPU clock at the last reading
    uint64_t host_wall_mark_ns = 0;  // the monotonic clock at the last charge
    uint64_t short_slices_ns = 0;    // charged by the monotonic clock since the CPU clock's last reading
};

/* ---- Exceptions and the NVIC ---- */
struct Irq {
    bool enabled = false;
    bool pending = false;
    uint8_t priority = 0;
};

struct Active {
    uint32_t exception;
    uint32_t priority;
};

struct ExceptionState {
    Irq irq[CPU_IRQ_COUNT];
    bool maybe_pending = false;  // a line was raised since a scan last found none pending
    uint8_t system_priority[16] = {};
    std::vector<Active> active;
    const CpuVector* vectors = nullptr;
    uint32_t request = 0;            // the exception the interrupt stack is to run
    Context* interrupted = nullptr;  // where the interrupt stack returns
    uint64_t ticks_delivered = 0;
    uint32_t cfsr = 0, mmfar = 0, bfar = 0;
    uint32_t runtime = 0;  // host CPU time in handlers, in cycles
};

/* ---- Hardware events and the inbox ---- */
struct EventState {
    uint64_t next_id = 1;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> queue;  // (time, id)
    std::unordered_map<uint64_t, uint64_t> time_of;
    // Inputs from other host threads (real time).
    std::mutex inbox_mutex;
    std::condition_variable inbox_cv;
    std::vector<std::function<void()>> inbox;
    std::atomic<bool> inbox_flag{false};
};

/* ---- The world loop ---- */
struct WorldState {
    Context world;
    Context reset;
    Context isr;
    Context* cpu_ctx = nullptr;                // where the CPU resumes when the world lets it run
    std::vector<std::function<void()>> hooks;  // sim::on_idle
    bool idle = false;                         // the CPU waits for an interrupt with nothing pending
    void (*reset_entry)() = nullptr;
    void* reset_stack = nullptr;
    void* isr_stack = nullptr;
};

/* ---- The bus and the firmware's RAM ---- */
struct Mmio {
    uint32_t base;
    uint32_t size;
    MmioDevice* device;
};

struct BusState {
    std::vector<Mmio> mmio;
    uintptr_t heap_start = 0;
    size_t heap_size = 0;
};

struct CoreState {
    Options options;
    bool initialised = false;
    bool debugger = false;
    CpuState cpu;
    ClockState clock;
    ExceptionState exceptions;
    EventState events;
    WorldState world;
    BusState bus;
};

/** The one core of the process; it lives until exit, as fibers may still reference it. */
CoreState& core_state();

inline bool in_cpu() { return core_state().cpu.running != nullptr; }

/* sim_clock.cpp */
uint64_t host_ns(clockid_t clock);
uint64_t ns_to_cycles(uint64_t ns);
/** Tick boundaries passed since power-on. */
uint64_t boundaries_crossed();

/* sim_exceptions.cpp */
uint32_t execution_level();
void take_exception(uint32_t exception);
/** Takes every interrupt the current mask allows, most urgent first. */
void take_interrupts();
bool any_pending_interrupt();
[[noreturn]] void isr_context_main(void*);
/** The host CPU time since the last charge goes to the running task or to the handlers. */
void charge_running();

/* sim_events.cpp */
void run_due_events();
void drain_inbox();
/** The time of the earliest hardware event, or kForever. */
uint64_t next_event_ns();

/* sim_bus.cpp */
void bus_fault(uint32_t address);

/* sim_world.cpp */
/** Leaves the CPU for the world loop; returns when the world lets the CPU run again. */
void yield_to_world();

}  // namespace sim::core
