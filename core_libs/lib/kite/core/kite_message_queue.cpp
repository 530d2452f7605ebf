/**
 * @file kite_message_queue.cpp
 * One block: kernel queue, link, then the message storage. Operations take the
 * kernel's interrupt-side paths wherever nothing may block (kite_kernel_call.h).
 */
#include "kite_message_queue.h"

#include <stdlib.h>

#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_kernel.h"
#include "kite_kernel_call.h"
#include "rtos/rtos.h"

// Wraps a statically created kernel queue whose handle is the address of `container`, worked out
// by a cast and not stored. Put and get share one path: open a KiteKernelCall, run the
// interrupt-side or thread-side queue call it selects, then close it with the outcome, the link
// and the event to report. Reset has no such call record and notifies the link itself. The
// contract at the end gives an event loop the link and the current level, which comes from the
// same count and space functions that callers use.
struct KiteMessageQueue {
    StaticQueue_t container;
    KiteEventLoopLink event_loop_link;
    uint8_t buffer[];
};

static QueueHandle_t kite_message_queue_handle(KiteMessageQueue* queue) { return (QueueHandle_t)&queue->container; }

KiteMessageQueue* kite_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    kite_check(!kite_kernel_is_irq_or_masked());
    kite_check(msg_count > 0 && msg_size > 0);
    size_t storage = (size_t)msg_count * msg_size;
    // Dividing back detects a wrapped product: with a 32-bit size_t, 65536 messages of 65537 bytes
    // wrap to 65536, and 65536 / 65536 is 1, not 65537. The second half keeps the header plus
    // storage from wrapping in malloc. The non-zero check above must come first, as it also guards
    // this division.
    kite_check(storage / msg_count == msg_size && storage <= SIZE_MAX - sizeof(KiteMessageQueue));

    KiteMessageQueue* queue = (KiteMessageQueue*)malloc(sizeof(KiteMessageQueue) + storage);
    QueueHandle_t handle = xQueueCreateStatic(msg_count, msg_size, queue->buffer, &queue->container);
    kite_check(handle == kite_message_queue_handle(queue));
    return queue;
}

void kite_message_queue_free(KiteMessageQueue* queue) {
    kite_check(queue);
    kite_check(cpu_get_ipsr() == 0);
    // A link that is still hooked would leave the event loop pointing into freed memory.
    kite_check(queue->event_loop_link.item_in == NULL && queue->event_loop_link.item_out == NULL);
    // The kernel does not release memory it was handed for a static queue, so the block is still
    // ours to free afterwards.
    vQueueDelete(kite_message_queue_handle(queue));
    free(queue);
}

KiteStatus kite_message_queue_put(KiteMessageQueue* queue, const void* msg, KiteWait timeout) {
    kite_check(queue);
    if(msg == NULL) return KiteStatusErrorParameter;
    KiteKernelCall call;
    // A non-zero wait with interrupts masked is refused here, before the queue is touched; the
    // interrupt-side send below takes no timeout at all.
    KiteStatus refused = kite_kernel_call_open(&call, timeout);
    if(refused != KiteStatusOk) return refused;
    BaseType_t sent = call.from_isr ? xQueueSendFromISR(kite_message_queue_handle(queue), msg, &call.woken)
                                    : xQueueSend(kite_message_queue_handle(queue), msg, timeout);
    // A failed send becomes ErrorResource for timeout 0 and ErrorTimeout otherwise; only a
    // successful one reports In.
    return kite_kernel_call_close(&call, sent == pdPASS, timeout, &queue->event_loop_link, KiteEventLoopEventIn);
}

KiteStatus kite_message_queue_get(KiteMessageQueue* queue, void* msg, KiteWait timeout) {
    kite_check(queue);
    if(msg == NULL) return KiteStatusErrorParameter;
    KiteKernelCall call;
    KiteStatus refused = kite_kernel_call_open(&call, timeout);
    if(refused != KiteStatusOk) return refused;
    BaseType_t received = call.from_isr ? xQueueReceiveFromISR(kite_message_queue_handle(queue), msg, &call.woken)
                                        : xQueueReceive(kite_message_queue_handle(queue), msg, timeout);
    // Removing a message frees a slot, so the event is Out, the one a waiting writer's loop
    // watches.
    return kite_kernel_call_close(&call, received == pdPASS, timeout, &queue->event_loop_link, KiteEventLoopEventOut);
}

uint32_t kite_message_queue_get_count(KiteMessageQueue* queue) {
    kite_check(queue);
    if(kite_kernel_is_irq_or_masked()) return (uint32_t)uxQueueMessagesWaitingFromISR(kite_message_queue_handle(queue));
    return (uint32_t)uxQueueMessagesWaiting(kite_message_queue_handle(queue));
}

uint32_t kite_message_queue_get_space(KiteMessageQueue* queue) {
    kite_check(queue);
    QueueHandle_t handle = kite_message_queue_handle(queue);
    if(kite_kernel_is_irq_or_masked()) {
        // Length and count must be read as one pair.
        UBaseType_t mask = ulPortRaiseBASEPRI();
        uint32_t space = (uint32_t)(uxQueueGetQueueLength(handle) - uxQueueMessagesWaitingFromISR(handle));
        vPortSetBASEPRI(mask);
        return space;
    }
    return (uint32_t)uxQueueSpacesAvailable(handle);
}

KiteStatus kite_message_queue_reset(KiteMessageQueue* queue) {
    kite_check(queue);
    if(kite_kernel_is_irq_or_masked()) return KiteStatusErrorISR;
    xQueueReset(kite_message_queue_handle(queue));
    // The earlier count is not looked at, so Out is reported even if the queue was already empty.
    kite_event_loop_link_notify(&queue->event_loop_link, KiteEventLoopEventOut);
    return KiteStatusOk;
}

static KiteEventLoopLink* kite_message_queue_get_link(KiteEventLoopObject* object) {
    kite_assert(object);
    return &((KiteMessageQueue*)object)->event_loop_link;
}

static bool kite_message_queue_get_level(KiteEventLoopObject* object, KiteEventLoopEvent event) {
    kite_assert(object);
    KiteMessageQueue* queue = (KiteMessageQueue*)object;
    // Both levels can hold at once: one message in a two-slot queue gives count 1 and space 1.
    if(event == KiteEventLoopEventIn) return kite_message_queue_get_count(queue) > 0;
    if(event == KiteEventLoopEventOut) return kite_message_queue_get_space(queue) > 0;
    kite_crash("Event loop event neither In nor Out");
}

// A const object at namespace scope is local to its file in C++; the extern declaration in the
// header is what makes this one visible elsewhere.
const KiteEventLoopContract kite_message_queue_event_loop_contract = {
    .get_link = kite_message_queue_get_link,
    .get_level = kite_message_queue_get_level,
};
