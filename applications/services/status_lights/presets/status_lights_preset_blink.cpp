/**
 * @file status_lights_preset_blink.cpp
 * The colour for one period, black for the next; it starts on.
 */
#include <stdlib.h>

#include "status_lights_preset_defs.h"

typedef struct {
    StatusLightsColor color;
    bool is_on;
} Blink;

static void* blink_alloc(StatusLightsColor color) {
    Blink* state = (Blink*)malloc(sizeof(Blink));
    state->color = color;
    state->is_on = false;
    return state;
}

static void blink_run(void* state, StatusLightsColor* out) {
    Blink* blink = (Blink*)state;
    if(blink->is_on) {
        *out = StatusLightsColor{0, 0, 0};
    } else {
        *out = blink->color;
    }
    blink->is_on = !blink->is_on;
}

const StatusLightsPresetBase status_lights_preset_blink = {
    500,
    blink_alloc,
    free,
    blink_run,
};
