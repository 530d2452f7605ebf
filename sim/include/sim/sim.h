/**
 * @file sim.h
 * The simulated chip, as seen from the host side of the process: the harness
 * that powers the chip on, runs it in virtual or real time, and lets hardware
 * models schedule events, raise interrupts and serve memory-mapped registers.
 *
 * One simulated chip exists per process. Everything here is called from the
 * host thread that runs the simulation, except post_from_host_thread().
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sim {

enum class ClockMode {
    /** Time stands still while code runs and jumps to the next deadline when the CPU idles. */
    Virtual,
    /** Ticks follow the host's monotonic clock. */
    RealTime,
};

struct Options {
    ClockMode clock = ClockMode::Virtual;
    /** RAM given to the firmware heap. */
    size_t heap_bytes = 16u * 1024u * 1024u;
    /** Simulated time one polled register or cycle-counter read costs in virtual time. */
    uint64_t spin_step_ns = 1000;
};

/** Sets the chip up (memory, clocks). Must be called once, before power_on(). */
void init(const Options& options = Options());
const Options& options();

/** Arranges for `reset_entry` to run on the reset stack when the chip is first run. */
void power_on(void (*reset_entry)(void));

enum class RunResult {
    Done,      /**< the predicate became true */
    TimeLimit, /**< simulated time reached the limit */
    Halted,    /**< the CPU halted (crash) */
};

/**
 * Runs the chip until `done` returns true, the CPU halts, or simulated time
 * reaches `limit_ns` (absolute). `done` is checked whenever the CPU idles and at
 * every tick boundary, in the host context (no firmware code may be called).
 */
RunResult run_until(const std::function<bool()>& done, uint64_t limit_ns);
/** Runs for `duration_ns` of simulated time (or until the CPU halts). */
RunResult run_for(uint64_t duration_ns);
constexpr uint64_t kForever = UINT64_MAX;

bool is_halted();
/** Simulated time since power-on. */
uint64_t now_ns();

/* ---- For hardware models ------------------------------------------------ */

using EventId = uint64_t;
/** Runs `fn` at simulated time `at_ns` (not before), in hardware context: it may
 * change model state and raise interrupts, never call firmware code. Events at
 * equal times run in the order they were scheduled. */
EventId schedule_at(uint64_t at_ns, std::function<void()> fn);
EventId schedule_in(uint64_t delay_ns, std::function<void()> fn);
void cancel(EventId id);
/** Thread-safe: runs `fn` in hardware context as soon as possible (real-time inputs). */
void post_from_host_thread(std::function<void()> fn);
/** Runs `fn` each time the world loop gets the chip back (the CPU went idle, or a tick boundary
 * passed): the place to hand output on to other host threads in batches, off the firmware's path. */
void on_idle(std::function<void()> fn);

/** Makes interrupt line `irq` pending (exception number irq + 16). */
void raise_irq(uint32_t irq);

class MmioDevice {
public:
    virtual ~MmioDevice() = default;
    virtual uint32_t read32(uint32_t offset) = 0;
    virtual void write32(uint32_t offset, uint32_t value) = 0;
};
/** Serves chip_read32/chip_write32 for [base, base + size). */
void map_mmio(uint32_t base, uint32_t size, MmioDevice* device);

/** Host pointer of a firmware RAM address (DMA). Firmware RAM lies below 4 GiB. */
void* ram_pointer(uint32_t address);

/* ---- Debug state -------------------------------------------------------- */
void set_debugger_attached(bool attached);

}  // namespace sim
