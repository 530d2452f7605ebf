/**
 * @file kite_hal_interrupt_names.cpp
 * Names of the application core's exceptions and interrupt lines, by
 * exception number, for the crash report's origin.
 */
#include "kite_hal_interrupt.h"

#include <stddef.h>

static const char* const kNames[] = {
    NULL,          // 0 thread mode
    NULL,          // 1 reset
    "NMI",         // 2
    "HardFault",   // 3
    "MemMgmt",     // 4
    "BusFault",    // 5
    "UsageFault",  // 6
    NULL,
    NULL,
    NULL,
    NULL,
    "SVC",       // 11
    "DebugMon",  // 12
    NULL,
    "PendSV",   // 14
    "SysTick",  // 15
    NULL,
    NULL,
    "TIMER0",      // 18
    "TIMER1",      // 19
    "TIMER2",      // 20
    "TIMER3",      // 21
    "CAP_SENSOR",  // 22
    "COMP2",       // 23
    "COMP1",       // 24
    NULL,
    "UDMA1",                      // 26
    "ADC",                        // 27
    "ULPSS_UART",                 // 28
    "I2C2",                       // 29
    "I2S1",                       // 30
    "IR_DECODER",                 // 31
    "SSI2",                       // 32
    "FIM",                        // 33
    "ULP_EGPIO_PIN",              // 34
    "ULP_EGPIO_GROUP",            // 35
    "NPSS_TO_MCU_WDT_INTR",       // 36
    "NPSS_TO_MCU_GPIO_INTR",      // 37
    "NPSS_TO_MCU_SYSRTC_INTR",    // 38
    "NPSS_TO_MCU_BOD_INTR",       // 39
    "NPSS_TO_MCU_BUTTON_INTR",    // 40
    "NPSS_TO_MCU_SDC_INTR",       // 41
    "NPSS_TO_MCU_WIRELESS_INTR",  // 42
    "NPSS_MCU_INTR",              // 43
    "MCU_CAL_ALARM",              // 44
    "MCU_CAL_RTC",                // 45
    NULL,
    "GPDMA",  // 47
    NULL,
    "UDMA0",   // 49
    "CT",      // 50
    "HIF0",    // 51
    "HIF1",    // 52
    "SIO",     // 53
    "USART0",  // 54
    "UART1",   // 55
    NULL,
    "EGPIO_WAKEUP",  // 57
    "I2C0",          // 58
    NULL,
    "SSISlave",  // 60
    NULL,
    "GSPI0",          // 62
    "SSI0",           // 63
    "MCPWM",          // 64
    "QEI",            // 65
    "EGPIO_GROUP_0",  // 66
    "EGPIO_GROUP_1",  // 67
    "EGPIO_PIN_0",    // 68
    "EGPIO_PIN_1",    // 69
    "EGPIO_PIN_2",    // 70
    "EGPIO_PIN_3",    // 71
    "EGPIO_PIN_4",    // 72
    "EGPIO_PIN_5",    // 73
    "EGPIO_PIN_6",    // 74
    "EGPIO_PIN_7",    // 75
    "QSPI",           // 76
    "I2C1",           // 77
    "MVP",            // 78
    "MVP_WAKEUP",     // 79
    "I2S0",           // 80
    NULL,
    NULL,
    NULL,
    NULL,
    "PLL_CLOCK",  // 85
    NULL,
    NULL,
    NULL,
    NULL,
    "TASS_P2P",  // 90
};

const char* kite_hal_interrupt_get_name(uint32_t exception_number) {
    // The limit follows the table's length: with 90 as the last index, 91 and 0xFFFFFFFF both stop
    // here. The argument is unsigned, so one comparison covers the whole range. A gap inside the
    // table also yields null, so a caller has to handle null for small numbers too.
    if(exception_number >= sizeof(kNames) / sizeof(kNames[0])) return NULL;
    return kNames[exception_number];
}
