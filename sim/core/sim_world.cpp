/**
 * @file sim_world.cpp
 * The world loop that runs the chip: power-on, the CPU's switch points (poll),
 * idling until the next deadline or an outside input (virtual time jumps, real
 * time waits), and the halt.
 */
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include "sim_core_state.h"

namespace sim::core {
namespace {

constexpr size_t kResetStackBytes = 1u << 20;
constexpr size_t kIsrStackBytes = 1u << 20;

[[noreturn]] void reset_context_main(void*) {
    core_state().world.reset_entry();
    std::fprintf(stderr, "sim: main() returned; the CPU halts\n");
    cpu_halt(false);
}

/* The earliest of the next hardware event and the kernel's next timed wake-up. */
uint64_t next_deadline() {
    CoreState& c = core_state();
    uint64_t next = next_event_ns();
    if(kernel::scheduler_started()) {
        uint64_t wake = kernel::next_wake_tick();
        if(wake != UINT64_MAX) {
            // Kernel ticks lag the tick boundaries by those delivered before the scheduler counted them.
            uint64_t offset = c.exceptions.ticks_delivered - kernel::processed_ticks();
            next = std::min(next, (wake + offset) * kNsPerTick);
        }
    }
    return next;
}

/* Real time: sleeps until `until` (kForever: no limit) unless an input arrives first. */
void wait_for_input(uint64_t now, uint64_t until) {
    EventState& events = core_state().events;
    std::unique_lock<std::mutex> lock(events.inbox_mutex);
    if(events.inbox_flag.load()) return;
    if(until == kForever) {
        events.inbox_cv.wait(lock, [&] { return events.inbox_flag.load(); });
    } else if(until > now) {
        events.inbox_cv.wait_for(lock, std::chrono::nanoseconds(until - now), [&] { return events.inbox_flag.load(); });
    }
}

/* The CPU idles: let time pass until the next deadline or an outside input. */
void idle_wait(uint64_t limit) {
    CoreState& c = core_state();
    uint64_t now = time_now();
    uint64_t until = std::min(next_deadline(), limit);
    // Something raised from the host side while the CPU slept is taken now, not at the next deadline.
    if(any_pending_interrupt()) until = now;
    if(c.options.clock == ClockMode::Virtual) {
        if(until > now && until != kForever) {
            runtime_charge_idle(until - now, kernel::idle_runtime_counter());
            c.clock.virtual_ns = until;
        }
    } else {
        ClockState& clock = c.clock;
        if(clock.lag_ns > 0 && until > now) {
            // Behind the host's clock: jump towards it (no further than the deadline) without sleeping.
            const uint64_t host = now + clock.lag_ns;
            const uint64_t target = std::min(until, host);
            clock.lag_ns = host - target;
            runtime_charge_idle(target - now, kernel::idle_runtime_counter());
            now = target;
        }
        wait_for_input(now, until);
        uint64_t after = time_now();
        if(until != kForever && until > now && after > until) {
            clock.lag_ns += after - until;  // woke late: resume at the deadline
            after = until;
        }
        if(after > now) runtime_charge_idle(after - now, kernel::idle_runtime_counter());
    }
    // Tickless idle: the ticks that passed are stepped at once.
    uint64_t crossed = boundaries_crossed();
    if(crossed > c.exceptions.ticks_delivered) {
        uint64_t n = crossed - c.exceptions.ticks_delivered;
        c.exceptions.ticks_delivered = crossed;
        if(kernel::scheduler_started()) kernel::step_ticks(n);
    }
    drain_inbox();
    run_due_events();
}

}  // namespace

CoreState& core_state() {
    static CoreState* state = new CoreState;  // lives for the process: fibers may still reference it at exit
    return *state;
}

CpuState& cpu() { return core_state().cpu; }

void yield_to_world() {
    CoreState& c = core_state();
    Context* self = c.cpu.running;
    c.world.cpu_ctx = self;
    c.cpu.running = nullptr;
    charge_running();
    context_switch(self, &c.world.world);
    c.cpu.running = self;
}

void poll() {
    CoreState& c = core_state();
    if(!in_cpu() || c.cpu.halted) return;
    drain_inbox();
    run_due_events();
    take_interrupts();
    if(c.cpu.pendsv && c.exceptions.active.empty() && c.cpu.primask == 0 && execution_level() > 15 &&
       kernel::scheduler_started() && !kernel::scheduler_suspended() && c.cpu.running != &c.world.reset) {
        c.cpu.pendsv = false;
        kernel::switch_context();
    }
    // Let the world look at the chip at every tick boundary and at its time limit.
    uint64_t now = time_now();
    if(now >= c.clock.run_limit_ns || now / kNsPerTick > c.clock.world_checked_tick) yield_to_world();
}

}  // namespace sim::core

