/**
 * @file kite_hal_interrupt.h
 * The interrupt dispatcher: five slots with their own vectors, priorities,
 * and the CPU time spent in handlers; interrupt names for crash reports.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KiteHalInterruptIdTimer0 = 0,
    KiteHalInterruptIdTimer1 = 1,
    KiteHalInterruptIdTimer2 = 2,
    KiteHalInterruptIdTimer3 = 3,
    KiteHalInterruptIdQEI = 4,
    KiteHalInterruptIdMax = 5,
} KiteHalInterruptId;

/** Hardware priority = 10 - value (0 is the most urgent of 64 levels). */
typedef enum {
    KiteHalInterruptPriorityLowest = -3,
    KiteHalInterruptPriorityLower = -2,
    KiteHalInterruptPriorityLow = -1,
    KiteHalInterruptPriorityNormal = 0,
    KiteHalInterruptPriorityHigh = 1,
    KiteHalInterruptPriorityHigher = 2,
    KiteHalInterruptPriorityHighest = 3,
    KiteHalInterruptPriorityKamiSama = 6,
} KiteHalInterruptPriority;

typedef void (*KiteHalInterruptISR)(void* context);

void kite_hal_interrupt_init(void);
/** A non-null `isr` fills an empty slot and enables its line; null empties the slot. */
void kite_hal_interrupt_set_isr_ex(KiteHalInterruptId id, KiteHalInterruptPriority priority, KiteHalInterruptISR isr,
                                   void* context);
void kite_hal_interrupt_set_isr(KiteHalInterruptId id, KiteHalInterruptISR isr, void* context);
/** CPU cycles spent in dispatched handlers and the tick handler (wrapping). */
uint32_t kite_hal_interrupt_get_time_in_isr_total(void);
/** Name of an exception for crash reports, or null. */
const char* kite_hal_interrupt_get_name(uint32_t exception_number);

/** Adds `cycles` to the interrupt time (vectors owned by other drivers account through this). */
void kite_hal_interrupt_account(uint32_t cycles);

#ifdef __cplusplus
}
#endif
