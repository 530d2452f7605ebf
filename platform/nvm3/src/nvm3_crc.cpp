/**
 * @file nvm3_crc.cpp
 * Table-driven CRC-32; the table is built on first use (callers hold the
 * store's lock, so the build cannot race).
 */
#include "nvm3_crc.h"

#include <stdbool.h>

static uint32_t nvm3_crc_table[256];
static bool nvm3_crc_table_built;

static void nvm3_crc_build_table(void) {
    for(uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for(int bit = 0; bit < 8; bit++) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        nvm3_crc_table[i] = c;
    }
    nvm3_crc_table_built = true;
}

uint32_t nvm3_crc32(uint32_t crc, const void* data, size_t length) {
    if(!nvm3_crc_table_built) nvm3_crc_build_table();
    const uint8_t* bytes = (const uint8_t*)data;
    crc = ~crc;
    for(size_t i = 0; i < length; i++) crc = nvm3_crc_table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}
