/**
 * @file base38.cpp
 * Base-38 encoding of the QR payload.
 */
#include "setup/base38.h"

namespace chip {

namespace {

const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
constexpr size_t kRadix = 38;
// Characters for a chunk of 1, 2 and 3 bytes: the fewest that hold its largest value.
const uint8_t kCharsPerChunk[] = {0, 2, 4, 5};

}  // namespace

size_t Base38EncodedLength(size_t size) { return (size / 3) * 5 + kCharsPerChunk[size % 3]; }

CHIP_ERROR Base38Encode(ByteSpan in, MutableCharSpan out) {
    if(Base38EncodedLength(in.size()) + 1 > out.size()) return CHIP_ERROR_BUFFER_TOO_SMALL;
    size_t o = 0;
    for(size_t i = 0; i < in.size(); i += 3) {
        size_t chunk = in.size() - i < 3 ? in.size() - i : 3;
        uint32_t value = 0;
        for(size_t j = chunk; j > 0; j--) value = (value << 8) | in[i + j - 1];
        for(size_t k = 0; k < kCharsPerChunk[chunk]; k++) {
            out[o++] = kAlphabet[value % kRadix];
            value /= kRadix;
        }
    }
    out[o] = '\0';
    return CHIP_NO_ERROR;
}

}  // namespace chip
