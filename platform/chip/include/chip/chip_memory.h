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

/**
 * Places a function in the RAM code section: code that must keep running while
 * the flash it normally runs from is reclocked, and the interrupt paths that
 * must not wait for flash. The linker reaches flash from there through long
 * branch stubs. Nothing on the host.
 */
#if defined(__arm__)
#define CHIP_RAM_CODE __attribute__((section(".ramcode"), noinline))
#else
#define CHIP_RAM_CODE
#endif

/** Start and size of the RAM reserved for the heap. */
void chip_memory_heap_region(uintptr_t* start, size_t* size);

#ifdef __cplusplus
}
#endif
