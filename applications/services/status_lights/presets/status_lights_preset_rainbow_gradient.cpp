/**
 * @file status_lights_preset_rainbow_gradient.cpp
 * A dim colour wheel: the hue advances one step per period at full saturation
 * and a low value. The command's colour is not used.
 */
#include <stdlib.h>

#include "color.h"
#include "status_lights_preset_defs.h"

typedef struct {
    ColorHsv color;
} RainbowGradient;

static void* rainbow_gradient_alloc(StatusLightsColor color) {
    (void)color;
    RainbowGradient* state = (RainbowGradient*)malloc(sizeof(RainbowGradient));
    state->color = ColorHsv{0, 255, 16};
    return state;
}

static void rainbow_gradient_run(void* state, StatusLightsColor* out) {
    RainbowGradient* rainbow = (RainbowGradient*)state;
    rainbow->color.h++;  // wraps at 256: once round the wheel
    Color rgb = color_hsv_to_rgb(rainbow->color);
    out->r = rgb.r;
    out->g = rgb.g;
    out->b = rgb.b;
}

const StatusLightsPresetBase status_lights_preset_rainbow_gradient = {
    16,
    rainbow_gradient_alloc,
    free,
    rainbow_gradient_run,
};
