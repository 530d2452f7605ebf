/**
 * @file chip_memory_cm4f.cpp
 * The heap region as the linker script reserves it.
 *
 * Locking: none; the region is fixed at link time.
 */
#include "chip/chip_memory.h"

extern "C" {

extern uint8_t __heap_start[], __heap_end[];

void chip_memory_heap_region(uintptr_t* start, size_t* size) {
    *start = (uintptr_t)__heap_start;
    *size = (size_t)(__heap_end - __heap_start);
}

}  // extern "C"
