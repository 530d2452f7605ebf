/**
 * @file kite_hal_cortex.h
 * The core's cycle counter as time base: microsecond spin delays and polled
 * time-outs. Durations must stay within one counter period.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A polled time-out: `value` cycles counted from `start`. */
typedef struct {
    uint32_t start;
    uint32_t value;
} KiteHalCortexTimer;

/** Starts the cycle counter from 0 (the debug trace block is needed for it on the chip). */
void kite_hal_cortex_init_early(void);
/** Core cycles per microsecond. */
uint32_t kite_hal_cortex_instructions_per_microsecond(void);
/** Spins for `us` microseconds; `us` must be below UINT32_MAX / cycles-per-microsecond (kite_check). */
void kite_hal_cortex_delay_us(uint32_t us);
/** A timer expiring `timeout_us` from now; same range as kite_hal_cortex_delay_us. */
KiteHalCortexTimer kite_hal_cortex_timer_get(uint32_t timeout_us);
/** True once `timer.value` cycles have passed since `timer.start`; correct across a counter wrap. */
bool kite_hal_cortex_timer_is_expired(KiteHalCortexTimer timer);

#ifdef __cplusplus
}
#endif
