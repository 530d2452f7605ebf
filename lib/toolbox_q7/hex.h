/**
 * @file hex.h
 * Hexadecimal digit decoding for command arguments.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * '0'-'9', 'A'-'F' and 'a'-'f' give 0 to 15 in `nibble` and true; any other
 * character returns false and leaves `nibble` alone. `nibble` must not be null.
 */
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

#ifdef __cplusplus
}
#endif
