/**
 * @file kite_event_loop.cpp
 * The event loop: its wait, the dispatch of one thing per iteration, and the
 * subscriptions to watched objects.
 *
 * Shared state (waiting list, the objects' links, custom bits, the deferred
 * queue) changes only inside kite critical sections, because watched objects
 * notify from any thread and from interrupts. The tree, the timers and the
 * current item belong to the owning thread alone. No lock is held while a
 * callback runs, so callbacks may use every owner call, the loop's stop included.
 */
#include "kite_event_loop.h"

#include <stdlib.h>

#include "kite_check.h"
#include "kite_event_loop_i.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_message_queue.h"
#include "kite_semaphore.h"
#include "kite_stream_buffer.h"
#include "rtos/rtos.h"

#define TAG "KiteEventLoop"

static TaskHandle_t task_of(const KiteEventLoop* loop) { return (TaskHandle_t)loop->thread_id; }

static KiteEventLoopItem* item_of_waiting_node(KiteEventLoopListNode* node) {
    return KITE_EVENT_LOOP_CONTAINER_OF(node, KiteEventLoopItem, waiting);
}

static KiteEventLoopEvent level_event(const KiteEventLoopItem* item) {
    return (KiteEventLoopEvent)(item->event & KiteEventLoopEventMask);
}

static bool item_is_edge(const KiteEventLoopItem* item) { return (item->event & KiteEventLoopEventFlagEdge) != 0; }

static bool item_is_once(const KiteEventLoopItem* item) { return (item->event & KiteEventLoopEventFlagOnce) != 0; }

/** The link pointer that a subscription for `event` (In or Out) occupies. */
static KiteEventLoopItem** link_slot(KiteEventLoopLink* link, KiteEventLoopEvent event) {
    return event == KiteEventLoopEventIn ? &link->item_in : &link->item_out;
}

/** Queues the item once and wakes its loop; runs inside a critical section. */
static void item_notify(KiteEventLoopItem* item, bool from_isr) {
    KiteEventLoop* loop = item->owner;
    kite_assert(loop);
    if(!kite_event_loop_list_contains(&loop->waiting_list, &item->waiting)) {
        kite_event_loop_list_push_back(&loop->waiting_list, &item->waiting);
    }
    kite_event_loop_raise(loop, KiteEventLoopFlagEvent, from_isr);
}

static void item_notify_locked(KiteEventLoopItem* item) {
    __KiteCriticalInfo cs = __kite_critical_enter();
    item_notify(item, cs.from_isr);
    __kite_critical_exit(cs);
}

/* ---- Signal callback ---- */

static bool loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if(signal != KiteSignalExit) return false;
    kite_event_loop_stop((KiteEventLoop*)context);
    return true;
}

/** Installs the loop's signal callback unless the thread has one; true when installed. */
static bool signal_callback_install(KiteEventLoop* loop) {
    KiteThread* thread = kite_thread_get_current();
    if(thread == NULL || kite_thread_get_signal_callback(thread) != NULL) return false;
    kite_thread_set_signal_callback(thread, loop_signal_callback, loop);
    return true;
}

static void signal_callback_remove(bool installed) {
    KiteThread* thread = kite_thread_get_current();
    if(installed && kite_thread_get_signal_callback(thread) == loop_signal_callback) {
        kite_thread_set_signal_callback(thread, NULL, NULL);
    }
}

/* ---- Processing ---- */

static KiteEventLoopItem* waiting_take_front(KiteEventLoop* loop) {
    KiteEventLoopItem* item = NULL;
    KITE_CRITICAL_SECTION {
        KiteEventLoopListNode* node = kite_event_loop_list_pop_front(&loop->waiting_list);
        if(node != NULL) item = item_of_waiting_node(node);
    }
    return item;
}

/** Calls the item's callback if its event holds; the item is current meanwhile. */
static KiteEventLoopProcessStatus item_dispatch(KiteEventLoop* loop, KiteEventLoopItem* item) {
    bool edge = item_is_edge(item);
    /* A level item whose condition vanished before its turn keeps waiting for the next signal;
     * a Once subscription is consumed only by an event that really is delivered. */
    if(!edge && !item->contract.get_level(item->object, level_event(item))) {
        return KiteEventLoopProcessStatusComplete;
    }
    if(item_is_once(item)) kite_event_loop_unsubscribe(loop, item->object);
    item->callback(item->object, item->callback_context);
    /* Once the item is unsubscribed its object may be gone: ask nothing more of it. */
    if(item->owner == NULL) return KiteEventLoopProcessStatusFreeLater;
    if(!edge && item->contract.get_level(item->object, level_event(item))) {
        return KiteEventLoopProcessStatusIncomplete;
    }
    return KiteEventLoopProcessStatusComplete;
}

