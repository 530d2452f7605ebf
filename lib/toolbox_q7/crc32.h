/**
 * @file crc32.h
 * The CRC-32 of IEEE 802.3, bit-compatible with zlib's crc32() and its chaining.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Continues a CRC over `buffer`: start with `crc` 0 and pass the previous result
 * to continue over the next piece. A zero-length buffer returns `crc` unchanged.
 */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
