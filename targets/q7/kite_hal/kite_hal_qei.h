/**
 * @file kite_hal_qei.h
 * The quadrature decoder reading the rotary encoder. A turn is reported as
 * signed steps: the first step at once, then the steps gathered in each 10 ms
 * velocity period; after a period without movement the count restarts at 0.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HalQeiStateIDLE = 0,
    HalQeiStateStart = 1,
    HalQeiStateRotation = 2,
    HalQeiStateStop = 3, /**< never entered */
} KiteHalQeiState;

/** Called in interrupt context with the steps since the last report. */
typedef void (*KiteHalQeiDeltaPosCallback)(int16_t delta, void* context);

/** Encoder pins, clock, decoder set-up, and its slot of the interrupt dispatcher. */
void kite_hal_qei_init(void);
/** `callback` must not be null. */
void kite_hal_qei_set_delta_pos_callback(KiteHalQeiDeltaPosCallback callback, void* context);

#ifdef __cplusplus
}
#endif
