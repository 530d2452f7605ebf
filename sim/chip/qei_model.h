/**
 * @file qei_model.h
 * The quadrature decoder: decodes the encoder's two phases into a 16-bit
 * position counter, measures counts per velocity period and raises its
 * position and velocity interrupts. See CHIP_QEI_* in chip_map.h.
 */
#pragma once

#include <cstdint>

#include "gpio_pins.h"
#include "sim/sim.h"

namespace sim::chip {

class QeiModel : public MmioDevice {
public:
    explicit QeiModel(PinBank& pins);
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;
    uint16_t position() const { return position_; }

private:
    void inputs_changed();
    void count(bool up);
    void record(uint32_t cause);
    void schedule_period(uint64_t start_ns);
    void period_end();

    PinBank& pins_;
    bool a_ = true, b_ = true;
    uint32_t mode_ = 0, clk_freq_ = 0, delta_time_us_ = 0, velocity_compare_ = 0, match_ = 0;
    uint16_t position_ = 0;
    bool up_ = true;
    uint32_t velocity_ = 0;
    uint32_t period_counts_ = 0;
    bool running_ = false;
    sim::EventId period_event_ = 0;
    uint64_t period_end_ns_ = 0;
    uint32_t status_ = 0;
    uint32_t mask_ = CHIP_QEI_INTR_ALL;
};

}  // namespace sim::chip
