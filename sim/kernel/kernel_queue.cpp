/**
 * @file kernel_queue.cpp
 * Queues of the simulated kernel, and the semaphores and mutexes built on them
 * (a semaphore is a queue of empty items; a mutex adds a holder and priority
 * inheritance; a recursive mutex a nesting count).
 */
#include <algorithm>
#include <cstring>

#include "kernel_internal.h"

namespace sim::kernel {

// One ring-buffer record serves all five kinds. Semaphores and mutexes use an item size of 0, so
// the count alone is their state: taking is a receive and giving is a send. Task calls go through
// send and receive, which try, block and try again after each wake-up, while the interrupt calls
// try once and never block. A mutex is free at count 1 with no holder, and its holder's priority
// is re-evaluated as waiters come, time out or the mutex is released.
enum class QueueKind : uint8_t { Queue, Binary, Counting, Mutex, Recursive };

// Items fill `count` slots starting at `head`, wrapping at `length`; the write position is
// derived, not stored. The storage belongs to the caller, and `holder` is set only for mutexes.
struct Queue {
    StaticQueue_t* handle = nullptr;
    QueueKind kind = QueueKind::Queue;
    UBaseType_t length = 0;
    UBaseType_t item_size = 0;
    uint8_t* storage = nullptr;
    UBaseType_t head = 0;
    UBaseType_t count = 0;
    WaitList senders;
    WaitList receivers;
    Tcb* holder = nullptr;
    UBaseType_t recursion = 0;
};

namespace {

Queue* queue_of(QueueHandle_t handle) {
    KERNEL_ASSERT(handle != nullptr);
    auto* queue = reinterpret_cast<Queue*>(handle->opaque[0]);
    KERNEL_ASSERT(queue != nullptr && queue->handle == handle);
    return queue;
}

bool is_mutex(const Queue* q) { return q->kind == QueueKind::Mutex || q->kind == QueueKind::Recursive; }

// The record stays on the heap until vQueueDelete, and the returned handle is the caller's own
// buffer. A nonzero `initial` is used only with empty items, as no data is written for it.
QueueHandle_t create(StaticQueue_t* handle, QueueKind kind, UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                     UBaseType_t initial) {
    KERNEL_ASSERT(handle != nullptr && length > 0);
    KERNEL_ASSERT(item_size == 0 || storage != nullptr);
    auto* q = new Queue;
    std::memset(handle, 0, sizeof(*handle));
    handle->opaque[0] = reinterpret_cast<uintptr_t>(q);
    q->handle = handle;
    q->kind = kind;
    q->length = length;
    q->item_size = item_size;
    q->storage = storage;
    q->count = initial;
    return handle;
}

void copy_in(Queue* q, const void* item) {
    if(q->item_size > 0) {
        // With length 4, head 3 and count 2, the new item goes to slot (3 + 2) % 4 = 1. Callers
        // check for room first; on a full queue this would overwrite the oldest item.
        UBaseType_t slot = (q->head + q->count) % q->length;
        std::memcpy(q->storage + slot * q->item_size, item, q->item_size);
    }
    q->count++;
}

void copy_out(Queue* q, void* item) {
    // Empty items skip the copy, which is why the semaphore calls can pass a null item.
    if(q->item_size > 0) {
        std::memcpy(item, q->storage + q->head * q->item_size, q->item_size);
        q->head = (q->head + 1) % q->length;
    }
    q->count--;
}

/* Wakes the most urgent task of `list`; true when it outranks the running task. */
bool wake_one(WaitList* list) {
    if(list->empty()) return false;
    Tcb* task = list->front();
    // The woken task is not handed the item or slot; it tries again in its own loop and may find
    // that another task got there first.
    unblock(task, Wake::Event);
    return current() != nullptr && task->priority > current()->priority;
}

void release_mutex(Queue* q) {
    Tcb* holder = q->holder;
    q->holder = nullptr;
    q->recursion = 0;
    auto& held = holder->held_mutexes;
    // The mutex leaves the held list before the priority is re-evaluated, so that its waiters no
    // longer count towards the old holder's priority.
    held.erase(std::remove(held.begin(), held.end(), q), held.end());
    update_priority(holder);
}

BaseType_t send(Queue* q, const void* item, TickType_t ticks) {
    KERNEL_THREAD_ONLY();
    TimeOut_t timeout;
    bool timing = false;
    for(;;) {
        core::poll();
        // A held mutex has count 0, so after this release the give below always finds room and
        // never blocks.
        if(is_mutex(q) && q->holder != nullptr) {
            // Only the holder may release a mutex.
            KERNEL_ASSERT(q->holder == current());
            release_mutex(q);
        }
        if(q->count < q->length) {
            copy_in(q, item);
            wake_one(&q->receivers);
            yield_if_requested();
            return pdPASS;
        }
        if(ticks == 0) return errQUEUE_FULL;
        // The start time is taken once, and later passes reduce `ticks` to what is left. A
        // 100-tick send woken after 30 ticks that finds the queue full again blocks for at most 70
        // more.
        if(!timing) {
            vTaskSetTimeOutState(&timeout);
            timing = true;
        } else if(xTaskCheckForTimeOut(&timeout, &ticks) == pdTRUE) {
            return errQUEUE_FULL;
        }
        block_current(&q->senders, ticks);
    }
}

BaseType_t receive(Queue* q, void* item, TickType_t ticks) {
    KERNEL_THREAD_ONLY();
    TimeOut_t timeout;
    bool timing = false;
    for(;;) {
        core::poll();
        if(q->count > 0) {
            copy_out(q, item);
            // Ownership is recorded on both sides: the mutex names its holder, and the task lists
            // the mutex for inheritance and release.
            if(is_mutex(q)) {
                q->holder = current();
                current()->held_mutexes.push_back(q);
            }
            wake_one(&q->senders);
            yield_if_requested();
            return pdPASS;
        }
        if(ticks == 0) return errQUEUE_EMPTY;
        if(!timing) {
            vTaskSetTimeOutState(&timeout);
            timing = true;
        } else if(xTaskCheckForTimeOut(&timeout, &ticks) == pdTRUE) {
            return errQUEUE_EMPTY;
        }
        Tcb* holder = is_mutex(q) ? q->holder : nullptr;
        KERNEL_ASSERT(holder != current());  // a normal mutex taken twice would deadlock
        // The caller joins the waiters briefly so that the re-evaluation sees its priority, then
        // leaves because block_current does the real insertion. A holder at priority 2 with a
        // waiter at 5 is thus raised to 5 before the waiter blocks.
        if(holder != nullptr) {
            // Priority inheritance: the holder runs at least at the waiter's priority.
            wait_list_insert(&q->receivers, current());
            update_priority(holder);
            wait_list_remove(&q->receivers, current());
        }
        Wake wake = block_current(&q->receivers, ticks);
        // A waiter that gave up no longer justifies the boost, so the holder's priority is worked
        // out again from those still waiting.
        if(wake == Wake::Timeout && q->holder != nullptr) update_priority(q->holder);
    }
}

}  // namespace

// The list is kept most urgent first, so the front task has the highest priority.
UBaseType_t queue_top_waiter_priority(Queue* mutex) {
    return mutex->receivers.empty() ? 0 : mutex->receivers.front()->priority;
}

}  // namespace sim::kernel

