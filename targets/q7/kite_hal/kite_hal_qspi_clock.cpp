/**
 * @file kite_hal_qspi_clock.cpp
 * The QSPI flash clock switch. It gates the clock of the flash that holds the
 * rest of the firmware, so on the chip it lives in RAM and calls nothing in
 * flash: it polls the status register directly instead of using the
 * cycle-counter timers.
 */
#include "chip/chip_map.h"
#include "chip/chip_memory.h"
#include "chip/chip_mmio.h"
#include "kite_hal_clock.h"

#define QSPI_CLK_DIV_LIMIT (chip_field_get32(CHIP_M4CLK_QSPI_CLK_DIV_MASK, 0xFFFFFFFFu) + 1u)
/* A switch completes within microseconds; this many status reads is far beyond that. */
#define QSPI_SWITCH_POLLS 10000u

typedef struct {
    uint32_t control;
    uint32_t lock;
} KiteHalQspiPllRegs;

/* In KiteHalQspiPll order. */
static const KiteHalQspiPllRegs kite_hal_qspi_plls[] = {
    {CHIP_M4CLK_SOC_PLL, CHIP_M4CLK_STATUS_SOC_PLL_LOCK},
    {CHIP_M4CLK_INTF_PLL, CHIP_M4CLK_STATUS_INTF_PLL_LOCK},
    {CHIP_M4CLK_I2S_PLL, CHIP_M4CLK_STATUS_I2S_PLL_LOCK},
    {CHIP_M4CLK_MODEM_PLL, CHIP_M4CLK_STATUS_MODEM_PLL_LOCK},
};

CHIP_RAM_CODE uint32_t kite_hal_qspi_flash_check_present(uint32_t clock_regs, KiteHalQspiPll which) {
    if((unsigned)which > KiteHalQspiPllModem) return KITE_HAL_QSPI_ERROR_PARAMETER;
    const KiteHalQspiPllRegs* pll = &kite_hal_qspi_plls[which];
    bool enabled = (chip_read32(clock_regs + pll->control) & CHIP_PLL_ENABLE) != 0;
    bool locked = (chip_read32(clock_regs + CHIP_M4CLK_STATUS) & pll->lock) != 0;
    return enabled && locked ? 0 : KITE_HAL_QSPI_ERROR_CLOCK_NOT_ENABLED;
}

/* The PLL a source runs from, or false for the reference and the core clock. */
static bool kite_hal_qspi_source_pll(KiteHalQspiClockSource source, KiteHalQspiPll* pll) {
    switch(source) {
        case KiteHalQspiClockSourceModemPll: *pll = KiteHalQspiPllModem; return true;
        case KiteHalQspiClockSourceInterfacePll: *pll = KiteHalQspiPllInterface; return true;
        case KiteHalQspiClockSourceSocPll: *pll = KiteHalQspiPllSoc; return true;
        default: return false;
    }
}

CHIP_RAM_CODE uint32_t kite_hal_qspi_flash_clk_config(uint32_t clock_regs, KiteHalQspiClockSource source, bool swallow,
                                                      bool odd_divider, uint32_t divider) {
    if(divider >= QSPI_CLK_DIV_LIMIT || (unsigned)source > KiteHalQspiClockSourceCoreClock) {
        return KITE_HAL_QSPI_ERROR_PARAMETER;
    }
    KiteHalQspiPll pll;
    if(kite_hal_qspi_source_pll(source, &pll)) {
        uint32_t present = kite_hal_qspi_flash_check_present(clock_regs, pll);
        if(present != 0) return present;
    }

    uint32_t reg = clock_regs + CHIP_M4CLK_QSPI_CLK;
    chip_clear_bits32(reg, CHIP_M4CLK_QSPI_CLK_ENABLE);
    chip_write_field32(reg, CHIP_M4CLK_QSPI_CLK_SRC_MASK, source);
    uint32_t polls = 0;
    while((chip_read32(clock_regs + CHIP_M4CLK_STATUS) & CHIP_M4CLK_STATUS_QSPI_SWITCH_DONE) == 0) {
        if(++polls == QSPI_SWITCH_POLLS) return KITE_HAL_QSPI_ERROR_PARAMETER;  // clock stays gated
    }
    uint32_t value =
        chip_read32(reg) & ~(CHIP_M4CLK_QSPI_CLK_DIV_MASK | CHIP_M4CLK_QSPI_CLK_SWALLOW | CHIP_M4CLK_QSPI_CLK_ODD_DIV);
    value |= chip_field32(CHIP_M4CLK_QSPI_CLK_DIV_MASK, divider);
    if(swallow) value |= CHIP_M4CLK_QSPI_CLK_SWALLOW;
    if(odd_divider) value |= CHIP_M4CLK_QSPI_CLK_ODD_DIV;
    chip_write32(reg, value | CHIP_M4CLK_QSPI_CLK_ENABLE);
    return 0;
}
