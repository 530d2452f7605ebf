/**
 * @file nvm3_crc.cpp
 * Table-driven CRC-32; the table is built at compile time.
 */
#include "nvm3_crc.h"

namespace {

struct Nvm3CrcTable {
    uint32_t entry[256];
    constexpr Nvm3CrcTable() : entry() {
        for(uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for(int bit = 0; bit < 8; bit++) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[i] = c;
        }
    }
};

constexpr Nvm3CrcTable nvm3_crc_table;

}  // namespace

uint32_t nvm3_crc32(uint32_t crc, const void* data, size_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for(size_t i = 0; i < length; i++) crc = nvm3_crc_table.entry[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}
