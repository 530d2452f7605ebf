/**
 * @file kite_hal_random.h
 * The hardware random number generator. Owned by one caller at a time.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Turns the generator's clock on. */
void kite_hal_random_init(void);
/** Fills `buffer` from successive 32-bit random words (the last one partly). */
void kite_hal_random_fill_buf(uint8_t* buffer, size_t length);

#ifdef __cplusplus
}
#endif
