/**
 * @file clock_model.cpp
 * The clock block model.
 */
#include "clock_model.h"

#include "sim/sim.h"

namespace sim::chip {

namespace {
// The position in this table is also the index into pll_lock_at_ and the PLL's bit in the status
// register, and core_clock_hz() relies on the SoC PLL being entry 0.
constexpr uint32_t kPllOffsets[4] = {CHIP_M4CLK_SOC_PLL, CHIP_M4CLK_INTF_PLL, CHIP_M4CLK_I2S_PLL, CHIP_M4CLK_MODEM_PLL};

uint32_t pll_mhz(uint32_t reg) { return (reg & CHIP_PLL_OUT_MHZ_MASK) >> CHIP_PLL_OUT_MHZ_SHIFT; }
}  // namespace

ClockModel::ClockModel() {
    // As the boot loader leaves it: the core on the SoC PLL at 180 MHz.
    regs_[CHIP_M4CLK_SOC_PLL / 4] = CHIP_PLL_ENABLE | (180u << CHIP_PLL_OUT_MHZ_SHIFT);
    regs_[CHIP_M4CLK_CORE_CLK / 4] = CHIP_M4CLK_CORE_CLK_SRC_SOC_PLL;
    regs_[CHIP_M4CLK_QSPI_CLK / 4] =
        CHIP_M4CLK_QSPI_CLK_SRC_SOC_PLL | (1u << CHIP_M4CLK_QSPI_CLK_DIV_SHIFT) | CHIP_M4CLK_QSPI_CLK_ENABLE;
    regs_[CHIP_M4CLK_MISC / 4] = CHIP_M4CLK_MISC_ULP_DIV_MASK;
}

// Lock needs the enable bit, an output of 1 to 500 MHz and an expired lock time. The lock times
// start at 0, so the PLL set up in the constructor counts as locked at once.
bool ClockModel::pll_locked(unsigned index) const {
    uint32_t reg = regs_[kPllOffsets[index] / 4];
    uint32_t mhz = pll_mhz(reg);
    return (reg & CHIP_PLL_ENABLE) != 0 && mhz >= 1 && mhz <= 500 && sim::now_ns() >= pll_lock_at_[index];
}

// Every source other than the reference is treated as the SoC PLL. The result is 0 while that PLL
// is unlocked; at 180 MHz it is 180000000.
uint32_t ClockModel::core_clock_hz() const {
    if((regs_[CHIP_M4CLK_CORE_CLK / 4] & CHIP_M4CLK_CORE_CLK_SRC_MASK) == CHIP_M4CLK_CORE_CLK_SRC_REFERENCE) {
        return CHIP_PLL_REFERENCE_HZ;
    }
    return pll_locked(0) ? pll_mhz(regs_[CHIP_M4CLK_SOC_PLL / 4]) * 1000000u : 0u;
}

uint32_t ClockModel::read32(uint32_t offset) {
    if(offset >= CHIP_M4CLK_SIZE) return 0;
    // Status is the one register not served from storage: its bits are worked out from the current
    // time on each read.
    if(offset != CHIP_M4CLK_STATUS) return regs_[offset / 4];
    const uint64_t now = sim::now_ns();
    uint32_t v = 0;
    for(unsigned i = 0; i < 4; i++) {
        if(pll_locked(i)) v |= 1u << i;
    }
    if(now >= switch_done_at_[Core]) v |= CHIP_M4CLK_STATUS_CORE_SWITCH_DONE;
    if(now >= switch_done_at_[Qspi]) v |= CHIP_M4CLK_STATUS_QSPI_SWITCH_DONE;
    if(now >= switch_done_at_[Usart0]) v |= CHIP_M4CLK_STATUS_USART0_SWITCH_DONE;
    if(now >= switch_done_at_[Uart1]) v |= CHIP_M4CLK_STATUS_UART1_SWITCH_DONE;
    return v;
}

void ClockModel::write32(uint32_t offset, uint32_t value) {
    if(offset >= CHIP_M4CLK_SIZE || offset == CHIP_M4CLK_STATUS) return;
    const uint32_t old = regs_[offset / 4];
    regs_[offset / 4] = value;
    const uint64_t now = sim::now_ns();
    auto field_changed = [&](uint32_t mask) { return (old & mask) != (value & mask); };
    for(unsigned i = 0; i < 4; i++) {
        // Only a changed frequency or enable bit restarts the 10000 ns lock time, so writing the
        // same value again keeps a lock.
        if(offset == kPllOffsets[i] && (field_changed(CHIP_PLL_OUT_MHZ_MASK) || field_changed(CHIP_PLL_ENABLE))) {
            pll_lock_at_[i] = now + kPllLockNs;
        }
    }
    switch(offset) {
        case CHIP_M4CLK_CORE_CLK:
            // The done bit drops for 2000 ns after a new source is chosen. A write that changes
            // only other fields leaves it set.
            if(field_changed(CHIP_M4CLK_CORE_CLK_SRC_MASK)) switch_done_at_[Core] = now + kSwitchNs;
            break;
        case CHIP_M4CLK_QSPI_CLK:
            if(field_changed(CHIP_M4CLK_QSPI_CLK_SRC_MASK)) switch_done_at_[Qspi] = now + kSwitchNs;
            break;
        case CHIP_M4CLK_UART_CLK:
            // Both UARTs share this register, so their source fields are compared separately and
            // moving one leaves the other's done bit alone.
            if(field_changed(CHIP_M4CLK_UART_CLK_USART0_SRC_MASK)) switch_done_at_[Usart0] = now + kSwitchNs;
            if(field_changed(CHIP_M4CLK_UART_CLK_UART1_SRC_MASK)) switch_done_at_[Uart1] = now + kSwitchNs;
            break;
        default: break;
    }
}

}  // namespace sim::chip
