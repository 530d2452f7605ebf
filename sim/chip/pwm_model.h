/**
 * @file pwm_model.h
 * The motor-control PWM block: per-channel period, duty and run state, output
 * polarity and the output overrides. The board reads the outputs (the RGB light).
 */
#pragma once

#include <cstdint>

#include "chip/chip_map.h"
#include "chip_bus.h"

namespace sim::chip {

class PwmModel : public MmioDevice {
public:
    PwmModel();
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;

    uint32_t period(unsigned ch) const { return regs_[CHIP_MCPWM_PERIOD(ch) / 4]; }
    uint32_t duty(unsigned ch) const { return regs_[CHIP_MCPWM_DUTY(ch) / 4] & 0xFFFFu; }
    bool running(unsigned ch) const { return (regs_[CHIP_MCPWM_RUN / 4] & (1u << ch)) != 0; }
    /** Fraction of time the high-side output of `ch` is high, in 1/256 (rounded, 0 to 256). */
    uint32_t output_256(unsigned ch) const;
    /** Any register write (the board re-reads the outputs). */
    Signal<> changed;

private:
    uint32_t regs_[CHIP_MCPWM_SIZE / 4] = {};
};

}  // namespace sim::chip
