/**
 * @file kite_hal.cpp
 * Order of hardware initialisation. Each step is a driver's own init function.
 */
#include "kite_hal.h"

#include "cpu/cpu.h"
#include "kite_hal_bus.h"
#include "kite_hal_clock.h"
#include "kite_hal_cortex.h"
#include "kite_hal_dma.h"
#include "kite_hal_interrupt.h"
#include "kite_hal_memory.h"
#include "kite_hal_pwm.h"
#include "kite_hal_random.h"
#include "kite_hal_resources.h"
#include "kite_hal_serial_control.h"
#include "sl_mbedtls.h"

// Runs the drivers' init functions in a fixed order, in an early and a later half, and routes the
// log to its UART in a separate last call; lines logged before that call do not reach the UART.
#define KITE_HAL_LOG_BAUD_RATE 230400u

extern "C" const CpuVector* kite_hal_vector_table(void);

void kite_hal_init_early(void) {
    // Comes first so that a fault or interrupt in any later step finds this program's handlers.
    cpu_set_vector_table(kite_hal_vector_table());
    kite_hal_cortex_init_early();
    kite_hal_clock_init_early();
    kite_hal_bus_init_early();
    kite_hal_dma_init_early();
    kite_hal_resources_init_early();
    kite_hal_os_init();
}

void kite_hal_init(void) {
    kite_hal_memory_init();
    // Starts the interface PLL, which is still off after the early half.
    kite_hal_clock_init();
    kite_hal_random_init();
    kite_hal_serial_control_init();
    kite_hal_interrupt_init();
    kite_hal_resources_init();
    kite_hal_pwm_init();
    sl_mbedtls_init();
}

void kite_hal_init_logging(void) {
    kite_hal_serial_control_set_logging_config(KiteHalSerialIdUlpuart, KITE_HAL_LOG_BAUD_RATE);
}
