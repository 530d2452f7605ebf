/**
 * @file sim_exceptions.cpp
 * Exceptions and the NVIC: interrupt masking (PRIMASK, BASEPRI), priorities,
 * enable and pending bits, the tick, and exception entry on the separate
 * interrupt stack, nested by priority.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim_core_state.h"

namespace sim::core {
namespace {

/* Runs one exception's handler on the interrupt stack (we are already on it). */
void handle_exception(uint32_t exception) {
    CoreState& c = core_state();
    ExceptionState& ex = c.exceptions;
    uint32_t priority = exception >= 16 ? ex.irq[exception - 16].priority : ex.system_priority[exception];
    // Must come before the push: the time so far belongs to the interrupted code, and once the
    // entry is on the stack charge_running() would pick the interrupt counter.
    charge_running();
    ex.active.push_back({exception, priority});
    const uint32_t saved_ipsr = c.cpu.ipsr;
    c.cpu.ipsr = exception;
    // Without a handler, the tick falls back to the kernel, an interrupt line is dropped silently,
    // and any other exception below 16 aborts the process.
    CpuVector handler = ex.vectors != nullptr ? ex.vectors[exception] : nullptr;
    if(handler != nullptr) {
        handler();
    } else if(exception == kSysTick) {
        if(kernel::scheduler_started()) kernel::tick_handler();
    } else if(exception < 16) {
        std::fprintf(stderr, "sim: unhandled fault exception %u (no vector table)\n", exception);
        std::abort();
    }
    c.cpu.ipsr = saved_ipsr;
    ex.active.pop_back();
    runtime_charge(&ex.runtime);
}

/* The most urgent exception the current mask allows, or 0. */
/* Whether any line may be pending: every switch point asks, and most find none, so the scan of all
 * lines runs only after a line was raised and until it finds no pending one. */
bool lines_may_be_pending() {
    ExceptionState& ex = core_state().exceptions;
    if(!ex.maybe_pending) return false;
    // The enable bit is deliberately not looked at. A line pending while disabled has to keep the
    // flag up, because enabling it later does not set the flag again.
    for(const Irq& irq : ex.irq) {
        if(irq.pending) return true;
    }
    ex.maybe_pending = false;
    return false;
}

uint32_t next_exception() {
    CoreState& c = core_state();
    const ExceptionState& ex = c.exceptions;
    if(c.cpu.primask != 0 || c.cpu.halted) return 0;
    // Lower numbers are more urgent. Starting from the current level with strict comparisons means
    // equal priority never preempts; among equals the tick wins, then the lowest line number.
    uint32_t best = 0, best_priority = execution_level();
    // Pending ticks are a difference of counts, not a bit: with 5 boundaries crossed and 3
    // delivered, two ticks are still owed.
    if(boundaries_crossed() > ex.ticks_delivered && ex.system_priority[kSysTick] < best_priority) {
        best = kSysTick;
        best_priority = ex.system_priority[kSysTick];
    }
    const uint32_t lines = lines_may_be_pending() ? CPU_IRQ_COUNT : 0;
    for(uint32_t i = 0; i < lines; i++) {
        const Irq& irq = ex.irq[i];
        if(irq.enabled && irq.pending && irq.priority < best_priority) {
            best = i + 16;
            best_priority = irq.priority;
        }
    }
    return best;
}

}  // namespace

void charge_running() {
    const ExceptionState& ex = core_state().exceptions;
    runtime_charge(ex.active.empty() ? kernel::current_runtime_counter() : &core_state().exceptions.runtime);
}

uint32_t execution_level() {
    const CoreState& c = core_state();
    uint32_t level = c.exceptions.active.empty() ? kThreadLevel : c.exceptions.active.back().priority;
    // BASEPRI carries the priority in the upper six of its eight bits: 0x50 is 80, and 80 >> 2
    // gives level 20, so priorities 0 to 19 still get in. Zero means no mask. The minimum keeps
    // BASEPRI from loosening the level of an active handler.
    if(c.cpu.basepri != 0) level = std::min(level, c.cpu.basepri >> (8 - 6));
    return level;
}

bool interrupt_allowed(uint32_t priority) { return core_state().cpu.primask == 0 && priority < execution_level(); }

// One fiber serves all first-level exceptions. It loops instead of returning: after switching back
// it stays parked in context_switch, and the next take_exception() resumes it there with a new
// request already stored.
[[noreturn]] void isr_context_main(void*) {
    CoreState& c = core_state();
    for(;;) {
        handle_exception(c.exceptions.request);
        Context* back = c.exceptions.interrupted;
        c.exceptions.interrupted = nullptr;
        c.cpu.running = back;
        context_switch(&c.world.isr, back);
    }
}

