/**
 * @file udma_model.h
 * The micro-DMA controller: 32 channels driven by descriptors in firmware RAM,
 * peripheral request lines from the UARTs, software-started memory channels,
 * done flags and the completion interrupt. See CHIP_UDMA_* in chip_map.h.
 */
#pragma once

#include <cstdint>
#include <functional>

#include "chip/chip_map.h"
#include "chip_bus.h"
#include "sim/sim.h"

namespace sim::chip {

class UdmaModel : public MmioDevice {
public:
    UdmaModel(const Bus& bus, uint32_t irq);

    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;

    /** Wires a peripheral's request line to `channel`: the channel moves items while `request()` holds. */
    void attach(unsigned channel, std::function<bool()> request);
    /** Re-examines the request lines (peripherals call this whenever theirs may have changed). */
    void service();

private:
    void serve(unsigned channel);
    void fail(unsigned channel);
    uint32_t read_item(uint32_t address, unsigned size_code) const;
    void write_item(uint32_t address, unsigned size_code, uint32_t value) const;

    const Bus& bus_;
    uint32_t irq_;
    std::function<bool()> request_[CHIP_UDMA_CHANNELS];
    bool master_enable_ = false;
    uint32_t table_ = 0;
    uint32_t enabled_ = 0;
    uint32_t sw_request_ = 0;
    uint32_t done_ = 0;
    uint32_t intr_enabled_ = 0;
    uint32_t error_ = 0;
    bool servicing_ = false;
    bool again_ = false;
};

}  // namespace sim::chip
