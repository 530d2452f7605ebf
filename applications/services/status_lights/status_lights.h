/**
 * @file status_lights.h
 * The status lights service: runs one light pattern (a preset) with a colour and
 * a global brightness on the RGB light. The host drives it on intercom channel 3
 * with 8-byte StatusLightsCommand payloads; other parts of the firmware use
 * status_lights_run_preset() on the object of the record "status_lights".
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The service's colour, stored and sent blue first (the toolbox's Color is red first). */
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
} StatusLightsColor;

typedef enum {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetMAX = 5, /**< number of presets, not a preset */
} StatusLightsPreset;

typedef enum {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
    StatusLightsCommandIdMAX = 2, /**< number of commands, not a command */
} StatusLightsCommandId;

/** The channel 3 payload and the service's queue message: exactly 8 bytes, little-endian. */
typedef struct {
    union {
        struct {
            uint8_t preset; /**< StatusLightsPreset */
            StatusLightsColor color;
        } as_run_preset;
        struct {
            float brightness; /**< 0.0 to 1.0 */
        } as_set_brightness;
    };
    uint8_t id; /**< StatusLightsCommandId */
    uint8_t padding[3];
} StatusLightsCommand;

#ifdef __cplusplus
static_assert(sizeof(StatusLightsColor) == 3, "wire colour is 3 bytes");
static_assert(sizeof(StatusLightsCommand) == 8, "channel 3 payload is 8 bytes");
#endif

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
