/**
 * @file kite_event_flag.cpp
 * Set and clear run inside a kite critical section, so that the kernel call and
 * the link notification are not split by another notifier. Where nothing may
 * block (kite_kernel_call.h) they take the kernel's deferred interrupt-side calls.
 */
#include "kite_event_flag.h"

#include <stdlib.h>

#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_kernel.h"
#include "kite_kernel_call.h"
#include "rtos/rtos.h"

/** Bits 24 and above belong to the kernel. */
#define KITE_EVENT_FLAG_INVALID_BITS 0xFF000000u

// The kernel's control block sits inside the object, so one malloc covers both and no separate
// handle has to be stored.
struct KiteEventFlag {
    StaticEventGroup_t container;
    // Has one slot for an In subscriber and one for an Out subscriber. Set notifies In; clear and
    // a satisfied wait notify Out.
    KiteEventLoopLink event_loop_link;
};

// The cast holds because a statically created event group uses the address of its buffer as its
// handle; alloc checks exactly that.
static EventGroupHandle_t kite_event_flag_handle(KiteEventFlag* flag) { return (EventGroupHandle_t)&flag->container; }

KiteEventFlag* kite_event_flag_alloc(void) {
    kite_check(cpu_get_ipsr() == 0);
    KiteEventFlag* flag = (KiteEventFlag*)malloc(sizeof(KiteEventFlag));
    kite_check(xEventGroupCreateStatic(&flag->container) == kite_event_flag_handle(flag));
    return flag;
}

void kite_event_flag_free(KiteEventFlag* flag) {
    kite_check(flag);
    kite_check(cpu_get_ipsr() == 0);
    // A subscribed item still points at this object, so the owning loop must unsubscribe before
    // the memory goes away.
    kite_check(flag->event_loop_link.item_in == NULL && flag->event_loop_link.item_out == NULL);
    // Must precede free(), since the kernel still walks the group's list of blocked tasks here to
    // release them.
    vEventGroupDelete(kite_event_flag_handle(flag));
    free(flag);
}

uint32_t kite_event_flag_set(KiteEventFlag* flag, uint32_t flags) {
    kite_check(flag);
    // Also keeps bit values distinct from the error results, which have bit 31 set: 0x800000
    // passes, 0x1000000 stops here.
    kite_check((flags & KITE_EVENT_FLAG_INVALID_BITS) == 0);

    uint32_t result;
    KiteKernelCall call;
    kite_kernel_call_open_no_wait(&call);
    KITE_CRITICAL_SECTION {
        if(call.from_isr) {
            // Applied later by the kernel's timer service thread.
            result = xEventGroupSetBitsFromISR(kite_event_flag_handle(flag), flags, &call.woken) == pdPASS
                         ? flags
                         : KiteFlagErrorResource;
        } else {
            // The returned bits can lack some of `flags`, because a waiter released by this call
            // may already have cleared them.
            result = xEventGroupSetBits(kite_event_flag_handle(flag), flags);
        }
        if(result != KiteFlagErrorResource && (result & flags) != 0) {
            // Reached only if a requested bit is still set. Setting 0x4 for a waiter that consumes
            // it yields 0, so In is not signalled.
            kite_event_loop_link_notify(&flag->event_loop_link, KiteEventLoopEventIn);
        }
    }
    kite_kernel_call_end(&call);
    return result;
}

// With `flags` 0 this changes nothing and signals nothing, which makes it a plain read of the
// bits.
uint32_t kite_event_flag_clear(KiteEventFlag* flag, uint32_t flags) {
    kite_check(flag);
    kite_check((flags & KITE_EVENT_FLAG_INVALID_BITS) == 0);

    uint32_t before;
    KiteKernelCall call;
    kite_kernel_call_open_no_wait(&call);
    KITE_CRITICAL_SECTION {
        if(call.from_isr) {
            // Read first, because the deferred clear reports only whether it was queued, not the
            // bits.
            before = xEventGroupGetBitsFromISR(kite_event_flag_handle(flag));
            if(xEventGroupClearBitsFromISR(kite_event_flag_handle(flag), flags) != pdPASS) {
                before = KiteFlagErrorResource;
            }
        } else {
            before = xEventGroupClearBits(kite_event_flag_handle(flag), flags);
        }
        if(before != KiteFlagErrorResource && (before & flags) != 0) {
            // Clearing bits that were not set is no change: before 0x1 with `flags` 0x2 gives 0
            // and no Out.
            kite_event_loop_link_notify(&flag->event_loop_link, KiteEventLoopEventOut);
        }
    }
    return before;
}

uint32_t kite_event_flag_wait(KiteEventFlag* flag, uint32_t flags, uint32_t options, KiteWait timeout) {
    kite_check(flag);
    KiteKernelCall call;
    // The refusal is held back until the argument checks have run, so invalid flags stop here even
    // when the wait itself is refused.
    KiteStatus refused = kite_kernel_call_open(&call, timeout);
    kite_check(call.context != KiteKernelContextInterrupt);
    // A wait for no bit at all could never end.
    kite_check(flags != 0 && (flags & KITE_EVENT_FLAG_INVALID_BITS) == 0);
    if(refused != KiteStatusOk) return KiteFlagErrorParameter;

    const bool wait_all = (options & KiteFlagWaitAll) != 0;
    const bool clear = (options & KiteFlagNoClear) == 0;
    uint32_t bits = xEventGroupWaitBits(kite_event_flag_handle(flag), flags, clear ? pdTRUE : pdFALSE,
                                        wait_all ? pdTRUE : pdFALSE, timeout);

    // The kernel returns the current bits on timeout too, so the condition is tested again. With
    // bits 0x1 and `flags` 0x3, waiting for any succeeds and waiting for all fails.
    const bool satisfied = wait_all ? (bits & flags) == flags : (bits & flags) != 0;
    if(!satisfied) return timeout != 0 ? KiteFlagErrorTimeout : KiteFlagErrorResource;

    kite_event_loop_link_notify(&flag->event_loop_link, KiteEventLoopEventOut);
    return bits;
}
