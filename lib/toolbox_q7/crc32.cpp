/**
 * @file crc32.cpp
 * Reflected CRC-32 (polynomial 0xEDB88320), four bits per step: a 64-byte
 * table instead of the usual 1 KiB, at half the speed of a byte table.
 */
#include "crc32.h"

/** table[i] is the CRC of the nibble i shifted through four rounds of the polynomial. */
static const uint32_t kNibbleTable[16] = {
    0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
    0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C,
};

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const uint8_t* bytes = (const uint8_t*)buffer;
    // The running register is the complement of the chained value (zlib's convention).
    uint32_t value = ~crc;
    for(size_t i = 0; i < size; i++) {
        value ^= bytes[i];
        value = (value >> 4) ^ kNibbleTable[value & 0xF];  // low nibble first
        value = (value >> 4) ^ kNibbleTable[value & 0xF];
    }
    return ~value;
}
