/**
 * @file status_lights_preset_fade.cpp
 * A triangle wave of 256 steps, 1 up to 128 and back down to 0, on every
 * component that is at least half on in the colour; the others stay dark.
 */
#include <stdlib.h>

#include "status_lights_preset_defs.h"

typedef struct {
    uint8_t tick;
    StatusLightsColor color;
} Fade;

static void* fade_alloc(StatusLightsColor color) {
    Fade* state = (Fade*)malloc(sizeof(Fade));
    state->tick = 0;
    state->color = color;
    return state;
}

static uint8_t fade_component(uint8_t component, uint8_t level) { return component >= 128 ? level : 0; }

static void fade_run(void* state, StatusLightsColor* out) {
    Fade* fade = (Fade*)state;
    uint8_t level = fade->tick < 128 ? (uint8_t)(fade->tick + 1) : (uint8_t)(255 - fade->tick);
    fade->tick++;  // wraps from 255 to 0: the next cycle
    out->r = fade_component(fade->color.r, level);
    out->g = fade_component(fade->color.g, level);
    out->b = fade_component(fade->color.b, level);
}

const StatusLightsPresetBase status_lights_preset_fade = {
    10,
    fade_alloc,
    free,
    fade_run,
};
