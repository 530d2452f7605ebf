/**
 * @file gpio_egpio.h
 * A GPIO controller (the HP one over pins 0-75, the ULP one over pins 0-11):
 * per-pin configuration, output latch and input level, and eight interrupt
 * channels with edge detection, status and mask.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "gpio_pins.h"

namespace sim::chip {

class EgpioController : public MmioDevice {
public:
    /** `irq_of_channel(ch)` gives the line channel `ch` raises. */
    EgpioController(PinBank& pins, Domain domain, uint32_t (*irq_of_channel)(unsigned));

    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;

private:
    struct Channel {
        uint32_t ctrl = 0;
        uint32_t status = 0;  // INTERRUPT, RISE, FALL bits
        bool masked = true;
    };
    void pin_changed(unsigned n);
    unsigned channel_pin(const Channel& ch) const;

    PinBank& pins_;
    Domain domain_;
    uint32_t (*irq_of_channel_)(unsigned);
    std::vector<bool> last_input_;
    Channel channels_[CHIP_GPIO_CHANNELS];
};

/** The four always-on pins: their control words, input register and interrupts. */
class UulpModel {
public:
    UulpModel(PinBank& pins, Bus& bus);

private:
    void pin_changed(unsigned n);
    PinBank& pins_;
    uint32_t ctrl_[CHIP_UULP_PIN_COUNT];
    bool last_input_[CHIP_UULP_PIN_COUNT] = {};
    uint32_t mask_ = 0x1E;
    uint32_t status_ = 0;
    uint32_t config_ = 0;
    FnRegion ctrl_region_;
    FnRegion intr_region_;
};

}  // namespace sim::chip
