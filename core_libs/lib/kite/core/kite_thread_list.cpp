/**
 * @file kite_thread_list.cpp
 * The thread list behind `top`: a snapshot of every kernel task with CPU
 * percentages computed from the run-time counters between two snapshots.
 */
#include <stdlib.h>
#include <string.h>

#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_hal_interrupt.h"
#include "kite_memmgr.h"
#include "kite_thread.h"
#include "rtos/rtos.h"

/** Open-addressing map from thread id to its item, rebuilt whenever items are removed. */
typedef struct {
    // A NULL key marks a free slot; keys and values are parallel arrays read at the same slot
    // index.
    KiteThread** keys;
    KiteThreadListItem** values;
    // Stays a power of two (16, then doubled), because slots are masked with capacity - 1.
    size_t capacity;
} KiteThreadListSearch;

struct KiteThreadList {
    KiteThreadListItem** items;
    size_t size;
    size_t allocated;
    KiteThreadListSearch search;
    // Total run time at the last two snapshots; the difference is the period that the percentages
    // refer to.
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

// Returns the slot that holds the thread, or else the free slot where it would go. Probing steps
// forward one slot at a time and wraps through the mask; it ends because the table is kept at most
// half full.
static size_t kite_thread_list_slot(const KiteThreadListSearch* search, const KiteThread* thread) {
    uintptr_t h = (uintptr_t)thread;
    // Thread addresses are aligned, and multiplying by an odd number keeps their low zero bits.
    // Without this fold the mask would pick from few slots: with 8-byte alignment and capacity 16,
    // only slots 0 and 8.
    h ^= h >> 7;
    size_t slot = (size_t)(h * 2654435761u) & (search->capacity - 1);
    while(search->keys[slot] != NULL && search->keys[slot] != thread) slot = (slot + 1) & (search->capacity - 1);
    return slot;
}

// Refills the map from items, which is the authoritative list. The capacity must be a power of two
// and larger than the item count, or a later probe would find no free slot.
static void kite_thread_list_search_rebuild(KiteThreadList* list, size_t capacity) {
    free(list->search.keys);
    free(list->search.values);
    list->search.capacity = capacity;
    list->search.keys = (KiteThread**)calloc(capacity, sizeof(KiteThread*));
    list->search.values = (KiteThreadListItem**)calloc(capacity, sizeof(KiteThreadListItem*));
    for(size_t i = 0; i < list->size; i++) {
        size_t slot = kite_thread_list_slot(&list->search, list->items[i]->thread);
        list->search.keys[slot] = list->items[i]->thread;
        list->search.values[slot] = list->items[i];
    }
}

KiteThreadList* kite_thread_list_alloc(void) {
    KiteThreadList* list = (KiteThreadList*)malloc(sizeof(KiteThreadList));
    kite_thread_list_search_rebuild(list, 16);
    return list;
}

// Frees the items and the map; the threads they refer to are left alone.
void kite_thread_list_free(KiteThreadList* list) {
    kite_check(list != NULL);
    for(size_t i = 0; i < list->size; i++) free(list->items[i]);
    free(list->items);
    free(list->search.keys);
    free(list->search.values);
    free(list);
}

size_t kite_thread_list_size(KiteThreadList* list) {
    kite_check(list != NULL);
    return list->size;
}

// The pointer and the index hold only until the next kite_thread_list_process, which may free the
// item or move it down.
KiteThreadListItem* kite_thread_list_get_at(KiteThreadList* list, size_t index) {
    kite_check(list != NULL);
    kite_check(index < list->size);
    return list->items[index];
}

KiteThreadListItem* kite_thread_list_get_or_insert(KiteThreadList* list, KiteThread* thread) {
    kite_check(list != NULL);
    size_t slot = kite_thread_list_slot(&list->search, thread);
    if(list->search.keys[slot] == thread) return list->search.values[slot];
    if(list->size == list->allocated) {
        list->allocated = list->allocated == 0 ? 16 : list->allocated * 2;
        list->items = (KiteThreadListItem**)realloc(list->items, list->allocated * sizeof(KiteThreadListItem*));
    }
    KiteThreadListItem* item = (KiteThreadListItem*)malloc(sizeof(KiteThreadListItem));
    item->thread = thread;
    list->items[list->size++] = item;
    // The ninth item gives 18 > 16, so the table grows to 32. The rebuild picks the new item up
    // from items; the slot found above belongs to the old table and is used only when nothing was
    // rebuilt.
    if(list->size * 2 > list->search.capacity) {
        kite_thread_list_search_rebuild(list, list->search.capacity * 2);
    } else {
        list->search.keys[slot] = thread;
        list->search.values[slot] = item;
    }
    return item;
}

// 250 counts in a period of 1000 give 25.0. A zero counter on either side yields 0, so a first
// reading is not mistaken for work done within the period. Values above 200 are reported as 0, not
// clipped.
static float kite_thread_list_cpu(const KiteThreadListItem* item, uint32_t runtime_delta) {
    if(item->counter_current == item->counter_previous) return 0.0f;
    if(item->counter_current == 0 || item->counter_previous == 0) return 0.0f;
    if(runtime_delta == 0) return 0.0f;
    float cpu = (float)(item->counter_current - item->counter_previous) / (float)runtime_delta * 100.0f;
    return cpu > 200.0f ? 0.0f : cpu;
}

// Items that the current enumeration did not stamp with this tick are dropped, and the survivors
// are moved down in their old order.
void kite_thread_list_process(KiteThreadList* list, uint32_t runtime, uint32_t tick) {
    kite_check(list != NULL);
    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = kite_hal_interrupt_get_time_in_isr_total();
    uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    size_t kept = 0;
    for(size_t i = 0; i < list->size; i++) {
        KiteThreadListItem* item = list->items[i];
        if(item->tick != tick) {
            free(item);  // its task no longer exists
            continue;
        }
        item->cpu = kite_thread_list_cpu(item, runtime_delta);
        list->items[kept++] = item;
    }
    // Clearing single keys would break the probe chains that run through them, so the whole map is
    // rebuilt at the same capacity. This also drops the pointers to freed items.
    if(kept != list->size) {
        list->size = kept;
        kite_thread_list_search_rebuild(list, list->search.capacity);
    }
}

// A fraction, not a percentage as in the items' cpu: 50 out of 1000 gives 0.05.
float kite_thread_list_get_isr_time(KiteThreadList* list) {
    kite_check(list != NULL);
    uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    if(runtime_delta == 0) return 0.0f;
    return (float)(list->isr_current - list->isr_previous) / (float)runtime_delta;
}

const char* kite_thread_state_name(int kernel_state) {
    switch(kernel_state) {
        case eRunning: return "Running";
        case eReady: return "Ready";
        case eBlocked: return "Blocked";
        case eSuspended: return "Suspended";
        case eDeleted: return "Deleted";
        case eInvalid: return "Invalid";
        default: return "?";
    }
}

static void kite_thread_list_fill(KiteThreadListItem* item, const TaskStatus_t* status, uint32_t tick) {
    KiteThreadId id = (KiteThreadId)status->xHandle;
    size_t heap = memmgr_heap_get_thread_memory(id);
    item->app_id = kite_thread_get_appid(id);
    // Only the pointer is kept, so the name is readable no longer than the kernel's own copy.
    item->name = status->pcTaskName;
    item->priority = (KiteThreadPriority)status->uxCurrentPriority;
    item->stack_address = (uint32_t)(uintptr_t)status->pxStackBase;
    item->heap = heap == (size_t)-1 ? 0 : heap;
    // The end pointer addresses the last word, hence the 4: base 0x1000 and end 0x13FC give 1024
    // bytes.
    item->stack_size = (uint32_t)((uintptr_t)status->pxEndOfStack - (uintptr_t)status->pxStackBase + 4);
    item->stack_min_free = (uint32_t)(status->usStackHighWaterMark * sizeof(StackType_t));
    item->state = kite_thread_state_name(status->eCurrentState);
    // The old reading must move to previous before the new one overwrites it;
    // kite_thread_list_process then works on the pair.
    item->counter_previous = item->counter_current;
    item->counter_current = status->ulRunTimeCounter;
    item->tick = tick;
}

bool kite_thread_enumerate(KiteThreadList* list) {
    kite_check(list != NULL);
    kite_check(cpu_get_ipsr() == 0);
    // With the scheduler stopped, no task can appear or vanish between counting them, sizing the
    // array and reading their states. It resumes only after the stale items are gone.
    vTaskSuspendAll();
    uint32_t tick = xTaskGetTickCount();
    UBaseType_t count = uxTaskGetNumberOfTasks();
    TaskStatus_t* status = (TaskStatus_t*)malloc(count * sizeof(TaskStatus_t));
    uint32_t total_runtime = 0;
    count = uxTaskGetSystemState(status, count, &total_runtime);
    for(UBaseType_t i = 0; i < count; i++) {
        KiteThreadListItem* item = kite_thread_list_get_or_insert(list, (KiteThread*)status[i].xHandle);
        kite_thread_list_fill(item, &status[i], tick);
    }
    free(status);
    kite_thread_list_process(list, total_runtime, tick);
    xTaskResumeAll();
    return true;
}
