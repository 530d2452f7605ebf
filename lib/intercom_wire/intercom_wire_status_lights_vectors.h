/**
 * @file intercom_wire_status_lights_vectors.h
 * Known-answer vectors of channel 3: commands written out as bytes, from the
 * layout of the status lights' commands, with what they mean.
 */
#pragma once

#include "intercom_wire_status_lights.h"

typedef struct {
    const char* name;
    uint8_t bytes[INTERCOM_WIRE_STATUS_LIGHTS_COMMAND_SIZE];
    uint8_t id;       /**< StatusLightsCommandId */
    uint8_t preset;   /**< RunPreset */
    uint8_t rgb[3];   /**< RunPreset: red, green, blue */
    float brightness; /**< SetBrightness */
} IntercomWireStatusLightsVector;

static const IntercomWireStatusLightsVector INTERCOM_WIRE_STATUS_LIGHTS_VECTORS[] = {
    {"StaticRed",
     {0x01, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00},
     StatusLightsCommandIdRunPreset,
     StatusLightsPresetStaticColor,
     {0xFF, 0x00, 0x00},
     0.0f},
    {"BlinkOrange",
     {0x04, 0x00, 0x80, 0xFF, 0x00, 0x00, 0x00, 0x00},
     StatusLightsCommandIdRunPreset,
     StatusLightsPresetBlink,
     {0xFF, 0x80, 0x00},
     0.0f},
    {"Off",
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     StatusLightsCommandIdRunPreset,
     StatusLightsPresetOff,
     {0x00, 0x00, 0x00},
     0.0f},
    {"HalfBrightness",
     {0x00, 0x00, 0x00, 0x3F, 0x01, 0x00, 0x00, 0x00},
     StatusLightsCommandIdSetBrightness,
     0,
     {0x00, 0x00, 0x00},
     0.5f},
    {"FullBrightness",
     {0x00, 0x00, 0x80, 0x3F, 0x01, 0x00, 0x00, 0x00},
     StatusLightsCommandIdSetBrightness,
     0,
     {0x00, 0x00, 0x00},
     1.0f},
};
