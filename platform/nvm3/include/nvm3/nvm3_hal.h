/**
 * @file nvm3_hal.h
 * The flash access layer under the object store: word-granular programming
 * that only clears bits, page erase, plain reads. Statuses are Ecode_t.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Ecode_t;

typedef struct {
    Ecode_t (*read)(void* context, uint32_t address, void* data, size_t length);
    /** `address` and `length` are multiples of 4. */
    Ecode_t (*write)(void* context, uint32_t address, const void* data, size_t length);
    /** Erases the page that starts at `address`. */
    Ecode_t (*pageErase)(void* context, uint32_t address);
} nvm3_HalHandle_t;

/** The chip's application-flash layer (used by the default instance). */
extern const nvm3_HalHandle_t nvm3_halFlashHandle;

#ifdef __cplusplus
}
#endif
