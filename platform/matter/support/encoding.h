/**
 * @file encoding.h
 * Little- and big-endian integer access to byte buffers. Matter's wire formats
 * are little-endian; DNS and certificates are big-endian.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace chip::Encoding {

inline uint64_t GetLE(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for(size_t i = n; i > 0; i--) v = (v << 8) | p[i - 1];
    return v;
}
inline void PutLE(uint8_t* p, uint64_t v, size_t n) {
    for(size_t i = 0; i < n; i++, v >>= 8) p[i] = (uint8_t)v;
}
inline uint64_t GetBE(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for(size_t i = 0; i < n; i++) v = (v << 8) | p[i];
    return v;
}
inline void PutBE(uint8_t* p, uint64_t v, size_t n) {
    for(size_t i = n; i > 0; i--, v >>= 8) p[i - 1] = (uint8_t)v;
}

}  // namespace chip::Encoding
