/**
 * @file kite_semaphore.cpp
 * The kernel's semaphores are queues without item storage, so the queue
 * length and space calls give the maximum and the room left.
 */
#include "kite_semaphore.h"

#include <stdlib.h>

#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_kernel.h"
#include "kite_kernel_call.h"
#include "rtos/rtos.h"

// The kernel object lies inside the block, so one malloc and one free cover everything.
struct KiteSemaphore {
    StaticSemaphore_t container;
    KiteEventLoopLink event_loop_link;
};

// With static creation the kernel's handle is the address of the container, so it need not be
// stored; alloc checks that this holds.
static SemaphoreHandle_t kite_semaphore_handle(KiteSemaphore* sem) { return (SemaphoreHandle_t)&sem->container; }

KiteSemaphore* kite_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    kite_check(cpu_get_ipsr() == 0);
    kite_check(max_count >= 1 && initial_count <= max_count);
    KiteSemaphore* sem = (KiteSemaphore*)malloc(sizeof(KiteSemaphore));
    SemaphoreHandle_t handle;
    if(max_count == 1) {
        handle = xSemaphoreCreateBinaryStatic(&sem->container);
        kite_check(handle == kite_semaphore_handle(sem));
        // The kernel creates a binary semaphore empty, so an initial count of 1 needs a give. The
        // counting variant takes its initial count directly.
        if(initial_count != 0) kite_check(xSemaphoreGive(handle) == pdPASS);
    } else {
        handle = xSemaphoreCreateCountingStatic(max_count, initial_count, &sem->container);
        kite_check(handle == kite_semaphore_handle(sem));
    }
    return sem;
}

void kite_semaphore_free(KiteSemaphore* sem) {
    kite_check(sem);
    kite_check(cpu_get_ipsr() == 0);
    // The link is part of the block freed below, so no event loop may still be attached at either
    // end.
    kite_check(sem->event_loop_link.item_in == NULL && sem->event_loop_link.item_out == NULL);
    vSemaphoreDelete(kite_semaphore_handle(sem));
    free(sem);
}

KiteStatus kite_semaphore_acquire(KiteSemaphore* sem, KiteWait timeout) {
    kite_check(sem);
    KiteKernelCall call;
    // A refusal, such as a non-zero timeout with interrupts masked, returns before the semaphore
    // is touched.
    KiteStatus refused = kite_kernel_call_open(&call, timeout);
    if(refused != KiteStatusOk) return refused;
    BaseType_t taken = call.from_isr ? xSemaphoreTakeFromISR(kite_semaphore_handle(sem), &call.woken)
                                     : xSemaphoreTake(kite_semaphore_handle(sem), timeout);
    // A successful take makes room, hence Out. Close also gets the timeout, which decides between
    // ErrorTimeout and ErrorResource on failure.
    return kite_kernel_call_close(&call, taken == pdPASS, timeout, &sem->event_loop_link, KiteEventLoopEventOut);
}

// Release never waits: at the maximum the give fails at once, and the 0 handed to close makes that
// ErrorResource. Success raises the count, hence In.
KiteStatus kite_semaphore_release(KiteSemaphore* sem) {
    kite_check(sem);
    KiteKernelCall call;
    kite_kernel_call_open_no_wait(&call);
    BaseType_t given = call.from_isr ? xSemaphoreGiveFromISR(kite_semaphore_handle(sem), &call.woken)
                                     : xSemaphoreGive(kite_semaphore_handle(sem));
    return kite_kernel_call_close(&call, given == pdPASS, 0, &sem->event_loop_link, KiteEventLoopEventIn);
}

uint32_t kite_semaphore_get_count(KiteSemaphore* sem) {
    kite_check(sem);
    if(kite_kernel_is_irq_or_masked()) return (uint32_t)uxSemaphoreGetCountFromISR(kite_semaphore_handle(sem));
    return (uint32_t)uxSemaphoreGetCount(kite_semaphore_handle(sem));
}

uint32_t kite_semaphore_get_space(KiteSemaphore* sem) {
    kite_check(sem);
    SemaphoreHandle_t handle = kite_semaphore_handle(sem);
    if(kite_kernel_is_irq_or_masked()) {
        // Length and count must be read as one pair.
        UBaseType_t mask = ulPortRaiseBASEPRI();
        uint32_t space = (uint32_t)(uxQueueGetQueueLength(handle) - uxSemaphoreGetCountFromISR(handle));
        // Restoring the saved mask, rather than clearing it, keeps interrupts masked for a caller
        // that had masked them already.
        vPortSetBASEPRI(mask);
        return space;
    }
    return (uint32_t)uxQueueSpacesAvailable(handle);
}

static KiteEventLoopLink* kite_semaphore_get_link(KiteEventLoopObject* object) {
    kite_assert(object);
    return &((KiteSemaphore*)object)->event_loop_link;
}

// Reports the present state, not past events. Both levels can be true together: with maximum 2 and
// count 1 there is a unit to take and room for another.
static bool kite_semaphore_get_level(KiteEventLoopObject* object, KiteEventLoopEvent event) {
    kite_assert(object);
    KiteSemaphore* sem = (KiteSemaphore*)object;
    if(event == KiteEventLoopEventIn) return kite_semaphore_get_count(sem) > 0;
    if(event == KiteEventLoopEventOut) return kite_semaphore_get_space(sem) > 0;
    kite_crash("Event loop event neither In nor Out");
}

// Both functions cast the object to KiteSemaphore without a type check, so this contract must be
// paired with semaphores only.
const KiteEventLoopContract kite_semaphore_event_loop_contract = {
    .get_link = kite_semaphore_get_link,
    .get_level = kite_semaphore_get_level,
};
