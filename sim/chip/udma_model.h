/**
 * @file udma_model.h
 * The micro-DMA controller: 32 channels driven by descriptors in firmware RAM,
 * peripheral channels served by their peripherals (the UARTs), software-started
 * memory channels, done flags and the completion interrupt. See CHIP_UDMA_* in
 * chip_map.h.
 *
 * A peripheral channel moves its items when its peripheral says they move: the
 * peripheral computes that from the line's timing and hands them over in bulk
 * (peripheral_write, peripheral_read), so the descriptor, the buffer and the
 * done flag are up to date whenever the controller's registers are looked at.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "chip/chip_map.h"
#include "chip_bus.h"
#include "sim/sim.h"

namespace sim::chip {

/** A peripheral that serves DMA channels itself. */
class DmaPeripheral {
public:
    virtual ~DmaPeripheral() = default;
    /** Brings its transfers up to now (before the controller's state is read or changed). */
    virtual void dma_catch_up() = 0;
    /** One of its channels may have been enabled, disabled or re-programmed. */
    virtual void dma_changed() = 0;
};

class UdmaModel : public MmioDevice {
public:
    UdmaModel(const Bus& bus, uint32_t irq);

    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;

    /** Makes `channel` a peripheral channel served by `peripheral` (no software request needed). */
    void attach(unsigned channel, DmaPeripheral* peripheral);

    /** Whether the channel is enabled (with the controller): a peripheral then offers it its items. */
    bool peripheral_enabled(unsigned channel) const;
    /** Items the channel still moves; 0 unless it is enabled with a valid running descriptor. */
    uint32_t peripheral_remaining(unsigned channel) const;
    /** Peripheral to memory: stores up to `size` items; returns how many it took. The channel completes
     * (done flag, interrupt) with its last item; a bad descriptor stops it with an error. */
    size_t peripheral_write(unsigned channel, const uint8_t* data, size_t size);
    /** Memory to peripheral: reads up to `size` items (their low bytes); returns how many. */
    size_t peripheral_read(unsigned channel, uint8_t* data, size_t size);

private:
    struct Transfer {
        uint32_t desc;
        uint32_t control;
        uint32_t cycle;
        unsigned src_size, src_inc, dst_size, dst_inc;
        uint32_t src_end, dst_end;
        uint32_t remaining;
    };
    /** Reads a channel's descriptor; false (and the channel failed) when it cannot run. */
    bool load(unsigned channel, Transfer* t);
    void store(unsigned channel, Transfer* t);
    void service();
    void serve(unsigned channel);
    void fail(unsigned channel);
    void catch_up_peripherals();
    uint32_t read_item(uint32_t address, unsigned size_code) const;
    void write_item(uint32_t address, unsigned size_code, uint32_t value) const;

    const Bus& bus_;
    uint32_t irq_;
    DmaPeripheral* peripheral_[CHIP_UDMA_CHANNELS] = {};
    std::vector<DmaPeripheral*> peripherals_;
    uint32_t peripheral_mask_ = 0;
    bool master_enable_ = false;
    uint32_t table_ = 0;
    uint32_t enabled_ = 0;
    uint32_t sw_request_ = 0;
    uint32_t done_ = 0;
    uint32_t intr_enabled_ = 0;
    uint32_t error_ = 0;
};

}  // namespace sim::chip
