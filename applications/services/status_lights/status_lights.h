/**
 * @file status_lights.h
 * The status lights service: runs one light pattern (a preset) with a colour and
 * a global brightness on the RGB light. The host drives it on intercom channel 3
 * with 8-byte StatusLightsCommand payloads; other parts of the firmware use
 * status_lights_run_preset() on the object of the record "status_lights".
 */
#pragma once

#include <stdint.h>

#include "intercom_wire_status_lights.h"

#ifdef __cplusplus
extern "C" {
#endif

/* StatusLightsColor, StatusLightsPreset, StatusLightsCommandId and the 8-byte
 * StatusLightsCommand are channel 3's wire facts (intercom_wire_status_lights.h). */

typedef struct StatusLights StatusLights;

/** Service entry ("StatusLightsSrv"): creates the service and runs its loop for ever. */
int32_t status_lights_srv(void* p);

/**
 * Any thread: queues a RunPreset command exactly as if the host had sent it,
 * waiting for room without limit. A preset above StatusLightsPresetBlink stops the system.
 */
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, StatusLightsColor color);

/** One colour component as shown at `brightness` (clamped to 0..1), on a perceptual curve. */
uint8_t status_lights_scale_component(uint8_t component, float brightness);
/** Scales r, g and b of `color` in place. */
void status_lights_apply_brightness(StatusLightsColor* color, float brightness);

#ifdef __cplusplus
}
#endif
