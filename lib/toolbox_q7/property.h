/**
 * @file property.h
 * Emitting key/value properties with dotted (or otherwise separated) keys, as
 * device information lists do: "hardware.version" = "3".
 */
#pragma once

#include <stdbool.h>

#include "kite_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

/** The caller owns both strings; they are scratch space reused by every call. */
typedef struct {
    KiteString* key;   /**< scratch for the built key */
    KiteString* value; /**< scratch for formatted values */
    PropertyValueCallback out;
    char sep;  /**< put between consecutive key parts */
    bool last; /**< passed through to `out` */
    void* context;
} PropertyValueContext;

/**
 * Builds the key from `nparts` C-string arguments joined by `ctx->sep` and calls
 * `ctx->out` with it and the value. The value is the remaining arguments
 * formatted with `fmt`, or, when `fmt` is null, the one C-string argument that
 * follows the key parts.
 */
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned nparts, ...);

#ifdef __cplusplus
}
#endif
