/**
 * @file kernel_queue.cpp
 * Queues, and the semaphores and mutexes built on them: a semaphore is a queue
 * of empty items, a mutex adds a holder and priority inheritance, a recursive
 * mutex a nesting count. The object lives in the caller's StaticQueue_t.
 *
 * Locking: every operation runs under the kernel lock; a blocked sender or
 * receiver drops it while switched out and checks again when woken.
 */
#include <string.h>

#include "kernel_internal.h"

// Implements one bounded ring with two wait lists and derives the semaphore and mutex calls from
// it. Sending adds an item and wakes a receiver; receiving removes one and wakes a sender. With an
// item size of zero only the count moves, so taking a semaphore is a receive and giving it is a
// send. For a mutex, count 1 means free, and the holder is also chained into its task's held
// mutexes, from which its inherited priority is worked out. A woken task is handed nothing: it
// loops and competes for the item again.
typedef enum {
    KernelQueueKindQueue = 0,
    KernelQueueKindBinary,
    KernelQueueKindCounting,
    KernelQueueKindMutex,
    KernelQueueKindRecursive,
} KernelQueueKind;

// Invariants: count stays within 0 to length, and head is the slot of the oldest item. Semaphores
// and mutexes have item_size 0 and no storage, and head stays 0. The holder is set only while a
// mutex is taken, and recursion is counted only through the recursive calls.
typedef struct KernelQueue {
    uint32_t magic;
    uint8_t kind;
    UBaseType_t length;
    UBaseType_t item_size;
    uint8_t* storage;
    UBaseType_t head;
    UBaseType_t count;
    KernelList senders;
    KernelList receivers;
    KernelTask* holder;
    UBaseType_t recursion;
    struct KernelQueue* next_held; /**< the holder's next mutex */
} KernelQueue;

#define KERNEL_QUEUE_MAGIC 0x0E0E5EEDu

static_assert(sizeof(KernelQueue) <= sizeof(StaticQueue_t), "the queue must fit in StaticQueue_t");

// The magic is present from creation to deletion, so a null, uninitialised or deleted handle stops
// here instead of corrupting lists.
static KernelQueue* kernel_queue_of(QueueHandle_t handle) {
    KERNEL_ASSERT(handle != NULL);
    KernelQueue* q = (KernelQueue*)handle;
    KERNEL_ASSERT(q->magic == KERNEL_QUEUE_MAGIC);
    return q;
}

static bool kernel_queue_is_mutex(const KernelQueue* q) {
    return q->kind == KernelQueueKindMutex || q->kind == KernelQueueKindRecursive;
}

static QueueHandle_t kernel_queue_create(StaticQueue_t* block, KernelQueueKind kind, UBaseType_t length,
                                         UBaseType_t item_size, uint8_t* storage, UBaseType_t initial) {
    KERNEL_ASSERT(block != NULL && length > 0);
    // Storage may be null only when there are no item bytes to copy.
    KERNEL_ASSERT(item_size == 0 || storage != NULL);
    memset(block, 0, sizeof(*block));
    KernelQueue* q = (KernelQueue*)block;
    q->magic = KERNEL_QUEUE_MAGIC;
    q->kind = (uint8_t)kind;
    q->length = length;
    q->item_size = item_size;
    q->storage = storage;
    q->count = initial;
    return (QueueHandle_t)block;
}

static void kernel_queue_copy_in(KernelQueue* q, const void* item) {
    if(q->item_size > 0) {
        // The free slot follows the newest item and wraps: with length 4, head 3 and count 2,
        // slots 3 and 0 are in use and the new item goes to (3 + 2) % 4 = 1. The caller has
        // checked that there is room.
        UBaseType_t slot = (q->head + q->count) % q->length;
        memcpy(q->storage + slot * q->item_size, item, q->item_size);
    }
    q->count++;
}

static void kernel_queue_copy_out(KernelQueue* q, void* item) {
    if(q->item_size > 0) {
        memcpy(item, q->storage + q->head * q->item_size, q->item_size);
        q->head = (q->head + 1) % q->length;
    }
    q->count--;
}

/* Wakes the most urgent task of `list`; true when it outranks the running task. */
static bool kernel_queue_wake_one(KernelList* list) {
    KernelTask* task = kernel_wait_list_front(list);
    if(task == NULL) return false;
    kernel_unblock(task, KernelWakeEvent);
    // Without a running task there is nothing to outrank, so the answer is false. Equal priority
    // does not count either.
    return kernel_current() != NULL && task->priority > kernel_current()->priority;
}

