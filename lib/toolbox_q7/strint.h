/**
 * @file strint.h
 * Strict string-to-integer parsing with range checks, for shell arguments.
 *
 * White space, then an optional sign, then an optional prefix ("0x", "0b" or a
 * leading "0", any case), then digits up to the first character that is not a
 * digit of the base. The prefix is consumed whatever `base` is; it chooses the
 * base only when `base` is 0 (16, 2, 8, else 10). A lone "0" is the value 0.
 * `base` must be 0 or 2 to 36. `end` and `out` may be null; on any error
 * neither is written. On success `end` points just past the last digit.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,     /**< a doubled sign, or '-' for an unsigned type */
    StrintParseAbsentError = 2,   /**< no digits */
    StrintParseOverflowError = 3, /**< the value does not fit the type */
} StrintParseError;

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);
StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base);
StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
