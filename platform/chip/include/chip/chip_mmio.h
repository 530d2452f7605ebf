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
/** `value` placed in the field that `mask` (a CHIP_..._MASK or a one-bit field of chip_map.h) covers. */
static inline uint32_t chip_field32(uint32_t mask, uint32_t value) { return (value << __builtin_ctz(mask)) & mask; }
/** The value of the field that `mask` covers in `reg`. */
static inline uint32_t chip_field_get32(uint32_t mask, uint32_t reg) { return (reg & mask) >> __builtin_ctz(mask); }
/** Writes `value` into the field that `mask` covers, leaving the other bits. */
static inline void chip_write_field32(uint32_t address, uint32_t mask, uint32_t value) {
    chip_write32(address, (chip_read32(address) & ~mask) | chip_field32(mask, value));
}

#ifdef __cplusplus
}
#endif