static void process_one_subscription(KiteEventLoop* loop) {
    KiteEventLoopItem* item = waiting_take_front(loop);
    if(item == NULL) return;
    loop->current_item = item;
    KiteEventLoopProcessStatus status = item_dispatch(loop, item);
    loop->current_item = NULL;
    if(status == KiteEventLoopProcessStatusIncomplete) {
        item_notify_locked(item);
    } else if(status == KiteEventLoopProcessStatusFreeLater) {
        free(item);
    }
    __KiteCriticalInfo cs = __kite_critical_enter();
    if(!kite_event_loop_list_is_empty(&loop->waiting_list)) {
        kite_event_loop_raise(loop, KiteEventLoopFlagEvent, cs.from_isr);
    }
    __kite_critical_exit(cs);
}

/** Runs the callbacks queued so far; ones they queue wait for the next iteration. */
static void process_pending(KiteEventLoop* loop) {
    KiteEventLoopPendingNode* last = NULL;
    KITE_CRITICAL_SECTION { last = loop->pending_queue.back; }
    while(last != NULL) {
        KiteEventLoopPendingNode* node = loop->pending_queue.front;
        node->callback(node->context);
        KITE_CRITICAL_SECTION {
            loop->pending_queue.front = node->next;
            if(loop->pending_queue.front == NULL) loop->pending_queue.back = NULL;
        }
        bool was_last = node == last;
        free(node);
        if(was_last) break;
    }
}

