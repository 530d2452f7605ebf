/**
 * @file udma_model.cpp
 * The micro-DMA controller model.
 */
#include "udma_model.h"

#include <algorithm>
#include <cstring>

namespace sim::chip {

namespace {

// Takes a simulated address, not a host pointer, and goes through memcpy so that the host pointer
// need not be aligned for a 32-bit access.
uint32_t ram_read32(uint32_t address) {
    uint32_t v = 0;
    std::memcpy(&v, sim::ram_pointer(address), sizeof v);
    return v;
}

void ram_write32(uint32_t address, uint32_t value) { std::memcpy(sim::ram_pointer(address), &value, sizeof value); }

// Callers treat the two idle states differently: load() reports an error for Bad, while Stopped
// just means there is nothing to move.
enum class Descriptor { Runs, Stopped, Bad };

/* The descriptor's state without side effects. */
Descriptor check(uint32_t control) {
    const uint32_t cycle = control & CHIP_UDMA_CTRL_CYCLE_MASK;
    if(cycle == CHIP_UDMA_CYCLE_STOP) return Descriptor::Stopped;
    const unsigned src_size = (control >> CHIP_UDMA_CTRL_SRC_SIZE_SHIFT) & 3;
    const unsigned dst_size = (control >> CHIP_UDMA_CTRL_DST_SIZE_SHIFT) & 3;
    // Size code 3 is refused here, so the later `1u << size_code` is 1, 2 or 4 bytes and fits the
    // 32-bit buffers of read_item() and write_item().
    if((cycle != CHIP_UDMA_CYCLE_BASIC && cycle != CHIP_UDMA_CYCLE_AUTO) || src_size > 2 || dst_size > 2) {
        return Descriptor::Bad;
    }
    return Descriptor::Runs;
}

// The field holds the count minus one, so the result is never 0. A finished descriptor is told by
// its cycle type, not by its count.
uint32_t items_left(uint32_t control) {
    return ((control & CHIP_UDMA_CTRL_N_MINUS_1_MASK) >> CHIP_UDMA_CTRL_N_MINUS_1_SHIFT) + 1;
}

/* Address of the item `remaining` items before the end, for an increment code. */
uint32_t item_address(uint32_t end, unsigned inc, uint32_t remaining) {
    // `end` is the address of the last item itself. With end 0x100C, inc 2 (4-byte steps) and 4
    // items left, the next item is at 0x100C - 3 * 4 = 0x1000; with 1 left it is at 0x100C.
    return inc == CHIP_UDMA_INC_NONE ? end : end - (remaining - 1) * (1u << inc);
}

}  // namespace

UdmaModel::UdmaModel(const Bus& bus, uint32_t irq) : bus_(bus), irq_(irq) {}

// The pointer is kept and called on later register accesses, so the peripheral must outlive them.
// One peripheral may own several channels but is listed once, so it gets one call per access.
void UdmaModel::attach(unsigned channel, DmaPeripheral* peripheral) {
    if(channel >= CHIP_UDMA_CHANNELS) return;
    peripheral_[channel] = peripheral;
    peripheral_mask_ |= 1u << channel;
    if(std::find(peripherals_.begin(), peripherals_.end(), peripheral) == peripherals_.end()) {
        peripherals_.push_back(peripheral);
    }
}

// Peripherals may call back into peripheral_write() and peripheral_read() from here, which changes
// the enable, done and error bits.
void UdmaModel::catch_up_peripherals() {
    for(DmaPeripheral* p : peripherals_) p->dma_catch_up();
}

bool UdmaModel::peripheral_enabled(unsigned channel) const {
    // The range test comes before the shift, which would be undefined for a channel of 32 or more.
    return master_enable_ && channel < CHIP_UDMA_CHANNELS && (enabled_ & (1u << channel)) != 0;
}

// A query without side effects: a missing table or a bad descriptor gives 0 here, and the error is
// recorded only when a transfer is attempted.
uint32_t UdmaModel::peripheral_remaining(unsigned channel) const {
    if(!peripheral_enabled(channel) || table_ == 0) return 0;
    const uint32_t control = ram_read32(table_ + CHIP_UDMA_DESC_SIZE * channel + CHIP_UDMA_DESC_CONTROL);
    return check(control) == Descriptor::Runs ? items_left(control) : 0;
}

bool UdmaModel::load(unsigned channel, Transfer* t) {
    if(table_ == 0) {
        fail(channel);
        return false;
    }
    t->desc = table_ + CHIP_UDMA_DESC_SIZE * channel;
    t->control = ram_read32(t->desc + CHIP_UDMA_DESC_CONTROL);
    switch(check(t->control)) {
        // The channel stays enabled and no error is set, so it can run once software has rewritten
        // the descriptor.
        case Descriptor::Stopped: return false;
        case Descriptor::Bad: fail(channel); return false;
        case Descriptor::Runs: break;
    }
    t->cycle = t->control & CHIP_UDMA_CTRL_CYCLE_MASK;
    t->src_size = (t->control >> CHIP_UDMA_CTRL_SRC_SIZE_SHIFT) & 3;
    t->src_inc = (t->control >> CHIP_UDMA_CTRL_SRC_INC_SHIFT) & 3;
    t->dst_size = (t->control >> CHIP_UDMA_CTRL_DST_SIZE_SHIFT) & 3;
    t->dst_inc = (t->control >> CHIP_UDMA_CTRL_DST_INC_SHIFT) & 3;
    t->src_end = ram_read32(t->desc + CHIP_UDMA_DESC_SRC_END);
    t->dst_end = ram_read32(t->desc + CHIP_UDMA_DESC_DST_END);
    t->remaining = items_left(t->control);
    return true;
}

/* Writes the progress back; the last item stops the channel and reports it done. */
void UdmaModel::store(unsigned channel, Transfer* t) {
    // The size and increment bits are kept as software set them; only the count and cycle type are
    // rewritten.
    uint32_t control = t->control & ~(CHIP_UDMA_CTRL_N_MINUS_1_MASK | CHIP_UDMA_CTRL_CYCLE_MASK);
    if(t->remaining > 0) {
        // The end addresses never change, so the count alone holds the position. After 5 of 16
        // items, 11 remain and 10 is written.
        ram_write32(t->desc + CHIP_UDMA_DESC_CONTROL,
                    control | t->cycle | ((t->remaining - 1) << CHIP_UDMA_CTRL_N_MINUS_1_SHIFT));
        return;
    }
    ram_write32(t->desc + CHIP_UDMA_DESC_CONTROL, control);  // Stop, n_minus_1 0
    const uint32_t bit = 1u << channel;
    enabled_ &= ~bit;
    sw_request_ &= ~bit;
    // Set even when the interrupt is disabled, so that enabling it later can still raise the line.
    done_ |= bit;
    if((intr_enabled_ & bit) != 0) sim::raise_irq(irq_);
}

// Each item carries one byte, whatever its width. Returns how many bytes were taken, which is less
// than `size` when the block ends first; the caller keeps the rest.
size_t UdmaModel::peripheral_write(unsigned channel, const uint8_t* data, size_t size) {
    Transfer t{};
    if(size == 0 || !peripheral_enabled(channel) || !load(channel, &t)) return 0;
    const size_t n = std::min<size_t>(size, t.remaining);
    // Consecutive bytes are copied to RAM in one go. With dst_end 0x101F and 32 left, 10 bytes
    // start at 0x1000; 22 then remain, so the next call starts at 0x100A.
    if(t.dst_size == 0 && t.dst_inc == 0) {
        std::memcpy(sim::ram_pointer(item_address(t.dst_end, 0, t.remaining)), data, n);
        t.remaining -= static_cast<uint32_t>(n);
    } else {
        for(size_t i = 0; i < n; i++, t.remaining--) {
            write_item(item_address(t.dst_end, t.dst_inc, t.remaining), t.dst_size, data[i]);
        }
    }
    store(channel, &t);
    return n;
}

size_t UdmaModel::peripheral_read(unsigned channel, uint8_t* data, size_t size) {
    Transfer t{};
    if(size == 0 || !peripheral_enabled(channel) || !load(channel, &t)) return 0;
    const size_t n = std::min<size_t>(size, t.remaining);
    if(t.src_size == 0 && t.src_inc == 0) {
        std::memcpy(data, sim::ram_pointer(item_address(t.src_end, 0, t.remaining)), n);
        t.remaining -= static_cast<uint32_t>(n);
    } else {
        for(size_t i = 0; i < n; i++, t.remaining--) {
            // Of a wider source item only the low byte reaches the peripheral.
            data[i] = static_cast<uint8_t>(read_item(item_address(t.src_end, t.src_inc, t.remaining), t.src_size));
        }
    }
    store(channel, &t);
    return n;
}

/* Software-started memory channels move all their items at once. */
void UdmaModel::service() {
    // Channels with a peripheral are left out because the peripheral paces them. While the master
    // enable is off, requests stay pending.
    const uint32_t ready = master_enable_ ? enabled_ & sw_request_ & ~peripheral_mask_ : 0;
    // Clears the lowest set bit each round, so channels run in ascending order: 0b1010 serves 1,
    // then 3.
    for(uint32_t pending = ready; pending != 0; pending &= pending - 1) {
        serve(static_cast<unsigned>(__builtin_ctz(pending)));
    }
}

// Raises no interrupt and leaves the done bit alone; the error bit stays until software clears it.
void UdmaModel::fail(unsigned channel) {
    const uint32_t bit = 1u << channel;
    error_ |= bit;
    enabled_ &= ~bit;
    sw_request_ &= ~bit;
}

uint32_t UdmaModel::read_item(uint32_t address, unsigned size_code) const {
    const uint32_t mask = size_code == 0 ? 0xFFu : size_code == 1 ? 0xFFFFu : 0xFFFFFFFFu;
    uint32_t offset = 0;
    // Devices are read as whole registers, so the mask cuts the value to the item size.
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
    Transfer t{};
    if(!load(channel, &t)) return;
    // The count is written back only after the loop, so the descriptor in RAM shows no partial
    // progress meanwhile.
    for(; t.remaining > 0; t.remaining--) {
        uint32_t value = read_item(item_address(t.src_end, t.src_inc, t.remaining), t.src_size);
        write_item(item_address(t.dst_end, t.dst_inc, t.remaining), t.dst_size, value);
    }
    store(channel, &t);
}

uint32_t UdmaModel::read32(uint32_t offset) {
    catch_up_peripherals();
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
    // What the peripherals moved up to now happened before this write.
    catch_up_peripherals();
    switch(offset) {
        case CHIP_UDMA_CFG: master_enable_ = (value & 1) != 0; break;
        // Drops the low 10 bits: 0x200017FF becomes 0x20001400. A base of 0 counts as no table.
        case CHIP_UDMA_CTRL_BASE_PTR: table_ = value & ~0x3FFu; break;
        // Requests for disabled channels are dropped, so the enable must be written first.
        case CHIP_UDMA_CHNL_SW_REQUEST: sw_request_ |= value & enabled_; break;
        case CHIP_UDMA_CHNL_ENABLE_SET: enabled_ |= value; break;
        case CHIP_UDMA_CHNL_ENABLE_CLR:
            enabled_ &= ~value;
            sw_request_ &= ~value;
            break;
        // Status and interrupt writes return early because they don't affect which channels can
        // move data.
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
    // Lets peripherals start or replan transfers under the new settings.
    for(DmaPeripheral* p : peripherals_) p->dma_changed();
}

}  // namespace sim::chip
