/**
 * @file hex.cpp
 * Hexadecimal digit decoding.
 */
#include "hex.h"

#include "kite_check.h"

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    kite_check(nibble);
    // Subtracting the first character of a range gives the offset within it; letters add 10, so
    // 'c' gives 2 + 10 = 12.
    if(c >= '0' && c <= '9') {
        *nibble = (uint8_t)(c - '0');
    } else if(c >= 'A' && c <= 'F') {
        *nibble = (uint8_t)(c - 'A' + 10);
    } else if(c >= 'a' && c <= 'f') {
        *nibble = (uint8_t)(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}
