/**
 * @file sim_cpu.cpp
 * The simulated Cortex-M4F core: interrupt masking and priorities, exception
 * entry on a separate interrupt stack, the tick, time in both clock modes,
 * hardware events, the world loop that runs the chip, and register routing.
 */
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include "chip/chip_memory.h"
#include "chip/chip_mmio.h"
#include "cpu/cpu.h"
#include "sim/sim.h"
#include "sim_internal.h"

namespace sim::core {
namespace {

// Runs the firmware in fibers against a world loop, all on one host thread. run_until calls the
// idle hooks, lets idle time pass and switches into the CPU's context, which comes back through
// yield_to_world at a tick boundary, at the time limit, to sleep or when halted. While firmware
// runs, poll is where posted inputs, due events, interrupts and task switches take effect;
// register accesses and unmasking go through it. The parts share the one State behind s().
// power_on must come before run_until, and calls init itself if nothing has.
constexpr uint64_t kNsPerTick = 1000000;  // 1 kHz kernel tick
constexpr uint32_t kThreadLevel = 256;    // execution priority in thread mode
constexpr uint32_t kSysTick = 15;
constexpr uint32_t kPendSv = 14;
constexpr uint32_t kBusFault = 5;
constexpr size_t kResetStackBytes = 1u << 20;
constexpr size_t kIsrStackBytes = 1u << 20;

// A line can be pending while disabled: raise_irq sets the flag regardless, and the interrupt
// waits for cpu_nvic_enable_irq.
struct Irq {
    bool enabled = false;
    bool pending = false;
    uint8_t priority = 0;
};

// One entry per handler now running, innermost last. The priority is copied at entry, so
// re-programming a line does not change the level of its running handler.
struct Active {
    uint32_t exception;
    uint32_t priority;
};

struct Mmio {
    uint32_t base;
    uint32_t size;
    MmioDevice* device;
};

struct State {
    Options options;
    bool initialised = false;
    CpuState cpu;

    // Contexts.
    Context world;
    Context reset;
    Context isr;
    Context* cpu_ctx = nullptr;  // where the CPU resumes when the world lets it run
    bool entered = false;
    bool idle = false;  // the CPU waits for an interrupt with nothing pending
    void (*reset_entry)() = nullptr;
    void* reset_stack = nullptr;
    void* isr_stack = nullptr;

    // Exceptions.
    Irq irq[CPU_IRQ_COUNT];
    uint8_t system_priority[16] = {};
    std::vector<Active> active;
    const CpuVector* vectors = nullptr;
    // Passed from take_exception to isr_context_main across the context switch, together with
    // interrupted. Nested exceptions are plain calls and leave both alone.
    uint32_t isr_request = 0;
    Context* interrupted = nullptr;
    // Tick boundaries already accounted for, one by one through SysTick or in bulk by idle_wait.
    // SysTick has no pending flag: it is pending while boundaries_crossed() exceeds this.
    uint64_t ticks_delivered = 0;
    uint32_t cfsr = 0, mmfar = 0, bfar = 0;
    bool debugger = false;

    // Time.
    uint64_t virtual_ns = 0;
    uint64_t host_boot_ns = 0;
    // Real time: how far simulated time trails the host's clock. A wake-up comes late by the
    // host's scheduling delay; the chip then resumes at the deadline it slept for (so a UART's
    // 16-character FIFO is served as on the chip) and catches up whenever it idles.
    uint64_t lag_ns = 0;
    uint64_t run_limit_ns = kForever;
    uint64_t world_checked_tick = 0;

    // Hardware events.
    uint64_t next_event_id = 1;
    // Keyed by (time, id): begin() is the earliest event, and because ids grow, events due at the
    // same time run in the order they were scheduled.
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> events;
    // Time by id, from which cancel rebuilds the key of the queue above.
    std::unordered_map<uint64_t, uint64_t> event_time;

    // Inputs from other host threads (real time).
    std::mutex inbox_mutex;
    std::condition_variable inbox_cv;
    std::vector<std::function<void()>> inbox;
    // Lets drain_inbox, called on every poll in the CPU, return without locking the mutex when
    // nothing was posted.
    std::atomic<bool> inbox_flag{false};
    std::vector<std::function<void()>> idle_hooks;