void take_exception(uint32_t exception) {
    CoreState& c = core_state();
    if(!c.exceptions.active.empty() || c.cpu.running == &c.world.isr) {
        handle_exception(exception);  // nested: already on the interrupt stack
        return;
    }
    // The request and the interrupted context must be stored before the switch, as the interrupt
    // fiber reads both. The switch returns here once the handler has finished.
    c.exceptions.request = exception;
    c.exceptions.interrupted = c.cpu.running;
    c.cpu.running = &c.world.isr;
    context_switch(c.exceptions.interrupted, &c.world.isr);
}

// The choice is made afresh after each handler, which may have raised lines, changed masks or
// halted the CPU. The tick or pending bit is consumed before entry, so a line raised again inside
// its own handler runs once more instead of being lost.
void take_interrupts() {
    ExceptionState& ex = core_state().exceptions;
    for(;;) {
        uint32_t exception = next_exception();
        if(exception == 0) return;
        if(exception == kSysTick) {
            ex.ticks_delivered++;
        } else {
            ex.irq[exception - 16].pending = false;
        }
        take_exception(exception);
    }
}

// Ignores PRIMASK, BASEPRI and priorities, unlike next_exception(): even a masked interrupt ends
// the idle wait and makes cpu_wfi() return.
bool any_pending_interrupt() {
    const ExceptionState& ex = core_state().exceptions;
    if(boundaries_crossed() > ex.ticks_delivered) return true;
    if(!lines_may_be_pending()) return false;
    for(const Irq& irq : ex.irq) {
        if(irq.enabled && irq.pending) return true;
    }
    return false;
}

}  // namespace sim::core

namespace sim {

// Only marks the line; the handler runs at a later poll() that the masks permit. Both flags are
// needed, since the scan is skipped while maybe_pending is false.
void raise_irq(uint32_t irq) {
    if(irq >= CPU_IRQ_COUNT) return;
    core::ExceptionState& ex = core::core_state().exceptions;
    ex.irq[irq].pending = true;
    ex.maybe_pending = true;
}

}  // namespace sim

using namespace sim::core;

extern "C" {

uint32_t cpu_get_ipsr(void) { return core_state().cpu.ipsr; }
uint32_t cpu_get_primask(void) { return core_state().cpu.primask; }
void cpu_irq_disable(void) { core_state().cpu.primask = 1; }
void cpu_irq_enable(void) {
    core_state().cpu.primask = 0;
    poll();
}
uint32_t cpu_get_basepri(void) { return core_state().cpu.basepri; }
void cpu_set_basepri(uint32_t value) {
    uint32_t old = core_state().cpu.basepri;
    core_state().cpu.basepri = value & 0xFFu;
    // Going from 0x20 to 0x40 admits more priorities and polls; going from 0 to 0x40 starts
    // masking and does not.
    if(value == 0 || (old != 0 && value > old)) poll();  // lowering the mask lets pending work in
}
void cpu_dsb(void) {}
void cpu_isb(void) {}

void cpu_set_vector_table(const CpuVector* table) { core_state().exceptions.vectors = table; }

void cpu_nvic_enable_irq(uint32_t irq) {
    if(irq < CPU_IRQ_COUNT) core_state().exceptions.irq[irq].enabled = true;
    // A line that became pending while disabled can be taken here, before the call returns.
    poll();
}
void cpu_nvic_disable_irq(uint32_t irq) {
    if(irq < CPU_IRQ_COUNT) core_state().exceptions.irq[irq].enabled = false;
}
bool cpu_nvic_is_enabled(uint32_t irq) { return irq < CPU_IRQ_COUNT && core_state().exceptions.irq[irq].enabled; }
void cpu_nvic_set_priority(uint32_t irq, uint32_t priority) {
    // Priorities are stored unshifted, unlike BASEPRI: 20 here matches a BASEPRI of 80. Only the
    // low six bits are kept, so 64 becomes 0, the most urgent.
    if(irq < CPU_IRQ_COUNT) core_state().exceptions.irq[irq].priority = static_cast<uint8_t>(priority & 63u);
}
uint32_t cpu_nvic_get_priority(uint32_t irq) {
    return irq < CPU_IRQ_COUNT ? core_state().exceptions.irq[irq].priority : 0;
}
void cpu_nvic_set_pending(uint32_t irq) {
    sim::raise_irq(irq);
    // If the line is enabled and the masks allow it, its handler has already run when this
    // returns.
    poll();
}
void cpu_nvic_clear_pending(uint32_t irq) {
    // maybe_pending may stay set; the next scan that finds nothing pending clears it.
    if(irq < CPU_IRQ_COUNT) core_state().exceptions.irq[irq].pending = false;
}
void cpu_set_system_priority(uint32_t exception_number, uint32_t priority) {
    if(exception_number < 16) {
        core_state().exceptions.system_priority[exception_number] = static_cast<uint8_t>(priority & 63u);
    }
}
void cpu_enable_fault_exceptions(void) {}

uint32_t cpu_get_cfsr(void) { return core_state().exceptions.cfsr; }
uint32_t cpu_get_mmfar(void) { return core_state().exceptions.mmfar; }
uint32_t cpu_get_bfar(void) { return core_state().exceptions.bfar; }

}  // extern "C"
