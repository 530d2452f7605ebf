/**
 * @file chip_bus.cpp
 * The peripheral bus registry.
 */
#include "chip_bus.h"

namespace sim::chip {

// Keeps a list of register blocks and registers each one with the simulator too, so the CPU and
// bus masters reach the same devices. The device pointer is kept, not owned.
void Bus::map(uint32_t base, uint32_t size, MmioDevice* device) {
    regions_.push_back({base, size, device});
    sim::map_mmio(base, size, device);
}

MmioDevice* Bus::find(uint32_t address, uint32_t* offset) const {
    for(const Region& r : regions_) {
        // Subtracting avoids base + size, which could overflow at the top of the address space.
        if(address >= r.base && address - r.base < r.size) {
            *offset = address - r.base;
            return r.device;
        }
    }
    return nullptr;
}

uint32_t Bus::read32(uint32_t address) const {
    uint32_t offset = 0;
    MmioDevice* device = find(address, &offset);
    // An unmapped address reads as 0, and write32 drops such writes.
    return device != nullptr ? device->read32(offset) : 0;
}

void Bus::write32(uint32_t address, uint32_t value) const {
    uint32_t offset = 0;
    MmioDevice* device = find(address, &offset);
    if(device != nullptr) device->write32(offset, value);
}

}  // namespace sim::chip