static void process_custom(KiteEventLoop* loop) {
    if(loop->custom.callback == NULL) return;
    uint32_t events = 0;
    KITE_CRITICAL_SECTION {
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    if(events != 0) loop->custom.callback(events, loop->custom.context);
}

static void process_tick(KiteEventLoop* loop) {
    KiteEventLoopTick* tick = &loop->tick;
    if(tick->callback == NULL || kite_get_tick() - tick->prev_time < tick->interval) return;
    tick->prev_time += tick->interval;
    tick->callback(tick->callback_context);
}

static uint32_t wait_time(KiteEventLoop* loop) {
    uint32_t timer_wait = kite_event_loop_timers_wait_time(loop);
    uint32_t tick_wait = KiteWaitForever;
    if(loop->tick.callback != NULL) {
        tick_wait = kite_event_loop_remaining(loop->tick.prev_time, loop->tick.interval, kite_get_tick());
    }
    return timer_wait < tick_wait ? timer_wait : tick_wait;
}

/**
 * Flags that came with Stop are raised again if work still stands behind them,
 * so a later run (or the free's report) sees them instead of losing the wake-up.
 */
static void keep_flags_for_next_run(KiteEventLoop* loop, uint32_t flags) {
    uint32_t keep = 0;
    KITE_CRITICAL_SECTION {
        if(!kite_event_loop_list_is_empty(&loop->waiting_list)) keep |= KiteEventLoopFlagEvent;
        if(!kite_event_loop_list_is_empty(&loop->timer_queue)) keep |= KiteEventLoopFlagTimer;
        if(loop->pending_queue.front != NULL) keep |= KiteEventLoopFlagPending;
        if(loop->custom.events != 0) keep |= KiteEventLoopFlagCustom;
        keep &= flags;
        if(keep != 0) kite_event_loop_raise(loop, keep, false);
    }
}

/** Handles the flags of one wake-up; false when the loop has to return. */
static bool process_flags(KiteEventLoop* loop, uint32_t flags) {
    if(flags & KiteEventLoopFlagStop) {
        keep_flags_for_next_run(loop, flags & ~KiteEventLoopFlagStop);
        return false;
    }
    if(flags & KiteEventLoopFlagEvent) process_one_subscription(loop);
    if(flags & KiteEventLoopFlagTimer) kite_event_loop_timers_apply_requests(loop);
    if(flags & KiteEventLoopFlagPending) process_pending(loop);
    if(flags & KiteEventLoopFlagCustom) process_custom(loop);
    return true;
}

/** Reads and clears the loop flags still pending on the calling thread. */
static uint32_t take_pending_flags(void) {
    uint32_t value = 0;
    BaseType_t notified = xTaskNotifyWaitIndexed(KITE_EVENT_LOOP_NOTIFY_INDEX, 0, KiteEventLoopFlagAll, &value, 0);
    return notified == pdTRUE ? value & KiteEventLoopFlagAll : 0;
}

static void free_pending_queue(KiteEventLoop* loop) {
    KiteEventLoopPendingNode* node = loop->pending_queue.front;
    while(node != NULL) {
        KiteEventLoopPendingNode* next = node->next;
        free(node);
        node = next;
    }
    loop->pending_queue.front = NULL;
    loop->pending_queue.back = NULL;
}

/* ---- Internal ---- */

void kite_event_loop_check_owner(const KiteEventLoop* loop) {
    kite_check(loop);
    kite_check(xPortIsInsideInterrupt() == pdFALSE);
    kite_check(loop->thread_id == kite_thread_get_current_id());
}

void kite_event_loop_raise(KiteEventLoop* loop, uint32_t flags, bool from_isr) {
    if(from_isr) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(task_of(loop), KITE_EVENT_LOOP_NOTIFY_INDEX, flags, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(task_of(loop), KITE_EVENT_LOOP_NOTIFY_INDEX, flags, eSetBits);
    }
}

/* ---- Loop ---- */

KiteEventLoop* kite_event_loop_alloc(void) {
    kite_check(xPortIsInsideInterrupt() == pdFALSE);
    KiteEventLoop* loop = (KiteEventLoop*)malloc(sizeof(KiteEventLoop));
    *loop = KiteEventLoop{};
    loop->thread_id = kite_thread_get_current_id();
    loop->state = KiteEventLoopStateStopped;
    kite_event_loop_tree_init(&loop->tree);
    xTaskNotifyStateClearIndexed(task_of(loop), KITE_EVENT_LOOP_NOTIFY_INDEX);
    ulTaskNotifyValueClearIndexed(task_of(loop), KITE_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFu);
    return loop;
}

void kite_event_loop_free(KiteEventLoop* loop) {
    kite_event_loop_check_owner(loop);
    kite_check(loop->state == KiteEventLoopStateStopped);
    kite_event_loop_timers_apply_requests(loop);
    kite_check(kite_event_loop_list_is_empty(&loop->timer_list));
    kite_check(kite_event_loop_list_is_empty(&loop->waiting_list));
    /* A subscription left behind would leave its object pointing at freed memory. */
    kite_check(kite_event_loop_tree_size(&loop->tree) == 0);
    /* Queued timer requests were just applied, so the Timer flag is no longer pending work. */
    uint32_t flags = take_pending_flags() & ~(uint32_t)KiteEventLoopFlagTimer;
    if(flags != 0) {
        kite_log_print_format(KiteLogLevelDebug, TAG, "Some events were not processed: 0x%lx", (unsigned long)flags);
    }
    kite_event_loop_tree_clear(&loop->tree);
    free_pending_queue(loop);
    free(loop);
}

void kite_event_loop_run(KiteEventLoop* loop) {
    kite_event_loop_check_owner(loop);
    kite_check(loop->state == KiteEventLoopStateStopped);
    bool signal_installed = signal_callback_install(loop);
    if(loop->tick.callback != NULL) loop->tick.prev_time = kite_get_tick();
    loop->state = KiteEventLoopStateRunning;
    for(;;) {
        uint32_t flags = 0;
        BaseType_t notified =
            xTaskNotifyWaitIndexed(KITE_EVENT_LOOP_NOTIFY_INDEX, 0, KiteEventLoopFlagAll, &flags, wait_time(loop));
        if(notified == pdTRUE && !process_flags(loop, flags & KiteEventLoopFlagAll)) break;
        if(!kite_event_loop_timers_fire_one(loop)) process_tick(loop);
    }
    loop->state = KiteEventLoopStateStopped;
    signal_callback_remove(signal_installed);
}

void kite_event_loop_stop(KiteEventLoop* loop) {
    kite_check(loop);
    kite_event_loop_raise(loop, KiteEventLoopFlagStop, kite_kernel_is_irq_or_masked());
}

/* ---- Subscriptions ---- */

void kite_event_loop_subscribe(KiteEventLoop* loop, KiteEventLoopObject* object, const KiteEventLoopContract* contract,
                               KiteEventLoopEvent event, KiteEventLoopEventCallback callback, void* context) {
    kite_event_loop_check_owner(loop);
    kite_check(object);
    kite_check(contract && contract->get_link && contract->get_level);
    kite_check(callback);
    uint32_t which = event & KiteEventLoopEventMask;
    kite_check(which == KiteEventLoopEventIn || which == KiteEventLoopEventOut);
    kite_check(kite_event_loop_tree_find(&loop->tree, (uintptr_t)object) == NULL);

    KiteEventLoopItem* item = (KiteEventLoopItem*)malloc(sizeof(KiteEventLoopItem));
    *item = KiteEventLoopItem{};
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = *contract;
    item->callback = callback;
    item->callback_context = context;
    kite_event_loop_tree_insert(&loop->tree, (uintptr_t)object, item);

    __KiteCriticalInfo cs = __kite_critical_enter();
    KiteEventLoopItem** slot = link_slot(contract->get_link(object), level_event(item));
    kite_check(*slot == NULL);
    *slot = item;
    /* Data that arrived before the subscription must not be missed. */
    if(!item_is_edge(item) && contract->get_level(object, level_event(item))) item_notify(item, cs.from_isr);
    __kite_critical_exit(cs);
}

void kite_event_loop_subscribe_message_queue(KiteEventLoop* loop, KiteMessageQueue* queue, KiteEventLoopEvent event,
                                             KiteEventLoopEventCallback callback, void* context) {
    kite_event_loop_subscribe(loop, queue, &kite_message_queue_event_loop_contract, event, callback, context);
}

void kite_event_loop_subscribe_stream_buffer(KiteEventLoop* loop, KiteStreamBuffer* buffer, KiteEventLoopEvent event,
                                             KiteEventLoopEventCallback callback, void* context) {
    kite_event_loop_subscribe(loop, buffer, &kite_stream_buffer_event_loop_contract, event, callback, context);
}

void kite_event_loop_subscribe_semaphore(KiteEventLoop* loop, KiteSemaphore* semaphore, KiteEventLoopEvent event,
                                         KiteEventLoopEventCallback callback, void* context) {
    kite_event_loop_subscribe(loop, semaphore, &kite_semaphore_event_loop_contract, event, callback, context);
}

void kite_event_loop_unsubscribe(KiteEventLoop* loop, KiteEventLoopObject* object) {
    kite_event_loop_check_owner(loop);
    kite_check(object);
    KiteEventLoopItem* item = (KiteEventLoopItem*)kite_event_loop_tree_remove(&loop->tree, (uintptr_t)object);
    kite_check(item && item->owner == loop);

    KITE_CRITICAL_SECTION {
        KiteEventLoopItem** slot = link_slot(item->contract.get_link(object), level_event(item));
        kite_check(*slot == item);
        *slot = NULL;
        if(kite_event_loop_list_contains(&loop->waiting_list, &item->waiting)) {
            kite_event_loop_list_remove(&loop->waiting_list, &item->waiting);
        }
    }
    if(item == loop->current_item) {
        item->owner = NULL; /* released by the processing step once its callback returns */
    } else {
        free(item);
    }
}

bool kite_event_loop_is_subscribed(KiteEventLoop* loop, KiteEventLoopObject* object) {
    kite_event_loop_check_owner(loop);
    return kite_event_loop_tree_find(&loop->tree, (uintptr_t)object) != NULL;
}

void kite_event_loop_link_notify(KiteEventLoopLink* link, KiteEventLoopEvent event) {
    kite_assert(link);
    kite_check(event == KiteEventLoopEventIn || event == KiteEventLoopEventOut);
    __KiteCriticalInfo cs = __kite_critical_enter();
    KiteEventLoopItem* item = *link_slot(link, event);
    if(item != NULL) item_notify(item, cs.from_isr);
    __kite_critical_exit(cs);
}

/* ---- Custom events, tick, deferred callbacks ---- */

void kite_event_loop_set_custom_event_callback(KiteEventLoop* loop, KiteEventLoopCustomEventCallback callback,
                                               void* context) {
    kite_event_loop_check_owner(loop);
    kite_check(callback);
    __KiteCriticalInfo cs = __kite_critical_enter();
    loop->custom.callback = callback;
    loop->custom.context = context;
    if(loop->custom.events != 0) kite_event_loop_raise(loop, KiteEventLoopFlagCustom, cs.from_isr);
    __kite_critical_exit(cs);
}

void kite_event_loop_set_custom_event(KiteEventLoop* loop, uint32_t events) {
    kite_check(loop);
    __KiteCriticalInfo cs = __kite_critical_enter();
    loop->custom.events |= events;
    kite_event_loop_raise(loop, KiteEventLoopFlagCustom, cs.from_isr);
    __kite_critical_exit(cs);
}

void kite_event_loop_tick_set(KiteEventLoop* loop, uint32_t interval, KiteEventLoopTickCallback callback,
                              void* context) {
    kite_event_loop_check_owner(loop);
    /* A zero interval would make every wait zero and starve everything else. */
    kite_check(callback == NULL || interval > 0);
    loop->tick.interval = interval;
    loop->tick.prev_time = kite_get_tick();
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
}

void kite_event_loop_pend_callback(KiteEventLoop* loop, KiteEventLoopPendingCallback callback, void* context) {
    kite_check(loop);
    kite_check(callback);
    kite_check(!kite_kernel_is_irq_or_masked());
    KiteEventLoopPendingNode* node = (KiteEventLoopPendingNode*)malloc(sizeof(KiteEventLoopPendingNode));
    *node = KiteEventLoopPendingNode{NULL, callback, context};
    __KiteCriticalInfo cs = __kite_critical_enter();
    if(loop->pending_queue.back != NULL) {
        loop->pending_queue.back->next = node;
    } else {
        loop->pending_queue.front = node;
    }
    loop->pending_queue.back = node;
    kite_event_loop_raise(loop, KiteEventLoopFlagPending, cs.from_isr);
    __kite_critical_exit(cs);
}
