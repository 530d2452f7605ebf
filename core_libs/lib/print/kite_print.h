/**
 * @file kite_print.h
 * The firmware's formatted-print engine: a compact printf that writes through a
 * character callback, so the same code serves the console, buffers and KiteString.
 *
 * Supported: flags '-' '0' '+' ' ' '#'; width and precision, also as '*';
 * length modifiers hh h l ll z j t (and L for floating point); conversions
 * d i u x X o b c s p % f F e E g G. '%p' prints the low 32 bits of the pointer
 * as 8 upper-case hexadecimal digits without prefix. An unknown conversion
 * character is printed as itself and consumes no argument. Floating-point
 * output is the exact decimal value of the double, correctly rounded (ties to even).
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Receives the formatted output one character at a time. */
typedef void (*KitePrintOut)(char c, void* context);

/**
 * Formats `format` with `args` into `out`.
 * @return the number of characters produced, or -1 for a null format or when
 *         the length does not fit an int.
 */
int kite_print_format(KitePrintOut out, void* context, const char* format, va_list args);

/**
 * Formats into `buffer`, writing at most `size` bytes including the terminator,
 * which is always written when `size` is non-zero (`buffer` may be null when
 * `size` is 0).
 * @return the length the full output would have had (as kite_print_format).
 */
int kite_print_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int kite_print_snprintf(char* buffer, size_t size, const char* format, ...);

#ifdef __cplusplus
}
#endif
