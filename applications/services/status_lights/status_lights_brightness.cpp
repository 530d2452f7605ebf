/**
 * @file status_lights_brightness.cpp
 * Brightness scaling. The exponent makes equal brightness steps look roughly
 * equal to the eye; a component that is off stays off at any brightness.
 */
#include <math.h>

#include "kite_check.h"
#include "status_lights.h"

#define STATUS_LIGHTS_BRIGHTNESS_GAMMA 2.08f

uint8_t status_lights_scale_component(uint8_t component, float brightness) {
    if(component == 0) return 0;
    // NaN compares false both ways and ends up as 0: dark rather than undefined.
    if(!(brightness > 0.0f)) brightness = 0.0f;
    if(brightness > 1.0f) brightness = 1.0f;
    float value = (float)component * powf(brightness, STATUS_LIGHTS_BRIGHTNESS_GAMMA) + 0.5f;
    if(value < 0.0f) value = 0.0f;
    if(value > 255.0f) value = 255.0f;
    return (uint8_t)value;
}

void status_lights_apply_brightness(StatusLightsColor* color, float brightness) {
    kite_check(color != NULL);
    color->r = status_lights_scale_component(color->r, brightness);
    color->g = status_lights_scale_component(color->g, brightness);
    color->b = status_lights_scale_component(color->b, brightness);
}
