/**
 * @file kite_event_loop_timer.cpp
 * Timers of the event loop. Calls on a timer only queue a request; the loop
 * applies the queue at its next iteration, so a timer never changes under a
 * running callback and its interval counts from the iteration that applied it.
 * Active timers sit in a list sorted by remaining time, so each iteration looks
 * only at the front.
 */
#include <stdlib.h>

#include "kite_check.h"
#include "kite_event_loop_i.h"
#include "kite_kernel.h"

static KiteEventLoopTimer* timer_of_list_node(KiteEventLoopListNode* node) {
    return KITE_EVENT_LOOP_CONTAINER_OF(node, KiteEventLoopTimer, list_node);
}

static KiteEventLoopTimer* timer_of_queue_node(KiteEventLoopListNode* node) {
    return KITE_EVENT_LOOP_CONTAINER_OF(node, KiteEventLoopTimer, queue_node);
}

static uint32_t timer_remaining(const KiteEventLoopTimer* timer, uint32_t now) {
    return kite_event_loop_remaining(timer->start_time, timer->interval, now);
}

/** Sorted insertion from the back: among equal remaining times the newest goes last. */
static void timer_list_insert(KiteEventLoop* loop, KiteEventLoopTimer* timer) {
    KITE_CRITICAL_SECTION {
        uint32_t now = kite_get_tick();
        uint32_t remaining = timer_remaining(timer, now);
        KiteEventLoopListNode* position = loop->timer_list.back;
        while(position != NULL && timer_remaining(timer_of_list_node(position), now) > remaining) {
            position = position->prev;
        }
        kite_event_loop_list_insert_after(&loop->timer_list, position, &timer->list_node);
    }
}

static void timer_queue_request(KiteEventLoopTimer* timer, KiteEventLoopTimerRequest request) {
    kite_check(timer);
    KiteEventLoop* loop = timer->owner;
    kite_event_loop_check_owner(loop);
    kite_check(timer->request != KiteEventLoopTimerRequestFree);
    if(timer->request != KiteEventLoopTimerRequestNone) {
        kite_event_loop_list_remove(&loop->timer_queue, &timer->queue_node);
    }
    timer->request = request;
    kite_event_loop_list_push_back(&loop->timer_queue, &timer->queue_node);
    kite_event_loop_raise(loop, KiteEventLoopFlagTimer, false);
}

static void timer_apply(KiteEventLoop* loop, KiteEventLoopTimer* timer, uint32_t now) {
    if(timer->active) kite_event_loop_list_remove(&loop->timer_list, &timer->list_node);
    switch(timer->request) {
        case KiteEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = now;
            timer->request = KiteEventLoopTimerRequestNone;
            timer_list_insert(loop, timer);
            break;
        case KiteEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = KiteEventLoopTimerRequestNone;
            break;
        case KiteEventLoopTimerRequestFree: free(timer); break;
        default:
            /* A queued timer always carries a request. */
            kite_crash(KITE_CRASH_MESSAGE_ASSERT);
    }
}

KiteEventLoopTimer* kite_event_loop_timer_alloc(KiteEventLoop* loop, KiteEventLoopTimerCallback callback,
                                                KiteEventLoopTimerType type, void* context) {
    kite_check(loop);
    kite_event_loop_check_owner(loop);
    kite_check(callback);
    kite_check(type == KiteEventLoopTimerTypeOnce || type == KiteEventLoopTimerTypePeriodic);
    KiteEventLoopTimer* timer = (KiteEventLoopTimer*)malloc(sizeof(KiteEventLoopTimer));
    *timer = KiteEventLoopTimer{};
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == KiteEventLoopTimerTypePeriodic;
    return timer;
}

void kite_event_loop_timer_start(KiteEventLoopTimer* timer, uint32_t interval) {
    kite_check(timer);
    /* A periodic timer of interval 0 would fire on every iteration and starve the loop's wait. */
    kite_check(!timer->periodic || interval > 0);
    timer_queue_request(timer, KiteEventLoopTimerRequestStart);
    timer->next_interval = interval;
}

void kite_event_loop_timer_stop(KiteEventLoopTimer* timer) {
    timer_queue_request(timer, KiteEventLoopTimerRequestStop);
}

void kite_event_loop_timer_free(KiteEventLoopTimer* timer) {
    timer_queue_request(timer, KiteEventLoopTimerRequestFree);
}

bool kite_event_loop_timer_is_running(KiteEventLoopTimer* timer) {
    kite_check(timer);
    kite_event_loop_check_owner(timer->owner);
    return timer->active;
}

void kite_event_loop_timers_apply_requests(KiteEventLoop* loop) {
    uint32_t now = kite_get_tick();
    while(KiteEventLoopListNode* node = kite_event_loop_list_pop_front(&loop->timer_queue)) {
        timer_apply(loop, timer_of_queue_node(node), now);
    }
}

uint32_t kite_event_loop_timers_wait_time(KiteEventLoop* loop) {
    if(kite_event_loop_list_is_empty(&loop->timer_list)) return KiteWaitForever;
    return timer_remaining(timer_of_list_node(loop->timer_list.front), kite_get_tick());
}

bool kite_event_loop_timers_fire_one(KiteEventLoop* loop) {
    if(kite_event_loop_list_is_empty(&loop->timer_list)) return false;
    KiteEventLoopTimer* timer = timer_of_list_node(loop->timer_list.front);
    uint32_t elapsed = kite_get_tick() - timer->start_time;
    if(elapsed < timer->interval || timer->request == KiteEventLoopTimerRequestFree) return false;
    kite_event_loop_list_remove(&loop->timer_list, &timer->list_node);
    if(timer->periodic) {
        /* Skip missed periods but keep the phase of the first start. */
        timer->start_time += elapsed / timer->interval * timer->interval;
        timer_list_insert(loop, timer);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}
