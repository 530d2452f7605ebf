/**
 * @file kernel_internal.h
 * The kernel's own state shared by its modules: task control blocks, the
 * intrusive lists that hold them (ready, delayed, pending-ready, wait lists),
 * and the operations the object modules use to block and wake tasks.
 *
 * Locking: every function here expects the kernel lock (kernel_port_lock) to be
 * held by its caller, except kernel_block_current, which drops it while the
 * task is switched out.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "rtos/kernel_port.h"
#include "rtos/rtos.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KernelList;

/** A link of an intrusive, doubly linked list; `value` orders the delayed lists. */
typedef struct KernelListItem {
    struct KernelListItem* next;
    struct KernelListItem* prev;
    struct KernelList* list;
    uint32_t value;
} KernelListItem;

typedef struct KernelList {
    KernelListItem* head;
    KernelListItem* tail;
} KernelList;

typedef enum {
    KernelWakeNone = 0,
    KernelWakeEvent,
    KernelWakeTimeout,
} KernelWake;

typedef enum {
    KernelNotifyNotWaiting = 0,
    KernelNotifyWaiting,
    KernelNotifyReceived,
} KernelNotifyState;

struct KernelQueue;

/** A task's control block, in the caller's StaticTask_t. */
typedef struct KernelTask {
    StackType_t* saved_sp;     /**< first: the switch handler saves and loads it */
    KernelListItem state_item; /**< ready, delayed or pending-ready list */
    KernelListItem event_item; /**< wait list of the object it blocks on */
    StackType_t* stack;        /**< lowest word */
    uint32_t depth;            /**< words */
    uint32_t runtime;          /**< run-time counter, CPU cycles */
    uint32_t magic;            /**< KERNEL_TASK_MAGIC while the task exists */
    uint32_t number;
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    struct KernelQueue* held_mutexes; /**< mutexes it holds, chained through the mutexes */
    EventBits_t event_bits;           /**< event-group wait: wanted bits and options; the result once woken */
    struct KernelTask* next_created;  /**< all tasks in creation order */
    char name[configMAX_TASK_NAME_LEN];
    uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t priority;      /**< effective, with inheritance */
    uint8_t base_priority; /**< as the firmware set it */
    uint8_t state;         /**< eTaskState; eReady also for the running task */
    uint8_t wake;          /**< KernelWake: how the last wait ended */
    uint16_t critical_nesting;
} KernelTask;

#define KERNEL_TASK_MAGIC 0x7A5C0DE5u

#define KERNEL_ASSERT(x) configASSERT(x)
/** Stops a thread-only call made from an interrupt. */
#define KERNEL_THREAD_ONLY() KERNEL_ASSERT(!kernel_port_in_isr())

/* ---- Lists (kernel_list.cpp) ---- */
static inline bool kernel_list_empty(const KernelList* list) { return list->head == NULL; }
void kernel_list_push_back(KernelList* list, KernelListItem* item);
void kernel_list_remove(KernelListItem* item);
/** Inserts `item` ahead of `before` (null: at the end). */
void kernel_list_insert_before(KernelList* list, KernelListItem* before, KernelListItem* item);
/** Inserts by ascending value, after items of the same value. */
void kernel_list_insert_by_value(KernelList* list, KernelListItem* item);

#define KERNEL_TASK_OF_STATE(item) ((KernelTask*)((char*)(item)-offsetof(KernelTask, state_item)))
#define KERNEL_TASK_OF_EVENT(item) ((KernelTask*)((char*)(item)-offsetof(KernelTask, event_item)))

/* ---- Tasks and scheduling (kernel_task.cpp) ---- */

/** The task behind a handle, checked: a stale or foreign handle is a kernel assertion. */
KernelTask* kernel_task_of(TaskHandle_t handle);
/** The running task, or `handle`'s task (a null handle means the caller). */
KernelTask* kernel_task_or_self(TaskHandle_t handle);
KernelTask* kernel_current(void);
bool kernel_started(void);

/** Tasks blocked on one object: most urgent first, FIFO among equals. */
void kernel_wait_list_insert(KernelList* list, KernelTask* task);
static inline KernelTask* kernel_wait_list_front(const KernelList* list) {
    return list->head != NULL ? KERNEL_TASK_OF_EVENT(list->head) : NULL;
}

/** Ends the wait of `task` (its wait list and its timer) and makes it ready. */
void kernel_unblock(KernelTask* task, KernelWake reason);
/**
 * Blocks the running task on `list` (null: a plain delay) for `ticks`
 * (portMAX_DELAY: no limit) and switches away. `*lock` is the caller's lock
 * level; the lock is released for the switch and taken again. Returns how the
 * wait ended.
 */
KernelWake kernel_block_current(KernelList* list, TickType_t ticks, uint32_t* lock);
/** Re-evaluates `task`'s effective priority (mutex inheritance) and moves it in its lists. */
void kernel_update_priority(KernelTask* task);
/** Requests a switch when `task` outranks the running task. */
void kernel_preempt_for(KernelTask* task);

/* ---- Queues (kernel_queue.cpp) ---- */
/** Highest priority among the tasks waiting to take `mutex` (0 when none). */
UBaseType_t kernel_mutex_top_waiter_priority(struct KernelQueue* mutex);
/** The next mutex in a holder's chain. */
struct KernelQueue* kernel_mutex_next_held(struct KernelQueue* mutex);

/* ---- Timer service (kernel_timer.cpp) ---- */
/** Creates the timer service task and its command queue (at scheduler start). */
void kernel_timer_service_start(void);

#ifdef __cplusplus
}
#endif
