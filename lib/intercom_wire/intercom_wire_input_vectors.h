/**
 * @file intercom_wire_input_vectors.h
 * Known-answer vectors of channel 0: input events written out as bytes, from the
 * layout of the input events, with what they mean.
 */
#pragma once

#include "intercom_wire_input.h"

typedef struct {
    const char* name;
    uint8_t bytes[INTERCOM_WIRE_INPUT_EVENT_SIZE];
    uint8_t device; /**< InputDevice */
    int value;      /**< the InputButton, the InputSwitchPosition or the encoder's change */
    uint8_t action; /**< InputAction of a key */
} IntercomWireInputVector;

static const IntercomWireInputVector INTERCOM_WIRE_INPUT_VECTORS[] = {
    {"KeyOkPress", {0x00, 0x00, 0x00, 0x00}, InputDeviceButton, InputButtonOk, InputActionPress},
    {"KeyStartRelease", {0x00, 0x00, 0x02, 0x01}, InputDeviceButton, InputButtonStart, InputActionRelease},
    {"SwitchSettings", {0x01, 0x00, 0x04, 0x00}, InputDeviceSwitch, InputSwitchPositionSettings, 0},
    {"EncoderBackThree", {0x02, 0x00, 0xFD, 0xFF}, InputDeviceEncoder, -3, 0},
    {"EncoderForwardThousand", {0x02, 0x00, 0xE8, 0x03}, InputDeviceEncoder, 1000, 0},
};
