/**
 * @file chip_bus.h
 * The peripheral bus of the simulated chip: every model's register block, also
 * reachable by bus masters inside the chip (the micro-DMA) and by test code,
 * without the CPU's side effects (no time step, no interrupt polling).
 */
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/sim.h"

namespace sim::chip {

class Bus {
public:
    /** Maps `device` at [base, base + size) for the CPU (sim::map_mmio) and for bus masters. */
    void map(uint32_t base, uint32_t size, MmioDevice* device);
    /** The device serving `address`, or null (firmware RAM). */
    MmioDevice* find(uint32_t address, uint32_t* offset) const;
    uint32_t read32(uint32_t address) const;
    void write32(uint32_t address, uint32_t value) const;

private:
    struct Region {
        uint32_t base;
        uint32_t size;
        MmioDevice* device;
    };
    std::vector<Region> regions_;
};

/** An MMIO block served by two functions (for small register groups of a bigger model). */
class FnRegion : public MmioDevice {
public:
    FnRegion(std::function<uint32_t(uint32_t)> read, std::function<void(uint32_t, uint32_t)> write)
        : read_(std::move(read)), write_(std::move(write)) {}
    uint32_t read32(uint32_t offset) override { return read_(offset); }
    void write32(uint32_t offset, uint32_t value) override { write_(offset, value); }

private:
    std::function<uint32_t(uint32_t)> read_;
    std::function<void(uint32_t, uint32_t)> write_;
};

/** Plain storage registers: reads return what was written (stand-in for settings the models do not act on). */
class StorageRegion : public MmioDevice {
public:
    explicit StorageRegion(uint32_t size) : words_(size / 4, 0) {}
    uint32_t read32(uint32_t offset) override { return offset / 4 < words_.size() ? words_[offset / 4] : 0; }
    void write32(uint32_t offset, uint32_t value) override {
        if(offset / 4 < words_.size()) words_[offset / 4] = value;
    }

private:
    std::vector<uint32_t> words_;
};

/** A listener list: models announce state changes to the board and to each other. */
template <typename... Args>
class Signal {
public:
    void connect(std::function<void(Args...)> fn) { slots_.push_back(std::move(fn)); }
    void emit(Args... args) const {
        for(const auto& fn : slots_) fn(args...);
    }
    bool empty() const { return slots_.empty(); }

private:
    std::vector<std::function<void(Args...)>> slots_;
};

}  // namespace sim::chip
