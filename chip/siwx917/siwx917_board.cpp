/**
 * @file siwx917_board.cpp
 * The chip's answers to the core layer: the DWT cycle counter (run-time
 * statistics, delays) and the halt after a fatal error. SysTick runs from the
 * core clock once the clock driver has switched it to the PLL.
 *
 * Locking: none; single register accesses.
 */
#include "cm4f.h"

extern "C" {

uint32_t cm4f_board_systick_hz(void) { return CPU_CORE_CLOCK_HZ; }

void cm4f_board_init(void) {}

void cpu_cycle_counter_init(void) {
    CM4F_DEMCR |= CM4F_DEMCR_TRCENA;
    CM4F_DWT_CYCCNT = 0;
    CM4F_DWT_CTRL |= 1u;
}

uint32_t cpu_cycle_counter(void) { return CM4F_DWT_CYCCNT; }

uint32_t cpu_runtime_counter(void) { return CM4F_DWT_CYCCNT; }

void cpu_halt(bool debugger_attached) {
    __asm volatile("cpsid i" ::: "memory");
    if(debugger_attached) __asm volatile("bkpt #0");
    for(;;) {
        __asm volatile("wfi");
    }
}

}  // extern "C"