// Pushes the mutex on the front of the task's chain; the caller has already brought count down to
// 0.
static void kernel_mutex_take(KernelQueue* q, KernelTask* task) {
    q->holder = task;
    q->next_held = task->held_mutexes;
    task->held_mutexes = q;
}

static void kernel_mutex_release(KernelQueue* q) {
    KernelTask* holder = q->holder;
    q->holder = NULL;
    q->recursion = 0;
    // Walks the links rather than the nodes, so the first mutex in the chain is unhooked the same
    // way as a later one. Mutexes may therefore be released in an order other than the reverse of
    // taking.
    KernelQueue** link = &holder->held_mutexes;
    while(*link != NULL && *link != q) link = &(*link)->next_held;
    if(*link != NULL) *link = q->next_held;
    q->next_held = NULL;
    // Comes after the unlinking, so that waiters of this mutex no longer raise the old holder.
    // Mutexes it still holds keep their effect.
    kernel_update_priority(holder);
}

/* Starts timing the first wait; true once there is no time left to wait. */
static bool kernel_queue_wait_over(TimeOut_t* timeout, bool* timing, TickType_t* ticks) {
    // Covers both a caller that does not want to block and a wait whose ticks are used up.
    if(*ticks == 0) return true;
    if(!*timing) {
        vTaskSetTimeOutState(timeout);
        *timing = true;
        return false;
    }
    // Shortens *ticks across repeated waits: a task that asked for 100 ticks, woke after 30 and
    // lost the item to another task waits at most 70 more.
    return xTaskCheckForTimeOut(timeout, ticks) == pdTRUE;
}

static BaseType_t kernel_queue_send(KernelQueue* q, const void* item, TickType_t ticks) {
    KERNEL_THREAD_ONLY();
    TimeOut_t timeout;
    bool timing = false;
    uint32_t lock = kernel_port_lock();
    BaseType_t result = errQUEUE_FULL;
    // Being woken only means that room appeared; another task may have filled it before this one
    // ran, so the condition is tested again on each pass.
    for(;;) {
        if(kernel_queue_is_mutex(q) && q->holder != NULL) {
            KERNEL_ASSERT(q->holder == kernel_current());  // only the holder may release a mutex
            // Clears the holder before count returns to 1, so the mutex never looks free while it
            // still has an owner. As count is 0 while a mutex is held, the send below then
            // succeeds without waiting.
            kernel_mutex_release(q);
        }
        if(q->count < q->length) {
            kernel_queue_copy_in(q, item);
            kernel_queue_wake_one(&q->receivers);
            result = pdPASS;
            break;
        }
        if(kernel_queue_wait_over(&timeout, &timing, &ticks)) break;
        kernel_block_current(&q->senders, ticks, &lock);
    }
    kernel_port_unlock(lock);
    return result;
}

static BaseType_t kernel_queue_receive(KernelQueue* q, void* item, TickType_t ticks) {
    KERNEL_THREAD_ONLY();
    TimeOut_t timeout;
    bool timing = false;
    uint32_t lock = kernel_port_lock();
    BaseType_t result = errQUEUE_EMPTY;
    for(;;) {
        if(q->count > 0) {
            kernel_queue_copy_out(q, item);
            // Done under the same lock as the count change, so no other task can see the mutex
            // taken but without a holder.
            if(kernel_queue_is_mutex(q)) kernel_mutex_take(q, kernel_current());
            kernel_queue_wake_one(&q->senders);
            result = pdPASS;
            break;
        }
        if(kernel_queue_wait_over(&timeout, &timing, &ticks)) break;
        KernelTask* self = kernel_current();
        KernelTask* holder = kernel_queue_is_mutex(q) ? q->holder : NULL;
        // Reached only when the caller is willing to wait: a second take with 0 ticks has already
        // left the loop with errQUEUE_EMPTY.
        KERNEL_ASSERT(holder != self);  // a normal mutex taken twice would deadlock
        if(holder != NULL) {
            // Priority inheritance: the holder runs at least at the waiter's priority.
            kernel_wait_list_insert(&q->receivers, self);
            // The holder's priority is computed from the mutex's wait list, so the caller has to
            // be in that list at this moment. A holder at priority 2 with a waiter at 5 is raised
            // to 5 before the caller goes to sleep.
            kernel_update_priority(holder);
            // Taken out again because kernel_block_current queues the task itself, and an item may
            // not be inserted while it is still in a list.
            kernel_list_remove(&self->event_item);
        }
        KernelWake wake = kernel_block_current(&q->receivers, ticks, &lock);
        // A waiter that gave up may have been the reason for the holder's raised priority, so it
        // is worked out again. The holder is read afresh, as the mutex may have changed hands
        // during the wait.
        if(wake == KernelWakeTimeout && q->holder != NULL) kernel_update_priority(q->holder);
    }
    kernel_port_unlock(lock);
    return result;
}

