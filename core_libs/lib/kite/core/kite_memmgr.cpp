/**
 * @file kite_memmgr.cpp
 * First-fit heap over the HAL's heap region, with an address-ordered free list
 * so that a freed block merges with its two neighbours only. Each block starts
 * with a header (next free block, size); bit 31 of the size marks an allocated
 * block, whose next pointer is null. The heap is shared by all threads and
 * guarded by suspending the scheduler, which is why interrupts may not use it.
 *
 * Per-thread tracking keeps, for each tracked thread, a map from payload
 * address to block size. The maps live on this heap; the depth counter keeps
 * their own allocations out of the books.
 */
#include "kite_memmgr.h"

#include <stdio.h>

#include "kite_check.h"
#include "kite_hal_memory.h"
#include "kite_memmgr_map.h"
#include "rtos/rtos.h"

/* The C library's allocation functions; <stdlib.h> is not included so that its
 * declarations (whose attributes differ between C libraries) stay out of the way. */
extern "C" {
void* malloc(size_t size);
void free(void* pointer);
void* calloc(size_t count, size_t size);
void* realloc(void* pointer, size_t size);
char* strdup(const char* s);

/** Non-zero while the tracker works on its own maps (their allocations are not tracked). */
uint32_t memmgr_heap_thread_trace_depth = 0;
}

struct BlockLink {
    BlockLink* next; /**< next free block in address order; null while allocated */
    size_t size;     /**< whole block including this header; bit 31 set while allocated */
};

/* Blocks and payloads are aligned to the header's own size: 8 bytes on the chip, 16 on 64-bit hosts. */
static const size_t kAlignment = sizeof(BlockLink);
static const size_t kHeaderSize = (sizeof(BlockLink) + kAlignment - 1) & ~(kAlignment - 1);
/* A split leaves a free block only when the rest is larger than this. */
static const size_t kMinimumBlockSize = 2 * kHeaderSize;
static const size_t kAllocatedBit = (size_t)1 << 31;

struct Heap {
    bool ready;
    BlockLink start;       /**< list head before the first free block */
    BlockLink* end;        /**< end marker: size 0, terminates the list */
    uintptr_t first;       /**< lowest block address */
    size_t total;          /**< region size */
    size_t free_bytes;     /**< sum of free block sizes */
    size_t minimum_free;   /**< lowest free_bytes ever */
    KiteMemmgrMap threads; /**< thread id -> KiteMemmgrMap* (payload address -> block size) */
};

static Heap g_heap;

static uintptr_t align_up(uintptr_t value) { return (value + kAlignment - 1) & ~(uintptr_t)(kAlignment - 1); }
static uintptr_t align_down(uintptr_t value) { return value & ~(uintptr_t)(kAlignment - 1); }
static uintptr_t address_of(const void* pointer) { return (uintptr_t)pointer; }
static BlockLink* block_at(uintptr_t address) { return (BlockLink*)address; }
static BlockLink* header_of(void* payload) { return block_at(address_of(payload) - kHeaderSize); }
static void* payload_of(BlockLink* block) { return (uint8_t*)block + kHeaderSize; }

static void heap_init() {
    KiteHalMemoryRegion region = kite_hal_memory_get_region(KiteHalMemoryRegionIdHeap);
    uintptr_t first = align_up(region.start);
    uintptr_t end = align_down(region.start + region.size_bytes - kHeaderSize);
    kite_check(end > first + kMinimumBlockSize && end - first < kAllocatedBit);
    g_heap.end = block_at(end);
    g_heap.end->size = 0;
    g_heap.end->next = NULL;
    BlockLink* block = block_at(first);
    block->size = end - first;
    block->next = g_heap.end;
    g_heap.start.size = 0;
    g_heap.start.next = block;
    g_heap.first = first;
    g_heap.total = region.size_bytes;
    g_heap.free_bytes = block->size;
    g_heap.minimum_free = block->size;
    kite_memmgr_map_init(&g_heap.threads);
    g_heap.ready = true;
}

/* The rest of the heap calls these with the scheduler suspended. */

static void insert_free_block(BlockLink* block) {
    BlockLink* before = &g_heap.start;
    while(address_of(before->next) < address_of(block)) before = before->next;
    if(address_of(before) + before->size == address_of(block)) {
        before->size += block->size;
        block->next = NULL;  // wiped, like the payload
        block->size = 0;
        block = before;
    }
    BlockLink* after = before->next;
    if(after != g_heap.end && address_of(block) + block->size == address_of(after)) {
        block->size += after->size;
        block->next = after->next;
        after->next = NULL;
        after->size = 0;
    } else {
        block->next = after;
    }
    if(block != before) before->next = block;
}

