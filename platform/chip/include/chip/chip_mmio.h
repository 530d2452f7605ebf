/**
 * @file chip_mmio.h
 * Access to the chip's memory-mapped peripheral registers. On the chip these are
 * volatile loads and stores; the simulator routes them to its peripheral models.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t chip_read32(uint32_t address);
void chip_write32(uint32_t address, uint32_t value);

static inline void chip_set_bits32(uint32_t address, uint32_t bits) {
    chip_write32(address, chip_read32(address) | bits);
}
static inline void chip_clear_bits32(uint32_t address, uint32_t bits) {
    chip_write32(address, chip_read32(address) & ~bits);
}
/** Writes `value` into the field of `width` bits at `shift`. */
static inline void chip_write_field32(uint32_t address, unsigned shift, unsigned width, uint32_t value) {
    uint32_t mask = (width >= 32u ? 0xFFFFFFFFu : ((1u << width) - 1u)) << shift;
    chip_write32(address, (chip_read32(address) & ~mask) | ((value << shift) & mask));
}

#ifdef __cplusplus
}
#endif