    // Run-time accounting.
    uint64_t runtime_cycles = 0;  // everything charged so far
    uint64_t host_cpu_mark_ns = 0;
    uint32_t isr_runtime = 0;

    std::vector<Mmio> mmio;
    uintptr_t heap_start = 0;
    size_t heap_size = 0;
};

State& s() {
    static State* state = new State;  // lives for the process: fibers may still reference it at exit
    return *state;
}

uint64_t host_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Multiplies before dividing so that short times keep their cycles. With a core clock of 80 MHz,
// 30 ns is 30 * 80 / 1000 = 2 cycles, the fraction dropped.
uint64_t ns_to_cycles(uint64_t ns) { return ns * (CPU_CORE_CLOCK_HZ / 1000000u) / 1000u; }

bool in_cpu() { return s().cpu.running != nullptr; }

// A lower number is more urgent. A nonzero basepri can only tighten the level set by the innermost
// handler. It holds the priority in its upper six bits: 0xA0 >> 2 is 40, which in thread mode lets
// in priorities 0 to 39.
uint32_t execution_level() {
    const State& st = s();
    uint32_t level = st.active.empty() ? kThreadLevel : st.active.back().priority;
    if(st.cpu.basepri != 0) level = std::min(level, st.cpu.basepri >> (8 - 6));
    return level;
}

/* ---- Time ---- */

uint64_t boundaries_crossed() { return time_now() / kNsPerTick; }

void run_due_events() {
    State& st = s();
    // One time reading serves the whole loop: an event that a callback schedules at or before it
    // still runs in this call, a later one waits for the next.
    const uint64_t now = time_now();
    while(!st.events.empty() && st.events.begin()->first.first <= now) {
        // Removed from both tables before it runs, so the callback may schedule or cancel events,
        // its own id included.
        auto node = st.events.extract(st.events.begin());
        st.event_time.erase(node.key().second);
        node.mapped()();
    }
}

void drain_inbox() {
    State& st = s();
    if(!st.inbox_flag.load(std::memory_order_acquire)) return;
    std::vector<std::function<void()>> items;
    {
        // The batch is swapped out under the lock and run without it, so a posted function may
        // itself post. With the flag cleared under the same mutex, a concurrent post is either in
        // this batch or sets the flag again.
        std::lock_guard<std::mutex> lock(st.inbox_mutex);
        items.swap(st.inbox);
        st.inbox_flag.store(false, std::memory_order_release);
    }
    for(auto& fn : items) fn();
}

/* ---- Exceptions ---- */

void charge_to(uint32_t* counter) { runtime_charge(counter); }

/* Runs one exception's handler on the interrupt stack (we are already on it). */
void handle_exception(uint32_t exception) {
    State& st = s();
    uint32_t priority = exception >= 16 ? st.irq[exception - 16].priority : st.system_priority[exception];
    // Time up to this point belongs to whatever was interrupted: the current task at the outermost
    // entry, the handlers' shared counter when nested. The charge at the end then bills the
    // handler.
    uint32_t* outer = st.active.empty() ? kernel::current_runtime_counter() : &st.isr_runtime;
    charge_to(outer);
    st.active.push_back({exception, priority});
    const uint32_t saved_ipsr = st.cpu.ipsr;
    st.cpu.ipsr = exception;
    CpuVector handler = st.vectors != nullptr ? st.vectors[exception] : nullptr;
    // Without a handler a tick goes straight to the kernel once the scheduler has started, another
    // exception below 16 aborts, and a device interrupt is dropped.
    if(handler != nullptr) {
        handler();
    } else if(exception == kSysTick) {
        if(kernel::scheduler_started()) kernel::tick_handler();
    } else if(exception < 16) {
        std::fprintf(stderr, "sim: unhandled fault exception %u (no vector table)\n", exception);
        std::abort();
    }
    st.cpu.ipsr = saved_ipsr;
    st.active.pop_back();
    charge_to(&st.isr_runtime);
}

// Body of the interrupt stack. It hands control back by switching, since a context's entry must
// not return; the next outermost exception resumes it after context_switch and the loop picks up
// the new request.
[[noreturn]] void isr_context_main(void*) {
    State& st = s();
    for(;;) {
        handle_exception(st.isr_request);
        Context* back = st.interrupted;
        st.interrupted = nullptr;
        st.cpu.running = back;
        context_switch(&st.isr, back);
    }
}

// Returns when the handler has finished. From a task or the reset stack this is a switch to the
// interrupt stack and back; inside a handler it must be a direct call, because switching the
// interrupt context to itself does nothing.
void take_exception(uint32_t exception) {
    State& st = s();
    if(!st.active.empty() || st.cpu.running == &st.isr) {
        handle_exception(exception);  // nested: already on the interrupt stack
        return;
    }
    st.isr_request = exception;
    st.interrupted = st.cpu.running;
    st.cpu.running = &st.isr;
    context_switch(st.interrupted, &st.isr);
}

/* The most urgent exception the current mask allows, or 0. */
uint32_t next_exception() {
    State& st = s();
    if(st.cpu.primask != 0 || st.cpu.halted) return 0;
    const uint32_t level = execution_level();
    uint32_t best = 0, best_priority = level;
    if(boundaries_crossed() > st.ticks_delivered && st.system_priority[kSysTick] < best_priority) {
        best = kSysTick;
        best_priority = st.system_priority[kSysTick];
    }
    for(uint32_t i = 0; i < CPU_IRQ_COUNT; i++) {
        const Irq& irq = st.irq[i];
        if(irq.enabled && irq.pending && irq.priority < best_priority) {
            best = i + 16;
            best_priority = irq.priority;
        }
    }
    return best;
}

void take_interrupts() {
    State& st = s();
    for(;;) {
        uint32_t exception = next_exception();
        if(exception == 0) return;
        if(exception == kSysTick) {
            // Counts a single boundary per SysTick: after three missed boundaries the loop runs
            // the handler three times, so the kernel loses no tick.
            st.ticks_delivered++;
        } else {
            // Cleared before the handler runs, so a raise during the handler is kept and runs it
            // again.
            st.irq[exception - 16].pending = false;
        }
        take_exception(exception);
    }
}

// Unlike next_exception, this ignores primask, basepri and priorities: a masked interrupt still
// ends the sleep in cpu_wfi.
bool any_pending_interrupt() {
    State& st = s();
    if(boundaries_crossed() > st.ticks_delivered) return true;
    for(const Irq& irq : st.irq) {
        if(irq.enabled && irq.pending) return true;
    }
    return false;
}

void yield_to_world() {
    State& st = s();
    Context* self = st.cpu.running;
    // run_until resumes exactly this context, be it a task's, the reset stack's or the interrupt
    // stack's. running stays null while the world has control, so in_cpu() is false and poll does
    // nothing there.
    st.cpu_ctx = self;
    st.cpu.running = nullptr;
    charge_to(st.active.empty() ? kernel::current_runtime_counter() : &st.isr_runtime);
    context_switch(self, &st.world);
    st.cpu.running = self;
}

[[noreturn]] void reset_context_main(void*) {
    s().reset_entry();
    std::fprintf(stderr, "sim: main() returned; the CPU halts\n");
    cpu_halt(false);
}

uint64_t next_deadline() {
    State& st = s();
    uint64_t next = kForever;
    if(!st.events.empty()) next = st.events.begin()->first.first;
    if(kernel::scheduler_started()) {
        uint64_t wake = kernel::next_wake_tick();
        if(wake != UINT64_MAX) {
            // Kernel ticks lag the tick boundaries by those delivered before the scheduler counted them.
            uint64_t offset = st.ticks_delivered - kernel::processed_ticks();
            // With 12 ticks delivered, 10 of them processed by the kernel, and a wake at kernel
            // tick 50, the deadline is (50 + 2) * 1 ms = 52 ms.
            next = std::min(next, (wake + offset) * kNsPerTick);
        }
    }
    return next;
}

/* The CPU idles: let time pass until the next deadline or an outside input. */
void idle_wait(uint64_t limit) {
    State& st = s();
    uint64_t now = time_now();
    uint64_t until = std::min(next_deadline(), limit);
    // Something raised from the host side while the CPU slept is taken now, not at the next deadline.
    if(any_pending_interrupt()) until = now;
    if(st.options.clock == ClockMode::Virtual) {
        // until is kForever only with neither a deadline nor a limit. The clock then stands still,
        // by which run_until recognises that nothing more can happen.
        if(until > now && until != kForever) {
            runtime_charge_idle(until - now, kernel::idle_runtime_counter());
            st.virtual_ns = until;
        }
    } else {
        if(st.lag_ns > 0 && until > now) {
            // Behind the host's clock: jump towards it (no further than the deadline) without sleeping.
            const uint64_t host = now + st.lag_ns;
            // With now at 10 ms, a lag of 3 ms and a deadline at 12 ms, the target is min(12, 13)
            // = 12 and the lag shrinks to 1 ms, which makes time_now() read 12 without a sleep.
            const uint64_t target = std::min(until, host);
            st.lag_ns = host - target;
            runtime_charge_idle(target - now, kernel::idle_runtime_counter());
            now = target;
        }
        const bool sleeps = until != kForever && until > now;
        {
            std::unique_lock<std::mutex> lock(st.inbox_mutex);
            // Checked under the mutex that post_from_host_thread holds while setting it, so a post
            // cannot slip in between this check and the wait.
            if(!st.inbox_flag.load()) {
                auto arrived = [&] { return st.inbox_flag.load(); };
                if(until == kForever) {
                    st.inbox_cv.wait(lock, arrived);
                } else if(sleeps) {
                    st.inbox_cv.wait_for(lock, std::chrono::nanoseconds(until - now), arrived);
                }
            }
        }
        uint64_t after = time_now();
        if(sleeps && after > until) {
            // Waking at 20.4 ms for a deadline at 20 ms adds 0.4 ms of lag, and time_now() reads
            // about 20 again. An early wake by the inbox adds none.
            st.lag_ns += after - until;  // woke late: resume at the deadline
            after = until;
        }
        if(after > now) runtime_charge_idle(after - now, kernel::idle_runtime_counter());
    }
    // Tickless idle: the ticks that passed are stepped at once.
    uint64_t crossed = boundaries_crossed();
    if(crossed > st.ticks_delivered) {
        uint64_t n = crossed - st.ticks_delivered;
        // Marked as delivered before stepping, so the same ticks do not arrive again as SysTick
        // exceptions.
        st.ticks_delivered = crossed;
        if(kernel::scheduler_started()) kernel::step_ticks(n);
    }
    // Time has moved, so inputs and due events run here, in the world's context. Interrupts they
    // raise are taken only after run_until resumes the CPU.
    drain_inbox();
    run_due_events();
}

// Ranges are tried in mapping order, so where two overlap the one mapped first answers.
Mmio* find_mmio(uint32_t address) {
    for(Mmio& m : s().mmio) {
        if(address >= m.base && address - m.base < m.size) return &m;
    }
    return nullptr;
}

void bus_fault(uint32_t address) {
    State& st = s();
    st.cfsr |= CPU_CFSR_PRECISERR | CPU_CFSR_BFARVALID;
    st.bfar = address;
    if(st.vectors == nullptr || st.vectors[kBusFault] == nullptr) {
        std::fprintf(stderr, "sim: bus fault at 0x%08x (no handler)\n", address);
        std::abort();
    }
    // Bypasses next_exception: the fault is taken at once, whatever primask, basepri and the
    // priorities say.
    take_exception(kBusFault);
}

}  // namespace

CpuState& cpu() { return s().cpu; }

uint64_t time_now() {
    State& st = s();
    if(st.options.clock == ClockMode::Virtual) return st.virtual_ns;
    // Nanoseconds since init, less the lag: raising lag_ns sets simulated time back, lowering it
    // moves time forward.
    return host_ns(CLOCK_MONOTONIC) - st.host_boot_ns - st.lag_ns;
}

// Virtual time does not pass by itself while firmware runs. Register reads and cycle counter reads
// add this step, so a loop that waits on them sees time advance.
void time_spin_step() {
    State& st = s();
    if(st.options.clock == ClockMode::Virtual) st.virtual_ns += st.options.spin_step_ns;
}

bool interrupt_allowed(uint32_t priority) { return s().cpu.primask == 0 && priority < execution_level(); }

void poll() {
    State& st = s();
    if(!in_cpu() || st.cpu.halted) return;
    // The order follows cause and effect: inputs and events may raise lines, handlers may request
    // a task switch, and the switch comes after both.
    drain_inbox();
    run_due_events();
    take_interrupts();
    // PendSV is done as a direct task switch instead of a handler run. It waits until no handler
    // is active and the mask admits level 15, and it is held back on the reset stack.
    if(st.cpu.pendsv && st.active.empty() && st.cpu.primask == 0 && execution_level() > 15 &&
       kernel::scheduler_started() && !kernel::scheduler_suspended() && st.cpu.running != &st.reset) {
        // Cleared before the switch, or the context resumed by it would find the request still set
        // at its next poll.
        st.cpu.pendsv = false;
        kernel::switch_context();
    }
    // Let the world look at the chip at every tick boundary and at its time limit.
    uint64_t now = time_now();
    // With tick 7 checked last, the first poll at 8 ms or later yields; run_until renews the mark
    // before it re-enters the CPU.
    if(now >= st.run_limit_ns || now / kNsPerTick > st.world_checked_tick) yield_to_world();
}

// Moves the mark with each charge, so no slice is billed twice. With a null counter the time still
// enters the total.
void runtime_charge(uint32_t* counter) {
    State& st = s();
    uint64_t now = host_ns(CLOCK_THREAD_CPUTIME_ID);
    uint64_t cycles = ns_to_cycles(now - st.host_cpu_mark_ns);
    st.host_cpu_mark_ns = now;
    st.runtime_cycles += cycles;
    if(counter != nullptr) *counter += static_cast<uint32_t>(cycles);
}

void runtime_charge_idle(uint64_t ns, uint32_t* idle_counter) {
    State& st = s();
    // Idle time is simulated, not used on the host's CPU, so host_cpu_mark_ns stays as it is.
    uint64_t cycles = ns_to_cycles(ns);
    st.runtime_cycles += cycles;
    if(idle_counter != nullptr) *idle_counter += static_cast<uint32_t>(cycles);
}

// Adds the slice not yet charged without moving the mark, so reading the total does not take time
// from whoever is charged next. The result wraps at 32 bits.
uint32_t runtime_total() {
    State& st = s();
    uint64_t live = ns_to_cycles(host_ns(CLOCK_THREAD_CPUTIME_ID) - st.host_cpu_mark_ns);
    return static_cast<uint32_t>(st.runtime_cycles + live);
}

}  // namespace sim::core

