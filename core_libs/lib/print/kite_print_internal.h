/**
 * @file kite_print_internal.h
 * Shared between the print engine's parts: the output sink, the parsed
 * conversion directive and the field padding rules.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kite_print.h"

/** Where formatted characters go; `count` saturates just above INT_MAX. */
typedef struct {
    KitePrintOut out;
    void* context;
    size_t count;
} KitePrintSink;

enum {
    KitePrintFlagLeft = 1u << 0,  /**< '-' */
    KitePrintFlagZero = 1u << 1,  /**< '0' */
    KitePrintFlagPlus = 1u << 2,  /**< '+' */
    KitePrintFlagSpace = 1u << 3, /**< ' ' */
    KitePrintFlagAlt = 1u << 4,   /**< '#' */
};

/** One parsed conversion; `precision` is -1 when absent. */
typedef struct {
    unsigned flags;
    int width;
    int precision;
    char conversion;
} KitePrintSpec;

void kite_print_sink_put(KitePrintSink* sink, char c);
void kite_print_sink_repeat(KitePrintSink* sink, char c, size_t count);

/**
 * How a field of `length` characters fills its width: spaces before it, zeros
 * between its sign or prefix and its digits, or spaces after it.
 */
typedef struct {
    size_t leading_spaces;
    size_t zeros;
    size_t trailing_spaces;
} KitePrintPadding;

/** Zero padding needs the '0' flag without '-', and `zero_allowed` (numbers without a precision). */
KitePrintPadding kite_print_padding(const KitePrintSpec* conv, size_t length, bool zero_allowed);

/** Formats one floating-point conversion (f F e E g G). */
void kite_print_float(KitePrintSink* sink, const KitePrintSpec* conv, double value);
