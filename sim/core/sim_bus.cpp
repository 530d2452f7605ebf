/**
 * @file sim_bus.cpp
 * Register routing: the chip's memory-mapped peripherals by address range, a bus
 * fault for an address no model answers, and the firmware's RAM.
 */
#include <cstdio>
#include <cstdlib>

#include "chip/chip_memory.h"
#include "chip/chip_mmio.h"
#include "sim_core_state.h"

namespace sim::core {
namespace {

// Routes firmware register accesses to device models. chip_read32 and chip_write32 first poll, so
// due events and interrupts are dealt with before the access, then search the table that map_mmio
// fills and hand the device an offset from its base. An address outside the table goes to
// bus_fault, which records it and takes the fault exception, or aborts when no handler is
// installed.
Mmio* find_mmio(uint32_t address) {
    for(Mmio& m : core_state().bus.mmio) {
        // Subtracting first avoids computing base + size, which could wrap: base 0xFFFFF000 with
        // size 0x1000 still matches 0xFFFFFFFF.
        if(address >= m.base && address - m.base < m.size) return &m;
    }
    return nullptr;
}

}  // namespace

void bus_fault(uint32_t address) {
    ExceptionState& exceptions = core_state().exceptions;
    exceptions.cfsr |= CPU_CFSR_PRECISERR | CPU_CFSR_BFARVALID;
    exceptions.bfar = address;
    if(exceptions.vectors == nullptr || exceptions.vectors[kBusFault] == nullptr) {
        std::fprintf(stderr, "sim: bus fault at 0x%08x (no handler)\n", address);
        std::abort();
    }
    take_exception(kBusFault);
}

}  // namespace sim::core

namespace sim {

void map_mmio(uint32_t base, uint32_t size, MmioDevice* device) {
    core::core_state().bus.mmio.push_back({base, size, device});
}

void* ram_pointer(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

}  // namespace sim

using namespace sim::core;

extern "C" {

uint32_t chip_read32(uint32_t address) {
    poll();
    time_spin_step();
    Mmio* m = find_mmio(address);
    if(m == nullptr) {
        bus_fault(address);
        // Reached when the fault handler returns; the firmware then reads 0.
        return 0;
    }
    return m->device->read32(address - m->base);
}

void chip_write32(uint32_t address, uint32_t value) {
    poll();
    Mmio* m = find_mmio(address);
    if(m == nullptr) {
        bus_fault(address);
        return;
    }
    m->device->write32(address - m->base, value);
}

void chip_memory_heap_region(uintptr_t* start, size_t* size) {
    *start = core_state().bus.heap_start;
    *size = core_state().bus.heap_size;
}

}  // extern "C"
