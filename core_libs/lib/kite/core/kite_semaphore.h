/**
 * @file kite_semaphore.h
 * KiteSemaphore: a kernel binary or counting semaphore in one heap block,
 * watchable by an event loop (In: count > 0, Out: room to release).
 */
#pragma once

#include "kite_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KiteSemaphore KiteSemaphore;

/** `max_count` >= 1 and >= `initial_count`; max 1 gives a binary semaphore. Not from interrupts. */
KiteSemaphore* kite_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
/** Not from interrupts; the semaphore must not be watched by an event loop. */
void kite_semaphore_free(KiteSemaphore* sem);
/** Ok, or on failure ErrorTimeout (thread, timeout non-zero) or ErrorResource.
 * In an interrupt or with interrupts masked only with timeout 0 (else ErrorParameter). */
KiteStatus kite_semaphore_acquire(KiteSemaphore* sem, KiteWait timeout);
/** Ok, or ErrorResource when already at the maximum. Interrupt-safe. */
KiteStatus kite_semaphore_release(KiteSemaphore* sem);
/** Interrupt-safe. */
uint32_t kite_semaphore_get_count(KiteSemaphore* sem);
/** Maximum minus count. Interrupt-safe. */
uint32_t kite_semaphore_get_space(KiteSemaphore* sem);

extern const KiteEventLoopContract kite_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif
