/**
 * @file kernel_event_group.cpp
 * Event groups: 24 usable bits; waiters wait for any or all of their bits.
 * Sets and clears requested from interrupts run later on the timer service
 * task, so that an interrupt never walks a list of waiters of unknown length.
 *
 * Locking: every operation runs under the kernel lock. A waiter's request sits
 * in its task block (wanted bits, with the options above the usable bits) and
 * is replaced by the group's bits when a set wakes it.
 */
#include <string.h>

#include "kernel_internal.h"

// Keeps one word of flags per group and a list of the tasks waiting on them. A wait that is not
// met at once packs its wanted bits and the two option flags below into the task's event_bits and
// blocks on the list. A later set tests the waiters, writes the outcome into that same field and
// unblocks those it satisfies, which then return it. Creation must come first, since the other
// calls assert on the magic word that creation writes and deletion clears.
#define KERNEL_EVENT_WAIT_ALL 0x01000000u
#define KERNEL_EVENT_CLEAR_ON_EXIT 0x02000000u

typedef struct {
    uint32_t magic;
    EventBits_t bits;
    KernelList waiters;
} KernelEventGroup;

#define KERNEL_EVENT_GROUP_MAGIC 0xE7E9B175u

static_assert(sizeof(KernelEventGroup) <= sizeof(StaticEventGroup_t), "the group must fit in StaticEventGroup_t");

static KernelEventGroup* kernel_event_group_of(EventGroupHandle_t handle) {
    KERNEL_ASSERT(handle != NULL);
    KernelEventGroup* group = (KernelEventGroup*)handle;
    KERNEL_ASSERT(group->magic == KERNEL_EVENT_GROUP_MAGIC);
    return group;
}

// With have 0x5 and want 0x6, the overlap is 0x4: enough for "any", but not for "all", which needs
// the full 0x6.
static bool kernel_event_satisfied(EventBits_t have, EventBits_t want, bool all) {
    return all ? (have & want) == want : (have & want) != 0;
}

// Runs on the timer service task. The handle is checked again here, so the group must not be
// deleted while a deferred set is still queued.
static void kernel_event_deferred_set(void* group, uint32_t bits) {
    xEventGroupSetBits((EventGroupHandle_t)group, bits);
}

static void kernel_event_deferred_clear(void* group, uint32_t bits) {
    xEventGroupClearBits((EventGroupHandle_t)group, bits);
}

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer) {
    KERNEL_ASSERT(buffer != NULL);
    // Zeroed memory already is a group with no bits set and an empty waiter list; only the magic
    // is left to write.
    memset(buffer, 0, sizeof(*buffer));
    KernelEventGroup* group = (KernelEventGroup*)buffer;
    group->magic = KERNEL_EVENT_GROUP_MAGIC;
    return buffer;
}

void vEventGroupDelete(EventGroupHandle_t handle) {
    uint32_t lock = kernel_port_lock();
    KernelEventGroup* group = kernel_event_group_of(handle);
    // The front is read afresh on each pass because unblocking takes the task off the list.
    for(KernelTask* task = kernel_wait_list_front(&group->waiters); task != NULL;
        task = kernel_wait_list_front(&group->waiters)) {
        // Waking with KernelWakeEvent and a zero result makes the waiter return 0 without looking
        // at the group, whose magic is gone by the time it runs.
        task->event_bits = 0;
        kernel_unblock(task, KernelWakeEvent);
    }
    group->magic = 0;
    kernel_port_unlock(lock);
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t handle, EventBits_t bits) {
    uint32_t lock = kernel_port_lock();
    KernelEventGroup* group = kernel_event_group_of(handle);
    KERNEL_ASSERT((bits & ~eventGROUP_USABLE_BITS_MASK) == 0);
    group->bits |= bits;
    EventBits_t to_clear = 0;
    KernelListItem* item = group->waiters.head;
    while(item != NULL) {
        KernelListItem* next = item->next;  // waking unlinks the item
        KernelTask* task = KERNEL_TASK_OF_EVENT(item);
        EventBits_t want = task->event_bits & eventGROUP_USABLE_BITS_MASK;
        // The test uses bits from which nothing has been cleared yet. If two tasks wait for 0x1
        // and the first asked to clear it, both still wake; 0x1 goes only after the loop.
        if(kernel_event_satisfied(group->bits, want, (task->event_bits & KERNEL_EVENT_WAIT_ALL) != 0)) {
            if((task->event_bits & KERNEL_EVENT_CLEAR_ON_EXIT) != 0) to_clear |= want;
            // Must be written before the wake: from here on the field holds the waiter's return
            // value, no longer its request.
            task->event_bits = group->bits;
            kernel_unblock(task, KernelWakeEvent);
        }
        item = next;
    }
    group->bits &= ~to_clear;
    EventBits_t result = group->bits;
    kernel_port_unlock(lock);
    return result;
}

// Walks no waiters, because removing bits can never satisfy a wait.
EventBits_t xEventGroupClearBits(EventGroupHandle_t handle, EventBits_t bits) {
    uint32_t lock = kernel_port_lock();
    KernelEventGroup* group = kernel_event_group_of(handle);
    KERNEL_ASSERT((bits & ~eventGROUP_USABLE_BITS_MASK) == 0);
    EventBits_t before = group->bits;
    group->bits &= ~bits;
    kernel_port_unlock(lock);
    return before;
}

EventBits_t xEventGroupGetBits(EventGroupHandle_t handle) { return kernel_event_group_of(handle)->bits; }
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t handle) { return kernel_event_group_of(handle)->bits; }

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t handle, EventBits_t bits, BaseType_t* woken) {
    kernel_event_group_of(handle);
    return xTimerPendFunctionCallFromISR(kernel_event_deferred_set, handle, bits, woken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t handle, EventBits_t bits) {
    kernel_event_group_of(handle);
    return xTimerPendFunctionCallFromISR(kernel_event_deferred_clear, handle, bits, NULL);
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t handle, EventBits_t bits, BaseType_t clear_on_exit,
                                BaseType_t wait_for_all, TickType_t ticks) {
    uint32_t lock = kernel_port_lock();
    KERNEL_THREAD_ONLY();
    KernelEventGroup* group = kernel_event_group_of(handle);
    // Besides rejecting an empty wait, this keeps the caller's bits from colliding with the option
    // flags stored in the same word.
    KERNEL_ASSERT(bits != 0 && (bits & ~eventGROUP_USABLE_BITS_MASK) == 0);
    EventBits_t result = group->bits;
    if(kernel_event_satisfied(group->bits, bits, wait_for_all != pdFALSE)) {
        if(clear_on_exit != pdFALSE) group->bits &= ~bits;
    } else if(ticks != 0) {
        KernelTask* self = kernel_current();
        self->event_bits = bits | (wait_for_all != pdFALSE ? KERNEL_EVENT_WAIT_ALL : 0) |
                           (clear_on_exit != pdFALSE ? KERNEL_EVENT_CLEAR_ON_EXIT : 0);
        // Takes the lock by address, because it is released during the switch and taken again
        // before returning.
        KernelWake wake = kernel_block_current(&group->waiters, ticks, &lock);
        // After an event, the setter has already stored the result and done the clearing. After a
        // time-out, event_bits still holds the request, so the group is checked again and its
        // current bits are read.
        result = wake == KernelWakeEvent ? self->event_bits : kernel_event_group_of(handle)->bits;
    }
    kernel_port_unlock(lock);
    return result;
}