/* ---- Shared with the task module ---- */

UBaseType_t kernel_mutex_top_waiter_priority(KernelQueue* mutex) {
    KernelTask* top = kernel_wait_list_front(&mutex->receivers);
    // The list is ordered by urgency, so its front is the maximum and no scan is needed.
    return top != NULL ? top->priority : 0;
}

KernelQueue* kernel_mutex_next_held(KernelQueue* mutex) { return mutex->next_held; }

/* ======================================================================== */
/* Kernel interface                                                         */
/* ======================================================================== */

QueueHandle_t xQueueCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage, StaticQueue_t* queue) {
    KERNEL_ASSERT(item_size > 0);
    return kernel_queue_create(queue, KernelQueueKindQueue, length, item_size, storage, 0);
}

void vQueueDelete(QueueHandle_t handle) {
    uint32_t lock = kernel_port_lock();
    KernelQueue* q = kernel_queue_of(handle);
    // Unlike an event group, a queue does not release its waiters on deletion: they must be gone
    // beforehand.
    KERNEL_ASSERT(kernel_list_empty(&q->senders) && kernel_list_empty(&q->receivers));
    // Unhooks a held mutex from its holder's chain, which would otherwise keep pointing into
    // memory the caller may reuse.
    if(q->holder != NULL) kernel_mutex_release(q);
    q->magic = 0;
    kernel_port_unlock(lock);
}

BaseType_t xQueueSend(QueueHandle_t queue, const void* item, TickType_t ticks) {
    return kernel_queue_send(kernel_queue_of(queue), item, ticks);
}

BaseType_t xQueueSendFromISR(QueueHandle_t handle, const void* item, BaseType_t* woken) {
    uint32_t lock = kernel_port_lock();
    KernelQueue* q = kernel_queue_of(handle);
    // A mutex belongs to a task and an interrupt is none, so mutexes are refused here and in the
    // receiving counterpart.
    KERNEL_ASSERT(!kernel_queue_is_mutex(q));
    BaseType_t result = errQUEUE_FULL;
    if(q->count < q->length) {
        kernel_queue_copy_in(q, item);
        // The flag is only ever set, never cleared: the caller starts it at pdFALSE and can pass
        // the same one to several calls in a handler.
        if(kernel_queue_wake_one(&q->receivers) && woken != NULL) *woken = pdTRUE;
        result = pdPASS;
    }
    kernel_port_unlock(lock);
    return result;
}

BaseType_t xQueueReceive(QueueHandle_t queue, void* item, TickType_t ticks) {
    return kernel_queue_receive(kernel_queue_of(queue), item, ticks);
}

// Never waits; an empty queue gives pdFAIL at once and leaves `item` untouched.
BaseType_t xQueueReceiveFromISR(QueueHandle_t handle, void* item, BaseType_t* woken) {
    uint32_t lock = kernel_port_lock();
    KernelQueue* q = kernel_queue_of(handle);
    KERNEL_ASSERT(!kernel_queue_is_mutex(q));
    BaseType_t result = pdFAIL;
    if(q->count > 0) {
        kernel_queue_copy_out(q, item);
        if(kernel_queue_wake_one(&q->senders) && woken != NULL) *woken = pdTRUE;
        result = pdPASS;
    }
    kernel_port_unlock(lock);
    return result;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue) {
    uint32_t lock = kernel_port_lock();
    UBaseType_t count = kernel_queue_of(queue)->count;
    kernel_port_unlock(lock);
    return count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue) { return kernel_queue_of(queue)->count; }

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue) {
    KernelQueue* q = kernel_queue_of(queue);
    // The length is fixed at creation, so only count can change under this unlocked read; the
    // result is a snapshot.
    return q->length - q->count;
}

UBaseType_t uxQueueGetQueueLength(QueueHandle_t queue) { return kernel_queue_of(queue)->length; }

BaseType_t xQueueReset(QueueHandle_t handle) {
    uint32_t lock = kernel_port_lock();
    KernelQueue* q = kernel_queue_of(handle);
    // The stored bytes stay, but with count and head at 0 nothing reads them before they are
    // overwritten.
    q->count = 0;
    q->head = 0;
    kernel_queue_wake_one(&q->senders);
    kernel_port_unlock(lock);
    return pdPASS;
}

SemaphoreHandle_t xSemaphoreCreateMutexStatic(StaticSemaphore_t* buffer) {
    // One slot that starts filled: the mutex is free, and the first take empties it.
    return kernel_queue_create(buffer, KernelQueueKindMutex, 1, 0, NULL, 1);
}