/* First fit; null when no free block is large enough. */
static BlockLink* take_block(size_t wanted) {
    BlockLink* before = &g_heap.start;
    BlockLink* block = g_heap.start.next;
    while(block->size < wanted && block->next != NULL) {
        before = block;
        block = block->next;
    }
    if(block == g_heap.end) return NULL;
    before->next = block->next;
    if(block->size - wanted > kMinimumBlockSize) {
        BlockLink* rest = block_at(address_of(block) + wanted);
        rest->size = block->size - wanted;
        block->size = wanted;
        insert_free_block(rest);
    }
    g_heap.free_bytes -= block->size;
    if(g_heap.free_bytes < g_heap.minimum_free) g_heap.minimum_free = g_heap.free_bytes;
    block->size |= kAllocatedBit;
    block->next = NULL;
    return block;
}

static bool is_allocated(const BlockLink* block) { return (block->size & kAllocatedBit) != 0 && block->next == NULL; }

/* The header of a pointer handed back by a caller: inside the heap, aligned, and allocated. */
static BlockLink* checked_header(void* pointer) {
    uintptr_t address = address_of(pointer);
    kite_assert(g_heap.ready && address % kAlignment == 0 && address >= g_heap.first + kHeaderSize &&
                address < address_of(g_heap.end));
    BlockLink* block = header_of(pointer);
    configASSERT(is_allocated(block));
    return block;
}

/* ---- Per-thread tracking ---- */

/* The calling thread's allocation map, when tracking applies to this call. */
static KiteMemmgrMap* current_thread_allocations() {
    if(memmgr_heap_thread_trace_depth != 0 || kite_memmgr_map_size(&g_heap.threads) == 0) return NULL;
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return NULL;
    TaskHandle_t self = xTaskGetCurrentTaskHandle();
    uintptr_t allocations = 0;
    if(self == NULL || !kite_memmgr_map_get(&g_heap.threads, address_of(self), &allocations)) return NULL;
    return (KiteMemmgrMap*)allocations;
}

static void trace_record(void* payload, size_t block_size) {
    KiteMemmgrMap* allocations = current_thread_allocations();
    if(allocations == NULL) return;
    memmgr_heap_thread_trace_depth++;
    kite_memmgr_map_put(allocations, address_of(payload), block_size);
    memmgr_heap_thread_trace_depth--;
}

static void trace_forget(void* payload) {
    KiteMemmgrMap* allocations = current_thread_allocations();
    if(allocations == NULL) return;
    memmgr_heap_thread_trace_depth++;
    kite_memmgr_map_remove(allocations, address_of(payload));
    memmgr_heap_thread_trace_depth--;
}

static void sum_still_allocated(uintptr_t address, uintptr_t block_size, void* context) {
    if(address == 0 || !is_allocated(header_of((void*)address))) return;
    *(size_t*)context += block_size;
}

static void enter_tracker() {
    vTaskSuspendAll();
    memmgr_heap_thread_trace_depth++;
    if(!g_heap.ready) heap_init();
}

static void leave_tracker() {
    memmgr_heap_thread_trace_depth--;
    xTaskResumeAll();
}

static void refuse_interrupt_context() {
    if(xPortIsInsideInterrupt()) kite_crash("memmgt in ISR");
}

struct FreeBlockEntry {
    uintptr_t address;
    size_t size;
};

/* ======================================================================== */
/* C library allocation                                                     */
/* ======================================================================== */

void* malloc(size_t size) {
    refuse_interrupt_context();
    vTaskSuspendAll();
    if(!g_heap.ready) heap_init();
    BlockLink* block = NULL;
    if(size != 0 && size < kAllocatedBit) {
        size_t wanted = align_up(size + kHeaderSize);
        if(wanted <= g_heap.free_bytes) block = take_block(wanted);
        if(block != NULL) trace_record(payload_of(block), block->size & ~kAllocatedBit);
    }
    xTaskResumeAll();
    if(block == NULL) kite_crash(size == 0 ? "malloc(0)" : "out of memory");
    void* payload = payload_of(block);
    __builtin_memset(payload, 0, size);
    return payload;
}

void free(void* pointer) {
    refuse_interrupt_context();
    if(pointer == NULL) return;
    vTaskSuspendAll();
    BlockLink* block = checked_header(pointer);
    block->size &= ~kAllocatedBit;
    kite_assert(block->size >= kHeaderSize && block->size <= g_heap.total);
    g_heap.free_bytes += block->size;
    trace_forget(pointer);
    __builtin_memset(pointer, 0, block->size - kHeaderSize);
    insert_free_block(block);
    xTaskResumeAll();
}

void* calloc(size_t count, size_t size) {
    if(size != 0 && count > SIZE_MAX / size) kite_crash("out of memory");
    return malloc(count * size);
}

void* realloc(void* pointer, size_t size) {
    if(size == 0) {
        free(pointer);
        return NULL;
    }
    size_t keep = 0;
    if(pointer != NULL) {
        vTaskSuspendAll();
        size_t usable = (checked_header(pointer)->size & ~kAllocatedBit) - kHeaderSize;
        xTaskResumeAll();
        keep = usable < size ? usable : size;
    }
    void* fresh = malloc(size);
    if(pointer != NULL) {
        __builtin_memcpy(fresh, pointer, keep);
        free(pointer);
    }
    return fresh;
}

