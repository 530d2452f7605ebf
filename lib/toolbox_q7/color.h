/**
 * @file color.h
 * RGB and HSV colours of the status lights, and the conversion between them.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t r;
    uint8_t g;
    uint8_t b;
} Color;

/** Hue 0 to 255 covers the whole colour circle. */
typedef struct {
    uint8_t h;
    uint8_t s;
    uint8_t v;
} ColorHsv;

/** Integer HSV to RGB: six hue regions of 43 steps each. */
Color color_hsv_to_rgb(ColorHsv hsv);

#ifdef __cplusplus
}
#endif
