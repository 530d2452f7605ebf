/**
 * @file kite_kernel.h
 * Thin wrappers of the kernel: scheduler lock, tick, delays, and the kite
 * critical section that works in threads, in interrupts and before the
 * scheduler runs.
 */
#pragma once

#include "kite_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Where a caller runs, as far as the kernel is concerned. */
typedef enum {
    KiteKernelContextThread,    /**< a thread (or the reset stack before the scheduler runs): may block */
    KiteKernelContextMasked,    /**< a thread with interrupts masked once the scheduler runs: must not block */
    KiteKernelContextInterrupt, /**< an interrupt handler: must not block */
} KiteKernelContext;

KiteKernelContext kite_kernel_get_context(void);
/** True in an interrupt handler, or in a thread with interrupts masked once the scheduler has started:
 * wherever only the kernel's interrupt-side calls are safe. */
bool kite_kernel_is_irq_or_masked(void);

bool kite_kernel_is_running(void);
/** Suspends the scheduler: 0 if it was running (now locked), 1 if already locked, -1 if not started. */
int32_t kite_kernel_lock(void);
/** 1 suspends (returns 1); 0 resumes (returns 0, or -1 if then not running); other values -1. */
int32_t kite_kernel_restore_lock(int32_t lock);
uint32_t kite_kernel_get_tick_frequency(void);

/** Kernel tick count (1 tick = 1 ms). */
uint32_t kite_get_tick(void);
uint32_t kite_ms_to_ticks(uint32_t ms);
/** Kernel delay; 0 yields. Forbidden in interrupts, with interrupts masked and in the idle task. */
void kite_delay_tick(uint32_t ticks);
/** Sleeps at least `ms` full milliseconds (spins in interrupts, masked sections and before the scheduler). */
void kite_delay_ms(uint32_t ms);
/** Spins on the cycle counter. */
void kite_delay_us(uint32_t us);

typedef struct {
    uint32_t isrm; /**< saved interrupt mask level */
    bool from_isr;
    bool kernel_running;
} __KiteCriticalInfo;

__KiteCriticalInfo __kite_critical_enter(void);
void __kite_critical_exit(__KiteCriticalInfo info);

/** Runs the following block inside a kite critical section. */
#define KITE_CRITICAL_SECTION                                                                                   \
    for(__KiteCriticalInfo __kite_cs = __kite_critical_enter(), *__kite_once = &__kite_cs; __kite_once != NULL; \
        __kite_critical_exit(__kite_cs), __kite_once = NULL)

#ifdef __cplusplus
}
#endif