using namespace sim::kernel;
using sim::core::poll;

extern "C" {

QueueHandle_t xQueueCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage, StaticQueue_t* queue) {
    KERNEL_ASSERT(item_size > 0);
    return create(queue, QueueKind::Queue, length, item_size, storage, 0);
}

void vQueueDelete(QueueHandle_t handle) {
    Queue* q = queue_of(handle);
    KERNEL_ASSERT(q->senders.empty() && q->receivers.empty());
    // Takes the mutex out of its holder's list, which would otherwise keep a pointer to the
    // deleted record.
    if(q->holder != nullptr) release_mutex(q);
    handle->opaque[0] = 0;
    delete q;
}

BaseType_t xQueueSend(QueueHandle_t queue, const void* item, TickType_t ticks) {
    return send(queue_of(queue), item, ticks);
}

// Mutexes are barred because an interrupt has no task identity to own one. `woken` is only ever
// set to pdTRUE, so the caller must initialise it.
BaseType_t xQueueSendFromISR(QueueHandle_t handle, const void* item, BaseType_t* woken) {
    Queue* q = queue_of(handle);
    KERNEL_ASSERT(!is_mutex(q));
    if(q->count >= q->length) return errQUEUE_FULL;
    copy_in(q, item);
    if(wake_one(&q->receivers) && woken != nullptr) *woken = pdTRUE;
    return pdPASS;
}

BaseType_t xQueueReceive(QueueHandle_t queue, void* item, TickType_t ticks) {
    return receive(queue_of(queue), item, ticks);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t handle, void* item, BaseType_t* woken) {
    Queue* q = queue_of(handle);
    KERNEL_ASSERT(!is_mutex(q));
    if(q->count == 0) return pdFAIL;
    copy_out(q, item);
    if(wake_one(&q->senders) && woken != nullptr) *woken = pdTRUE;
    return pdPASS;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue) {
    poll();
    return queue_of(queue)->count;
}
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue) { return queue_of(queue)->count; }
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue) {
    Queue* q = queue_of(queue);
    return q->length - q->count;
}
UBaseType_t uxQueueGetQueueLength(QueueHandle_t queue) { return queue_of(queue)->length; }

