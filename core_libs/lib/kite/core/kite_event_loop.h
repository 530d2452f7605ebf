/**
 * @file kite_event_loop.h
 * KiteEventLoop: the single-threaded dispatcher of a service thread. It waits
 * on watched objects (message queues, stream buffers, semaphores), timers, a
 * periodic tick, deferred callbacks and custom event bits at once, and calls
 * the registered callback for whatever became ready, one at a time, on the
 * thread that allocated the loop.
 *
 * All waiting happens on notification slot 2 of the owning thread, so a loop
 * owns no kernel object. Other threads and interrupts may only stop the loop,
 * set custom events, and operate the watched objects (which notify the loop
 * through kite_event_loop_link_notify()). Every other call belongs to the
 * owning thread; misuse stops the system.
 */
#pragma once

#include "kite_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KiteEventLoop KiteEventLoop;
typedef struct KiteEventLoopTimer KiteEventLoopTimer;

typedef struct KiteMessageQueue KiteMessageQueue;
typedef struct KiteStreamBuffer KiteStreamBuffer;
typedef struct KiteSemaphore KiteSemaphore;

/** Bits of notification slot 2 of the owning thread. */
typedef enum {
    KiteEventLoopFlagEvent = 1, /**< a subscription is waiting */
    KiteEventLoopFlagStop = 2,
    KiteEventLoopFlagTimer = 4,   /**< timer requests queued */
    KiteEventLoopFlagPending = 8, /**< deferred callbacks queued */
    KiteEventLoopFlagCustom = 16, /**< custom event bits set */
    KiteEventLoopFlagAll = 0x1F,
} KiteEventLoopFlag;

typedef enum {
    KiteEventLoopStateStopped = 0,
    KiteEventLoopStateRunning = 1,
} KiteEventLoopState;

/** Result of processing one subscription. */
typedef enum {
    KiteEventLoopProcessStatusComplete = 0,
    KiteEventLoopProcessStatusIncomplete = 1, /**< the level is still true: process it again later */
    KiteEventLoopProcessStatusFreeLater = 2,  /**< removed during its own callback: release it now */
} KiteEventLoopProcessStatus;

typedef enum {
    KiteEventLoopTimerTypeOnce = 0,
    KiteEventLoopTimerTypePeriodic = 1,
} KiteEventLoopTimerType;

typedef enum {
    KiteEventLoopTimerRequestNone = 0,
    KiteEventLoopTimerRequestStart = 1,
    KiteEventLoopTimerRequestStop = 2,
    KiteEventLoopTimerRequestFree = 3,
} KiteEventLoopTimerRequest;

typedef void (*KiteEventLoopEventCallback)(KiteEventLoopObject* object, void* context);
typedef void (*KiteEventLoopTimerCallback)(void* context);
typedef void (*KiteEventLoopTickCallback)(void* context);
typedef void (*KiteEventLoopPendingCallback)(void* context);
/** Receives every custom bit set since the previous call. */
typedef void (*KiteEventLoopCustomEventCallback)(uint32_t events, void* context);

/* ---- Loop ---------------------------------------------------------------- */

/** Binds a new loop to the calling thread and clears that thread's notification slot 2. */
KiteEventLoop* kite_event_loop_alloc(void);

/**
 * Owning thread, loop stopped. Applies queued timer requests, then requires that
 * no timer is active and no object is subscribed any more. Flags still pending
 * are logged at Debug level.
 */
void kite_event_loop_free(KiteEventLoop* loop);

/** Owning thread: dispatches until kite_event_loop_stop(). */
void kite_event_loop_run(KiteEventLoop* loop);

/** Any thread or interrupt: run() returns at its next wait. */
void kite_event_loop_stop(KiteEventLoop* loop);

/* ---- Subscriptions (owning thread only) ------------------------------------ */

/**
 * Watches `object` for `event`: exactly one of In or Out, optionally with
 * KiteEventLoopEventFlagEdge (one callback per signal burst instead of while the
 * level holds) and KiteEventLoopEventFlagOnce (unsubscribed on the first event).
 * An object may be subscribed to a loop once, and have one In and one Out
 * subscriber across all loops.
 */
void kite_event_loop_subscribe(KiteEventLoop* loop, KiteEventLoopObject* object, const KiteEventLoopContract* contract,
                               KiteEventLoopEvent event, KiteEventLoopEventCallback callback, void* context);
void kite_event_loop_subscribe_message_queue(KiteEventLoop* loop, KiteMessageQueue* queue, KiteEventLoopEvent event,
                                             KiteEventLoopEventCallback callback, void* context);
void kite_event_loop_subscribe_stream_buffer(KiteEventLoop* loop, KiteStreamBuffer* buffer, KiteEventLoopEvent event,
                                             KiteEventLoopEventCallback callback, void* context);
void kite_event_loop_subscribe_semaphore(KiteEventLoop* loop, KiteSemaphore* semaphore, KiteEventLoopEvent event,
                                         KiteEventLoopEventCallback callback, void* context);

/** `object` must be subscribed to this loop; allowed inside any callback, the object's own included. */
void kite_event_loop_unsubscribe(KiteEventLoop* loop, KiteEventLoopObject* object);
bool kite_event_loop_is_subscribed(KiteEventLoop* loop, KiteEventLoopObject* object);

/* ---- Custom events, tick, deferred callbacks --------------------------------- */

/** Owning thread; bits set before the callback existed are delivered now. */
void kite_event_loop_set_custom_event_callback(KiteEventLoop* loop, KiteEventLoopCustomEventCallback callback,
                                               void* context);
/** Any thread or interrupt: ORs `events` into the pending bits. */
void kite_event_loop_set_custom_event(KiteEventLoop* loop, uint32_t events);

/**
 * Owning thread: calls `callback` every `interval` ticks (at least 1) without
 * drift; a null callback turns the tick off. The phase starts now, and again
 * whenever the loop starts running.
 */
void kite_event_loop_tick_set(KiteEventLoop* loop, uint32_t interval, KiteEventLoopTickCallback callback,
                              void* context);

/** Any thread, not interrupts (it allocates): runs `callback` at the next iteration, in FIFO order. */
void kite_event_loop_pend_callback(KiteEventLoop* loop, KiteEventLoopPendingCallback callback, void* context);

/* ---- Timers (owning thread only) --------------------------------------------
 * Every call is a request that the loop applies at its next iteration; intervals
 * count from then. */

/** `type` is Once or Periodic; the timer starts inactive. */
KiteEventLoopTimer* kite_event_loop_timer_alloc(KiteEventLoop* loop, KiteEventLoopTimerCallback callback,
                                                KiteEventLoopTimerType type, void* context);
/** (Re)starts with `interval` ticks; a periodic timer needs an interval of at least 1. */
void kite_event_loop_timer_start(KiteEventLoopTimer* timer, uint32_t interval);
void kite_event_loop_timer_stop(KiteEventLoopTimer* timer);
/** Released when the loop applies the request; no call on the timer may follow. */
void kite_event_loop_timer_free(KiteEventLoopTimer* timer);
/** Active as of the last applied request. */
bool kite_event_loop_timer_is_running(KiteEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
