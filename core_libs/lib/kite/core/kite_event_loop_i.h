/**
 * @file kite_event_loop_i.h
 * Inside of the event loop, shared by its source files (loop and subscriptions,
 * timers). Not for users of the loop.
 */
#pragma once

#include "kite_event_loop.h"
#include "kite_event_loop_list.h"
#include "kite_event_loop_tree.h"
#include "kite_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Notification slot of the owning thread that carries the loop flags. */
#define KITE_EVENT_LOOP_NOTIFY_INDEX 2

/** One subscription. */
struct KiteEventLoopItem {
    KiteEventLoop* owner; /**< null once removed while its callback runs */
    KiteEventLoopEvent event;
    KiteEventLoopObject* object;
    KiteEventLoopContract contract;
    KiteEventLoopEventCallback callback;
    void* callback_context;
    KiteEventLoopListNode waiting; /**< links in the owner's waiting list */
};

struct KiteEventLoopTimer {
    KiteEventLoop* owner;
    KiteEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;           /**< interval of the last start request */
    KiteEventLoopListNode list_node;  /**< links in the timer list (while active) */
    KiteEventLoopListNode queue_node; /**< links in the request queue (while a request is pending) */
    KiteEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

typedef struct KiteEventLoopPendingNode {
    struct KiteEventLoopPendingNode* next;
    KiteEventLoopPendingCallback callback;
    void* context;
} KiteEventLoopPendingNode;

/** FIFO of deferred callbacks; appended under a critical section by any thread, drained by the owner. */
typedef struct {
    KiteEventLoopPendingNode* front;
    KiteEventLoopPendingNode* back;
} KiteEventLoopPendingQueue;

typedef struct {
    uint32_t interval;
    uint32_t prev_time;
    KiteEventLoopTickCallback callback;
    void* callback_context;
} KiteEventLoopTick;

typedef struct {
    uint32_t events; /**< changed only inside critical sections */
    KiteEventLoopCustomEventCallback callback;
    void* context;
} KiteEventLoopCustom;

struct KiteEventLoop {
    KiteThreadId thread_id;
    volatile KiteEventLoopState state;
    KiteEventLoopItem* volatile current_item;
    KiteEventLoopTree tree;
    KiteEventLoopList waiting_list;
    KiteEventLoopList timer_list;
    KiteEventLoopList timer_queue;
    KiteEventLoopPendingQueue pending_queue;
    KiteEventLoopTick tick;
    KiteEventLoopCustom custom;
};

/** Stops the system unless called by the loop's owning thread (outside interrupts). */
void kite_event_loop_check_owner(const KiteEventLoop* loop);
/** Raises `flags` on the loop's thread; `from_isr` picks the interrupt-safe kernel call. */
void kite_event_loop_raise(KiteEventLoop* loop, uint32_t flags, bool from_isr);

/** `interval` minus the ticks elapsed since `start`, or 0 once that much has elapsed. */
static inline uint32_t kite_event_loop_remaining(uint32_t start, uint32_t interval, uint32_t now) {
    uint32_t elapsed = now - start;
    return elapsed >= interval ? 0 : interval - elapsed;
}

/* Timers (kite_event_loop_timer.cpp), called by the loop on its owning thread. */

/** Applies every queued request, oldest first. */
void kite_event_loop_timers_apply_requests(KiteEventLoop* loop);
/** Ticks until the first active timer expires; KiteWaitForever when none is active. */
uint32_t kite_event_loop_timers_wait_time(KiteEventLoop* loop);
/** Fires the first active timer if it has expired; true when one fired. */
bool kite_event_loop_timers_fire_one(KiteEventLoop* loop);

#ifdef __cplusplus
}
#endif