/* ======================================================================== */
/* Harness                                                                  */
/* ======================================================================== */

namespace sim {
using namespace sim::core;

void init(const Options& options) {
    State& st = s();
    if(st.initialised) {
        std::fprintf(stderr, "sim: one simulated chip per process (init called twice)\n");
        std::abort();
    }
    st.initialised = true;
    st.options = options;
    st.host_boot_ns = host_ns(CLOCK_MONOTONIC);
    st.host_cpu_mark_ns = host_ns(CLOCK_THREAD_CPUTIME_ID);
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
    st.heap_start = reinterpret_cast<uintptr_t>(heap);
    st.heap_size = options.heap_bytes;
    // Lower numbers are more urgent, so 15 places the tick and PendSV behind device lines left at
    // their initial priority 0.
    st.system_priority[kSysTick] = 15;
    st.system_priority[kPendSv] = 15;
}

const Options& options() { return s().options; }

// Only prepares the two contexts. The firmware starts at the first switch in run_until, the
// interrupt context at the first exception.
void power_on(void (*reset_entry)(void)) {
    State& st = s();
    if(!st.initialised) init(Options());
    st.reset_entry = reset_entry;
    st.reset_stack = std::calloc(1, kResetStackBytes);
    st.isr_stack = std::calloc(1, kIsrStackBytes);
    context_make(&st.reset, st.reset_stack, kResetStackBytes, reset_context_main, nullptr);
    context_make(&st.isr, st.isr_stack, kIsrStackBytes, isr_context_main, nullptr);
    st.cpu_ctx = &st.reset;
}

// limit_ns is an absolute simulated time; run_for turns a duration into one. An empty done runs to
// the limit or a halt.
RunResult run_until(const std::function<bool()>& done, uint64_t limit_ns) {
    State& st = s();
    if(st.cpu_ctx == nullptr) {
        std::fprintf(stderr, "sim: run before power_on\n");
        std::abort();
    }
    st.run_limit_ns = limit_ns;
    for(;;) {
        for(const auto& fn : st.idle_hooks) fn();
        // The order decides the result: a halt outranks done, and done outranks the limit, so a
        // condition met exactly at the limit is reported as Done.
        if(st.cpu.halted) return RunResult::Halted;
        if(done && done()) return RunResult::Done;
        uint64_t now = time_now();
        if(now >= limit_ns) return RunResult::TimeLimit;
        if(st.idle) {
            idle_wait(limit_ns);
            if(st.options.clock == ClockMode::Virtual && time_now() == now && next_deadline() == kForever &&
               !any_pending_interrupt()) {
                // Nothing will ever happen again: no deadline, no event, no input.
                if(limit_ns == kForever) return RunResult::TimeLimit;
                st.virtual_ns = limit_ns;
                continue;
            }
            // Hardware events that neither raised an interrupt nor woke a task leave the CPU asleep:
            // no need to switch into it (a UART moves a byte per event).
            if(!any_pending_interrupt() && !st.cpu.pendsv && !kernel::has_ready_task()) continue;
            st.idle = false;
        }
        st.world_checked_tick = time_now() / kNsPerTick;
        Context* resume = st.cpu_ctx;
        st.cpu.running = resume;
        st.entered = true;
        context_switch(&st.world, resume);
        st.cpu.running = nullptr;
    }
}

RunResult run_for(uint64_t duration_ns) { return run_until(nullptr, time_now() + duration_ns); }

bool is_halted() { return s().cpu.halted; }
uint64_t now_ns() { return time_now(); }

// A time already past is accepted, and the event runs at the next run_due_events. Ids start at 1.
EventId schedule_at(uint64_t at_ns, std::function<void()> fn) {
    State& st = s();
    EventId id = st.next_event_id++;
    st.events.emplace(std::make_pair(at_ns, id), std::move(fn));
    st.event_time.emplace(id, at_ns);
    return id;
}

EventId schedule_in(uint64_t delay_ns, std::function<void()> fn) {
    return schedule_at(time_now() + delay_ns, std::move(fn));
}

void cancel(EventId id) {
    State& st = s();
    auto it = st.event_time.find(id);
    // An event that has run, is running or was cancelled has no entry any more, so cancelling it
    // does nothing.
    if(it == st.event_time.end()) return;
    st.events.erase(std::make_pair(it->second, id));
    st.event_time.erase(it);
}

// For other host threads: fn is queued here and runs on the simulation's thread at its next
// drain_inbox. The notification ends a real-time sleep in idle_wait.
void post_from_host_thread(std::function<void()> fn) {
    State& st = s();
    {
        std::lock_guard<std::mutex> lock(st.inbox_mutex);
        st.inbox.push_back(std::move(fn));
        st.inbox_flag.store(true, std::memory_order_release);
    }
    st.inbox_cv.notify_all();
}

void on_idle(std::function<void()> fn) { s().idle_hooks.push_back(std::move(fn)); }

// Only marks the line; a later poll runs the handler once the line is enabled and unmasked.
// Raising it again before then still gives one run, and an unknown line is ignored.
void raise_irq(uint32_t irq) {
    if(irq < CPU_IRQ_COUNT) s().irq[irq].pending = true;
}

void map_mmio(uint32_t base, uint32_t size, MmioDevice* device) { s().mmio.push_back({base, size, device}); }

void* ram_pointer(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

void set_debugger_attached(bool attached) { s().debugger = attached; }

}  // namespace sim

/* ======================================================================== */
/* The core's interface to the firmware                                     */
/* ======================================================================== */

using namespace sim::core;

extern "C" {

uint32_t cpu_get_ipsr(void) { return s().cpu.ipsr; }
uint32_t cpu_get_primask(void) { return s().cpu.primask; }
void cpu_irq_disable(void) { s().cpu.primask = 1; }
void cpu_irq_enable(void) {
    s().cpu.primask = 0;
    // Interrupts held back by primask are taken here, before the caller goes on.
    poll();
}
uint32_t cpu_get_basepri(void) { return s().cpu.basepri; }
void cpu_set_basepri(uint32_t value) {
    uint32_t old = s().cpu.basepri;
    s().cpu.basepri = value & 0xFFu;
    // A larger nonzero value masks less: 0x40 to 0x80 polls, 0x80 to 0x40 does not, nor does going
    // from 0 to a nonzero mask.
    if(value == 0 || (old != 0 && value > old)) poll();  // lowering the mask lets pending work in
}
void cpu_dsb(void) {}
void cpu_isb(void) {}

void cpu_wfi(void) {
    State& st = s();
    if(!in_cpu()) return;
    poll();
    // Whatever is still pending after the poll is masked or held back. It ends the wait at once,
    // so the caller can unmask and handle it.
    if(st.cpu.halted || any_pending_interrupt() || st.cpu.pendsv) return;
    st.idle = true;
    yield_to_world();
    poll();
}

void cpu_cycle_counter_init(void) {}

uint32_t cpu_cycle_counter(void) {
    poll();
    uint64_t now = time_now();
    time_spin_step();
    // The time was read before the step, so this call's own step shows only in the next reading.
    // The count wraps at 32 bits.
    return static_cast<uint32_t>(ns_to_cycles(now));
}

uint32_t cpu_runtime_counter(void) { return runtime_total(); }

bool cpu_debugger_attached(void) { return s().debugger; }

void cpu_read_core_registers(uint32_t regs[12]) {
    // The host has no ARM register file: r1 to r11 read as zero.
    for(int i = 1; i < 12; i++) regs[i] = 0;
}

void cpu_halt(bool debugger_attached) {
    (void)debugger_attached;
    State& st = s();
    // primask and halted keep interrupts and poll's work out, and run_until reports Halted. The
    // endless yield below keeps this function from returning to its caller.
    st.cpu.primask = 1;
    st.cpu.halted = true;
    if(!in_cpu()) {
        std::fprintf(stderr, "sim: halt outside the simulated CPU\n");
        std::abort();
    }
    for(;;) yield_to_world();
}

void cpu_set_vector_table(const CpuVector* table) { s().vectors = table; }

void cpu_nvic_enable_irq(uint32_t irq) {
    if(irq < CPU_IRQ_COUNT) s().irq[irq].enabled = true;
    poll();
}
void cpu_nvic_disable_irq(uint32_t irq) {
    if(irq < CPU_IRQ_COUNT) s().irq[irq].enabled = false;
}
bool cpu_nvic_is_enabled(uint32_t irq) { return irq < CPU_IRQ_COUNT && s().irq[irq].enabled; }
void cpu_nvic_set_priority(uint32_t irq, uint32_t priority) {
    // Priorities have six bits: 63 is the least urgent, and 64 wraps to 0, the most urgent.
    if(irq < CPU_IRQ_COUNT) s().irq[irq].priority = static_cast<uint8_t>(priority & 63u);
}
uint32_t cpu_nvic_get_priority(uint32_t irq) { return irq < CPU_IRQ_COUNT ? s().irq[irq].priority : 0; }
void cpu_nvic_set_pending(uint32_t irq) {
    sim::raise_irq(irq);
    poll();
}
void cpu_nvic_clear_pending(uint32_t irq) {
    if(irq < CPU_IRQ_COUNT) s().irq[irq].pending = false;
}
void cpu_set_system_priority(uint32_t exception_number, uint32_t priority) {
    if(exception_number < 16) s().system_priority[exception_number] = static_cast<uint8_t>(priority & 63u);
}
void cpu_enable_fault_exceptions(void) {}

uint32_t cpu_get_cfsr(void) { return s().cfsr; }
uint32_t cpu_get_mmfar(void) { return s().mmfar; }
uint32_t cpu_get_bfar(void) { return s().bfar; }

uint32_t chip_read32(uint32_t address) {
    // Polling first brings the device up to date with events due by now and runs their handlers
    // before the read. A read then advances virtual time, a write does not.
    poll();
    time_spin_step();
    Mmio* m = find_mmio(address);
    if(m == nullptr) {
        bus_fault(address);
        return 0;
    }
    return m->device->read32(address - m->base);
}

void chip_write32(uint32_t address, uint32_t value) {
    poll();
    Mmio* m = find_mmio(address);
    if(m == nullptr) {
        bus_fault(address);
        return;
    }
    m->device->write32(address - m->base, value);
}

void chip_memory_heap_region(uintptr_t* start, size_t* size) {
    *start = s().heap_start;
    *size = s().heap_size;
}

}  // extern "C"
