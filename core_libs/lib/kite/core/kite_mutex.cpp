/**
 * @file kite_mutex.cpp
 * The kernel mutex lives at the start of the object, so the object pointer is
 * also the kernel handle.
 */
#include "kite_mutex.h"

#include <stdlib.h>

#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_kernel_call.h"
#include "rtos/rtos.h"

// Adds status codes and event loop notification to the kernel's normal and recursive mutexes. The
// type chosen at allocation is stored because each later acquire and release must use the kernel
// call of the same kind. Both go through kite_mutex_call_open, which settles whether the context
// may proceed, and end in kite_kernel_call_close, which turns the kernel's answer into a status
// and reports Out for a successful acquire or In for a successful release.
struct KiteMutex {
    StaticSemaphore_t container;
    KiteEventLoopLink event_loop_link;
    KiteMutexType type;
};

static SemaphoreHandle_t kite_mutex_handle(KiteMutex* mutex) { return (SemaphoreHandle_t)&mutex->container; }

KiteMutex* kite_mutex_alloc(KiteMutexType type) {
    kite_check(cpu_get_ipsr() == 0);
    KiteMutex* mutex = (KiteMutex*)malloc(sizeof(KiteMutex));
    SemaphoreHandle_t handle;
    if(type == KiteMutexTypeNormal) {
        handle = xSemaphoreCreateMutexStatic(&mutex->container);
    } else if(type == KiteMutexTypeRecursive) {
        handle = xSemaphoreCreateRecursiveMutexStatic(&mutex->container);
    } else {
        // Any other value would leave `handle` unset, so it stops here.
        kite_crash(NULL);
    }
    kite_check(handle == kite_mutex_handle(mutex));
    mutex->type = type;
    return mutex;
}

void kite_mutex_free(KiteMutex* mutex) {
    kite_check(mutex);
    kite_check(cpu_get_ipsr() == 0);
    // A loop still hooked to the link would be left with a pointer into freed memory.
    kite_check(mutex->event_loop_link.item_in == NULL && mutex->event_loop_link.item_out == NULL);
    vSemaphoreDelete(kite_mutex_handle(mutex));
    free(mutex);
}

/* Mutexes have no interrupt-side calls: refused in interrupts; a masked thread may only try. */
static KiteStatus kite_mutex_call_open(KiteKernelCall* call, KiteWait timeout) {
    KiteStatus refused = kite_kernel_call_open(call, timeout);
    // Tested before `refused` is returned, so an interrupt gets ErrorISR even when its timeout is
    // non-zero and would otherwise give ErrorParameter.
    if(call->context == KiteKernelContextInterrupt) return KiteStatusErrorISR;
    // Acquire and release use thread-side kernel calls even with interrupts masked, so the record
    // must not claim the interrupt-side path.
    call->from_isr = false;
    return refused;
}

KiteStatus kite_mutex_acquire(KiteMutex* mutex, KiteWait timeout) {
    kite_check(mutex);
    KiteKernelCall call;
    KiteStatus refused = kite_mutex_call_open(&call, timeout);
    if(refused != KiteStatusOk) return refused;
    BaseType_t taken = mutex->type == KiteMutexTypeRecursive
                           ? xSemaphoreTakeRecursive(kite_mutex_handle(mutex), timeout)
                           : xSemaphoreTake(kite_mutex_handle(mutex), timeout);
    return kite_kernel_call_close(&call, taken == pdPASS, timeout, &mutex->event_loop_link, KiteEventLoopEventOut);
}

KiteStatus kite_mutex_release(KiteMutex* mutex) {
    kite_check(mutex);
    KiteKernelCall call;
    KiteStatus refused = kite_mutex_call_open(&call, 0);
    if(refused != KiteStatusOk) return refused;
    // The recursive give fails when the caller is not the holder; the normal give fails when
    // nobody holds the mutex.
    BaseType_t given = mutex->type == KiteMutexTypeRecursive ? xSemaphoreGiveRecursive(kite_mutex_handle(mutex))
                                                             : xSemaphoreGive(kite_mutex_handle(mutex));
    // The timeout of 0 makes a failed give come back as ErrorResource, not ErrorTimeout.
    return kite_kernel_call_close(&call, given == pdPASS, 0, &mutex->event_loop_link, KiteEventLoopEventIn);
}

// The answer can be out of date as soon as it is returned, unless the caller itself is the holder.
KiteThreadId kite_mutex_get_owner(KiteMutex* mutex) {
    kite_check(mutex);
    if(cpu_get_ipsr() != 0) return (KiteThreadId)xSemaphoreGetMutexHolderFromISR(kite_mutex_handle(mutex));
    return (KiteThreadId)xSemaphoreGetMutexHolder(kite_mutex_handle(mutex));
}
