/**
 * @file status_lights_preset_defs.cpp
 * The preset table, in the order of StatusLightsPreset.
 */
#include <stddef.h>

#include "status_lights_preset_defs.h"

const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetMAX] = {
    NULL,                                    // Off
    &status_lights_preset_static_color,      // StaticColor
    &status_lights_preset_fade,              // Fade
    &status_lights_preset_rainbow_gradient,  // RainbowGradient
    &status_lights_preset_blink,             // Blink
};
