/**
 * @file kite_hal_memory.cpp
 * Memory description of this target: one heap region handed over by the
 * linker (the chip layer), and no separate pool.
 */
#include "kite_hal_memory.h"

#include "chip/chip_memory.h"
#include "kite_check.h"

void kite_hal_memory_init(void) {}

KiteHalMemoryRegion kite_hal_memory_get_region(uint32_t index) {
    kite_check(index == KiteHalMemoryRegionIdHeap);
    KiteHalMemoryRegion region = {0, 0};
    chip_memory_heap_region(&region.start, &region.size_bytes);
    return region;
}

void* kite_hal_memory_alloc(size_t size) {
    (void)size;
    return NULL;
}

size_t kite_hal_memory_get_free(void) { return 0; }

size_t kite_hal_memory_max_pool_block(void) { return 0; }

KiteHalMemoryHeapTrackMode kite_hal_memory_get_heap_track_mode(void) { return KiteHalMemoryHeapTrackModeNone; }
