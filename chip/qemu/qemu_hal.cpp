/**
 * @file qemu_hal.cpp
 * What the kite core asks of the HAL, answered by the emulated board for the
 * images that carry the core without the chip's drivers: the heap region, no
 * pool, cycle-counter delays, exception names for the crash report. The board
 * dispatches no interrupts of its own besides the tick, so no interrupt time
 * is accounted.
 *
 * Locking: none; fixed answers and a spin on the cycle counter.
 */
#include "chip/chip_memory.h"
#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_hal_cortex.h"
#include "kite_hal_debug.h"
#include "kite_hal_interrupt.h"
#include "kite_hal_memory.h"

void kite_hal_cortex_delay_us(uint32_t us) {
    const uint32_t per_us = CPU_CORE_CLOCK_HZ / 1000000u;
    kite_check(us < UINT32_MAX / per_us);
    const uint32_t start = cpu_cycle_counter();
    while(cpu_cycle_counter() - start < us * per_us) {}
}

void kite_hal_debug_enable(void) {}

const char* kite_hal_interrupt_get_name(uint32_t exception_number) {
    static const char* const names[16] = {NULL,         NULL, "NMI",    "HardFault", "MemMgmt", "BusFault",
                                          "UsageFault", NULL, NULL,     NULL,        NULL,      "SVC",
                                          "DebugMon",   NULL, "PendSV", "SysTick"};
    return exception_number < 16 ? names[exception_number] : NULL;
}

uint32_t kite_hal_interrupt_get_time_in_isr_total(void) { return 0; }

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
