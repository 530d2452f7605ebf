/**
 * @file chip_memory.h
 * The RAM the linker leaves to the heap.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Start and size of the RAM reserved for the heap. */
void chip_memory_heap_region(uintptr_t* start, size_t* size);

#ifdef __cplusplus
}
#endif
