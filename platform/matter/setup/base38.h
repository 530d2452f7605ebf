/**
 * @file base38.h
 * The QR code's base-38 text: every 3 bytes (little-endian) become 5 characters,
 * a final 2 bytes 4 and a final byte 2, least significant digit first, in an
 * alphabet that QR's alphanumeric mode carries compactly.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/chip_error.h"
#include "support/span.h"

namespace chip {

/* Characters needed for `size` bytes (without a terminator). */
size_t Base38EncodedLength(size_t size);
/* Writes the text and a terminator; CHIP_ERROR_BUFFER_TOO_SMALL if `out` cannot hold both. */
CHIP_ERROR Base38Encode(ByteSpan in, MutableCharSpan out);

}  // namespace chip
