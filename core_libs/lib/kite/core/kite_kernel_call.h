/**
 * @file kite_kernel_call.h
 * One operation of a blocking primitive on its kernel object, made the same way
 * by all five (mutex, semaphore, event flag, message queue, stream buffer):
 *
 *     KiteKernelCall call;
 *     KiteStatus refused = kite_kernel_call_open(&call, timeout);
 *     if(refused != KiteStatusOk) return refused;
 *     BaseType_t passed = call.from_isr ? xQueueSendFromISR(handle, msg, &call.woken)
 *                                       : xQueueSend(handle, msg, timeout);
 *     return kite_kernel_call_close(&call, passed == pdPASS, timeout, &link, KiteEventLoopEventIn);
 *
 * Open decides the context: in an interrupt, or in a thread with interrupts
 * masked once the scheduler runs, nothing may block, so the kernel's
 * interrupt-side call is used and a wait is refused with ErrorParameter. Close
 * notifies the object's event-loop link after a success and requests the
 * context switch the kernel asked for. Safe in every context.
 */
#pragma once

#include "kite_base.h"
#include "kite_kernel.h"
#include "rtos/rtos.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    KiteKernelContext context;
    bool from_isr;    /**< the caller must use the kernel's interrupt-side call */
    BaseType_t woken; /**< set by that call when it woke a thread of higher priority */
} KiteKernelCall;

/** Ok to go on; ErrorParameter when `timeout` is a wait and the context must not block. */
KiteStatus kite_kernel_call_open(KiteKernelCall* call, KiteWait timeout);
/** Opens a call whose wait is dropped where nothing may block (stream buffers ignore it there). */
void kite_kernel_call_open_no_wait(KiteKernelCall* call);
/** After the kernel call: from an interrupt, requests the switch to a thread it woke. */
void kite_kernel_call_end(KiteKernelCall* call);
/** After the kernel call: on success notifies `link` (may be NULL) of `event`; from an interrupt
 * requests the switch to a woken thread. Ok, or on failure ErrorTimeout after a wait, else ErrorResource. */
KiteStatus kite_kernel_call_close(KiteKernelCall* call, bool passed, KiteWait timeout, KiteEventLoopLink* link,
                                  KiteEventLoopEvent event);

#ifdef __cplusplus
}
#endif
