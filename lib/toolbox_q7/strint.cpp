/**
 * @file strint.cpp
 * One parser for every integer type, bounded by the type's largest magnitudes.
 */
#include "strint.h"

#include <stddef.h>

#include "kite_check.h"

// The terminating null is not in this set, so skipping white space stops at the end of the string.
static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

/** Digit value of `c` in bases up to 36, or 36 for a non-digit. */
static uint32_t digit_value(char c) {
    if(c >= '0' && c <= '9') return (uint32_t)(c - '0');
    if(c >= 'A' && c <= 'Z') return (uint32_t)(c - 'A' + 10);
    if(c >= 'a' && c <= 'z') return (uint32_t)(c - 'a' + 10);
    // No radix exceeds 36, so this value ends the digit loop in every base.
    return 36;
}

/**
 * Parses into `value` (negated after '-'). `negative_limit` is the largest
 * magnitude after '-' (0: unsigned type, '-' refused), `positive_limit` the
 * largest value otherwise.
 */
static StrintParseError strint_parse(const char* str, char** end, int64_t* value, uint8_t base, uint64_t negative_limit,
                                     uint64_t positive_limit) {
    kite_check(str);
    kite_check(base == 0 || (base >= 2 && base <= 36));
    const char* p = str;
    while(is_space(*p)) p++;

    bool negative = false;
    if(*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
        // White space is skipped only before the sign, so "- 5" passes here and later fails for
        // lack of digits.
        if(*p == '+' || *p == '-') return StrintParseSignError;
        // This looks at the sign alone, so even "-0" is refused for unsigned types.
        if(negative && negative_limit == 0) return StrintParseSignError;
    }

    uint32_t suggested = 10;
    bool lone_zero = false;
    if(p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        suggested = 16;
        p += 2;
    } else if(p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        suggested = 2;
        p += 2;
    } else if(p[0] == '0') {
        suggested = 8;
        // The leading zero is skipped as a prefix but still counts as a number: in "08" with base
        // 0, the 8 is no octal digit and the result is 0. After "0x" or "0b" a digit must follow.
        lone_zero = true;
        p += 1;
    }
    // "017" gives 15 with base 0 and 17 with base 10.
    const uint64_t radix = base == 0 ? suggested : base;
    const uint64_t limit = negative ? negative_limit : positive_limit;

    uint64_t magnitude = 0;
    bool any_digit = false;
    for(;; p++) {
        uint64_t digit = digit_value(*p);
        if(digit >= radix) break;
        // The first test keeps magnitude * radix from wrapping, the second keeps limit - digit
        // from wrapping, and the third decides the exact limit. For "256" as uint8_t, 25 is not
        // above 255 / 10 = 25, but 250 > 255 - 6 = 249, so it overflows.
        if(magnitude > limit / radix || digit > limit || magnitude * radix > limit - digit) {
            return StrintParseOverflowError;
        }
        magnitude = magnitude * radix + digit;
        any_digit = true;
    }
    if(!any_digit && !lone_zero) return StrintParseAbsentError;

    // Written only after every error return, so a failed parse leaves the caller's pointer alone.
    if(end != NULL) *end = (char*)p;
    *value = negative ? -(int64_t)magnitude : (int64_t)magnitude;
    return StrintParseNoError;
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    int64_t value;
    // A negative limit of 0 marks the type as unsigned. `value` stays unset on error, hence the
    // check before it is read.
    StrintParseError error = strint_parse(str, end, &value, base, 0, UINT32_MAX);
    if(error == StrintParseNoError && out != NULL) *out = (uint32_t)value;
    return error;
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    int64_t value;
    // The magnitude after '-' may be one larger than INT32_MAX, so that -2147483648 parses.
    StrintParseError error = strint_parse(str, end, &value, base, 2147483648u, INT32_MAX);
    if(error == StrintParseNoError && out != NULL) *out = (int32_t)value;
    return error;
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
    int64_t value;
    StrintParseError error = strint_parse(str, end, &value, base, 0, UINT16_MAX);
    if(error == StrintParseNoError && out != NULL) *out = (uint16_t)value;
    return error;
}

StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base) {
    int64_t value;
    StrintParseError error = strint_parse(str, end, &value, base, 0, UINT8_MAX);
    if(error == StrintParseNoError && out != NULL) *out = (uint8_t)value;
    return error;
}

StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base) {
    int64_t value;
    // -128 is accepted while 128 overflows.
    StrintParseError error = strint_parse(str, end, &value, base, 128, INT8_MAX);
    if(error == StrintParseNoError && out != NULL) *out = (int8_t)value;
    return error;
}
