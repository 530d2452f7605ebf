/**
 * @file intercom_wire_input.h
 * Channel 0 (IntercomChannelInput), device to host: one 4-byte input event per
 * frame, little-endian. The values are also those of the input service's hub
 * and of the board's pin table.
 *
 *     offset 0  device           u8  InputDevice
 *     offset 1  reserved         u8  0
 *     offset 2  Button:  button  u8  InputButton,  offset 3 action u8 InputAction
 *               Switch:  switch_position u8 InputSwitchPosition, offset 3 reserved 0
 *               Encoder: encoder_delta i16, the change of the encoder's position
 */
#pragma once

#include "intercom_wire.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_WIRE_INPUT_EVENT_SIZE 4u

typedef enum {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
} InputDevice;

typedef enum {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
} InputButton;

typedef enum {
    InputSwitchPositionTovi = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
} InputSwitchPosition;

typedef enum {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

enum {
    InputDeviceMAX = 3,
    InputButtonMAX = 3,
    InputSwitchPositionMAX = 5,
};

/** One event: the hub's message and the payload of a channel-0 frame. */
typedef struct __attribute__((packed)) {
    uint8_t device;   /**< InputDevice */
    uint8_t reserved; /**< always 0 */
    union {
        struct {
            uint8_t button; /**< InputButton */
            uint8_t action; /**< InputAction */
        };
        struct {
            uint8_t switch_position; /**< InputSwitchPosition */
            uint8_t reserved_switch; /**< always 0 */
        };
        int16_t encoder_delta; /**< signed change of the encoder's position */
    };
} InputCommonEvent;

INTERCOM_WIRE_STATIC_ASSERT(sizeof(InputCommonEvent) == INTERCOM_WIRE_INPUT_EVENT_SIZE, "channel 0 payload is 4 bytes");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(InputCommonEvent, encoder_delta) == 2, "the device data starts at offset 2");

/** The encoder's change of an encoder event in wire form. */
static inline int16_t intercom_wire_input_encoder_delta(const uint8_t* event) {
    return (int16_t)intercom_wire_get_u16(event + 2);
}

#ifdef __cplusplus
}
#endif