SemaphoreHandle_t xSemaphoreCreateRecursiveMutexStatic(StaticSemaphore_t* buffer) {
    return kernel_queue_create(buffer, KernelQueueKindRecursive, 1, 0, NULL, 1);
}

SemaphoreHandle_t xSemaphoreCreateBinaryStatic(StaticSemaphore_t* buffer) {
    return kernel_queue_create(buffer, KernelQueueKindBinary, 1, 0, NULL, 0);
}

SemaphoreHandle_t xSemaphoreCreateCountingStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                 StaticSemaphore_t* buffer) {
    // An initial count above the maximum would break the rule that count never exceeds length.
    KERNEL_ASSERT(max_count > 0 && initial_count <= max_count);
    return kernel_queue_create(buffer, KernelQueueKindCounting, max_count, 0, NULL, initial_count);
}

void vSemaphoreDelete(SemaphoreHandle_t semaphore) { vQueueDelete(semaphore); }

BaseType_t xSemaphoreTake(SemaphoreHandle_t semaphore, TickType_t ticks) {
    // The null item is fine because an item size of 0 skips the copy.
    return kernel_queue_receive(kernel_queue_of(semaphore), NULL, ticks);
}

BaseType_t xSemaphoreTakeFromISR(SemaphoreHandle_t semaphore, BaseType_t* woken) {
    return xQueueReceiveFromISR(semaphore, NULL, woken);
}

BaseType_t xSemaphoreGive(SemaphoreHandle_t semaphore) {
    KernelQueue* q = kernel_queue_of(semaphore);
    if(kernel_queue_is_mutex(q) && q->holder == NULL) return pdFAIL;  // not held: nothing to release
    // Zero ticks, so a give never blocks: a semaphore already at its maximum returns
    // errQUEUE_FULL.
    return kernel_queue_send(q, NULL, 0);
}

BaseType_t xSemaphoreGiveFromISR(SemaphoreHandle_t semaphore, BaseType_t* woken) {
    return xQueueSendFromISR(semaphore, NULL, woken);
}

BaseType_t xSemaphoreTakeRecursive(SemaphoreHandle_t mutex, TickType_t ticks) {
    uint32_t lock = kernel_port_lock();
    KernelQueue* q = kernel_queue_of(mutex);
    KERNEL_ASSERT(q->kind == KernelQueueKindRecursive);
    // A nested take by the holder only counts. Going through the receive path instead would trip
    // the assertion against waiting for oneself.
    if(q->holder != NULL && q->holder == kernel_current()) {
        q->recursion++;
        kernel_port_unlock(lock);
        return pdPASS;
    }
    // The receive takes the lock itself. Another task may grab the mutex in between, which just
    // means waiting; the caller cannot become its holder in that gap.
    kernel_port_unlock(lock);
    BaseType_t result = kernel_queue_receive(q, NULL, ticks);
    if(result == pdPASS) q->recursion = 1;  // only the holder touches the count
    return result;
}

BaseType_t xSemaphoreGiveRecursive(SemaphoreHandle_t mutex) {
    uint32_t lock = kernel_port_lock();
    KernelQueue* q = kernel_queue_of(mutex);
    KERNEL_ASSERT(q->kind == KernelQueueKindRecursive);
    bool held = q->holder != NULL && q->holder == kernel_current();
    // The short circuit keeps a task that is not the holder from changing the count. Two takes and
    // two gives run it 1, 2, 1, 0, and only the last give releases the mutex.
    bool last = held && --q->recursion == 0;
    kernel_port_unlock(lock);
    if(!held) return pdFAIL;
    if(!last) return pdPASS;
    // Until this send clears the holder, the mutex still belongs to the caller with count at 0, so
    // nobody can take it after the unlock above.
    return kernel_queue_send(q, NULL, 0);
}

UBaseType_t uxSemaphoreGetCount(SemaphoreHandle_t semaphore) { return kernel_queue_of(semaphore)->count; }
UBaseType_t uxSemaphoreGetCountFromISR(SemaphoreHandle_t semaphore) { return kernel_queue_of(semaphore)->count; }

// Null while the mutex is free. It is read without the lock, so unless the caller is the holder,
// the answer may be outdated at once.
TaskHandle_t xSemaphoreGetMutexHolder(SemaphoreHandle_t mutex) { return (TaskHandle_t)kernel_queue_of(mutex)->holder; }
TaskHandle_t xSemaphoreGetMutexHolderFromISR(SemaphoreHandle_t mutex) { return xSemaphoreGetMutexHolder(mutex); }