namespace sim {
using namespace sim::core;

void init(const Options& options) {
    CoreState& c = core_state();
    if(c.initialised) {
        std::fprintf(stderr, "sim: one simulated chip per process (init called twice)\n");
        std::abort();
    }
    c.initialised = true;
    c.options = options;
    c.clock.host_boot_ns = host_ns(CLOCK_MONOTONIC);
    c.clock.host_cpu_mark_ns = host_ns(CLOCK_THREAD_CPUTIME_ID);
    c.clock.host_wall_mark_ns = host_ns(CLOCK_MONOTONIC);
    // Firmware RAM lies below 4 GiB, as on the chip: 32-bit addresses stay exact.
    void* heap =
        mmap(nullptr, options.heap_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if(heap == MAP_FAILED || reinterpret_cast<uintptr_t>(heap) + options.heap_bytes > UINT32_MAX) {
        std::perror("sim: mmap of the firmware RAM below 4 GiB");
        std::abort();
    }
#if defined(__SANITIZE_ADDRESS__)
    __lsan_register_root_region(heap, options.heap_bytes);
#endif
    c.bus.heap_start = reinterpret_cast<uintptr_t>(heap);
    c.bus.heap_size = options.heap_bytes;
    c.exceptions.system_priority[kSysTick] = 15;
    c.exceptions.system_priority[kPendSv] = 15;
}

const Options& options() { return core_state().options; }

void power_on(void (*reset_entry)(void)) {
    CoreState& c = core_state();
    if(!c.initialised) init(Options());
    WorldState& w = c.world;
    w.reset_entry = reset_entry;
    w.reset_stack = std::calloc(1, kResetStackBytes);
    w.isr_stack = std::calloc(1, kIsrStackBytes);
    context_make(&w.reset, w.reset_stack, kResetStackBytes, reset_context_main, nullptr);
    context_make(&w.isr, w.isr_stack, kIsrStackBytes, isr_context_main, nullptr);
    w.cpu_ctx = &w.reset;
}

RunResult run_until(const std::function<bool()>& done, uint64_t limit_ns) {
    CoreState& c = core_state();
    if(c.world.cpu_ctx == nullptr) {
        std::fprintf(stderr, "sim: run before power_on\n");
        std::abort();
    }
    c.clock.run_limit_ns = limit_ns;
    for(;;) {
        for(const auto& fn : c.world.hooks) fn();
        if(c.cpu.halted) return RunResult::Halted;
        if(done && done()) return RunResult::Done;
        uint64_t now = time_now();
        if(now >= limit_ns) return RunResult::TimeLimit;
        if(c.world.idle) {
            idle_wait(limit_ns);
            if(c.options.clock == ClockMode::Virtual && time_now() == now && next_deadline() == kForever &&
               !any_pending_interrupt()) {
                // Nothing will ever happen again: no deadline, no event, no input.
                if(limit_ns == kForever) return RunResult::TimeLimit;
                c.clock.virtual_ns = limit_ns;
                continue;
            }
            // Hardware events that neither raised an interrupt nor woke a task leave the CPU asleep:
            // no need to switch into it.
            if(!any_pending_interrupt() && !c.cpu.pendsv && !kernel::has_ready_task()) continue;
            c.world.idle = false;
        }
        c.clock.world_checked_tick = time_now() / kNsPerTick;
        Context* resume = c.world.cpu_ctx;
        c.cpu.running = resume;
        context_switch(&c.world.world, resume);
        c.cpu.running = nullptr;
    }
}

void on_idle(std::function<void()> fn) { core_state().world.hooks.push_back(std::move(fn)); }

RunResult run_for(uint64_t duration_ns) { return run_until(nullptr, time_now() + duration_ns); }

bool is_halted() { return core_state().cpu.halted; }
uint64_t now_ns() { return time_now(); }

void set_debugger_attached(bool attached) { core_state().debugger = attached; }

}  // namespace sim

using namespace sim::core;

extern "C" {

void cpu_wfi(void) {
    CoreState& c = core_state();
    if(!in_cpu()) return;
    poll();
    if(c.cpu.halted || any_pending_interrupt() || c.cpu.pendsv) return;
    c.world.idle = true;
    yield_to_world();
    poll();
}

bool cpu_debugger_attached(void) { return core_state().debugger; }

void cpu_read_core_registers(uint32_t regs[12]) {
    // The host has no ARM register file: r1 to r11 read as zero.
    for(int i = 1; i < 12; i++) regs[i] = 0;
}

void cpu_halt(bool debugger_attached) {
    (void)debugger_attached;
    CoreState& c = core_state();
    c.cpu.primask = 1;
    c.cpu.halted = true;
    if(!in_cpu()) {
        std::fprintf(stderr, "sim: halt outside the simulated CPU\n");
        std::abort();
    }
    for(;;) yield_to_world();
}

}  // extern "C"
