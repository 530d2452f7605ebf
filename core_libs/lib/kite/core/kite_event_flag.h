/**
 * @file kite_event_flag.h
 * KiteEventFlag: a kernel event group of 24 usable bits (0 to 23) in one heap
 * block. Results with bit 31 set are the KiteFlagError values.
 */
#pragma once

#include "kite_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KiteEventFlag KiteEventFlag;

/** Not from interrupts. */
KiteEventFlag* kite_event_flag_alloc(void);
/** Not from interrupts; the flag must not be watched by an event loop. */
void kite_event_flag_free(KiteEventFlag* flag);
/** In a thread the bits after setting; in an interrupt or with interrupts masked `flags` itself (applied later by the
 * kernel's timer service) or KiteFlagErrorResource when it could not be deferred. */
uint32_t kite_event_flag_set(KiteEventFlag* flag, uint32_t flags);
/** The bits before clearing (in an interrupt read before the deferred clear), or KiteFlagErrorResource. */
uint32_t kite_event_flag_clear(KiteEventFlag* flag, uint32_t flags);
/** Waits for all (KiteFlagWaitAll) or any of `flags`; returns the bits when the wait ended, before
 * clearing the awaited ones (unless KiteFlagNoClear). KiteFlagErrorTimeout when a non-zero timeout
 * expired, KiteFlagErrorResource when timeout 0 found the condition false. Not from interrupts; with
 * interrupts masked only with timeout 0 (else KiteFlagErrorParameter). */
uint32_t kite_event_flag_wait(KiteEventFlag* flag, uint32_t flags, uint32_t options, KiteWait timeout);

#ifdef __cplusplus
}
#endif
