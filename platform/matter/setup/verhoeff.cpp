/**
 * @file verhoeff.cpp
 * Verhoeff's dihedral-group check digit (multiplication, permutation and
 * inverse tables of the group D5).
 */
#include "setup/verhoeff.h"

#include <stdint.h>

namespace chip {

namespace {

const uint8_t kMultiply[10][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5},
                                   {2, 3, 4, 0, 1, 7, 8, 9, 5, 6}, {3, 4, 0, 1, 2, 8, 9, 5, 6, 7},
                                   {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
                                   {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3},
                                   {8, 7, 6, 5, 9, 3, 2, 1, 0, 4}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
const uint8_t kPermute[8][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4},
                                 {5, 8, 0, 3, 7, 9, 6, 1, 4, 2}, {8, 9, 1, 6, 0, 4, 3, 5, 2, 7},
                                 {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
                                 {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
const uint8_t kInverse[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

/* The running product over `digits` from the right, the rightmost at permutation `firstPosition`; -1 on a non-digit. */
int Checksum(const char* digits, size_t length, size_t firstPosition) {
    int c = 0;
    for(size_t i = 0; i < length; i++) {
        char ch = digits[length - 1 - i];
        if(ch < '0' || ch > '9') return -1;
        c = kMultiply[c][kPermute[(i + firstPosition) % 8][ch - '0']];
    }
    return c;
}

}  // namespace

char VerhoeffCheckChar(const char* digits, size_t length) {
    int c = Checksum(digits, length, 1);
    return c < 0 ? 0 : (char)('0' + kInverse[c]);
}

bool VerhoeffValidate(const char* digits, size_t length) { return length > 0 && Checksum(digits, length, 0) == 0; }

}  // namespace chip
