/**
 * @file color.cpp
 * HSV to RGB in integer arithmetic (the rainbow preset runs it per LED per frame).
 */
#include "color.h"

Color color_hsv_to_rgb(ColorHsv hsv) {
    const uint32_t v = hsv.v;
    if(hsv.s == 0) return Color{hsv.v, hsv.v, hsv.v};

    const uint32_t s = hsv.s;
    const uint32_t region = hsv.h / 43u;
    const uint32_t remainder = (hsv.h - region * 43u) * 6u;
    const uint8_t p = (uint8_t)((v * (255u - s)) >> 8);
    const uint8_t q = (uint8_t)((v * (255u - ((s * remainder) >> 8))) >> 8);
    const uint8_t t = (uint8_t)((v * (255u - ((s * (255u - remainder)) >> 8))) >> 8);
    const uint8_t value = hsv.v;

    switch(region) {
        case 0: return Color{value, t, p};
        case 1: return Color{q, value, p};
        case 2: return Color{p, value, t};
        case 3: return Color{p, q, value};
        case 4: return Color{t, p, value};
        default: return Color{value, p, q};
    }
}
