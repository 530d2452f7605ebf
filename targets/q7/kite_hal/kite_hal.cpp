/**
 * @file kite_hal.cpp
 * Order of hardware initialisation. Each step is a driver's own init function.
 */
#include "kite_hal.h"

#include "cpu/cpu.h"
#include "kite_hal_cortex.h"
#include "kite_hal_memory.h"

extern "C" const CpuVector* kite_hal_vector_table(void);

void kite_hal_init_early(void) {
    cpu_set_vector_table(kite_hal_vector_table());
    kite_hal_cortex_init_early();
    kite_hal_os_init();
}

void kite_hal_init(void) { kite_hal_memory_init(); }

void kite_hal_init_logging(void) {}
