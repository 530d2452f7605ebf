/**
 * @file kite_hal_memory.h
 * The memory regions the heap is built on, and the pool for memory that is
 * never released. This target has no pool: everything lives in the heap.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KiteHalMemoryRegionIdHeap = 0,
} KiteHalMemoryRegionId;

/** A span of RAM. */
typedef struct {
    uintptr_t start;
    size_t size_bytes;
} KiteHalMemoryRegion;

/** Which threads the heap tracker follows. */
typedef enum {
    KiteHalMemoryHeapTrackModeNone = 0,
    KiteHalMemoryHeapTrackModeMain = 1,
    KiteHalMemoryHeapTrackModeTree = 2,
    KiteHalMemoryHeapTrackModeAll = 3,
} KiteHalMemoryHeapTrackMode;

/** Nothing to set up on this target. */
void kite_hal_memory_init(void);
/** The region `index`; only the heap region (0) exists, any other index is a kite_check failure. */
KiteHalMemoryRegion kite_hal_memory_get_region(uint32_t index);
/** Pool memory that is never released; null when the pool cannot serve it (always, on this target). */
void* kite_hal_memory_alloc(size_t size);
size_t kite_hal_memory_get_free(void);
size_t kite_hal_memory_max_pool_block(void);
KiteHalMemoryHeapTrackMode kite_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
