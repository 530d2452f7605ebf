/**
 * @file kite_hal_clock.cpp
 * Core clock and PLLs: the core moves to the reference clock while the SoC PLL
 * is reprogrammed, then runs from it at 180 MHz; the interface PLL clocks the
 * QSPI flash at 160 MHz.
 */
#include "kite_hal_clock.h"

#include "chip/chip_map.h"
#include "chip/chip_mmio.h"
#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_hal_cortex.h"
#include "kite_log.h"

#define KITE_HAL_CLOCK_SOC_PLL_MHZ 180u
#define KITE_HAL_CLOCK_INTF_PLL_MHZ 160u
#define KITE_HAL_CLOCK_QSPI_DIVIDER 1u
/* PLLs lock and clocks switch within microseconds; waiting longer means the hardware failed. */
#define KITE_HAL_CLOCK_WAIT_US 1000u
#define KITE_HAL_CLOCK_SYSTICK_EXCEPTION 15u
#define KITE_HAL_CLOCK_SYSTICK_PRIORITY 15u

uint32_t SystemCoreClock = CPU_CORE_CLOCK_HZ;

static uint32_t kite_hal_clock_read(uint32_t offset) { return chip_read32(CHIP_M4CLK_BASE + offset); }
static void kite_hal_clock_write(uint32_t offset, uint32_t value) { chip_write32(CHIP_M4CLK_BASE + offset, value); }

static bool kite_hal_clock_wait_status(uint32_t bits) {
    KiteHalCortexTimer timer = kite_hal_cortex_timer_get(KITE_HAL_CLOCK_WAIT_US);
    while((kite_hal_clock_read(CHIP_M4CLK_STATUS) & bits) != bits) {
        if(kite_hal_cortex_timer_is_expired(timer)) return false;
    }
    return true;
}

/* Output of a PLL in Hz, or 0 when it does not run. */
static uint32_t kite_hal_clock_pll_hz(uint32_t control_offset, uint32_t lock_bit) {
    uint32_t control = kite_hal_clock_read(control_offset);
    if((control & CHIP_PLL_ENABLE) == 0) return 0;
    if((kite_hal_clock_read(CHIP_M4CLK_STATUS) & lock_bit) == 0) return 0;
    uint32_t mhz = chip_field_get32(CHIP_PLL_OUT_MHZ_MASK, control);
    return mhz * 1000000u;
}

void kite_hal_clock_init_early(void) {
    uint32_t source = chip_field_get32(CHIP_M4CLK_CORE_CLK_SRC_MASK, kite_hal_clock_read(CHIP_M4CLK_CORE_CLK));
    if(source == CHIP_M4CLK_CORE_CLK_SRC_SOC_PLL) {
        SystemCoreClock = kite_hal_clock_pll_hz(CHIP_M4CLK_SOC_PLL, CHIP_M4CLK_STATUS_SOC_PLL_LOCK);
    } else {
        SystemCoreClock = CHIP_PLL_REFERENCE_HZ;
    }
}

static void kite_hal_clock_switch_core(uint32_t source, uint32_t hz) {
    kite_hal_clock_write(CHIP_M4CLK_CORE_CLK, source);
    kite_check(kite_hal_clock_wait_status(CHIP_M4CLK_STATUS_CORE_SWITCH_DONE));
    SystemCoreClock = hz;
}

static void kite_hal_clock_program_pll(uint32_t control_offset, uint32_t lock_bit, uint32_t mhz) {
    kite_hal_clock_write(control_offset, 0);
    kite_hal_clock_write(control_offset, CHIP_PLL_ENABLE | chip_field32(CHIP_PLL_OUT_MHZ_MASK, mhz));
    kite_check(kite_hal_clock_wait_status(lock_bit));
}

void kite_hal_clock_init(void) {
    // The core must not run from the PLL while it is reprogrammed.
    kite_hal_clock_switch_core(CHIP_M4CLK_CORE_CLK_SRC_REFERENCE, CHIP_PLL_REFERENCE_HZ);
    kite_hal_clock_program_pll(CHIP_M4CLK_SOC_PLL, CHIP_M4CLK_STATUS_SOC_PLL_LOCK, KITE_HAL_CLOCK_SOC_PLL_MHZ);
    kite_hal_clock_switch_core(CHIP_M4CLK_CORE_CLK_SRC_SOC_PLL, KITE_HAL_CLOCK_SOC_PLL_MHZ * 1000000u);

    kite_hal_clock_program_pll(CHIP_M4CLK_INTF_PLL, CHIP_M4CLK_STATUS_INTF_PLL_LOCK, KITE_HAL_CLOCK_INTF_PLL_MHZ);
    uint32_t status = kite_hal_qspi_flash_clk_config(CHIP_M4CLK_BASE, KiteHalQspiClockSourceInterfacePll, false, false,
                                                     KITE_HAL_CLOCK_QSPI_DIVIDER);
    kite_check(status == 0);
    // The 1 kHz tick timer of this core runs from reset; only its priority is ours to set.
    cpu_set_system_priority(KITE_HAL_CLOCK_SYSTICK_EXCEPTION, KITE_HAL_CLOCK_SYSTICK_PRIORITY);
    kite_log_print_format(KiteLogLevelInfo, "KiteHalClock", "Init OK");
}