// Old items stay in storage but become unreachable. Receivers stay blocked, since the queue is
// still empty; a blocked sender now has room.
BaseType_t xQueueReset(QueueHandle_t handle) {
    poll();
    Queue* q = queue_of(handle);
    q->count = 0;
    q->head = 0;
    wake_one(&q->senders);
    if(!in_isr()) yield_if_requested();
    return pdPASS;
}

SemaphoreHandle_t xSemaphoreCreateMutexStatic(StaticSemaphore_t* buffer) {
    return create(buffer, QueueKind::Mutex, 1, 0, nullptr, 1);
}
SemaphoreHandle_t xSemaphoreCreateRecursiveMutexStatic(StaticSemaphore_t* buffer) {
    return create(buffer, QueueKind::Recursive, 1, 0, nullptr, 1);
}
// Starts empty, so a take blocks or fails until the first give.
SemaphoreHandle_t xSemaphoreCreateBinaryStatic(StaticSemaphore_t* buffer) {
    return create(buffer, QueueKind::Binary, 1, 0, nullptr, 0);
}
SemaphoreHandle_t xSemaphoreCreateCountingStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                 StaticSemaphore_t* buffer) {
    KERNEL_ASSERT(max_count > 0 && initial_count <= max_count);
    return create(buffer, QueueKind::Counting, max_count, 0, nullptr, initial_count);
}

void vSemaphoreDelete(SemaphoreHandle_t semaphore) { vQueueDelete(semaphore); }

BaseType_t xSemaphoreTake(SemaphoreHandle_t semaphore, TickType_t ticks) {
    return receive(queue_of(semaphore), nullptr, ticks);
}

BaseType_t xSemaphoreTakeFromISR(SemaphoreHandle_t semaphore, BaseType_t* woken) {
    return xQueueReceiveFromISR(semaphore, nullptr, woken);
}

// Never waits: giving a semaphore already at its maximum returns errQUEUE_FULL. Giving a mutex
// held by another task trips the assertion in send.
BaseType_t xSemaphoreGive(SemaphoreHandle_t semaphore) {
    Queue* q = queue_of(semaphore);
    if(is_mutex(q) && q->holder == nullptr) return pdFAIL;  // not held: nothing to release
    return send(q, nullptr, 0);
}

BaseType_t xSemaphoreGiveFromISR(SemaphoreHandle_t semaphore, BaseType_t* woken) {
    return xQueueSendFromISR(semaphore, nullptr, woken);
}

BaseType_t xSemaphoreTakeRecursive(SemaphoreHandle_t mutex, TickType_t ticks) {
    poll();
    Queue* q = queue_of(mutex);
    KERNEL_ASSERT(q->kind == QueueKind::Recursive);
    // Must come before receive, which asserts when the holder tries to take its mutex again.
    if(q->holder != nullptr && q->holder == current()) {
        q->recursion++;
        return pdPASS;
    }
    BaseType_t result = receive(q, nullptr, ticks);
    if(result == pdPASS) q->recursion = 1;
    return result;
}

BaseType_t xSemaphoreGiveRecursive(SemaphoreHandle_t mutex) {
    poll();
    Queue* q = queue_of(mutex);
    KERNEL_ASSERT(q->kind == QueueKind::Recursive);
    // Unlike the plain give, a call from a task that is not the holder fails without an assertion.
    if(q->holder == nullptr || q->holder != current()) return pdFAIL;
    // After two takes the depth is 2: the first give leaves 1 and keeps the mutex, the second
    // reaches 0 and releases it.
    if(--q->recursion > 0) return pdPASS;
    return send(q, nullptr, 0);
}

// For a mutex this reads 1 when free and 0 when held.
UBaseType_t uxSemaphoreGetCount(SemaphoreHandle_t semaphore) { return queue_of(semaphore)->count; }
UBaseType_t uxSemaphoreGetCountFromISR(SemaphoreHandle_t semaphore) { return queue_of(semaphore)->count; }

TaskHandle_t xSemaphoreGetMutexHolder(SemaphoreHandle_t mutex) {
    Queue* q = queue_of(mutex);
    return q->holder != nullptr ? q->holder->handle : nullptr;
}
TaskHandle_t xSemaphoreGetMutexHolderFromISR(SemaphoreHandle_t mutex) { return xSemaphoreGetMutexHolder(mutex); }

}  // extern "C"
