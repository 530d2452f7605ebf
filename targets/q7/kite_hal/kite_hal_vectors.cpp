/**
 * @file kite_hal_vectors.cpp
 * The vector table of the application core, indexed by exception number.
 * Vectors of drivers not listed here return at once.
 */
#include <stddef.h>

#include "chip/chip_map.h"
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
void kite_hal_dma_vector(void);
void kite_hal_gpio_hp0_vector(void);
void kite_hal_gpio_hp1_vector(void);
void kite_hal_gpio_hp2_vector(void);
void kite_hal_gpio_hp3_vector(void);
void kite_hal_gpio_hp4_vector(void);
void kite_hal_gpio_hp5_vector(void);
void kite_hal_gpio_hp6_vector(void);
void kite_hal_gpio_hp7_vector(void);
void kite_hal_gpio_ulp_vector(void);
void kite_hal_gpio_uulp_vector(void);
void kite_hal_gpio_group_vector(void);
void IRQ012_Handler(void);
void IRQ038_Handler(void);
void IRQ039_Handler(void);
/* The radio SDK's driver, when it is linked. */
void IRQ074_Handler(void) __attribute__((weak));
}

static void kite_hal_vector_ignore(void) {}

/* The second micro-DMA controller and the general-purpose DMA are never used: "Fatal Error". */
static void kite_hal_vector_fatal(void) { kite_crash(NULL); }

#define KITE_HAL_IRQ(line) (16 + (line))

// Fills a static table, whose address must stay valid for as long as the processor fetches vectors
// from it.
static const CpuVector* kite_hal_vector_table_build(void) {
    // VTOR takes a table aligned to its size rounded up to a power of two: 112 words, 512 bytes.
    static CpuVector table[CPU_VECTOR_COUNT] __attribute__((aligned(512)));
    // Must come before the individual entries, which it would otherwise overwrite. It also
    // guarantees that no entry is null, so an interrupt without a driver returns quietly.
    for(unsigned i = 0; i < CPU_VECTOR_COUNT; i++) table[i] = kite_hal_vector_ignore;
    // Numbers below 16 are exception numbers fixed by the processor architecture, so they are used
    // directly without KITE_HAL_IRQ.
    table[2] = NMI_Handler;
    table[3] = HardFault_Handler;
    table[4] = MemManage_Handler;
    table[5] = BusFault_Handler;
    table[6] = UsageFault_Handler;
    table[12] = DebugMon_Handler;
    table[15] = kite_hal_interrupt_systick_vector;
    table[KITE_HAL_IRQ(CHIP_IRQ_TIMER0)] = kite_hal_interrupt_timer0_vector;
    table[KITE_HAL_IRQ(CHIP_IRQ_TIMER1)] = kite_hal_interrupt_timer1_vector;
    table[KITE_HAL_IRQ(CHIP_IRQ_TIMER2)] = kite_hal_interrupt_timer2_vector;
    table[KITE_HAL_IRQ(CHIP_IRQ_TIMER3)] = kite_hal_interrupt_timer3_vector;
    table[KITE_HAL_IRQ(CHIP_IRQ_QEI)] = kite_hal_interrupt_qei_vector;
    table[KITE_HAL_IRQ(CHIP_IRQ_UDMA0)] = kite_hal_dma_vector;
    table[KITE_HAL_IRQ(CHIP_IRQ_UDMA1)] = kite_hal_vector_fatal;
    table[KITE_HAL_IRQ(CHIP_IRQ_GPDMA)] = kite_hal_vector_fatal;
    table[KITE_HAL_IRQ(CHIP_IRQ_ULP_UART)] = IRQ012_Handler;
    table[KITE_HAL_IRQ(CHIP_IRQ_USART0)] = IRQ038_Handler;
    table[KITE_HAL_IRQ(CHIP_IRQ_UART1)] = IRQ039_Handler;
    // The weak declaration makes this address null when no driver defines the function; the entry
    // then keeps the ignoring vector.
    if(IRQ074_Handler != NULL) table[KITE_HAL_IRQ(CHIP_IRQ_NWP)] = IRQ074_Handler;
    // The order is the channel order, since the loop below uses the channel number as index.
    // CHIP_GPIO_CHANNELS must not exceed the eight entries here.
    static const CpuVector gpio_hp[] = {kite_hal_gpio_hp0_vector, kite_hal_gpio_hp1_vector, kite_hal_gpio_hp2_vector,
                                        kite_hal_gpio_hp3_vector, kite_hal_gpio_hp4_vector, kite_hal_gpio_hp5_vector,
                                        kite_hal_gpio_hp6_vector, kite_hal_gpio_hp7_vector};
    for(unsigned ch = 0; ch < CHIP_GPIO_CHANNELS; ch++) table[KITE_HAL_IRQ(CHIP_IRQ_HP_GPIO_CH(ch))] = gpio_hp[ch];
    table[KITE_HAL_IRQ(CHIP_IRQ_ULP_GPIO)] = kite_hal_gpio_ulp_vector;
    table[KITE_HAL_IRQ(CHIP_IRQ_UULP_GPIO)] = kite_hal_gpio_uulp_vector;
    // All three group interrupts share one vector, which gets no argument telling it which of them
    // fired.
    table[KITE_HAL_IRQ(CHIP_IRQ_HP_GPIO_GROUP0)] = kite_hal_gpio_group_vector;
    table[KITE_HAL_IRQ(CHIP_IRQ_HP_GPIO_GROUP1)] = kite_hal_gpio_group_vector;
    table[KITE_HAL_IRQ(CHIP_IRQ_ULP_GPIO_GROUP)] = kite_hal_gpio_group_vector;
    return table;
}

extern "C" const CpuVector* kite_hal_vector_table(void) {
    // The initialiser of a local static runs on the first call only, so the table is built once
    // and later calls return the same address without rewriting entries that may be in use.
    static const CpuVector* table = kite_hal_vector_table_build();
    return table;
}
