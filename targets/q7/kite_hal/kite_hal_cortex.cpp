/**
 * @file kite_hal_cortex.cpp
 * Delays and time-outs on the 32-bit cycle counter. Elapsed time is always the
 * unsigned difference of two readings, which stays right across a wrap as long
 * as the duration fits in one period (23.8 s at 180 MHz).
 */
#include "kite_hal_cortex.h"

#include "cpu/cpu.h"
#include "kite_check.h"

static const uint32_t kCyclesPerMicrosecond = CPU_CORE_CLOCK_HZ / 1000000u;
static const uint32_t kMaxMicroseconds = UINT32_MAX / kCyclesPerMicrosecond;

void kite_hal_cortex_init_early(void) { cpu_cycle_counter_init(); }

uint32_t kite_hal_cortex_instructions_per_microsecond(void) { return kCyclesPerMicrosecond; }

void kite_hal_cortex_delay_us(uint32_t us) {
    kite_check(us < kMaxMicroseconds);
    const uint32_t start = cpu_cycle_counter();
    const uint32_t cycles = us * kCyclesPerMicrosecond;
    while(cpu_cycle_counter() - start < cycles) {}
}

KiteHalCortexTimer kite_hal_cortex_timer_get(uint32_t timeout_us) {
    kite_check(timeout_us < kMaxMicroseconds);
    KiteHalCortexTimer timer = {cpu_cycle_counter(), timeout_us * kCyclesPerMicrosecond};
    return timer;
}

bool kite_hal_cortex_timer_is_expired(KiteHalCortexTimer timer) {
    return cpu_cycle_counter() - timer.start >= timer.value;
}
