/**
 * @file kite_hal_vectors.cpp
 * The vector table of the application core, indexed by exception number.
 * Vectors of drivers not listed here return at once.
 */
#include <stddef.h>

#include "cpu/cpu.h"
#include "kite_check.h"

extern "C" {
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
void kite_hal_interrupt_systick_vector(void);
void kite_hal_interrupt_timer0_vector(void);
void kite_hal_interrupt_timer1_vector(void);
void kite_hal_interrupt_timer2_vector(void);
void kite_hal_interrupt_timer3_vector(void);
void kite_hal_interrupt_qei_vector(void);
}

static void kite_hal_vector_ignore(void) {}

/* The second micro-DMA controller and the general-purpose DMA are never used. */
static void kite_hal_vector_fatal(void) { kite_crash(NULL); }

#define KITE_HAL_IRQ(line) (16 + (line))

static const CpuVector* kite_hal_vector_table_build(void) {
    static CpuVector table[CPU_VECTOR_COUNT];
    for(unsigned i = 0; i < CPU_VECTOR_COUNT; i++) table[i] = kite_hal_vector_ignore;
    table[2] = NMI_Handler;
    table[3] = HardFault_Handler;
    table[4] = MemManage_Handler;
    table[5] = BusFault_Handler;
    table[6] = UsageFault_Handler;
    table[12] = DebugMon_Handler;
    table[15] = kite_hal_interrupt_systick_vector;
    table[KITE_HAL_IRQ(2)] = kite_hal_interrupt_timer0_vector;
    table[KITE_HAL_IRQ(3)] = kite_hal_interrupt_timer1_vector;
    table[KITE_HAL_IRQ(4)] = kite_hal_interrupt_timer2_vector;
    table[KITE_HAL_IRQ(5)] = kite_hal_interrupt_timer3_vector;
    table[KITE_HAL_IRQ(49)] = kite_hal_interrupt_qei_vector;
    table[26] = kite_hal_vector_fatal;  // UDMA1
    table[47] = kite_hal_vector_fatal;  // GPDMA
    return table;
}

extern "C" const CpuVector* kite_hal_vector_table(void) {
    static const CpuVector* table = kite_hal_vector_table_build();
    return table;
}
