/**
 * @file pwm_model.cpp
 * The PWM model.
 */
#include "pwm_model.h"

namespace sim::chip {

// Bit 0 is set in all three override registers, and output_256() gives 0 until software has
// cleared it in each.
PwmModel::PwmModel() {
    regs_[CHIP_MCPWM_OVERRIDE0 / 4] = 1;
    regs_[CHIP_MCPWM_OVERRIDE1 / 4] = 1;
    regs_[CHIP_MCPWM_OVERRIDE2 / 4] = 1;
}

uint32_t PwmModel::output_256(unsigned ch) const {
    if(ch >= CHIP_MCPWM_CHANNELS || !running(ch)) return 0;
    const uint32_t overrides =
        regs_[CHIP_MCPWM_OVERRIDE0 / 4] | regs_[CHIP_MCPWM_OVERRIDE1 / 4] | regs_[CHIP_MCPWM_OVERRIDE2 / 4];
    if((overrides & 1u) != 0) return 0;
    const uint32_t p = period(ch);
    if(p == 0) return 0;
    // A duty beyond the period counts as the whole period, which keeps the subtraction below from
    // wrapping.
    uint32_t high = duty(ch) < p ? duty(ch) : p;
    // With the polarity bit clear, the duty is the low time of the high side, so the fraction is
    // inverted.
    if((regs_[CHIP_MCPWM_POLARITY / 4] & CHIP_MCPWM_POLARITY_HIGH_SIDE) == 0) high = p - high;
    // Adding half the period rounds to nearest: 250 of 1000 gives (64000 + 500) / 1000 = 64.
    return static_cast<uint32_t>((uint64_t{high} * 256 + p / 2) / p);
}

uint32_t PwmModel::read32(uint32_t offset) {
    if(offset >= CHIP_MCPWM_SIZE) return 0;
    switch(offset) {
        case CHIP_MCPWM_RUN_SET:
        case CHIP_MCPWM_RUN_CLEAR: return regs_[CHIP_MCPWM_RUN / 4];
        case CHIP_MCPWM_COUNTER_RESET: return 0;
        default: return regs_[offset / 4];
    }
}

void PwmModel::write32(uint32_t offset, uint32_t value) {
    if(offset >= CHIP_MCPWM_SIZE) return;
    uint32_t& run = regs_[CHIP_MCPWM_RUN / 4];
    switch(offset) {
        case CHIP_MCPWM_RUN: run = value & 0xFu; break;
        case CHIP_MCPWM_RUN_SET: run |= value & 0xFu; break;
        case CHIP_MCPWM_RUN_CLEAR: run &= ~value; break;
        case CHIP_MCPWM_COUNTER_RESET:
            for(unsigned ch = 0; ch < CHIP_MCPWM_CHANNELS; ch++) {
                if((value & (1u << ch)) != 0) regs_[CHIP_MCPWM_COUNTER(ch) / 4] = 0;
            }
            break;
        default:
            if(offset < CHIP_MCPWM_RUN) value &= 0xFFFFu;  // periods and counters are 16 bits
            regs_[offset / 4] = value;
            break;
    }
    // This also fires for writes that change nothing, so listeners must cope with unchanged
    // outputs.
    changed.emit();
}

}  // namespace sim::chip
