/**
 * @file ecdsa_der.cpp
 * ECDSA signatures between the raw form Matter sends (r and s, fixed width)
 * and the DER form X.509 carries (a SEQUENCE of two minimal INTEGERs).
 */
#include <string.h>

#include "crypto/chip_crypto.h"

namespace chip::Crypto {

namespace {

/* Reads one DER INTEGER at `p` into a fixed-width big-endian field. */
bool ReadInteger(const uint8_t*& p, const uint8_t* end, size_t width, uint8_t* out) {
    if(end - p < 2 || p[0] != 0x02) return false;
    size_t len = p[1];
    p += 2;
    if(len == 0 || len > 0x7F || (size_t)(end - p) < len) return false;
    if(p[0] & 0x80) return false;                             // negative
    if(len > 1 && p[0] == 0 && !(p[1] & 0x80)) return false;  // not minimal
    const uint8_t* digits = p;
    size_t n = len;
    if(digits[0] == 0) {
        digits++;
        n--;
    }
    if(n > width) return false;
    memset(out, 0, width - n);
    memcpy(out + width - n, digits, n);
    p += len;
    return true;
}

size_t WriteInteger(const uint8_t* field, size_t width, uint8_t* out) {
    size_t skip = 0;
    while(skip + 1 < width && field[skip] == 0) skip++;
    size_t n = width - skip;
    bool pad = (field[skip] & 0x80) != 0;
    out[0] = 0x02;
    out[1] = (uint8_t)(n + (pad ? 1 : 0));
    size_t o = 2;
    if(pad) out[o++] = 0;
    memcpy(out + o, field + skip, n);
    return o + n;
}

}  // namespace

CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fieldLength, ByteSpan asn1, MutableByteSpan& raw) {
    if(fieldLength == 0 || fieldLength > 66 || raw.size() < 2 * fieldLength) return CHIP_ERROR_BUFFER_TOO_SMALL;
    const uint8_t* p = asn1.data();
    const uint8_t* end = p + asn1.size();
    // Short-form lengths only: two integers of at most 67 bytes each fit.
    if(asn1.size() < 2 || p[0] != 0x30 || p[1] > 0x7F || (size_t)p[1] != asn1.size() - 2)
        return CHIP_ERROR_INVALID_ARGUMENT;
    p += 2;
    if(!ReadInteger(p, end, fieldLength, raw.data()) || !ReadInteger(p, end, fieldLength, raw.data() + fieldLength) ||
       p != end)
        return CHIP_ERROR_INVALID_ARGUMENT;
    raw.reduce_size(2 * fieldLength);
    return CHIP_NO_ERROR;
}

CHIP_ERROR EcdsaRawSignatureToAsn1(size_t fieldLength, ByteSpan raw, MutableByteSpan& asn1) {
    if(fieldLength == 0 || fieldLength > 63 || raw.size() != 2 * fieldLength) return CHIP_ERROR_INVALID_ARGUMENT;
    if(asn1.size() < 2 + 2 * (3 + fieldLength)) return CHIP_ERROR_BUFFER_TOO_SMALL;
    size_t n = 2;
    n += WriteInteger(raw.data(), fieldLength, asn1.data() + n);
    n += WriteInteger(raw.data() + fieldLength, fieldLength, asn1.data() + n);
    asn1[0] = 0x30;
    asn1[1] = (uint8_t)(n - 2);
    asn1.reduce_size(n);
    return CHIP_NO_ERROR;
}

}  // namespace chip::Crypto
