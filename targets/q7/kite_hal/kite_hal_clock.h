/**
 * @file kite_hal_clock.h
 * Core clock and PLL set-up, the kernel tick, and the QSPI flash clock switch.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The core clock in Hz, as last read from or programmed into the clock block. */
extern uint32_t SystemCoreClock;

/** Refreshes SystemCoreClock from the hardware. */
void kite_hal_clock_init_early(void);
/** Core on the SoC PLL at 180 MHz, the 1 kHz kernel tick, QSPI flash on the interface PLL at
 * 160 MHz; logs "Init OK". Any failing step is a kite_check failure. */
void kite_hal_clock_init(void);

/** PLLs the QSPI clock can run from. */
typedef enum {
    KiteHalQspiPllSoc = 0,
    KiteHalQspiPllInterface = 1,
    KiteHalQspiPllI2s = 2,
    KiteHalQspiPllModem = 3,
} KiteHalQspiPll;

/** Sources of the QSPI flash clock. */
typedef enum {
    KiteHalQspiClockSourceReference = 0,
    KiteHalQspiClockSourceModemPll = 1,
    KiteHalQspiClockSourceInterfacePll = 2,
    KiteHalQspiClockSourceSocPll = 3,
    KiteHalQspiClockSourceCoreClock = 4,
} KiteHalQspiClockSource;

/** The chip's "clock not enabled" error. */
#define KITE_HAL_QSPI_ERROR_CLOCK_NOT_ENABLED 5889u
/** Bad argument, or a clock switch that never completed. */
#define KITE_HAL_QSPI_ERROR_PARAMETER 1u

/** 0 when the named PLL of the clock block at `clock_regs` runs, else the clock-not-enabled error. */
uint32_t kite_hal_qspi_flash_check_present(uint32_t clock_regs, KiteHalQspiPll which);
/**
 * Switches the QSPI flash clock: gates it, selects `source`, waits for the switch,
 * sets the 6-bit `divider` and the swallow and odd-divider options, ungates it.
 * 0 on success, KITE_HAL_QSPI_ERROR_PARAMETER for a divider of 64 or more or an unknown
 * source, KITE_HAL_QSPI_ERROR_CLOCK_NOT_ENABLED when the selected PLL does not run.
 * On the chip this runs from RAM: it stops the clock of the flash the firmware runs from.
 */
uint32_t kite_hal_qspi_flash_clk_config(uint32_t clock_regs, KiteHalQspiClockSource source, bool swallow,
                                        bool odd_divider, uint32_t divider);

#ifdef __cplusplus
}
#endif
