/**
 * @file clock_model.h
 * The application core's clock block (M4CLK): clock gates, PLLs with their lock
 * time, and clock switches that report "done" a moment after they are written.
 * The ULP clock block is plain storage (see chip_map.h).
 */
#pragma once

#include <cstdint>

#include "chip/chip_map.h"
#include "chip_bus.h"

namespace sim::chip {

class ClockModel : public MmioDevice {
public:
    ClockModel();
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;
    /** The core clock the registers select (the simulated CPU runs at 180 MHz regardless). */
    uint32_t core_clock_hz() const;

    static constexpr uint64_t kPllLockNs = 10000;
    static constexpr uint64_t kSwitchNs = 2000;

private:
    enum Switch { Core, Qspi, Usart0, Uart1, SwitchCount };
    bool pll_locked(unsigned index) const;
    uint32_t regs_[CHIP_M4CLK_SIZE / 4] = {};
    uint64_t pll_lock_at_[4] = {};
    uint64_t switch_done_at_[SwitchCount] = {};
};

}  // namespace sim::chip
