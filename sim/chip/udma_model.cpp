/**
 * @file udma_model.cpp
 * The micro-DMA controller model.
 */
#include "udma_model.h"

#include <cstring>

namespace sim::chip {

namespace {

uint32_t ram_read32(uint32_t address) {
    uint32_t v = 0;
    std::memcpy(&v, sim::ram_pointer(address), sizeof v);
    return v;
}

void ram_write32(uint32_t address, uint32_t value) { std::memcpy(sim::ram_pointer(address), &value, sizeof value); }

}  // namespace

UdmaModel::UdmaModel(const Bus& bus, uint32_t irq) : bus_(bus), irq_(irq) {}

void UdmaModel::attach(unsigned channel, std::function<bool()> request) {
    if(channel < CHIP_UDMA_CHANNELS) request_[channel] = std::move(request);
}

void UdmaModel::service() {
    // Moving an item changes the peripheral's request, which calls back here:
    // run the passes one after the other instead of nesting them.
    if(servicing_) {
        again_ = true;
        return;
    }
    servicing_ = true;
    do {
        again_ = false;
        for(uint32_t pending = master_enable_ ? enabled_ : 0; pending != 0; pending &= pending - 1) {
            serve(static_cast<unsigned>(__builtin_ctz(pending)));
        }
    } while(again_);
    servicing_ = false;
}

void UdmaModel::fail(unsigned channel) {
    const uint32_t bit = 1u << channel;
    error_ |= bit;
    enabled_ &= ~bit;
    sw_request_ &= ~bit;
}

uint32_t UdmaModel::read_item(uint32_t address, unsigned size_code) const {
    const uint32_t mask = size_code == 0 ? 0xFFu : size_code == 1 ? 0xFFFFu : 0xFFFFFFFFu;
    uint32_t offset = 0;
    if(MmioDevice* device = bus_.find(address, &offset)) return device->read32(offset) & mask;
    uint32_t v = 0;
    std::memcpy(&v, sim::ram_pointer(address), 1u << size_code);
    return v & mask;
}

void UdmaModel::write_item(uint32_t address, unsigned size_code, uint32_t value) const {
    uint32_t offset = 0;
    if(MmioDevice* device = bus_.find(address, &offset)) {
        device->write32(offset, value);
        return;
    }
    std::memcpy(sim::ram_pointer(address), &value, 1u << size_code);
}

void UdmaModel::serve(unsigned channel) {
    const uint32_t bit = 1u << channel;
    if(!master_enable_ || (enabled_ & bit) == 0) return;
    const bool peripheral = static_cast<bool>(request_[channel]);
    if(peripheral ? !request_[channel]() : (sw_request_ & bit) == 0) return;
    if(table_ == 0) {
        fail(channel);
        return;
    }
    const uint32_t desc = table_ + CHIP_UDMA_DESC_SIZE * channel;
    uint32_t control = ram_read32(desc + CHIP_UDMA_DESC_CONTROL);
    const uint32_t cycle = control & CHIP_UDMA_CTRL_CYCLE_MASK;
    if(cycle == CHIP_UDMA_CYCLE_STOP) return;
    const unsigned src_size = (control >> CHIP_UDMA_CTRL_SRC_SIZE_SHIFT) & 3;
    const unsigned src_inc = (control >> CHIP_UDMA_CTRL_SRC_INC_SHIFT) & 3;
    const unsigned dst_size = (control >> CHIP_UDMA_CTRL_DST_SIZE_SHIFT) & 3;
    const unsigned dst_inc = (control >> CHIP_UDMA_CTRL_DST_INC_SHIFT) & 3;
    if((cycle != CHIP_UDMA_CYCLE_BASIC && cycle != CHIP_UDMA_CYCLE_AUTO) || src_size > 2 || dst_size > 2) {
        fail(channel);
        return;
    }
    const uint32_t src_end = ram_read32(desc + CHIP_UDMA_DESC_SRC_END);
    const uint32_t dst_end = ram_read32(desc + CHIP_UDMA_DESC_DST_END);
    uint32_t remaining = ((control & CHIP_UDMA_CTRL_N_MINUS_1_MASK) >> CHIP_UDMA_CTRL_N_MINUS_1_SHIFT) + 1;
    while(remaining > 0 && (!peripheral || request_[channel]())) {
        uint32_t src = src_inc == CHIP_UDMA_INC_NONE ? src_end : src_end - (remaining - 1) * (1u << src_inc);
        uint32_t dst = dst_inc == CHIP_UDMA_INC_NONE ? dst_end : dst_end - (remaining - 1) * (1u << dst_inc);
        write_item(dst, dst_size, read_item(src, src_size));
        remaining--;
    }
    control &= ~(CHIP_UDMA_CTRL_N_MINUS_1_MASK | CHIP_UDMA_CTRL_CYCLE_MASK);
    if(remaining > 0) {
        control |= cycle | ((remaining - 1) << CHIP_UDMA_CTRL_N_MINUS_1_SHIFT);
        ram_write32(desc + CHIP_UDMA_DESC_CONTROL, control);
        return;
    }
    ram_write32(desc + CHIP_UDMA_DESC_CONTROL, control);  // Stop, n_minus_1 0
    enabled_ &= ~bit;
    sw_request_ &= ~bit;
    done_ |= bit;
    if((intr_enabled_ & bit) != 0) sim::raise_irq(irq_);
}

uint32_t UdmaModel::read32(uint32_t offset) {
    switch(offset) {
        case CHIP_UDMA_STATUS: return master_enable_ ? 1u : 0u;
        case CHIP_UDMA_CFG: return master_enable_ ? 1u : 0u;
        case CHIP_UDMA_CTRL_BASE_PTR: return table_;
        case CHIP_UDMA_ALT_CTRL_BASE_PTR: return table_ + CHIP_UDMA_ALT_TABLE_OFFSET;
        case CHIP_UDMA_CHNL_ENABLE_SET:
        case CHIP_UDMA_CHNL_ENABLE_CLR: return enabled_;
        case CHIP_UDMA_DONE_STATUS: return done_;
        case CHIP_UDMA_INTR_ENABLE_SET:
        case CHIP_UDMA_INTR_ENABLE_CLR: return intr_enabled_;
        case CHIP_UDMA_ERR_STATUS: return error_;
        default: return 0;
    }
}

void UdmaModel::write32(uint32_t offset, uint32_t value) {
    switch(offset) {
        case CHIP_UDMA_CFG: master_enable_ = (value & 1) != 0; break;
        case CHIP_UDMA_CTRL_BASE_PTR: table_ = value & ~0x3FFu; break;
        case CHIP_UDMA_CHNL_SW_REQUEST: sw_request_ |= value & enabled_; break;
        case CHIP_UDMA_CHNL_ENABLE_SET: enabled_ |= value; break;
        case CHIP_UDMA_CHNL_ENABLE_CLR:
            enabled_ &= ~value;
            sw_request_ &= ~value;
            return;
        case CHIP_UDMA_DONE_CLR: done_ &= ~value; return;
        case CHIP_UDMA_INTR_ENABLE_SET:
            intr_enabled_ |= value;
            // The line follows done and enable: a channel already done interrupts at once.
            if((done_ & value) != 0) sim::raise_irq(irq_);
            return;
        case CHIP_UDMA_INTR_ENABLE_CLR: intr_enabled_ &= ~value; return;
        case CHIP_UDMA_ERR_CLR: error_ &= ~value; return;
        default: return;
    }
    service();
}

}  // namespace sim::chip
