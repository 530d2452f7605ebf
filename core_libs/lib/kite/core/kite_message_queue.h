/**
 * @file kite_message_queue.h
 * KiteMessageQueue: a FIFO of fixed-size messages, copied in and out, in one
 * heap block with its storage; watchable by an event loop (In: a message
 * waits, Out: room for one).
 */
#pragma once

#include "kite_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KiteMessageQueue KiteMessageQueue;

/** Both dimensions non-zero. Not from interrupts nor with interrupts masked. */
KiteMessageQueue* kite_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
/** Not from interrupts; the queue must not be watched by an event loop. */
void kite_message_queue_free(KiteMessageQueue* queue);
/** Appends a copy of `msg`. Ok; ErrorParameter for a null `msg` or a non-zero timeout in an
 * interrupt (or with interrupts masked); ErrorResource when full without waiting; ErrorTimeout. */
KiteStatus kite_message_queue_put(KiteMessageQueue* queue, const void* msg, KiteWait timeout);
/** Copies the front message into `msg` and removes it; results as for put. */
KiteStatus kite_message_queue_get(KiteMessageQueue* queue, void* msg, KiteWait timeout);
/** Interrupt-safe. */
uint32_t kite_message_queue_get_count(KiteMessageQueue* queue);
/** Interrupt-safe. */
uint32_t kite_message_queue_get_space(KiteMessageQueue* queue);
/** Discards all messages: Ok, or ErrorISR in an interrupt or with interrupts masked. */
KiteStatus kite_message_queue_reset(KiteMessageQueue* queue);

extern const KiteEventLoopContract kite_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
