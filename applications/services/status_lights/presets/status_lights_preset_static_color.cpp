/**
 * @file status_lights_preset_static_color.cpp
 * One colour, rewritten every second so that a lost PWM write heals itself.
 */
#include <stdlib.h>

#include "status_lights_preset_defs.h"

typedef struct {
    StatusLightsColor color;
} StaticColor;

static void* static_color_alloc(StatusLightsColor color) {
    StaticColor* state = (StaticColor*)malloc(sizeof(StaticColor));
    state->color = color;
    return state;
}

static void static_color_run(void* state, StatusLightsColor* out) { *out = ((StaticColor*)state)->color; }

const StatusLightsPresetBase status_lights_preset_static_color = {
    1000,
    static_color_alloc,
    free,
    static_color_run,
};
