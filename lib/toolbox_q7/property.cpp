/**
 * @file property.cpp
 * Property key building and output.
 */
#include "property.h"

#include <stdarg.h>

#include "kite_check.h"

void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned nparts, ...) {
    kite_check(ctx);
    kite_check(ctx->key);
    kite_check(ctx->value);
    kite_check(ctx->out);

    va_list args;
    va_start(args, nparts);
    kite_string_reset(ctx->key);
    // The loop consumes exactly `nparts` arguments, leaving `args` at the value: "hardware",
    // "version", "3" with 2 parts gives the key "hardware.version" and leaves "3".
    for(unsigned i = 0; i < nparts; i++) {
        const char* part = va_arg(args, const char*);
        kite_check(part);
        if(i > 0) kite_string_push_back(ctx->key, ctx->sep);
        kite_string_cat_str(ctx->key, part);
    }

    const char* value;
    if(fmt != NULL) {
        kite_string_vprintf(ctx->value, fmt, args);
        value = kite_string_get_cstr(ctx->value);
    } else {
        value = va_arg(args, const char*);
        kite_check(value);
    }
    va_end(args);

    // The key points into scratch space that the next call resets, so a callback that keeps it
    // must copy it.
    ctx->out(kite_string_get_cstr(ctx->key), value, ctx->last, ctx->context);
}
