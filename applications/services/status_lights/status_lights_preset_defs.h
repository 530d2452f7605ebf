/**
 * @file status_lights_preset_defs.h
 * The light patterns: each preset is a constant with its step period and the
 * functions that create, free and advance its state.
 */
#pragma once

#include "status_lights.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*StatusLightsPresetAlloc)(StatusLightsColor color);
typedef void (*StatusLightsPresetFree)(void* state);
/** Advances one step and writes the colour to show (before brightness). */
typedef void (*StatusLightsPresetRun)(void* state, StatusLightsColor* out);

typedef struct {
    int period_ms; /**< time between steps, at least 1 */
    StatusLightsPresetAlloc alloc;
    StatusLightsPresetFree free;
    StatusLightsPresetRun run;
} StatusLightsPresetBase;

extern const StatusLightsPresetBase status_lights_preset_static_color;
extern const StatusLightsPresetBase status_lights_preset_fade;
extern const StatusLightsPresetBase status_lights_preset_rainbow_gradient;
extern const StatusLightsPresetBase status_lights_preset_blink;

/** Indexed by StatusLightsPreset; Off has no entry (null). */
extern const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetMAX];

#ifdef __cplusplus
}
#endif