char* strdup(const char* s) {
    kite_check(s != NULL);
    size_t size = __builtin_strlen(s) + 1;
    char* copy = (char*)malloc(size);
    __builtin_memcpy(copy, s, size);
    return copy;
}

/* The C library's reentrant entry points use the same heap. */
extern "C" void* _malloc_r(void* reent, size_t size) {
    (void)reent;
    return malloc(size);
}
extern "C" void _free_r(void* reent, void* pointer) {
    (void)reent;
    free(pointer);
}
extern "C" void* _calloc_r(void* reent, size_t count, size_t size) {
    (void)reent;
    return calloc(count, size);
}
extern "C" void* _realloc_r(void* reent, void* pointer, size_t size) {
    (void)reent;
    return realloc(pointer, size);
}

/* ======================================================================== */
/* Statistics                                                               */
/* ======================================================================== */

size_t memmgr_get_free_heap(void) { return g_heap.free_bytes; }
size_t memmgr_get_total_heap(void) { return g_heap.total; }
size_t memmgr_get_minimum_free_heap(void) { return g_heap.minimum_free; }

size_t memmgr_heap_get_max_free_block(void) {
    size_t largest = 0;
    vTaskSuspendAll();
    if(g_heap.ready) {
        for(BlockLink* block = g_heap.start.next; block != g_heap.end; block = block->next) {
            if(block->size > largest) largest = block->size;
        }
    }
    xTaskResumeAll();
    return largest;
}

void memmgr_heap_printf_free_blocks(void) {
    // Printing may allocate and free, so the list is copied first (scheduler
    // suspended) and printed from the copy. The copy's own allocation can only
    // shrink the list; a retry covers frees by other threads in between.
    FreeBlockEntry* snapshot = NULL;
    size_t capacity = 0;
    size_t count = 0;
    for(;;) {
        vTaskSuspendAll();
        count = 0;
        if(g_heap.ready) {
            for(BlockLink* block = g_heap.start.next; block != g_heap.end; block = block->next) count++;
        }
        if(count <= capacity) {
            size_t i = 0;
            for(BlockLink* block = g_heap.start.next; i < count; block = block->next, i++) {
                snapshot[i] = FreeBlockEntry{address_of(block), block->size};
            }
        }
        xTaskResumeAll();
        if(count <= capacity) break;
        free(snapshot);
        capacity = count + 4;
        snapshot = (FreeBlockEntry*)malloc(capacity * sizeof(FreeBlockEntry));
    }
    for(size_t i = 0; i < count; i++) {
        printf("A %p S %lu\r\n", (void*)snapshot[i].address, (unsigned long)snapshot[i].size);
    }
    free(snapshot);
}

/* ======================================================================== */
/* Pool                                                                     */
/* ======================================================================== */

void* memmgr_alloc_from_pool(size_t size) {
    void* memory = kite_hal_memory_alloc(size);
    return memory != NULL ? memory : malloc(size);
}

size_t memmgr_pool_get_free(void) { return kite_hal_memory_get_free(); }
size_t memmgr_pool_get_max_block(void) { return kite_hal_memory_max_pool_block(); }

/* ======================================================================== */
/* Per-thread tracking                                                      */
/* ======================================================================== */

void memmgr_heap_enable_thread_trace(KiteThreadId thread_id) {
    kite_check(thread_id != NULL);
    enter_tracker();
    kite_check(!kite_memmgr_map_get(&g_heap.threads, address_of(thread_id), NULL));
    KiteMemmgrMap* allocations = (KiteMemmgrMap*)malloc(sizeof(KiteMemmgrMap));
    kite_memmgr_map_init(allocations);
    kite_memmgr_map_put(&g_heap.threads, address_of(thread_id), address_of(allocations));
    leave_tracker();
}

void memmgr_heap_disable_thread_trace(KiteThreadId thread_id) {
    enter_tracker();
    uintptr_t allocations = 0;
    kite_check(thread_id != NULL && kite_memmgr_map_get(&g_heap.threads, address_of(thread_id), &allocations));
    kite_memmgr_map_remove(&g_heap.threads, address_of(thread_id));
    kite_memmgr_map_clear((KiteMemmgrMap*)allocations);
    free((void*)allocations);
    leave_tracker();
}

size_t memmgr_heap_get_thread_memory(KiteThreadId thread_id) {
    size_t held = SIZE_MAX;
    enter_tracker();
    uintptr_t allocations = 0;
    if(thread_id != NULL && kite_memmgr_map_get(&g_heap.threads, address_of(thread_id), &allocations)) {
        held = 0;
        kite_memmgr_map_for_each((KiteMemmgrMap*)allocations, sum_still_allocated, &held);
    }
    leave_tracker();
    return held;
}
