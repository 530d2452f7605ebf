/**
 * @file rng_model.h
 * The hardware random number generator: 32-bit words from a seeded sequence,
 * so runs in virtual time repeat exactly.
 */
#pragma once

#include <cstdint>

#include "chip_bus.h"

namespace sim::chip {

class RngModel : public MmioDevice {
public:
    explicit RngModel(uint64_t seed) : state_(seed) {}
    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;

private:
    uint32_t next();
    uint64_t state_;
    bool enabled_ = false;
};

}  // namespace sim::chip
