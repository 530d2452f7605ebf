/**
 * @file intercom_wire_status_lights.h
 * Channel 3 (IntercomChannelStatusLights), host to device: one 8-byte command
 * per frame, little-endian.
 *
 *     offset 0  RunPreset:     preset u8 StatusLightsPreset, colour b, g, r at 1 to 3
 *               SetBrightness: brightness, 32-bit IEEE float, 0.0 to 1.0
 *     offset 4  id             u8  StatusLightsCommandId
 *     offset 5  padding        3 bytes, 0
 */
#pragma once

#include "intercom_wire.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_WIRE_STATUS_LIGHTS_COMMAND_SIZE 8u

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

/** The channel 3 payload (and the service's queue message). */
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

INTERCOM_WIRE_STATIC_ASSERT(sizeof(StatusLightsColor) == 3, "wire colour is 3 bytes");
INTERCOM_WIRE_STATIC_ASSERT(sizeof(StatusLightsCommand) == INTERCOM_WIRE_STATUS_LIGHTS_COMMAND_SIZE,
                            "channel 3 payload is 8 bytes");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(StatusLightsCommand, id) == 4, "the id follows the 4-byte union");

/** A RunPreset command in wire form. */
static inline void intercom_wire_status_lights_run_preset(uint8_t* out, uint8_t preset, StatusLightsColor color) {
    memset(out, 0, INTERCOM_WIRE_STATUS_LIGHTS_COMMAND_SIZE);
    out[0] = preset;
    out[1] = color.b;
    out[2] = color.g;
    out[3] = color.r;
    out[4] = StatusLightsCommandIdRunPreset;
}

/** A SetBrightness command in wire form (the float's bits, least significant byte first). */
static inline void intercom_wire_status_lights_set_brightness(uint8_t* out, float brightness) {
    uint32_t bits;
    memcpy(&bits, &brightness, sizeof(bits));
    memset(out, 0, INTERCOM_WIRE_STATUS_LIGHTS_COMMAND_SIZE);
    intercom_wire_put_u16(out, (uint16_t)(bits & 0xFFFFu));
    intercom_wire_put_u16(out + 2, (uint16_t)(bits >> 16));
    out[4] = StatusLightsCommandIdSetBrightness;
}

#ifdef __cplusplus
}
#endif
