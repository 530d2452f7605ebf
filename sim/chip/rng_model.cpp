/**
 * @file rng_model.cpp
 * The random number generator model (splitmix64 over the seed).
 */
#include "rng_model.h"

#include "chip/chip_map.h"

namespace sim::chip {

// The state advances by a fixed step and a copy of it is mixed, so equal seeds give equal
// sequences.
uint32_t RngModel::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
}

uint32_t RngModel::read32(uint32_t offset) {
    switch(offset) {
        case CHIP_RNG_CTRL:
        case CHIP_RNG_STATUS: return enabled_ ? 1u : 0u;
        // Each enabled read uses up one word. Reads while disabled leave the state alone, so the
        // sequence resumes where it stopped.
        case CHIP_RNG_DATA: return enabled_ ? next() : 0u;
        default: return 0;
    }
}

void RngModel::write32(uint32_t offset, uint32_t value) {
    if(offset == CHIP_RNG_CTRL) enabled_ = (value & CHIP_RNG_CTRL_ENABLE) != 0;
}

}  // namespace sim::chip
