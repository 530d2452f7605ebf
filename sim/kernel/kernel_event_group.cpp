/**
 * @file kernel_event_group.cpp
 * Event groups of the simulated kernel. Sets and clears requested from
 * interrupts run later on the timer service task, as the kernel defers them.
 */
#include <cstring>

#include "kernel_internal.h"

namespace sim::kernel {
namespace {

// Keeps a group's bits and its blocked tasks in a heap record reached through the first opaque
// word of the caller's buffer. A wait that cannot be met at once stores its condition in the
// task's own control block and blocks. A later set tests that condition for each waiter, leaves
// the result in the same block and wakes the task.
struct EventGroup {
    StaticEventGroup_t* handle = nullptr;
    EventBits_t bits = 0;
    WaitList waiters;
};

// The back pointer must match the handle, so a copied buffer fails the check, and a deleted group
// fails on its zeroed word.
EventGroup* group_of(EventGroupHandle_t handle) {
    KERNEL_ASSERT(handle != nullptr);
    auto* group = reinterpret_cast<EventGroup*>(handle->opaque[0]);
    KERNEL_ASSERT(group != nullptr && group->handle == handle);
    return group;
}

// With have 0b0101 and want 0b0011, "any" holds through bit 0, but "all" fails because bit 1 is
// missing.
bool satisfied(EventBits_t have, EventBits_t want, bool all) {
    return all ? (have & want) == want : (have & want) != 0;
}

void deferred_set(void* group, uint32_t bits) { xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits); }
void deferred_clear(void* group, uint32_t bits) { xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits); }

}  // namespace
}  // namespace sim::kernel

using namespace sim::kernel;
using sim::core::poll;

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer) {
    KERNEL_ASSERT(buffer != nullptr);
    auto* group = new EventGroup;
    std::memset(buffer, 0, sizeof(*buffer));
    buffer->opaque[0] = reinterpret_cast<uintptr_t>(group);
    group->handle = buffer;
    return buffer;
}

void vEventGroupDelete(EventGroupHandle_t handle) {
    EventGroup* group = group_of(handle);
    // unblock takes the task off the list, which is what ends this loop. The waiters see 0 as
    // their result.
    while(!group->waiters.empty()) {
        Tcb* task = group->waiters.front();
        task->eg_result = 0;
        unblock(task, Wake::Event);
    }
    handle->opaque[0] = 0;
    delete group;
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t handle, EventBits_t bits) {
    poll();
    EventGroup* group = group_of(handle);
    KERNEL_ASSERT((bits & ~eventGROUP_USABLE_BITS_MASK) == 0);
    group->bits |= bits;
    EventBits_t to_clear = 0;
    // The loop walks a copy because unblock removes woken tasks from the live list.
    std::vector<Tcb*> waiters = group->waiters.tasks;  // FIFO order of arrival is kept by equal priorities
    for(Tcb* task : waiters) {
        if(!satisfied(group->bits, task->eg_bits, task->eg_all)) continue;
        task->eg_result = group->bits;
        // Clears are gathered and applied after the loop, so one set can satisfy several waiters:
        // with bits 0x3 and two clearing waiters on 0x1, both get 0x3 and 0x2 remains.
        if(task->eg_clear) to_clear |= task->eg_bits;
        unblock(task, Wake::Event);
    }
    group->bits &= ~to_clear;
    // Read before yielding, since a woken task may run first and change the bits.
    EventBits_t result = group->bits;
    if(!in_isr()) yield_if_requested();
    return result;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t handle, EventBits_t bits) {
    poll();
    EventGroup* group = group_of(handle);
    KERNEL_ASSERT((bits & ~eventGROUP_USABLE_BITS_MASK) == 0);
    EventBits_t before = group->bits;
    group->bits &= ~bits;
    return before;
}

EventBits_t xEventGroupGetBits(EventGroupHandle_t handle) { return group_of(handle)->bits; }
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t handle) { return group_of(handle)->bits; }

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t handle, EventBits_t bits, BaseType_t* woken) {
    // Checks the handle at the call; the deferred function checks it again when it runs.
    group_of(handle);
    return xTimerPendFunctionCallFromISR(deferred_set, handle, bits, woken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t handle, EventBits_t bits) {
    group_of(handle);
    return xTimerPendFunctionCallFromISR(deferred_clear, handle, bits, nullptr);
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t handle, EventBits_t bits, BaseType_t clear_on_exit,
                                BaseType_t wait_for_all, TickType_t ticks) {
    poll();
    KERNEL_THREAD_ONLY();
    EventGroup* group = group_of(handle);
    KERNEL_ASSERT(bits != 0 && (bits & ~eventGROUP_USABLE_BITS_MASK) == 0);
    if(satisfied(group->bits, bits, wait_for_all != pdFALSE)) {
        EventBits_t result = group->bits;
        if(clear_on_exit != pdFALSE) group->bits &= ~bits;
        return result;
    }
    // A poll that fails returns the bits as they are, so the caller must test them itself.
    if(ticks == 0) return group->bits;
    Tcb* self = current();
    self->eg_bits = bits;
    self->eg_all = wait_for_all != pdFALSE;
    self->eg_clear = clear_on_exit != pdFALSE;
    Wake wake = block_current(&group->waiters, ticks);
    // The setter's snapshot is used because the bits may be cleared, or the group deleted, by now.
    if(wake == Wake::Event) return self->eg_result;
    return group_of(handle)->bits;
}

}  // extern "C"
